#pragma once
// The stored form of a 2D texture or cube map whose pixels lie in a resource file: the Texture2D
// fields (and a cube map's source list), no pixels inline, only the stream reference. Texture2D
// and Cubemap read it with their own reads; it is written by whatever writes streamed textures
// into a data folder (the engine's own write stores pixels inline), and by tests and fuzz
// targets. The sizes are stored as the read checks them: the image size from width, height,
// format and mip count.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/Texture.h"

#include <cstdint>
#include <type_traits>

class Texture2D;

struct StreamedTextureFields
{
    core::string name{kMemString};
    int32_t width = 0, height = 0, format = kTexFormatRGBA32, mipCount = 1;
    bool readable = false;
    int32_t imageCount = 1, dimension = kTexDim2D, usageMode = 0, colorSpace = 0;
    GLTextureSettings settings;
    StreamingInfo stream;

    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(width, "m_Width");
        transfer.Transfer(height, "m_Height");
        int32_t imageSize = int32_t(TotalMipLevelsByteSize(width, height, TextureFormat(format), mipCount));
        transfer.Transfer(imageSize, "m_CompleteImageSize");
        transfer.Transfer(format, "m_TextureFormat");
        transfer.Transfer(mipCount, "m_MipCount");
        transfer.Transfer(readable, "m_IsReadable");
        transfer.Align();
        transfer.Transfer(imageCount, "m_ImageCount");
        transfer.Transfer(dimension, "m_TextureDimension");
        transfer.Transfer(settings, "m_TextureSettings");
        transfer.Transfer(usageMode, "m_LightmapFormat");
        transfer.Transfer(colorSpace, "m_ColorSpace");
        if constexpr (std::is_same<T, TypeTreeTransfer>::value)
        {
            transfer.TransferTypelessData("image data", 0);
            transfer.TransferTypelessDataPayload();
        }
        else
        {
            transfer.TransferTypelessData(0);
            transfer.TransferTypelessDataPayload(0, nullptr);
        }
        transfer.TransferStreamingInfo(stream, "m_StreamData");
        if (dimension == kTexDimCube)
        {
            dynamic_array<PPtr<Texture2D>> sources(kMemTempAlloc);
            transfer.Transfer(sources, "m_SourceTextures");
            transfer.Align();
        }
    }
};
