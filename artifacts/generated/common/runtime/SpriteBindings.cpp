// Sprites as scripts read them: bounds, rectangles, border, density, textures and packing of
// VirelEngine.Sprite, the padding, UV rectangles and least size of
// VirelEngine.Sprites.DataUtility that the user-interface meshes are built from, and the atlases
// scripts register with the sprite atlas manager.
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Renderers/SpriteAtlasManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
using Bindings::GetNative;
using Bindings::GetValueProperty;
using Bindings::ManagedBounds;
using Bindings::ManagedRect;
using Bindings::ManagedVector2;
using Bindings::ManagedVector4;

void SpriteGetBounds(ScriptingObjectPtr self, ManagedBounds* bounds)
{
    if (Sprite* sprite = GetNative<Sprite>(self))
        *bounds = Bindings::ToManaged(sprite->GetBounds());
}

// The newer binding form: a missing sprite is reported as the argument "_virel_self".
float SpriteGetPixelsPerUnit(ScriptingObjectPtr self)
{
    Sprite* sprite = Bindings::GetNativeSelfOrArgumentNull<Sprite>(self);
    return sprite != nullptr ? sprite->GetPixelsToUnits() : 0.0f;
}

ScriptingObjectPtr SpriteGetTexture(ScriptingObjectPtr self)
{
    Sprite* sprite = GetNative<Sprite>(self);
    return sprite != nullptr ? Bindings::ObjectOut(sprite->GetRenderData().GetTexture()) : nullptr;
}

ScriptingObjectPtr SpriteGetAlphaSplitTexture(ScriptingObjectPtr self)
{
    Sprite* sprite = GetNative<Sprite>(self);
    return sprite != nullptr ? Bindings::ObjectOut(sprite->GetRenderData().GetAlphaTexture()) : nullptr;
}

void SpriteGetTextureRect(ScriptingObjectPtr self, ManagedRect* rect)
{
    Sprite* sprite = GetNative<Sprite>(self);
    if (sprite == nullptr)
        return;
    const SpriteRenderData& data = sprite->GetRenderData();
    // Packed tightly (not as a rectangle), the sprite's pixels have no one rectangle in the texture.
    if ((data.settingsRaw & (kSpriteSettingPacked | kSpriteSettingRectanglePacking)) == kSpriteSettingPacked)
    {
        ManagedRuntime::RaiseException(kManagedExceptionEngine, "%s",
                                       "Sprite is not rectangle-packed. TextureRect is invalid.");
        return;
    }
    *rect = Bindings::ToManaged(data.textureRect);
}

bool SpriteGetPacked(ScriptingObjectPtr self)
{
    Sprite* sprite = GetNative<Sprite>(self);
    return sprite != nullptr && (sprite->GetRenderData().settingsRaw & kSpriteSettingPacked) != 0;
}

template <Vector4f (Sprite::*Get)() const> void DataUtilityVector(ScriptingObjectPtr sprite, ManagedVector4* value)
{
    if (Sprite* native = GetNative<Sprite>(sprite))
        *value = Bindings::ToManaged((native->*Get)());
}

void DataUtilityMinSize(ScriptingObjectPtr sprite, ManagedVector2* size)
{
    if (Sprite* native = GetNative<Sprite>(sprite))
    {
        const Vector4f& border = native->GetBorder();
        *size = ManagedVector2{border.x + border.z, border.y + border.w};
    }
}

// An atlas without a native object (null or destroyed) has id 0, which registers nothing.
void SpriteAtlasManagerRegister(ScriptingObjectPtr atlas)
{
    if (SpriteAtlasManager* manager = GetSpriteAtlasManager())
        manager->Register(ManagedRuntime::GetInstanceId(atlas));
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Sprite::INTERNAL_get_bounds", SpriteGetBounds),
    VIREL_BINDING("VirelEngine.Sprite::INTERNAL_get_rect", GetValueProperty<Sprite, &Sprite::GetRect, ManagedRect>),
    VIREL_BINDING("VirelEngine.Sprite::INTERNAL_get_border",
                  GetValueProperty<Sprite, &Sprite::GetBorder, ManagedVector4>),
    VIREL_BINDING("VirelEngine.Sprite::get_pixelsPerUnit", SpriteGetPixelsPerUnit),
    VIREL_BINDING("VirelEngine.Sprite::get_texture", SpriteGetTexture),
    VIREL_BINDING("VirelEngine.Sprite::get_associatedAlphaSplitTexture", SpriteGetAlphaSplitTexture),
    VIREL_BINDING("VirelEngine.Sprite::INTERNAL_get_textureRect", SpriteGetTextureRect),
    VIREL_BINDING("VirelEngine.Sprite::get_packed", SpriteGetPacked),
    VIREL_BINDING("VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetPadding", DataUtilityVector<&Sprite::GetPadding>),
    VIREL_BINDING("VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetOuterUV", DataUtilityVector<&Sprite::GetOuterUV>),
    VIREL_BINDING("VirelEngine.Sprites.DataUtility::INTERNAL_CALL_GetInnerUV", DataUtilityVector<&Sprite::GetInnerUV>),
    VIREL_BINDING("VirelEngine.Sprites.DataUtility::Internal_GetMinSize", DataUtilityMinSize),
    VIREL_STATIC_BINDING("VirelEngine.U2D.SpriteAtlasManager::Register", SpriteAtlasManagerRegister),
};
} // namespace

void RegisterSpriteBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
