#include "Managed/VirelEngine/SpritesAndTextures.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/RuntimeChecks.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
constexpr const char kFixedTextureSize[] = "The size of an existing texture cannot be changed.";

const InternalCall<int32_t(OzmirtString*)> s_PropertyToID("VirelEngine.Shader::PropertyToID(System.String)");
const InternalCall<Material*(Skybox*)> s_SkyboxGetMaterial("VirelEngine.Skybox::get_material()");
const InternalCall<void(Skybox*, Material*)>
    s_SkyboxSetMaterial("VirelEngine.Skybox::set_material(VirelEngine.Material)");
const InternalCall<int32_t(int32_t)>
    s_GetLayerValueFromID("VirelEngine.SortingLayer::GetLayerValueFromID(System.Int32)");

const InternalCall<void(Sprite*, Bounds*)>
    s_SpriteBounds("VirelEngine.Sprite::INTERNAL_get_bounds(VirelEngine.Bounds&)");
const InternalCall<void(Sprite*, Rect*)> s_SpriteRect("VirelEngine.Sprite::INTERNAL_get_rect(VirelEngine.Rect&)");
const InternalCall<Texture2D*(Sprite*)> s_SpriteTexture("VirelEngine.Sprite::get_texture()");
const InternalCall<Texture2D*(Sprite*)>
    s_SpriteAlphaSplitTexture("VirelEngine.Sprite::get_associatedAlphaSplitTexture()");
const InternalCall<void(Sprite*, Rect*)>
    s_SpriteTextureRect("VirelEngine.Sprite::INTERNAL_get_textureRect(VirelEngine.Rect&)");
const InternalCall<bool(Sprite*)> s_SpritePacked("VirelEngine.Sprite::get_packed()");
const InternalCall<void(Sprite*, Vector4*)>
    s_SpriteBorder("VirelEngine.Sprite::INTERNAL_get_border(VirelEngine.Vector4&)");
const InternalCall<float(Sprite*)> s_SpritePixelsPerUnit("VirelEngine.Sprite::get_pixelsPerUnit()");

const InternalCall<void(Sprite*, Vector4*)>
    s_InnerUV("VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetInnerUV(VirelEngine.Sprite,VirelEngine.Vector4&)");
const InternalCall<void(Sprite*, Vector4*)>
    s_OuterUV("VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetOuterUV(VirelEngine.Sprite,VirelEngine.Vector4&)");
const InternalCall<void(Sprite*, Vector4*)>
    s_Padding("VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetPadding(VirelEngine.Sprite,VirelEngine.Vector4&)");
const InternalCall<void(Sprite*, Vector2*)>
    s_MinSize("VirelEngine.Sprites.DataUtility::Internal_GetMinSize(VirelEngine.Sprite,VirelEngine.Vector2&)");

const InternalCall<void(Material*, Material*)> s_MaterialCreateWithMaterial(
    "VirelEngine.Material::Internal_CreateWithMaterial(VirelEngine.Material,VirelEngine.Material)");
const InternalCall<void(Material*, int32_t, int32_t)>
    s_MaterialSetInt("VirelEngine.Material::SetIntImpl(System.Int32,System.Int32)");
const InternalCall<void(Material*, int32_t, Texture*)>
    s_MaterialSetTexture("VirelEngine.Material::SetTextureImpl(System.Int32,VirelEngine.Texture)");
const InternalCall<Texture*(Material*, int32_t)>
    s_MaterialGetTexture("VirelEngine.Material::GetTextureImpl(System.Int32)");
const InternalCall<bool(Material*, int32_t)> s_MaterialHasProperty("VirelEngine.Material::HasProperty(System.Int32)");
const InternalCall<void(Material*, OzmirtString*)>
    s_MaterialEnableKeyword("VirelEngine.Material::EnableKeyword(System.String)");
const InternalCall<void(Material*, OzmirtString*)>
    s_MaterialDisableKeyword("VirelEngine.Material::DisableKeyword(System.String)");
constexpr const char kMainTextureName[] = "_MainTex";

const InternalCall<int32_t(Texture*)> s_TextureWidth("VirelEngine.Texture::Internal_GetWidth(VirelEngine.Texture)");
const InternalCall<int32_t(Texture*)> s_TextureHeight("VirelEngine.Texture::Internal_GetHeight(VirelEngine.Texture)");
const InternalCall<int32_t(Texture*)> s_TextureWrapMode("VirelEngine.Texture::get_wrapMode()");
const InternalCall<void(Texture*, Vector2*)>
    s_TexelSize("VirelEngine.Texture::INTERNAL_get_texelSize(VirelEngine.Vector2&)");
const InternalCall<void(Texture2D*, int32_t, int32_t, int32_t, bool, bool, void*)> s_Texture2DCreate(
    "VirelEngine.Texture2D::Internal_Create(VirelEngine.Texture2D,System.Int32,System.Int32,VirelEngine.TextureFormat,"
    "System.Boolean,System.Boolean,System.IntPtr)");
const InternalCall<Texture2D*()> s_WhiteTexture("VirelEngine.Texture2D::get_whiteTexture()");
const InternalCall<void(Texture2D*, float, float, Color*)> s_GetPixelBilinear(
    "VirelEngine.Texture2D::INTERNAL_CALL_GetPixelBilinear(VirelEngine.Texture2D,System.Single,System.Single,"
    "VirelEngine.Color&)");
const InternalCall<bool(Texture2D*, OzmirtArray*, bool)>
    s_LoadImage("VirelEngine.ImageConversion::LoadImage(VirelEngine.Texture2D,System.Byte[],System.Boolean)");
const InternalCall<void(U2D::SpriteAtlas*)>
    s_RegisterAtlas("VirelEngine.U2D.SpriteAtlasManager::Register(VirelEngine.U2D.SpriteAtlas)");

struct SpriteAtlasManagerStatics
{
    OzmirtObject* atlasRequested;
    OzmirtObject* registration;
};

// InternalMathConstants: set by its class initialiser from the values Mathf's epsilon is made of.
struct MathConstantsStatics
{
    float minNormal;
    float minDenormal;
    bool flushToZero;
};

int32_t PropertyToID(OzmirtString* name)
{
    return s_PropertyToID(name);
}
int32_t GetLayerValueFromID(int32_t id)
{
    return s_GetLayerValueFromID(id);
}
bool LoadImage(Texture2D* texture, OzmirtArray* data, bool markNonReadable)
{
    return s_LoadImage(texture, data, markNonReadable);
}
void ConstructBehaviour(Behaviour* self)
{
    Behaviour::Construct(self);
}
void ConstructMaterial(Material*)
{
    ozmirt::EnsureClassInitialized(Object::s_Class);
}

bool TrackedEqual(TrackedReference* x, TrackedReference* y)
{
    return TrackedReference::Equal(x, y);
}
bool TrackedUnequal(TrackedReference* x, TrackedReference* y)
{
    return !TrackedReference::Equal(x, y);
}
bool TrackedEquals(TrackedReference* self, OzmirtObject* other)
{
    return TrackedReference::Equal(reinterpret_cast<TrackedReference*>(As(other, TrackedReference::s_Class)), self);
}
int32_t TrackedHashCode(TrackedReference* self)
{
    return int32_t(reinterpret_cast<intptr_t>(self->m_Ptr));
}

void InitializeAtlasManager()
{
    static_cast<SpriteAtlasManagerStatics*>(ozmirt_class_get_static_data(U2D::SpriteAtlasManager::s_Class))
        ->atlasRequested = nullptr;
}

void InitializeMathConstants(OzmirtClass* klass)
{
    MathConstantsStatics* statics = static_cast<MathConstantsStatics*>(ozmirt_class_get_static_data(klass));
    statics->minNormal = Mathf::kSmallestNormal;
    statics->minDenormal = Mathf::kSmallestDenormal;
    statics->flushToZero = Mathf::kDenormalsFlushed;
}
OzmirtClass* s_MathConstantsClass = nullptr;
// The static Register the registration callback is bound to.
OzmirtMethod* s_RegisterMethod = nullptr;
void InitializeMathConstantsClass()
{
    InitializeMathConstants(s_MathConstantsClass);
}

// The attribute classes: their constructors only store what they are given.
struct SpacingAttribute
{
    OzmirtObject header;
    float height;
};
struct MultilineAttribute
{
    OzmirtObject header;
    int32_t minLines;
    int32_t maxLines;
};
struct TextAttribute
{
    OzmirtObject header;
    OzmirtString* text;
};
void ConstructSpacing(SpacingAttribute* self, float height)
{
    self->height = height;
}
void ConstructDefaultSpacing(SpacingAttribute* self)
{
    self->height = 8.0f;
}
void ConstructMultiline(MultilineAttribute* self, int32_t minLines, int32_t maxLines)
{
    self->minLines = minLines;
    self->maxLines = maxLines;
}
void ConstructText(TextAttribute* self, OzmirtString* text)
{
    self->text = text;
}
OzmirtClass* s_RuleClass = nullptr;
void ConstructTextFromRule(TextAttribute* self, int32_t rule)
{
    self->text = ozmirt::ObjectToString(ozmirt_value_box(s_RuleClass, &rule), nullptr);
}
OzmirtString* TextOf(TextAttribute* self)
{
    return self->text;
}
} // namespace

OzmirtClass* Material::s_Class = nullptr;
OzmirtClass* Texture::s_Class = nullptr;
OzmirtClass* Texture2D::s_Class = nullptr;
OzmirtClass* Sprite::s_Class = nullptr;
OzmirtClass* Skybox::s_Class = nullptr;

Material* Skybox::GetMaterial(Skybox* self)
{
    return s_SkyboxGetMaterial(self);
}
void Skybox::SetMaterial(Skybox* self, Material* material)
{
    s_SkyboxSetMaterial(self, material);
}
OzmirtClass* Sprites::DataUtility::s_Class = nullptr;
OzmirtClass* TrackedReference::s_Class = nullptr;
OzmirtClass* U2D::SpriteAtlas::s_Class = nullptr;
OzmirtClass* U2D::SpriteAtlasManager::s_Class = nullptr;
OzmirtClass* U2D::SpriteAtlasManager::s_AtlasRequestClass = nullptr;
OzmirtClass* U2D::SpriteAtlasManager::s_RegistrationClass = nullptr;

void Material::Construct(Material* self, Material* source)
{
    ozmirt::EnsureClassInitialized(Object::s_Class);
    s_MaterialCreateWithMaterial(self, source);
}
Texture* Material::GetTexture(Material* self, OzmirtString* name)
{
    return GetTextureByID(self, PropertyToID(name));
}
Texture* Material::GetTextureByID(Material* self, int32_t id)
{
    return s_MaterialGetTexture(self, id);
}
void Material::SetTexture(Material* self, OzmirtString* name, Texture* texture)
{
    SetTextureByID(self, PropertyToID(name), texture);
}
void Material::SetTextureByID(Material* self, int32_t id, Texture* texture)
{
    s_MaterialSetTexture(self, id, texture);
}
Texture* Material::GetMainTexture(Material* self)
{
    return GetTexture(self, ozmirt_string_new(kMainTextureName));
}
void Material::SetMainTexture(Material* self, Texture* texture)
{
    SetTexture(self, ozmirt_string_new(kMainTextureName), texture);
}
void Material::SetInt(Material* self, OzmirtString* name, int32_t value)
{
    SetIntByID(self, PropertyToID(name), value);
}
void Material::SetIntByID(Material* self, int32_t id, int32_t value)
{
    s_MaterialSetInt(self, id, value);
}
bool Material::HasProperty(Material* self, OzmirtString* name)
{
    return HasPropertyByID(self, PropertyToID(name));
}
bool Material::HasPropertyByID(Material* self, int32_t id)
{
    return s_MaterialHasProperty(self, id);
}
void Material::EnableKeyword(Material* self, OzmirtString* keyword)
{
    s_MaterialEnableKeyword(self, keyword);
}
void Material::DisableKeyword(Material* self, OzmirtString* keyword)
{
    s_MaterialDisableKeyword(self, keyword);
}

void Texture::Construct(Texture*)
{
    ozmirt::EnsureClassInitialized(Object::s_Class);
}
int32_t Texture::GetWidth(Texture* self)
{
    return s_TextureWidth(self);
}
int32_t Texture::GetHeight(Texture* self)
{
    return s_TextureHeight(self);
}
void Texture::SetWidth(Texture*, int32_t)
{
    ozmirt::RaiseManaged("System", "Exception", kFixedTextureSize);
}
void Texture::SetHeight(Texture*, int32_t)
{
    ozmirt::RaiseManaged("System", "Exception", kFixedTextureSize);
}
int32_t Texture::GetWrapMode(Texture* self)
{
    return s_TextureWrapMode(self);
}
Vector2 Texture::GetTexelSize(Texture* self)
{
    return CallForValue<Vector2>(s_TexelSize, self);
}

void Texture2D::Construct(Texture2D* self, int32_t width, int32_t height)
{
    Texture::Construct(self);
    s_Texture2DCreate(self, width, height, kDefaultFormat, true, false, nullptr);
}
Texture2D* Texture2D::GetWhiteTexture()
{
    return s_WhiteTexture();
}
Color Texture2D::GetPixelBilinear(Texture2D* self, float u, float v)
{
    return CallForValue<Color>(s_GetPixelBilinear, self, u, v);
}

Bounds Sprite::GetBounds(Sprite* self)
{
    return CallForValue<Bounds>(s_SpriteBounds, self);
}
Rect Sprite::GetRect(Sprite* self)
{
    return CallForValue<Rect>(s_SpriteRect, self);
}
Texture2D* Sprite::GetTexture(Sprite* self)
{
    return s_SpriteTexture(self);
}
Texture2D* Sprite::GetAssociatedAlphaSplitTexture(Sprite* self)
{
    return s_SpriteAlphaSplitTexture(self);
}
Rect Sprite::GetTextureRect(Sprite* self)
{
    return CallForValue<Rect>(s_SpriteTextureRect, self);
}
bool Sprite::GetPacked(Sprite* self)
{
    return s_SpritePacked(self);
}
Vector4 Sprite::GetBorder(Sprite* self)
{
    return CallForValue<Vector4>(s_SpriteBorder, self);
}
float Sprite::GetPixelsPerUnit(Sprite* self)
{
    return s_SpritePixelsPerUnit(self);
}

Vector4 Sprites::DataUtility::GetInnerUV(Sprite* sprite)
{
    return CallForValue<Vector4>(s_InnerUV, sprite);
}
Vector4 Sprites::DataUtility::GetOuterUV(Sprite* sprite)
{
    return CallForValue<Vector4>(s_OuterUV, sprite);
}
Vector4 Sprites::DataUtility::GetPadding(Sprite* sprite)
{
    return CallForValue<Vector4>(s_Padding, sprite);
}
Vector2 Sprites::DataUtility::GetMinSize(Sprite* sprite)
{
    return CallForValue<Vector2>(s_MinSize, sprite);
}

bool TrackedReference::Equal(TrackedReference* x, TrackedReference* y)
{
    if (x == nullptr && y == nullptr)
        return true;
    if (y == nullptr)
        return x->m_Ptr == nullptr;
    if (x == nullptr)
        return y->m_Ptr == nullptr;
    return x->m_Ptr == y->m_Ptr;
}

OzmirtObject** U2D::SpriteAtlasManager::AtlasRequestedField()
{
    ozmirt::EnsureClassInitialized(s_Class);
    return &static_cast<SpriteAtlasManagerStatics*>(ozmirt_class_get_static_data(s_Class))->atlasRequested;
}

bool U2D::SpriteAtlasManager::RequestAtlas(OzmirtString* tag)
{
    OzmirtObject* listeners = *AtlasRequestedField();
    if (listeners == nullptr)
        return false;
    SpriteAtlasManagerStatics* statics = static_cast<SpriteAtlasManagerStatics*>(ozmirt_class_get_static_data(s_Class));
    if (statics->registration == nullptr)
    {
        statics->registration = ozmirt::CreateDelegate(s_RegistrationClass, nullptr, s_RegisterMethod);
    }
    void* arguments[] = {tag, statics->registration};
    ozmirt::InvokeDelegate(listeners, arguments);
    return true;
}

void U2D::SpriteAtlasManager::Register(SpriteAtlas* atlas)
{
    s_RegisterAtlas(atlas);
}
} // namespace VirelEngine

void DeclareSpriteAndTextureClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    if (Object::s_Class == nullptr || Behaviour::s_Class == nullptr || Vector2::s_Class == nullptr ||
        Vector4::s_Class == nullptr || Rect::s_Class == nullptr || Bounds::s_Class == nullptr ||
        Color::s_Class == nullptr)
        return;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtClass* attribute = CorlibClass("System", "Attribute");
    OzmirtClass* int32Class = CorlibClass("System", "Int32");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32 = TypeOf(int32Class);
    OzmirtType* boolean = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* string = TypeOf(CorlibClass("System", "String"));
    OzmirtType* intPtr = TypeOf(CorlibClass("System", "IntPtr"));
    const uint32_t staticClass = kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed;
    const uint32_t virtualMember = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;

    Material::s_Class = DeclareClass(image, "VirelEngine", "Material", Object::s_Class, sizeof(Material));
    Texture::s_Class = DeclareClass(image, "VirelEngine", "Texture", Object::s_Class, sizeof(Texture));
    if (Material::s_Class == nullptr || Texture::s_Class == nullptr)
        return;
    AddInstanceMethod<&ConstructMaterial>(Material::s_Class, ".ctor", kOzmirtMethodAttrFamily);
    OzmirtClass* texture = Texture::s_Class;
    {
        OzmirtType* textureType = TypeOf(texture);
        OzmirtClass* material = Material::s_Class;
        OzmirtType* materialType = TypeOf(material);
        AddInstanceMethodTyped<&Material::Construct>(material, ".ctor", voidType, {materialType});
        AddInstanceMethodTyped<&Material::GetTexture>(material, "GetTexture", textureType, {string});
        AddInstanceMethodTyped<&Material::GetTextureByID>(material, "GetTexture", textureType, {int32});
        AddInstanceMethodTyped<&Material::SetTexture>(material, "SetTexture", voidType, {string, textureType});
        AddInstanceMethodTyped<&Material::SetTextureByID>(material, "SetTexture", voidType, {int32, textureType});
        // Scripts know the main texture by both names.
        AddInstanceMethodTyped<&Material::GetMainTexture>(material, "get_primaryTexture", textureType, {});
        AddInstanceMethodTyped<&Material::SetMainTexture>(material, "set_primaryTexture", voidType, {textureType});
        AddInstanceMethodTyped<&Material::GetMainTexture>(material, "get_mainTexture", textureType, {});
        AddInstanceMethodTyped<&Material::SetMainTexture>(material, "set_mainTexture", voidType, {textureType});
        AddInstanceMethodTyped<&Material::SetInt>(material, "SetInt", voidType, {string, int32});
        AddInstanceMethodTyped<&Material::SetIntByID>(material, "SetInt", voidType, {int32, int32});
        AddInstanceMethodTyped<&Material::HasProperty>(material, "HasProperty", boolean, {string});
        AddInstanceMethodTyped<&Material::HasPropertyByID>(material, "HasProperty", boolean, {int32});
        AddInstanceMethodTyped<&Material::EnableKeyword>(material, "EnableKeyword", voidType, {string});
        AddInstanceMethodTyped<&Material::DisableKeyword>(material, "DisableKeyword", voidType, {string});
    }
    AddInstanceMethod<&Texture::Construct>(texture, ".ctor", kOzmirtMethodAttrFamily);
    AddInstanceMethod<&Texture::GetWidth>(texture, "get_width", virtualMember);
    AddInstanceMethod<&Texture::SetWidth>(texture, "set_width", virtualMember);
    AddInstanceMethod<&Texture::GetHeight>(texture, "get_height", virtualMember);
    AddInstanceMethod<&Texture::SetHeight>(texture, "set_height", virtualMember);
    OzmirtClass* wrapMode = DeclareEnum(image, "VirelEngine", "TextureWrapMode", int32Class);
    if (wrapMode != nullptr)
        AddInstanceMethodTyped<&Texture::GetWrapMode>(texture, "get_wrapMode", TypeOf(wrapMode), {});
    AddInstanceMethod<&Texture::GetTexelSize>(texture, "get_texelSize");

    Texture2D::s_Class = DeclareClass(image, "VirelEngine", "Texture2D", texture, sizeof(Texture2D),
                                      kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    // The format codes of the native texture format table, as Internal_Create takes them.
    DeclareEnum(image, "VirelEngine", "TextureFormat", int32Class);
    if (OzmirtClass* texture2D = Texture2D::s_Class)
    {
        AddInstanceMethod<&Texture2D::Construct>(texture2D, ".ctor");
        AddStaticMethod<&Texture2D::GetWhiteTexture>(texture2D, "get_whiteTexture");
        AddInstanceMethod<&Texture2D::GetPixelBilinear>(texture2D, "GetPixelBilinear");
    }

    Sprite::s_Class = DeclareClass(image, "VirelEngine", "Sprite", Object::s_Class, sizeof(Sprite),
                                   kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (OzmirtClass* sprite = Sprite::s_Class)
    {
        AddInstanceMethod<&Sprite::GetBounds>(sprite, "get_bounds");
        AddInstanceMethod<&Sprite::GetRect>(sprite, "get_rect");
        AddInstanceMethod<&Sprite::GetTexture>(sprite, "get_texture");
        AddInstanceMethod<&Sprite::GetAssociatedAlphaSplitTexture>(sprite, "get_associatedAlphaSplitTexture");
        AddInstanceMethod<&Sprite::GetTextureRect>(sprite, "get_textureRect");
        AddInstanceMethod<&Sprite::GetPacked>(sprite, "get_packed");
        AddInstanceMethod<&Sprite::GetBorder>(sprite, "get_border");
        AddInstanceMethod<&Sprite::GetPixelsPerUnit>(sprite, "get_pixelsPerUnit");
        Sprites::DataUtility::s_Class = DeclareClass(image, "VirelEngine.Sprites", "DataUtility", systemObject,
                                                     kOzmirtObjectHeaderSize, staticClass);
        if (OzmirtClass* data = Sprites::DataUtility::s_Class)
        {
            AddStaticMethod<&Sprites::DataUtility::GetInnerUV>(data, "GetInnerUV");
            AddStaticMethod<&Sprites::DataUtility::GetOuterUV>(data, "GetOuterUV");
            AddStaticMethod<&Sprites::DataUtility::GetPadding>(data, "GetPadding");
            AddStaticMethod<&Sprites::DataUtility::GetMinSize>(data, "GetMinSize");
        }
    }

    if (OzmirtClass* conversion =
            DeclareClass(image, "VirelEngine", "ImageConversion", systemObject, kOzmirtObjectHeaderSize, staticClass))
    {
        OzmirtType* bytes = TypeOf(ozmirt_array_class_get(CorlibClass("System", "Byte"), 1));
        AddStaticMethodTyped<&LoadImage>(conversion, "LoadImage", boolean,
                                         {TypeOf(Texture2D::s_Class), bytes, boolean});
    }
    if (OzmirtClass* shader = DeclareClass(image, "VirelEngine", "Shader", Object::s_Class,
                                           kOzmirtObjectHeaderSize + int32_t(sizeof(void*)),
                                           kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed))
        AddStaticMethod<&PropertyToID>(shader, "PropertyToID");
    Skybox::s_Class = DeclareClass(image, "VirelEngine", "Skybox", Behaviour::s_Class, sizeof(Skybox),
                                   kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (OzmirtClass* skybox = Skybox::s_Class)
    {
        AddInstanceMethod<&ConstructBehaviour>(skybox, ".ctor");
        AddInstanceMethodTyped<&Skybox::GetMaterial>(skybox, "get_material", TypeOf(Material::s_Class), {});
        AddInstanceMethodTyped<&Skybox::SetMaterial>(skybox, "set_material", voidType, {TypeOf(Material::s_Class)});
    }
    if (OzmirtClass* sortingLayer =
            DeclareClass(image, "VirelEngine", "SortingLayer", systemObject, kOzmirtObjectHeaderSize, staticClass))
        AddStaticMethod<&GetLayerValueFromID>(sortingLayer, "GetLayerValueFromID");

    TrackedReference::s_Class =
        DeclareClass(image, "VirelEngine", "TrackedReference", systemObject, sizeof(TrackedReference));
    if (OzmirtClass* tracked = TrackedReference::s_Class)
    {
        AddField(tracked, "m_Ptr", intPtr, offsetof(TrackedReference, m_Ptr), kOzmirtFieldAttrPrivate);
        AddStaticMethod<&TrackedEqual>(tracked, "op_Equality");
        AddStaticMethod<&TrackedUnequal>(tracked, "op_Inequality");
        AddInstanceMethod<&TrackedEquals>(tracked, "Equals", virtualMember);
        AddInstanceMethod<&TrackedHashCode>(tracked, "GetHashCode", virtualMember);
    }

    U2D::SpriteAtlas::s_Class = DeclareClass(image, "VirelEngine.U2D", "SpriteAtlas", Object::s_Class,
                                             sizeof(U2D::SpriteAtlas), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    U2D::SpriteAtlasManager::s_Class = DeclareClass(image, "VirelEngine.U2D", "SpriteAtlasManager", systemObject,
                                                    kOzmirtObjectHeaderSize, staticClass);
    if (U2D::SpriteAtlas::s_Class != nullptr && U2D::SpriteAtlasManager::s_Class != nullptr)
    {
        using U2D::SpriteAtlasManager;
        OzmirtClass* manager = SpriteAtlasManager::s_Class;
        SpriteAtlasManager::s_RegistrationClass = DeclareDelegate(
            image, "VirelEngine.U2D", "AtlasRegistration", voidType, {TypeOf(U2D::SpriteAtlas::s_Class)}, manager);
        SpriteAtlasManager::s_AtlasRequestClass =
            DeclareDelegate(image, "VirelEngine.U2D", "AtlasRequestDelegate", voidType,
                            {string, TypeOf(SpriteAtlasManager::s_RegistrationClass)}, manager);
        SetStaticDataSize(manager, int32_t(sizeof(SpriteAtlasManagerStatics)));
        AddField(manager, "atlasRequested", TypeOf(SpriteAtlasManager::s_AtlasRequestClass),
                 offsetof(SpriteAtlasManagerStatics, atlasRequested), kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
        AddField(manager, "registration", TypeOf(SpriteAtlasManager::s_RegistrationClass),
                 offsetof(SpriteAtlasManagerStatics, registration), kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
        AddStaticMethod<&InitializeAtlasManager>(manager, ".cctor", kOzmirtMethodAttrPrivate);
        AddStaticMethod<&SpriteAtlasManager::RequestAtlas>(manager, "RequestAtlas", kOzmirtMethodAttrPrivate);
        s_RegisterMethod = AddStaticMethod<&SpriteAtlasManager::Register>(manager, "Register");
    }

    s_MathConstantsClass =
        DeclareClass(image, "VirelEngine", "InternalMathConstants", systemObject, kOzmirtObjectHeaderSize, staticClass);
    if (OzmirtClass* constants = s_MathConstantsClass)
    {
        SetStaticDataSize(constants, int32_t(sizeof(MathConstantsStatics)));
        const uint32_t field = kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic;
        AddField(constants, "FloatMinNormal", single, offsetof(MathConstantsStatics, minNormal), field);
        AddField(constants, "FloatMinDenormal", single, offsetof(MathConstantsStatics, minDenormal), field);
        AddField(constants, "IsFlushToZeroEnabled", boolean, offsetof(MathConstantsStatics, flushToZero), field);
        AddStaticMethod<&InitializeMathConstantsClass>(constants, ".cctor", kOzmirtMethodAttrPrivate);
    }

    if (OzmirtClass* spacing =
            DeclareClass(image, "VirelEngine", "InspectorSpacingAttribute", attribute, sizeof(SpacingAttribute)))
    {
        AddField(spacing, "height", single, offsetof(SpacingAttribute, height), kOzmirtFieldAttrPublic);
        AddInstanceMethod<&ConstructDefaultSpacing>(spacing, ".ctor");
        AddInstanceMethod<&ConstructSpacing>(spacing, ".ctor");
    }
    if (OzmirtClass* multiline =
            DeclareClass(image, "VirelEngine", "MultilineTextAttribute", attribute, sizeof(MultilineAttribute)))
    {
        AddField(multiline, "minLines", int32, offsetof(MultilineAttribute, minLines), kOzmirtFieldAttrPublic);
        AddField(multiline, "maxLines", int32, offsetof(MultilineAttribute, maxLines), kOzmirtFieldAttrPublic);
        AddInstanceMethod<&ConstructMultiline>(multiline, ".ctor");
    }
    if (OzmirtClass* hint =
            DeclareClass(image, "VirelEngine", "InspectorHintAttribute", attribute, sizeof(TextAttribute)))
    {
        AddField(hint, "hint", string, offsetof(TextAttribute, text), kOzmirtFieldAttrPublic);
        AddInstanceMethod<&ConstructText>(hint, ".ctor");
    }
    s_RuleClass = DeclareEnum(image, "VirelEngine", "TypeInferenceRules", int32Class);
    if (OzmirtClass* rule =
            DeclareClass(image, "VirelEngine", "TypeInferenceRuleTextAttribute", attribute, sizeof(TextAttribute)))
    {
        AddField(rule, "m_RuleText", string, offsetof(TextAttribute, text), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&ConstructText>(rule, ".ctor");
        if (s_RuleClass != nullptr)
            AddInstanceMethodTyped<&ConstructTextFromRule>(rule, ".ctor", voidType, {TypeOf(s_RuleClass)});
        AddInstanceMethod<&TextOf>(rule, "ToString", virtualMember);
    }
}
