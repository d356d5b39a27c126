// The script renderer, material and shader: a renderer's enabled flag, its shared materials, its
// own per-renderer material copy, its sorting fields; a material's textures, integers and keywords
// by property id, its copies made from script; property ids of names; the order value of a sorting
// layer id (Runtime/Renderers/Renderer.h, Runtime/Materials/Material.h,
// Runtime/GfxDevice/FastPropertyName.h, Runtime/Objects/TagManager.h); and the device's culling
// inversion, which a mirror turns on while its mirrored view renders.
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/TagManager.h"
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
    const ScriptingManagerHooks* hooks = &GetScriptingManagerHooks();
    ScriptingClassPtr element =
        hooks->classForNativeType != nullptr ? hooks->classForNativeType(Material::GetTypeStatic()) : nullptr;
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

// Id -1 is the id of no name (a null name in script): writing it would give the material's sheet
// an entry that every later lookup of -1 finds, so the setters leave it alone.
constexpr int32_t kNoPropertyID = -1;

// Integer properties are floats on the material.
void MaterialSetIntImpl(ScriptingObjectPtr self, int32_t name, int32_t value)
{
    Material* material = Bindings::GetNative<Material>(self);
    if (material != nullptr && name != kNoPropertyID)
        material->SetFloat(name, float(value));
}

// A null or destroyed texture clears the property; another kind of object is no texture.
void MaterialSetTextureImpl(ScriptingObjectPtr self, int32_t name, ScriptingObjectPtr texture)
{
    Material* material = Bindings::GetNative<Material>(self);
    if (material != nullptr && name != kNoPropertyID)
        material->SetTexture(name, Bindings::GetNativeOrNull<Texture>(texture));
}

// Null for a property the material has no texture in, an id included that no shader declares.
ScriptingObjectPtr MaterialGetTextureImpl(ScriptingObjectPtr self, int32_t name)
{
    Material* material = Bindings::GetNative<Material>(self);
    return material != nullptr ? Bindings::ObjectOut(material->GetTextureProperty(name)) : nullptr;
}

bool MaterialHasProperty(ScriptingObjectPtr self, int32_t name)
{
    Material* material = Bindings::GetNative<Material>(self);
    return material != nullptr && material->HasProperty(name);
}

// The script's new Material(source): a copy of the source bound to the new script object. The
// source must be a live material; the copy is not kept when the script object already stands
// for another one, so nothing is left without an owner.
void MaterialInternalCreateWithMaterial(ScriptingObjectPtr self, ScriptingObjectPtr source)
{
    Material* original = Bindings::GetNative<Material>(source);
    if (original == nullptr || Bindings::CheckNotNull(self) == nullptr)
        return;
    Material* copy = Material::CreateCopy(*original);
    if (copy != nullptr && ManagedRuntime::BindManagedObject(self, copy) != self)
        Object::Delete(copy);
}

void MaterialEnableKeyword(ScriptingObjectPtr self, ScriptingStringPtr keyword)
{
    if (Material* material = Bindings::GetNative<Material>(self))
        material->EnableKeyword(Bindings::StringIn(keyword).c_str());
}

void MaterialDisableKeyword(ScriptingObjectPtr self, ScriptingStringPtr keyword)
{
    if (Material* material = Bindings::GetNative<Material>(self))
        material->DisableKeyword(Bindings::StringIn(keyword).c_str());
}

// -1 for a null name, as for a name that cannot be registered; new names are registered.
int32_t ShaderPropertyToID(ScriptingStringPtr name)
{
    if (name == nullptr)
        return -1;
    return FastPropertyName::FromName(Bindings::StringIn(name).c_str());
}

void SetInvertCulling(bool invert)
{
    if (IsGfxDevicePresent())
        GetGfxDevice().SetUserBackfaceMode(invert);
}

// The layer's position relative to the default layer; 0 for an id the tag manager does not know,
// and without a tag manager.
int32_t SortingLayerGetLayerValueFromID(int32_t id)
{
    const TagManager* tags = GetTagManager();
    return tags != nullptr ? tags->SortingLayerPositionFromId(static_cast<uint32_t>(id)) : 0;
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Renderer::get_enabled", RendererGetEnabled),
    VIREL_BINDING("VirelEngine.Renderer::get_material", RendererGetMaterial),
    VIREL_BINDING("VirelEngine.Renderer::get_sharedMaterial", RendererGetSharedMaterial),
    VIREL_BINDING("VirelEngine.Renderer::get_sharedMaterials", RendererGetSharedMaterials),
    VIREL_BINDING("VirelEngine.Renderer::get_sortingLayerID", RendererGetSortingLayerID),
    VIREL_BINDING("VirelEngine.Renderer::get_sortingOrder", RendererGetSortingOrder),
    VIREL_BINDING("VirelEngine.Material::SetIntImpl", MaterialSetIntImpl),
    VIREL_BINDING("VirelEngine.Material::SetTextureImpl", MaterialSetTextureImpl),
    VIREL_BINDING("VirelEngine.Material::GetTextureImpl", MaterialGetTextureImpl),
    VIREL_BINDING("VirelEngine.Material::HasProperty", MaterialHasProperty),
    VIREL_STATIC_BINDING("VirelEngine.Material::Internal_CreateWithMaterial", MaterialInternalCreateWithMaterial),
    VIREL_BINDING("VirelEngine.Material::EnableKeyword", MaterialEnableKeyword),
    VIREL_BINDING("VirelEngine.Material::DisableKeyword", MaterialDisableKeyword),
    VIREL_STATIC_BINDING("VirelEngine.Shader::PropertyToID", ShaderPropertyToID),
    VIREL_STATIC_BINDING("VirelEngine.GL::set_invertCulling", SetInvertCulling),
    VIREL_STATIC_BINDING("VirelEngine.SortingLayer::GetLayerValueFromID", SortingLayerGetLayerValueFromID),
};
} // namespace

void RegisterRendererBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
