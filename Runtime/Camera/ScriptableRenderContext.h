#pragma once
// Rendering through a custom render pipeline: when the graphics settings name a pipeline asset
// (a live script object) and the managed runtime runs, cameras are not culled and rendered by
// the engine but handed, with the native ScriptableRenderContext of that render, to the script
// side's "RenderPipelineManager.DoRenderLoop_Internal" (asset, Camera[], context address).
//
// A context lives on the stack of one RenderWithScriptableRenderPipeline call. What the script
// side keeps in it during the render (culling results, temporary render textures) is the
// context's: its destruction releases the culling results and returns every temporary render
// texture still listed to the pool, so a script that forgets one loses nothing for later
// frames. The first context that finds "Hidden/BlitCopyWithDepth" makes the shared copy
// material (hide flags 61) kept for the process; until the shader exists every context logs
// "Unable to use Blit. Shader is not yet initialized!".
//
// Threads: main thread (rendering and script calls). Failure: a missing runtime skips the script
// call (the context is still made and destroyed and the cameras' one-frame draws still dropped);
// an exception of the script call is the call machinery's to report.

#include "Runtime/Core/Allocator/PageAllocator.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstddef>
#include <cstdint>

class Camera;
class CullResults;
class Material;
class RenderTexture;

// What a camera render does for one eye, stored for the script side's use.
typedef void (*ScriptableEyeRenderCallback)(Camera& camera, void* userData);

class ScriptableRenderContext
{
public:
    struct Entry16
    {
        uint8_t bytes[16];
    };
    struct TemporaryTexture
    {
        int32_t nameID;
        RenderTexture* texture;
    };

    ScriptableRenderContext();
    ~ScriptableRenderContext();
    ScriptableRenderContext(const ScriptableRenderContext&) = delete;
    ScriptableRenderContext& operator=(const ScriptableRenderContext&) = delete;

    // A temporary render texture of the pool, returned when the context ends unless the script
    // gave it back (ReleaseTemporaryTexture) first.
    void AddTemporaryTexture(int32_t nameID, RenderTexture* texture);
    // Back to the pool now; false when the context does not list it.
    bool ReleaseTemporaryTexture(int32_t nameID);
    // The context owns the results from now on and releases them at its end.
    void AdoptCullResults(CullResults* results);

    void SetEyeRenderCallback(ScriptableEyeRenderCallback callback, void* userData)
    {
        m_EyeRenderCallback = callback;
        m_EyeRenderUserData = userData;
    }
    ScriptableEyeRenderCallback GetEyeRenderCallback() const { return m_EyeRenderCallback; }
    void* GetEyeRenderUserData() const { return m_EyeRenderUserData; }

    PageAllocator& GetPageAllocator() { return m_Pages; }
    PageScratchBuffer& GetScratchBuffer() { return m_Scratch; }
    const dynamic_array<TemporaryTexture>& GetTemporaryTextures() const { return m_TemporaryTextures; }
    size_t GetReservedEntryCapacity() const { return m_Entries.capacity(); }

private:
    PageAllocator m_Pages;
    PageScratchBuffer m_Scratch;
    dynamic_array<Entry16> m_Entries;
    dynamic_array<TemporaryTexture> m_TemporaryTextures;
    dynamic_array<void*> m_ListA;
    dynamic_array<void*> m_ListB;
    dynamic_array<CullResults*> m_CullResults;
    dynamic_array<void*> m_ListC;
    ScriptableEyeRenderCallback m_EyeRenderCallback;
    void* m_EyeRenderUserData;
};

// The shared copy material, or null before a context found its shader.
Material* GetScriptableRenderContextCopyMaterial();

// Renders the cameras through the pipeline (see above).
void RenderWithScriptableRenderPipeline(Camera* const* cameras, size_t count, ScriptableEyeRenderCallback callback,
                                        void* userData);

// Makes the camera render manager hand its cameras to the pipeline while one is set, or takes
// that away (the cameras' library does both).
void InstallScriptableRenderPipelineHooks();
void RemoveScriptableRenderPipelineHooks();
