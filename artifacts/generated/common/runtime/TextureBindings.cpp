// The least of the script textures: a Texture2D made from script code (its size and format;
// the mipmap, linear and native-texture arguments have nothing to act on yet), its size, and
// images decoded into it from PNG bytes (ImageConversion.LoadImage).
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
void Texture2DInternalCreate(ScriptingObjectPtr self, int32_t width, int32_t height, int32_t format, bool, bool, void*)
{
    if (Bindings::CheckNotNull(self) == nullptr)
        return;
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    if (texture == nullptr)
        return;
    texture->InitTexture(width, height, static_cast<TextureFormat>(format), 0, 1);
    ManagedRuntime::BindManagedObject(self, texture);
}

int32_t TextureGetWidth(ScriptingObjectPtr texture)
{
    Texture2D* native = Bindings::GetNative<Texture2D>(texture);
    return native != nullptr ? native->GetDataWidth() : 0;
}

int32_t TextureGetHeight(ScriptingObjectPtr texture)
{
    Texture2D* native = Bindings::GetNative<Texture2D>(texture);
    return native != nullptr ? native->GetDataHeight() : 0;
}

bool ImageConversionLoadImage(ScriptingObjectPtr texture, ScriptingArrayPtr data, bool)
{
    Texture2D* native = Bindings::GetNative<Texture2D>(texture);
    if (native == nullptr)
        return false;
    if (data == nullptr)
    {
        ManagedRuntime::RaiseArgumentNullException("data");
        return false;
    }
    const int length = ManagedRuntime::GetArrayLength(data);
    if (length <= 0)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(ManagedRuntime::GetArrayElementAddress(data, 0, 1));
    return LoadImageIntoTexture(*native, bytes, static_cast<size_t>(length), 0);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_STATIC_BINDING("VirelEngine.Texture2D::Internal_Create", Texture2DInternalCreate),
    VIREL_BINDING("VirelEngine.Texture::Internal_GetWidth", TextureGetWidth),
    VIREL_BINDING("VirelEngine.Texture::Internal_GetHeight", TextureGetHeight),
    VIREL_BINDING("VirelEngine.ImageConversion::LoadImage", ImageConversionLoadImage),
};
} // namespace

void RegisterTextureBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
