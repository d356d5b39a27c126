// Textures as scripts reach them: a Texture2D made from script code (refused with an exception,
// and deleted again, for parameters InitTexture does not take), any texture's size, wrap mode
// and texel size, the built-in white texture and the bilinear read of a readable texture.
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// The order of steps matters: the native texture is produced, reset and given its storage first,
// and only a texture that InitTexture accepted is bound to self. A refused one is deleted without
// the script object ever having pointed to it.
void Texture2DInternalCreate(ScriptingObjectPtr self, int32_t width, int32_t height, int32_t format, bool mipmap,
                             bool linear, void* nativeTexture)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    Texture2D* texture = Object::Produce<Texture2D>(0, kMemBaseObject);
    if (texture == nullptr)
        return;
    texture->Reset();
    // The size and format reach InitTexture as the script gave them, so it alone decides whether
    // they are acceptable. The mipmap flag turns into kMipmapMask or into no flags at all.
    if (!texture->InitTexture(width, height, static_cast<TextureFormat>(format), mipmap ? Texture2D::kMipmapMask : 0, 1,
                              -1, reinterpret_cast<intptr_t>(nativeTexture)))
    {
        // Deleting comes before raising, so the cleanup does not depend on whether the raise
        // returns here.
        Object::Delete(texture);
        ManagedRuntime::RaiseException(kManagedExceptionEngine, "%s",
                                       "Failed to create texture because of invalid parameters.");
        return;
    }
    // The flag is inverted: linear data stores 0, other data stores 1.
    texture->SetColorSpaceOfData(linear ? 0 : 1);
    ManagedRuntime::BindManagedObject(self, texture);
    // Awaking comes last, when storage, colour space and the link to the script object are all in
    // place.
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
}

int32_t TextureGetWidth(ScriptingObjectPtr texture)
{
    Texture* native = Bindings::GetNative<Texture>(texture);
    return native != nullptr ? native->GetDataWidth() : 0;
}

int32_t TextureGetHeight(ScriptingObjectPtr texture)
{
    Texture* native = Bindings::GetNative<Texture>(texture);
    return native != nullptr ? native->GetDataHeight() : 0;
}

int32_t TextureGetWrapMode(ScriptingObjectPtr self)
{
    Texture* native = Bindings::GetNative<Texture>(self);
    return native != nullptr ? native->GetWrapMode() : 0;
}

// The result goes out through the pointer. Without a native texture nothing is written, so the
// caller's value stays as it was.
void TextureGetTexelSize(ScriptingObjectPtr self, Bindings::ManagedVector2* size)
{
    if (Texture* native = Bindings::GetNative<Texture>(self))
        *size = Bindings::ToManaged(native->GetTexelSize());
}

ScriptingObjectPtr Texture2DGetWhiteTexture()
{
    return Bindings::ObjectOut(GetBuiltinWhiteTexture());
}

void Texture2DGetPixelBilinear(ScriptingObjectPtr self, float u, float v, Bindings::ManagedColor* color)
{
    Texture2D* texture = Bindings::GetNative<Texture2D>(self);
    if (texture == nullptr)
        return;
    // Readability is tested before the pixels are touched; on refusal the colour is left
    // unwritten.
    if (!texture->GetIsReadable())
    {
        ManagedRuntime::RaiseException(kManagedExceptionEngine,
                                       "Texture '%s' is not readable, the texture memory can not be accessed from "
                                       "scripts. You can make the texture readable in the Texture Import Settings.",
                                       texture->GetName());
        return;
    }
    *color = Bindings::ToManaged(texture->GetPixelBilinear(0, u, v));
}

// Internal_Create is bound as static and so takes the new script object as an ordinary first
// argument.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_STATIC_BINDING("VirelEngine.Texture2D::Internal_Create", Texture2DInternalCreate),
    VIREL_BINDING("VirelEngine.Texture::Internal_GetWidth", TextureGetWidth),
    VIREL_BINDING("VirelEngine.Texture::Internal_GetHeight", TextureGetHeight),
    VIREL_BINDING("VirelEngine.Texture::get_wrapMode", TextureGetWrapMode),
    VIREL_BINDING("VirelEngine.Texture::INTERNAL_get_texelSize", TextureGetTexelSize),
    VIREL_STATIC_BINDING("VirelEngine.Texture2D::get_whiteTexture", Texture2DGetWhiteTexture),
    VIREL_BINDING("VirelEngine.Texture2D::INTERNAL_CALL_GetPixelBilinear", Texture2DGetPixelBilinear),
};
} // namespace

void RegisterTextureBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
