/*
 * Hands a set of cameras to the script side's render loop and cleans up after it.
 * RenderWithScriptableRenderPipeline notes the cameras' ids, builds a context on the stack and
 * lets CallRenderLoop pass its address to the managed method; it then clears the cameras'
 * intermediate renderers before the context's destructor gives back what was collected. The camera
 * render manager gets here through kPipelineHooks, whose two functions tell whether a pipeline is
 * set and render with it. All contexts share one copy material.
 */
#include "Runtime/Camera/ScriptableRenderContext.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

namespace
{
// Entries of 16 bytes each, so every context reserves 128 * 16 = 2048 bytes up front.
constexpr size_t kReservedEntries = 128;
// Instance id, so that a material destroyed behind the context's back is made again.
int32_t s_CopyMaterial = 0;

Material* CachedCopyMaterial()
{
    // The type is checked as well as the id: an id that resolves to something other than a
    // material counts as no material, and EnsureCopyMaterial then makes a new one.
    Object* object = s_CopyMaterial != 0 ? Object::IDToPointer(s_CopyMaterial) : nullptr;
    return object != nullptr && object->Is<Material>() ? static_cast<Material*>(object) : nullptr;
}

void EnsureCopyMaterial()
{
    if (CachedCopyMaterial() != nullptr)
        return;
    Shader* shader = FindBuiltinShader("Hidden/BlitCopyWithDepth", "Internal-BlitCopyWithDepth.shader");
    if (shader == nullptr)
    {
        ErrorString("Unable to use Blit. Shader is not yet initialized!");
        return;
    }
    Material* material = Material::NewForShader(shader, Material::kDefaultMaterialHideFlags);
    // A failed creation stores 0, so the next context tries again.
    s_CopyMaterial = material != nullptr ? material->GetInstanceID() : 0;
}

void ReturnToPool(RenderTexture* texture)
{
    if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
        pool->Release(texture);
}

// The pipeline asset's script object (null when the reference does not resolve).
ScriptingObjectPtr PipelineAssetObject()
{
    const GraphicsSettings* settings = GetGraphicsSettings();
    MonoBehaviour* asset =
        settings != nullptr ? static_cast<MonoBehaviour*>(settings->m_CustomRenderPipeline) : nullptr;
    return asset != nullptr ? asset->GetInstance() : nullptr;
}

void CallRenderLoop(ScriptableRenderContext& context, Camera* const* cameras, size_t count)
{
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    // The method and the camera class are both checked before the array is allocated, since the
    // element size is read from that class.
    if (classes == nullptr || classes->m_RenderPipelineManagerDoRenderLoopInternal == nullptr ||
        classes->m_Camera == nullptr)
        return;
    ScriptingClassPtr cameraClass = classes->m_Camera;
    ScriptingArrayPtr array =
        ManagedRuntime::NewArray(cameraClass, ManagedRuntime::GetArrayElementSize(cameraClass), int(count));
    if (array == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
        ManagedRuntime::SetArrayElementReference(array, int(i), ManagedRuntime::GetOrCreateManagedObject(cameras[i]));
    // The arguments go in the order the managed method takes them: asset, cameras, context. The
    // context is passed by address, so it has to outlive Invoke.
    ManagedCall call(classes->m_RenderPipelineManagerDoRenderLoopInternal);
    call.AddObject(PipelineAssetObject());
    call.AddArray(array);
    call.AddStruct(&context);
    call.Invoke();
}

bool IsPipelineConfigured()
{
    return HasCustomRenderPipeline();
}

void RenderPipelineCameras(Camera* const* cameras, size_t count)
{
    RenderWithScriptableRenderPipeline(cameras, count, nullptr, nullptr);
}

// Needs static lifetime: the camera side keeps the pointer, and removal recognises these hooks by
// their address.
const CameraCustomPipelineHooks kPipelineHooks = {&IsPipelineConfigured, &RenderPipelineCameras};
} // namespace

ScriptableRenderContext::ScriptableRenderContext()
    : m_Pages("ScriptableRenderContext", kMemTempJobAlloc), m_Scratch(m_Pages), m_Entries(kMemDynamicArray),
      m_TemporaryTextures(kMemTempAlloc), m_ListA(kMemTempJobAlloc), m_ListB(kMemTempJobAlloc),
      m_CullResults(kMemTempJobAlloc), m_ListC(kMemTempAlloc), m_EyeRenderCallback(nullptr),
      m_EyeRenderUserData(nullptr)
{
    m_Entries.reserve(kReservedEntries);
    EnsureCopyMaterial();
}

ScriptableRenderContext::~ScriptableRenderContext()
{
    // Deleted under kMemTempJobAlloc, so adopted results must have been allocated with that label.
    for (CullResults* results : m_CullResults)
        VIREL_DELETE(results, kMemTempJobAlloc);
    m_CullResults.clear();
    for (const TemporaryTexture& entry : m_TemporaryTextures)
        ReturnToPool(entry.texture);
    m_TemporaryTextures.clear();
    m_Pages.ReleaseAll();
}

void ScriptableRenderContext::AddTemporaryTexture(int32_t nameID, RenderTexture* texture)
{
    if (texture != nullptr)
        m_TemporaryTextures.push_back(TemporaryTexture{nameID, texture});
}

bool ScriptableRenderContext::ReleaseTemporaryTexture(int32_t nameID)
{
    // Only the first entry of that name is released. With names 7, 9, 7 a call for 7 leaves 9, 7,
    // and the second texture waits for another call or the destructor. Returning right after the
    // erase also keeps the loop from going on over shifted indices.
    for (size_t i = 0; i < m_TemporaryTextures.size(); ++i)
    {
        if (m_TemporaryTextures[i].nameID != nameID)
            continue;
        ReturnToPool(m_TemporaryTextures[i].texture);
        m_TemporaryTextures.erase(m_TemporaryTextures.begin() + i);
        return true;
    }
    return false;
}

// Null is ignored. The same results must not be adopted twice, because the destructor deletes each
// listed pointer.
void ScriptableRenderContext::AdoptCullResults(CullResults* results)
{
    if (results != nullptr)
        m_CullResults.push_back(results);
}

Material* GetScriptableRenderContextCopyMaterial()
{
    return CachedCopyMaterial();
}

void RenderWithScriptableRenderPipeline(Camera* const* cameras, size_t count, ScriptableEyeRenderCallback callback,
                                        void* userData)
{
    // The script may destroy cameras it was handed: they are known by their ids afterwards.
    dynamic_array<int32_t> cameraIDs(kMemTempAlloc);
    cameraIDs.reserve(count);
    // A null camera is stored as 0 to keep its place, and the clearing loop below skips it.
    for (size_t i = 0; i < count; ++i)
        cameraIDs.push_back(cameras[i] != nullptr ? cameras[i]->GetInstanceID() : 0);
    {
        ScriptableRenderContext context;
        if (GetMonoManagerPtr() != nullptr)
        {
            context.SetEyeRenderCallback(callback, userData);
            CallRenderLoop(context, cameras, count);
        }
        for (const int32_t id : cameraIDs)
            if (id != 0)
                ClearCameraIntermediateRenderers(id);
    }
}

void InstallScriptableRenderPipelineHooks()
{
    SetCameraCustomPipelineHooks(&kPipelineHooks);
}

void RemoveScriptableRenderPipelineHooks()
{
    // Compares addresses, so hooks installed by other code stay in place.
    if (&GetCameraCustomPipelineHooks() == &kPipelineHooks)
        SetCameraCustomPipelineHooks(nullptr);
}
