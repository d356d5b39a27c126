// The default materials a custom render pipeline answers for, asked from its script asset.

#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"

namespace
{
// Indexed by kind, so the order matters: kind 0 asks for "GetDefaultMaterial", kind 3 for
// "GetDefaultTerrainMaterial".
const char* const kMaterialMethods[kRenderPipelineMaterialKindCount] = {"GetDefaultMaterial",
                                                                        "GetDefaultParticleMaterial",
                                                                        "GetDefaultLineMaterial",
                                                                        "GetDefaultTerrainMaterial",
                                                                        "GetDefaultUIMaterial",
                                                                        "GetDefaultUIOverdrawMaterial",
                                                                        "GetDefaultUIETC1SupportedMaterial",
                                                                        "GetDefault2DMaterial"};

// The pipeline asset's live script object, or null.
ScriptingObjectPtr GetPipelineAssetInstance()
{
    // With no script manager the answer is null before the settings are even looked up.
    if (GetMonoManagerPtr() == nullptr)
        return nullptr;
    const GraphicsSettings* settings = GetGraphicsSettings();
    if (settings == nullptr)
        return nullptr;
    MonoBehaviour* asset = settings->m_CustomRenderPipeline;
    return asset != nullptr ? asset->GetInstance() : nullptr;
}
} // namespace

const char* GetRenderPipelineMaterialMethodName(int kind)
{
    // Both ends are checked, so -1 or the count itself gives null instead of an index outside the
    // table.
    return kind >= 0 && kind < kRenderPipelineMaterialKindCount ? kMaterialMethods[kind] : nullptr;
}

bool HasCustomRenderPipeline()
{
    // An asset that is set but has no script instance counts as no pipeline.
    return GetPipelineAssetInstance() != nullptr;
}

// Null means the pipeline gave no usable material, whichever step failed; GetDefaultMaterial then
// falls back to the Standard one.
Material* GetRenderPipelineDefaultMaterial(int kind)
{
    const char* methodName = GetRenderPipelineMaterialMethodName(kind);
    if (methodName == nullptr)
        return nullptr;
    ScriptingObjectPtr asset = GetPipelineAssetInstance();
    if (asset == nullptr)
        return nullptr;
    // Searched from the asset object's own class, so what answers depends on the pipeline in use.
    ScriptingMethodPtr method = ManagedRuntime::FindMethod(ManagedRuntime::GetObjectClass(asset), methodName, 0);
    if (method == nullptr)
        return nullptr;
    ManagedCall call(asset, method);
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = call.Invoke(&exception);
    // A script that throws counts as no answer: the exception goes no further and the result is
    // not read.
    if (exception != nullptr)
        return nullptr;
    Object* native = ManagedRuntime::GetCachedPtr(result);
    // The native object's type is checked first, because the static_cast itself would accept an
    // object of another class.
    return native != nullptr && native->Is<Material>() ? static_cast<Material*>(native) : nullptr;
}
