// ImageConversion.LoadImage: image bytes from a script decoded into a texture (ImageConversion.h).
// A null texture raises NullReferenceException; a null array is an empty one, which loads the
// error image like any data that does not decode.
#include "Runtime/Textures/ImageConversion.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TexturePixelData.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
bool ImageConversionLoadImage(ScriptingObjectPtr texture, ScriptingArrayPtr data, bool markNonReadable)
{
    Texture2D* native = Bindings::GetNative<Texture2D>(texture);
    if (native == nullptr)
        return false;
    const int length = ManagedRuntime::GetArrayLength(data);
    const uint8_t* bytes =
        length > 0 ? static_cast<const uint8_t*>(ManagedRuntime::GetArrayElementAddress(data, 0, 1)) : nullptr;
    // The format of the pixels, else the stored one; a texture that has none yet counts as ARGB32.
    const TexturePixelData* pixels = native->GetTexturePixelData();
    TextureFormat current = pixels != nullptr ? pixels->GetFormat() : native->GetTextureFormat();
    if (static_cast<int>(current) == -1)
        current = kTexFormatARGB32;
    return LoadImageIntoTexture(*native, bytes, length > 0 ? static_cast<size_t>(length) : 0,
                                GetKeepCompressedRequest(current), markNonReadable);
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.ImageConversion::LoadImage", ImageConversionLoadImage),
};
} // namespace

void RegisterImageConversionBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
