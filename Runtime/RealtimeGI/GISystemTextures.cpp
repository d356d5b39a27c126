/*
 * Turns a texture kind into a named, zero-filled texture in two steps: a lookup gives the settings
 * for the kind, and the builder applies them to a new engine object. The object is created first
 * and its storage second, so a storage failure has to destroy the object again. Name, usage, wrap,
 * colour space and filter are set only once storage exists, and the pixels are cleared before the
 * final apply.
 */
#include "Runtime/RealtimeGI/GISystemTextures.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstdio>
#include <cstring>

namespace
{
struct SystemTextureKind
{
    const char* suffix;
    int textureFormat;
    int lightmapFormat;
    bool sRGB;
    bool pointFilter;
};

SystemTextureKind DescribeKind(int kind)
{
    switch (kind)
    {
    case kGITextureCharting:
        return {" Charting", kTexFormatRGBA32, 0, true, true};
    case kGITextureAlbedo:
        return {" Albedo", kTexFormatRGBA32, 0, true, true};
    case kGITextureEmissive:
        return {" Emissive fp16", kTexFormatRGBAHalf, 0, false, true};
    case kGITextureIrradiance:
        // The only kind whose format depends on the device. Without RGB9e5 support it falls to
        // 8-bit RGBA with lightmap format 2, and the suffix changes to match.
        if (GetGraphicsCaps().supportsTextureFormat[kTexFormatRGB9e5Float])
            return {" Irradiance RGB9e5", kTexFormatRGB9e5Float, 0, false, false};
        return {" Irradiance RGBM", kTexFormatRGBA32, 2, false, false};
    case kGITextureDirectionality:
        return {" Directionality RGBM", kTexFormatRGBA32, 2, false, false};
    case kGITextureBaked:
        return {" Baked", kTexFormatRGBA32, 2, true, false};
    case kGITextureBakedDirectional:
        return {" Baked Dir", kTexFormatRGBA32, 0, true, false};
    case kGITextureInputWorkspace:
        return {" Input Workspace", kTexFormatRGBA32, 0, true, true};
    case kGITextureBakedAlbedo:
        return {" Baked Albedo", kTexFormatARGB32, 0, true, true};
    case kGITextureBakedEmissive:
        return {" Baked Emissive fp16", kTexFormatRGBAHalf, 0, false, true};
    case kGITextureBakedCharting:
        return {" Baked Charting", kTexFormatRGBA32, 0, true, true};
    case kGITextureBakedTexelValidity:
        return {" Baked Texel Validity", kTexFormatRGBA32, 0, true, true};
    // The value 8 is a gap in the enum and lands here too; a usable description still comes back,
    // so the build goes on.
    default:
        ErrorString("Explicitly handle all the GI texture types in BuildSystemTexture.");
        return {"", kTexFormatRGBA32, 0, true, false};
    }
}
} // namespace

Texture2D* BuildSystemTexture(int width, int height, int kind, int textureFormat)
{
    SystemTextureKind description = DescribeKind(kind);
    // Only the format is replaced: an irradiance texture that took the RGBM fallback keeps
    // lightmap format 2 whatever format is passed.
    if (textureFormat >= 0)
        description.textureFormat = textureFormat;
    char name[96];
    // The suffix brings its own leading space: 64 x 32 albedo gives "Virel GI (64x32) Albedo".
    snprintf(name, sizeof(name), "Virel GI (%dx%d)%s", width, height, description.suffix);

    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemBaseObject);
    if (texture == nullptr)
        return nullptr;
    texture->SetHideFlags(61);
    // Flag bit 2: no fill pattern; the pixels are zeroed below.
    if (!texture->InitTexture(width, height, static_cast<TextureFormat>(description.textureFormat), 4, 1, 1))
    {
        DestroySingleObject(texture);
        return nullptr;
    }
    texture->SetName(name);
    texture->SetUsageMode(description.lightmapFormat);
    texture->SetWrapMode(1);
    texture->SetColorSpaceOfData(description.sRGB ? 1 : 0);
    texture->UnshareImageData();
    if (texture->GetRawImageDataSize() != 0)
        memset(texture->GetRawImageDataForWrite(), 0, texture->GetRawImageDataSize());
    // The other kinds keep the filter mode the texture was created with.
    if (description.pointFilter)
        texture->SetFilterMode(0);
    texture->Apply(false, false);
    return texture;
}
