#pragma once
// The shader-wide globals: the built-in error and clear shaders (loaded once from the built-in
// resources and cached), the default runtime shader that unsupported shaders draw with, the
// queues through which shaders are rebuilt or reset between frames, the hooks through which the
// material side hears of shaders, and the lookup of a shader by name.
//
// The default runtime shader is the error shader's runtime form, recorded when the error shader
// is first loaded. When the built-in error shader cannot be loaded, graphics start-up logs an
// error and an in-code stand-in takes its place: one sub-shader with one "ALWAYS" pass without
// programs, so that unsupported shaders keep a pass to apply (the device binds no program for
// it and draws nothing visible) and still answer IsSupported false. ReleaseDefaultShader frees
// whichever is the default at graphics shutdown.
//
// Threads: main thread only. Failures are log entries; nothing throws.

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Color.h"

#include <cstdint>

class Shader;
struct RuntimeShader;

// The error shader, loaded from the built-in resources on first use ("Internal-ErrorShader.shader")
// and cached; its runtime form becomes the default runtime shader. Null (logged by the table)
// when it cannot be loaded.
Shader* GetErrorShader();
// The cached error shader, without loading; null when none is cached.
Shader* GetCachedErrorShader();
// The clear shader ("Internal-Clear.shader"), loaded the same way on first use.
Shader* GetClearShader();
Shader* GetCachedClearShader();
// A shader that is going away leaves the caches.
void ForgetCachedShader(const Shader* shader);

// What unsupported shaders draw with; null before graphics start-up.
RuntimeShader* GetDefaultRuntimeShader();
// The in-code stand-in, made on first request: one sub-shader, one pass without programs.
RuntimeShader* GetFallbackRuntimeShader();
// The default runtime shader or the stand-in (when made): forms no shader owns or frees.
bool IsSharedRuntimeShader(const RuntimeShader* runtime);
// Graphics start-up: the global maximum LOD, then the error shader; a missing one is logged and
// the stand-in becomes the default runtime shader.
void LoadErrorShaderAtGraphicsStartup();
// Graphics shutdown: frees the default runtime shader (and the stand-in), leaves the error
// shader without a runtime form and re-arms the global maximum LOD initialisation.
void ReleaseDefaultShader();

// Appends the shader's instance id (0 for null) to the rebuild or the reset queue, unless that
// queue holds it already.
void QueueShaderRebuild(Shader* shader);
void QueueShaderReset(Shader* shader);
// Rebuilds the queued shaders (unsupported sub-shaders removed; one left without any is reset in
// the same pass), resets the queued ones, then lets every material refresh. Nothing happens when
// both queues are empty.
void ProcessShaderQueues();
// The queued ids, for inspection.
size_t GetShaderRebuildQueueSize();
size_t GetShaderResetQueueSize();
// The runtime-initialise record's work: empty queues, freed at shutdown.
void InitializeShaderQueues();
void CleanupShaderQueues();

// What the material side does when shaders change; a null member is skipped.
struct ShaderMaterialHooks
{
    // Every material built with the shader (which is going away) uses the error shader.
    void (*repointMaterialsOfShader)(Shader& shader);
    // Every material refreshes its built data; one whose built data has no shader gets the error
    // shader.
    void (*refreshAllMaterials)();
};
// The hooks stay the caller's; null removes them.
VIREL_DECLARE_HOOK_TABLE(ShaderMaterialHooks);

// The shader of that shader name: what the shader name map finds (ScriptMapper::FindShader, legacy
// names included) when one sits in its manager slot; without one (tests and tools that load no
// global managers) the loaded shader of that name with the lowest instance id. Null when none.
Shader* FindShaderByName(const char* name);

// The two colours the player settings' reset reads: (34, 44, 54) / 255 and (35, 31, 32) / 255.
extern const ColorRGBA kShaderGlobalsColorBlueGrey;
extern const ColorRGBA kShaderGlobalsColorDark;
