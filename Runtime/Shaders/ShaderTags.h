#pragma once
// Shader tags: sub-shaders, passes and materials carry tags (a pass's light mode, a sub-shader's
// render queue or render type) as key and value names; in memory each is a ShaderTagID from one
// process-wide registry, so the renderer compares integers. Names compare ASCII
// case-insensitively ("LightMode" and "LIGHTMODE" are one tag) and keep the first spelling
// registered. Ids are dense: a new name gets the number of names registered before it; 0 is
// no tag (the empty name). The engine's own tag names and the light-mode names of the pass
// types are registered first at start-up, so their ids are fixed.
//
// The registry lives from InitializeShaderTags (the shaders library's start-up record, after
// the keyword registry) to CleanupShaderTags. Any thread may look tags up: readers share one
// spin lock, registration takes it alone and searches again before inserting, so ids stay
// unique. Tag texts come from asset files: a name longer than kMaxShaderTagNameLength or
// holding a control character is logged and answered with 0 (no tag), and nothing is stored.

#include "Runtime/Core/Containers/String.h"

#include <cstddef>
#include <cstdint>

typedef int32_t ShaderTagID;

enum
{
    kShaderTagNone = 0,
    kMaxShaderTagNameLength = 1024
};

// The tags the engine itself reads, by their fixed ids.
enum BuiltinShaderTag : ShaderTagID
{
    kShaderTagLightMode = 1,
    kShaderTagShadowCaster = 2,
    kShaderTagShadowCollector = 3,
    kShaderTagVertex = 4,
    kShaderTagVertexLM = 5,
    kShaderTagVertexLMRGBM = 6,
    kShaderTagTrue = 7,
    kShaderTagQueue = 8,
    kShaderTagRequireOptions = 9,
    kShaderTagForceNoShadowCasting = 10,
    kShaderTagIgnoreProjector = 11,
    kShaderTagShadowSupport = 12,
    kShaderTagPassFlags = 13,
    kShaderTagRenderType = 14,
    kShaderTagDisableBatching = 15,
    kShaderTagLodFading = 16,
    kShaderTagRenderPipeline = 17,
    kBuiltinShaderTagCount = 27
};

// The pass types, each named by its light mode.
enum ShaderPassType
{
    kPassAlways = 0,
    kPassVertex,
    kPassVertexLM,
    kPassVertexLMRGBM,
    kPassForwardBase,
    kPassForwardAdd,
    kPassPrePassBase,
    kPassPrePassFinal,
    kPassShadowCaster,
    kPassShadowCollector,
    kPassDeferred,
    kPassMeta,
    kPassMotionVectors,
    kPassNeverExecuted,
    kShaderPassTypeCount
};

// The name's id, registering it when new; an empty name gives 0 without registering.
ShaderTagID GetShaderTagID(const core::string& name);
ShaderTagID GetShaderTagID(const char* name, size_t length);
// The registered spelling; 0 gives the empty string, an id never issued "<unknown tag>".
core::string GetShaderTagName(ShaderTagID id);
// The light-mode tag id of a pass type, or 0 for a value outside the table.
ShaderTagID GetShaderPassTypeTagID(int passType);
// The light-mode name of a pass type, or null.
const char* GetShaderPassTypeName(int passType);

void InitializeShaderTags();
void CleanupShaderTags();
