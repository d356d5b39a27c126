// The script renderer and material: a renderer's enabled flag, its shared materials, its own
// per-renderer material copy, its sorting fields; a material's texture properties by name
// (Runtime/Renderers/Renderer.h, Runtime/Materials/Material.h).
#include "Runtime/Materials/Material.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"
#include "Runtime/Textures/Texture.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
bool RendererGetEnabled(ScriptingObjectPtr self)
{
    Renderer* renderer = Bindings::GetNative<Renderer>(self);
    return renderer != nullptr && renderer->GetEnabled();
}

ScriptingObjectPtr RendererGetMaterial(ScriptingObjectPtr self)
{
    Renderer* renderer = Bindings::GetNative<Renderer>(self);
    return renderer != nullptr ? Bindings::ObjectOut(renderer->GetInstantiatedMaterial(0)) : nullptr;
}

ScriptingObjectPtr RendererGetSharedMaterial(ScriptingObjectPtr self)
{
    Renderer* renderer = Bindings::GetNative<Renderer>(self);
    return renderer != nullptr ? Bindings::ObjectOut(renderer->GetMaterial(0)) : nullptr;
}

// The materials of every slot in slot order (null for empty slots); null when the script
// Material class is missing.
ScriptingArrayPtr RendererGetSharedMaterials(ScriptingObjectPtr self)
{
    Renderer* renderer = Bindings::GetNative<Renderer>(self);
    if (renderer == nullptr)
        return nullptr;
    const ScriptingManagerHooks* hooks = GetScriptingManagerHooks();
    ScriptingClassPtr element = hooks != nullptr && hooks->classForNativeType != nullptr
                                    ? hooks->classForNativeType(Material::GetTypeStatic())
                                    : nullptr;
    if (element == nullptr)
        return nullptr;
    const int count = renderer->GetMaterialCount();
    ScriptingArrayPtr array = ManagedRuntime::NewArray(element, int(sizeof(void*)), count);
    for (int i = 0; i < count && array != nullptr; ++i)
        ManagedRuntime::SetArrayElementReference(array, i, Bindings::ObjectOut(renderer->GetMaterial(i)));
    return array;
}

int32_t RendererGetSortingLayerID(ScriptingObjectPtr self)
{
    Renderer* renderer = Bindings::GetNative<Renderer>(self);
    return renderer != nullptr ? renderer->GetSortingLayerID() : 0;
}

int32_t RendererGetSortingOrder(ScriptingObjectPtr self)
{
    Renderer* renderer = Bindings::GetNative<Renderer>(self);
    return renderer != nullptr ? renderer->GetSortingOrder() : 0;
}

// The saved texture of the property; null when the material has none there.
ScriptingObjectPtr MaterialGetTexture(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    Material* material = Bindings::GetNative<Material>(self);
    if (material == nullptr)
        return nullptr;
    const core::string property = Bindings::StringIn(name);
    return Bindings::ObjectOut(material->GetTexture(FastPropertyName::FromName(property.c_str())));
}

// A null or destroyed texture clears the property; another kind of object is no texture.
void MaterialSetTexture(ScriptingObjectPtr self, ScriptingStringPtr name, ScriptingObjectPtr texture)
{
    Material* material = Bindings::GetNative<Material>(self);
    if (material == nullptr)
        return;
    const core::string property = Bindings::StringIn(name);
    material->SetTexture(FastPropertyName::FromName(property.c_str()), Bindings::GetNativeOrNull<Texture>(texture));
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Renderer::get_enabled", RendererGetEnabled),
    VIREL_BINDING("VirelEngine.Renderer::get_material", RendererGetMaterial),
    VIREL_BINDING("VirelEngine.Renderer::get_sharedMaterial", RendererGetSharedMaterial),
    VIREL_BINDING("VirelEngine.Renderer::get_sharedMaterials", RendererGetSharedMaterials),
    VIREL_BINDING("VirelEngine.Renderer::get_sortingLayerID", RendererGetSortingLayerID),
    VIREL_BINDING("VirelEngine.Renderer::get_sortingOrder", RendererGetSortingOrder),
    VIREL_BINDING("VirelEngine.Material::GetTexture", MaterialGetTexture),
    VIREL_BINDING("VirelEngine.Material::SetTexture", MaterialSetTexture),
};
} // namespace

void RegisterRendererBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
