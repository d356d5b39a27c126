// The engine's own materials (the empty one, the "Standard" default, the stencil-write one), the
// hooks through which the shaders tell every material of shader changes, and the class
// registration that installs and removes both. The cached materials are kept by instance id, so
// one deleted meanwhile is made again on the next request. Main thread.

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"

namespace
{
const char kStandardShaderName[] = "Standard";
const char kStencilWriteShaderName[] = "Hidden/Internal-StencilWrite";

int32_t s_EmptyMaterial = 0;
int32_t s_StandardMaterial = 0;
int32_t s_StencilWriteMaterial = 0;

Material* CachedMaterial(int32_t instanceId)
{
    Object* object = instanceId != 0 ? Object::IDToPointer(instanceId) : nullptr;
    return object != nullptr && object->Is<Material>() ? static_cast<Material*>(object) : nullptr;
}

// The cached material, else a new one of the named shader (or of the error shader).
Material* MaterialOfShader(int32_t& cache, const char* shaderName)
{
    if (Material* material = CachedMaterial(cache))
        return material;
    Shader* shader = shaderName != nullptr ? FindShaderByName(shaderName) : nullptr;
    if (shaderName != nullptr && shader == nullptr)
        shader = GetCachedErrorShader();
    Material* material = Material::NewForShader(shader, Material::kDefaultMaterialHideFlags);
    cache = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

void CreateEmptyMaterial()
{
    GetEmptyMaterial();
}

void RefreshAllMaterialsHook()
{
    RefreshAllMaterials();
}

const ShaderMaterialHooks kMaterialHooks = {&ReplaceDeletedShaderInMaterials, &RefreshAllMaterialsHook};

void InitializeMaterialClass()
{
    CallbackArray0& graphics = GetGlobalCallbackTable().initializedEngineGraphics;
    if (!graphics.IsRegistered(&CreateEmptyMaterial))
        graphics.Register(&CreateEmptyMaterial);
    SetShaderMaterialHooks(&kMaterialHooks);
}

void CleanupMaterialClass()
{
    s_EmptyMaterial = 0;
    s_StandardMaterial = 0;
    s_StencilWriteMaterial = 0;
    GetGlobalCallbackTable().initializedEngineGraphics.Unregister(&CreateEmptyMaterial);
    if (&GetShaderMaterialHooks() == &kMaterialHooks)
        SetShaderMaterialHooks(nullptr);
}
} // namespace

Material* GetEmptyMaterial()
{
    return MaterialOfShader(s_EmptyMaterial, nullptr);
}

Material* GetStandardDefaultMaterial()
{
    return MaterialOfShader(s_StandardMaterial, kStandardShaderName);
}

Material* GetDefaultMaterial()
{
    if (Material* pipeline = GetRenderPipelineDefaultMaterial(0))
        return pipeline;
    return GetStandardDefaultMaterial();
}

Material* PeekDefaultMaterial()
{
    return CachedMaterial(s_StandardMaterial);
}

Material* GetStencilWriteMaterial()
{
    return MaterialOfShader(s_StencilWriteMaterial, kStencilWriteShaderName);
}

void RegisterMaterialClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &InitializeMaterialClass;
    callbacks.cleanup = &CleanupMaterialClass;
    Material::RegisterClassType(registry, callbacks);
}
