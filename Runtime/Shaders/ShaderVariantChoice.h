#pragma once
// What the variant choice of a pass (ShaderState::ChooseSubPrograms) needs of the Shader asset
// when it must fall back: the error shader's runtime form, whose active sub-shader's first pass
// stands in for a pass the device cannot draw, and the two queues through which the failing
// shader is repaired between frames (rebuilt without its unsupported sub-shaders after a failed
// program, reset when the device cannot draw what was chosen). By default they are the asset's
// own (GetErrorShader, QueueShaderRebuild, QueueShaderReset); tests put others in their place.
//
// Threads: set on the main thread before passes are applied. The asset's queues belong to the
// main thread, so a fallback on a render job reaches them from there.

#include "Runtime/Core/Interfaces/HookTable.h"

class Shader;
struct RuntimeShader;

struct ShaderVariantFallbackHooks
{
    // The error shader's runtime form, null when there is none.
    RuntimeShader* (*getErrorShaderRuntime)();
    void (*queueShaderRebuild)(Shader* shader);
    void (*queueShaderReset)(Shader* shader);
};
// The hooks must outlive their use; null puts the asset's own back, as does a null member.
VIREL_DECLARE_HOOK_TABLE(ShaderVariantFallbackHooks);

// The warning logged each time failed variants are kept because rendering runs in jobs.
extern const char kJobifiedVariantRemovalWarning[];
// How many failed programs a choice retries before it gives up.
enum
{
    kShaderVariantChoiceRetryLimit = 10,
};
