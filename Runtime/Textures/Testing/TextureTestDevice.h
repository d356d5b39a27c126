#pragma once
// Test support: textures made from code and deleted with their pointer (NewTestTexture), and
// the recording device standing in for the real one under textures. It takes real
// texture ids and releases the pixel blocks handed to it (those base bodies run), keeps a copy of
// every 2D upload's bytes (the blocks may be gone once released), and lets a test choose its
// renderer type. TextureTestScope installs it as the main-thread and real device with a copy of
// the capabilities the test may change, and puts the device, the capabilities and the engine-wide
// texture state back when it ends. Main thread.

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/CubemapArray.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture2DArray.h"
#include "Runtime/Textures/Texture3D.h"

#include <cstring>
#include <memory>
#include <vector>

struct TextureTestDeleter
{
    void operator()(Object* object) const { Object::Delete(object); }
};
typedef std::unique_ptr<Texture2D, TextureTestDeleter> TestTexturePtr;

// A new texture made from code; deleted (and cleaned up) with its pointer.
inline TestTexturePtr NewTestTexture()
{
    return TestTexturePtr(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
}

typedef std::unique_ptr<Cubemap, TextureTestDeleter> TestCubemapPtr;

inline TestCubemapPtr NewTestCubemap()
{
    return TestCubemapPtr(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
}

typedef std::unique_ptr<Texture2DArray, TextureTestDeleter> TestTexture2DArrayPtr;
typedef std::unique_ptr<Texture3D, TextureTestDeleter> TestTexture3DPtr;
typedef std::unique_ptr<CubemapArray, TextureTestDeleter> TestCubemapArrayPtr;

template <typename T> std::unique_ptr<T, TextureTestDeleter> NewTestBlockTexture()
{
    return std::unique_ptr<T, TextureTestDeleter>(
        CreateBlockTextureObject<T>(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
}

class TextureTestDevice : public RecordingGfxDevice
{
public:
    enum Slot
    {
        kSetTextureParams = 58,
        kReleaseSharedTextureData = 85,
        kCreateTextureID = 125,
        kFreeTextureID = 126,
        kRegisterNativeTexture = 127,
        kUnregisterNativeTexture = 128,
        kUploadTexture2D = 129,
        kUploadTextureCube = 131,
        kDeleteTexture = 133,
        kReadbackImage = 167,
        kSetTextureDebugName = 180,
    };

    struct Upload
    {
        uint32_t texture;
        int width, height, format, mipCount;
        uint32_t flags;
        int usageMode;
        std::vector<uint8_t> bytes;
    };

    TextureTestDevice()
    {
        SetPassThrough(kCreateTextureID, true);
        SetPassThrough(kReleaseSharedTextureData, true);
        SetRendererType(kGfxRendererNull);
    }
    void SetRenderer(GfxRendererType type) { SetRendererType(type); }
    void SetFrame(bool inside) { SetInsideFrame(inside); }

    void UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int usageMode) override
    {
        Upload upload{texture.m_ID, width, height, format, mipCount, uploadFlags, usageMode, {}};
        if (data != nullptr && dataSize > 0)
            upload.bytes.assign(data, data + dataSize);
        uploads.push_back(upload);
        RecordingGfxDevice::UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount,
                                            uploadFlags, usageMode);
    }

    // Cube uploads are kept apart: width and height are the edge, usageMode the bytes of one face.
    void UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override
    {
        Upload upload{texture.m_ID, size, size, format, mipCount, uploadFlags, faceDataSize, {}};
        if (data != nullptr && dataSize > 0)
            upload.bytes.assign(data, data + dataSize);
        cubeUploads.push_back(upload);
        RecordingGfxDevice::UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount,
                                              uploadFlags, colorSpace);
    }

    // Array, volume and cube-array uploads: the texture, the sizes, the bytes of one element
    // (slice or face; the whole size for volumes) and a copy of every element's bytes.
    struct BlockUpload
    {
        int dimension;
        uint32_t texture;
        int width, height, depth, format, mipCount;
        uint32_t flags;
        int elementSize;
        std::vector<uint8_t> bytes;
    };
    void UploadTexture2DArray(TextureHandle texture, const uint8_t* data, int elementSize, int width, int height,
                              int elementCount, int format, int mipCount, uint32_t uploadFlags) override
    {
        KeepBlockUpload(
            {kTexDim2DArray, texture.m_ID, width, height, elementCount, format, mipCount, uploadFlags, elementSize, {}},
            data, int64_t(elementSize) * elementCount);
        RecordingGfxDevice::UploadTexture2DArray(texture, data, elementSize, width, height, elementCount, format,
                                                 mipCount, uploadFlags);
    }
    void UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override
    {
        KeepBlockUpload({kTexDim3D, texture.m_ID, width, height, depth, format, mipCount, uploadFlags, dataSize, {}},
                        data, dataSize);
        RecordingGfxDevice::UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount,
                                            uploadFlags);
    }
    void UploadTextureCubeArray(TextureHandle texture, const uint8_t* data, int elementSize, int size, int cubeCount,
                                int format, int mipCount, uint32_t uploadFlags) override
    {
        KeepBlockUpload(
            {kTexDimCubeArray, texture.m_ID, size, size, cubeCount, format, mipCount, uploadFlags, elementSize, {}},
            data, int64_t(elementSize) * cubeCount * 6);
        RecordingGfxDevice::UploadTextureCubeArray(texture, data, elementSize, size, cubeCount, format, mipCount,
                                                   uploadFlags);
    }

    // The sampler records sent, in order.
    std::vector<GfxTextureParams> Params() { return ParamsOf(TextureHandle()); }
    // Those sent for one texture (every one for none).
    std::vector<GfxTextureParams> ParamsOf(TextureHandle texture)
    {
        std::vector<GfxTextureParams> params;
        for (const GfxCallRecord* call : GetLog().Calls(kSetTextureParams))
        {
            if (texture.IsValid() && call->arguments[0].unsignedValue != texture.m_ID)
                continue;
            GfxTextureParams p;
            std::memcpy(&p, call->arguments[1].bytes.data(), sizeof(p));
            params.push_back(p);
        }
        return params;
    }
    // The engine's own textures (the builtin set made at graphics start-up) live beside a test's,
    // so a test that counts what a global change reaches counts by texture.
    // The calls of a slot whose first argument is the texture's id.
    int CountFor(int slot, TextureHandle texture)
    {
        int count = 0;
        for (const GfxCallRecord* call : GetLog().Calls(slot))
            count += !call->arguments.empty() && call->arguments[0].unsignedValue == texture.m_ID ? 1 : 0;
        return count;
    }
    // The 2D uploads of the texture, in order.
    std::vector<Upload> UploadsOf(TextureHandle texture) const
    {
        std::vector<Upload> of;
        for (const Upload& upload : uploads)
            if (upload.texture == texture.m_ID)
                of.push_back(upload);
        return of;
    }

    // The device's own clear stays reachable beside this one, which forgets what was recorded.
    using RecordingGfxDevice::Clear;
    void Clear()
    {
        GetLog().Clear();
        uploads.clear();
        cubeUploads.clear();
        blockUploads.clear();
    }

    std::vector<Upload> uploads;
    std::vector<Upload> cubeUploads;
    std::vector<BlockUpload> blockUploads;

private:
    void KeepBlockUpload(BlockUpload upload, const uint8_t* data, int64_t size)
    {
        if (data != nullptr && size > 0)
            upload.bytes.assign(data, data + size);
        blockUploads.push_back(upload);
    }
};

class TextureTestScope
{
public:
    TextureTestScope() : m_SavedCaps(GetGraphicsCaps())
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.npotSupport = 2;
        caps.maxTextureSize = 4096;
        caps.hasTextureStorage = true;
        caps.has3DTextures = caps.hasTexture2DArrays = caps.hasCubemapArrays = true;
        caps.maxCubemapSize = 2048;
        caps.maxTextureArraySlices = 256;
        SetGfxDevice(&device);
        SetRealGfxDevice(&device);
    }
    ~TextureTestScope()
    {
        SetRealGfxDevice(nullptr);
        SetGfxDevice(nullptr);
        GetGraphicsCaps() = m_SavedCaps;
        Texture::SetGlobalMipmapLimit(0, false);
        Texture::SetAnisotropicMode(1, true);
    }
    TextureTestScope(const TextureTestScope&) = delete;
    TextureTestScope& operator=(const TextureTestScope&) = delete;

    TextureTestDevice device;

private:
    GraphicsCaps m_SavedCaps;
};
