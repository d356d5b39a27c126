#pragma once
// The script side of a render pipeline written in script code (namespace
// VirelEngine.Experimental.Rendering). The engine's render setup calls
// RenderPipelineManager.DoRenderLoop_Internal (asset, cameras, native render-loop state) when the
// graphics settings name a pipeline asset, and CleanupRenderPipeline when the pipeline must go;
// both are found by name through the core module's class cache. The manager keeps the current
// asset and the pipeline it made, makes a new pipeline when the asset changes or its pipeline
// reports itself disposed, and releases the old asset's pipelines when the asset changes.
// The asset and pipeline are the script's objects, reached through the two interfaces; what they
// raise passes out to the engine's call. An asset that is not an IScriptedPipelineAsset (the
// settings may name any script object) is logged as an error, once for the same object, and taken
// as no asset. Main thread only.

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
namespace Rendering
{
// The native render-loop state a pipeline renders with; passed to native calls as the pointer.
struct ScriptableRenderContext
{
    void* m_Ptr;

    static inline OzmirtClass* s_Class = nullptr;
};

struct RenderPipelineManager
{
    static inline OzmirtClass* s_Class = nullptr;

    // The asset (an IScriptedPipelineAsset or null) and cameras (a Camera[]) as the engine passes them.
    static void DoRenderLoop_Internal(OzmirtObject* asset, OzmirtArray* cameras, void* renderLoop);
    static void CleanupRenderPipeline();
    static OzmirtObject* GetCurrentPipeline();
    static void SetCurrentPipeline(OzmirtObject* pipeline);
};
} // namespace Rendering
} // namespace VirelEngine
