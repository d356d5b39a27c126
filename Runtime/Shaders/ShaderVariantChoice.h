#pragma once
// What the variant choice of a pass (ShaderState::ChooseSubPrograms) needs of the Shader asset
// when it must fall back: the error shader's runtime form, whose active sub-shader's first pass
// stands in for a pass the device cannot draw, and the two queues through which the failing
// shader is repaired between frames (rebuilt without its unsupported sub-shaders after a failed
// program, reset when the device cannot draw what was chosen). The asset installs them at
// start-up; without them the fallback draws nothing and queues nothing.
//
// Threads: installed on the main thread before passes are applied; the hooks may be called from
// render jobs and must be safe there.

class Shader;
struct RuntimeShader;

struct ShaderVariantFallbackHooks
{
    // The error shader's runtime form, null when there is none.
    RuntimeShader* (*getErrorShaderRuntime)();
    void (*queueShaderRebuild)(Shader* shader);
    void (*queueShaderReset)(Shader* shader);
};
// The hooks must outlive their use; null removes them.
void SetShaderVariantFallbackHooks(const ShaderVariantFallbackHooks* hooks);

// The warning logged each time failed variants are kept because rendering runs in jobs.
extern const char kJobifiedVariantRemovalWarning[];
// How many failed programs a choice retries before it gives up.
enum
{
    kShaderVariantChoiceRetryLimit = 10,
};
