#pragma once
// BlockTexture: what the texture kinds that keep their CPU pixels in one plain block have in
// common (texture arrays, volume textures and cube-map arrays; Texture2D and Cubemap share a
// counted pixel block instead). It is no class of its own to the type registry: each kind
// registers with Texture as its base.
//
// The block (TextureBlock) is owned by the texture, 32-byte aligned, under the Texture memory
// label. Its layout is the kind's: images one after another, each with its mip levels from the
// largest down. The block's expected size is always computed from width, height, depth, format
// and mips; a stored block or size field that disagrees with it is refused on reading, logged,
// and the texture keeps no pixels. Uploads send the whole block, so they run only when it holds
// every byte the layout calls for. A texture that is not readable drops its block once uploaded.
// "Data discarded" makes unloading (unless forced) and reloading do nothing; nothing sets it yet.
//
// Stored form: the kind writes its own fields in its order (BlockTextureFields lists them), then
// "image data" (TypelessData) and "m_StreamData".
//
// Threads: main thread, like every object. Device uploads copy the bytes (the threaded client
// into its command stream), so the block may go right after an upload.

#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Textures/Texture.h"

#include <cstddef>
#include <cstdint>

class TypeRegistry;

class TextureBlock
{
public:
    TextureBlock() = default;
    ~TextureBlock() { Free(); }
    TextureBlock(const TextureBlock&) = delete;
    TextureBlock& operator=(const TextureBlock&) = delete;

    // A new block of size bytes, the old one freed; false, with the old one kept, when the
    // allocation fails. fill < 0 leaves the bytes as they come.
    bool Allocate(size_t size, int fill);
    void Free();

    uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    bool Empty() const { return m_Data == nullptr; }

private:
    uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
};

// Bytes of levels mip levels of a width x height image, each level halving both sides (at least
// 1); volume chains also halve depth with every level. 0 for a side below 1.
uint64_t MipChainBytes(int width, int height, int depth, bool volume, TextureFormat format, int levels);

// Why a stored block cannot be kept (null when it can), given the images it must hold (images
// of perImage bytes each) and the spare bytes allocated after them: their total (computed
// without wrapping) reaches 2 GB, the stored size field disagrees with it (storedSize < 0 skips
// that check), or the stored block is neither empty (the pixels are elsewhere) nor exactly them.
const char* CheckStoredTextureBlock(uint64_t perImage, uint64_t images, uint64_t spare, int64_t storedSize,
                                    uint64_t blockSize);

// Pixels of 16- and 32-bit units stored in the other byte order, put in this machine's.
void SwapTexturePixelUnits(int format, uint8_t* pixels, size_t size);

// Copies one level (width x height pixels of the format; block formats are decoded first) into
// destination in the blit mode; a plain copy repeats the last column and row past the copied
// part. False when a block format cannot be decoded.
bool CopyTextureLevelInto(ImageRef& destination, const uint8_t* pixels, int width, int height, TextureFormat format,
                          int blitMode);

// The sizes and counts of a block texture, as stored and as kept.
struct BlockTextureFields
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0; // slices, volume depth or cube maps
    int32_t format = kTexFormatARGB32;
    int32_t mipCount = 1;
    uint32_t dataSize = 0;
};

class BlockTexture : public Texture
{
protected:
    // The kinds name BlockTexture as their base; the chain of calls goes on to Texture's.
    typedef Texture Super;

public:
    // What sets a kind apart from the others.
    struct Kind
    {
        const char* name;  // in messages
        int dimension;     // kTexDim2DArray, kTexDim3D or kTexDimCubeArray
        uint8_t fill;      // the byte new blocks are filled with
        int maxStoredSide; // the largest side a stored texture may have
    };

    BlockTexture(MemoryLabel label, ObjectCreationMode mode, const Kind& kind);
    ~BlockTexture() override;

    void MainThreadCleanup() override;
    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AwakeFromLoadThreaded() override;
    int64_t GetRuntimeMemorySize() const override { return static_cast<int64_t>(m_DataSize); }

    bool IsReloadable() const override;
    int GetDataWidth() const override { return m_Fields.width; }
    int GetDataHeight() const override { return m_Fields.height; }
    int GetDimension() const override { return m_Kind.dimension; }
    bool GetIsReadable() const override { return m_IsReadable; }
    // The stream must hold the whole block the sizes call for; it is read and uploaded as one.
    bool PrepareAsyncUpload(AsyncUploadTextureRequest& request, int levelsToSkip) override;
    void UnloadFromGfxDevice(bool force) override;
    void UploadToGfxDevice() override;
    // Level 0 of the first image; the level and image arguments are not used.
    bool ExtractImage(ImageRef& destination, int blitMode, bool chooseLevel, int image) override;

    // Rebuilds the mips first when asked, then uploads.
    void Apply(bool updateMipmaps);
    // Sends the block to the device when the device has the kind and the block is whole.
    virtual void UploadTexture() = 0;
    virtual void RebuildMipMap() = 0;

    int GetFormat() const { return m_Fields.format; }
    uint32_t GetDataSize() const { return m_DataSize; }
    uint8_t* GetImageData() { return m_Block.Data(); }
    const uint8_t* GetImageData() const { return m_Block.Data(); }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    bool IsUploaded() const { return m_Uploaded; }
    bool IsDataDiscarded() const { return m_DataDiscarded; }

protected:
    // Bytes of one image (slice, volume or face) with its mips, and how many images there are.
    uint64_t BytesPerImage(const BlockTextureFields& fields) const;
    uint64_t ImageCount(const BlockTextureFields& fields) const;
    // Bytes allocated after the images (one texel of volumes).
    virtual uint64_t SpareBytes(int /*format*/) const { return 0; }
    // Whether the block holds every byte the layout calls for (what an upload sends).
    bool HasWholeBlock() const;
    uint64_t GetBytesPerImage() const { return BytesPerImage(m_Fields); }

    // Makes a new block for the fields, filled with the kind's byte; the old block and the GPU
    // texture go. False (nothing changed) when the allocation fails.
    bool ReplaceBlock(const BlockTextureFields& fields);
    // The kind's device upload ran: register the id, apply the settings, name it, mark it
    // uploaded, and drop the block unless readable.
    void FinishUpload();
    void DeleteGPUTexture();
    // True when 1 <= value <= max; else logs "<kind> has out of range <what> (got .. max supported ..)".
    bool CheckInRange(const char* what, int value, int max) const;
    // Rebuilds levels 1 .. levels - 1 of one image (a volume when depth > 1) from its level 0;
    // a chain shorter than the whole one is built aside and the levels it holds copied back.
    static void RebuildImageMips(uint8_t* pixels, int width, int height, int depth, TextureFormat format, int levels);
    // Logs a refusal with the texture's instance id ("<kind> '<name>' is refused: why (...)").
    void LogRefused(const char* why, const BlockTextureFields& fields, int64_t blockSize) const;

    // The stored form's last two fields, and the read of a whole stored form: fields read
    // into stored, then the check of stored and the block, then the block and the stream.
    template <typename TransferFunction> void TransferImageDataWrite(TransferFunction& transfer);
    template <typename TransferFunction> void TransferImageDataTypeTree(TransferFunction& transfer);
    template <typename TransferFunction>
    void TransferImageDataRead(TransferFunction& transfer, const BlockTextureFields& stored, int colorSpace);

    const Kind& m_Kind;
    BlockTextureFields m_Fields;
    TextureBlock m_Block;
    uint32_t m_DataSize = 0;
    bool m_Uploaded = false;
    bool m_IsReadable = true;
    bool m_DataDiscarded = false;

private:
    const char* CheckStored(const BlockTextureFields& stored, int64_t blockSize) const;
};

// Defines the five transfer slots of a block texture kind over its
// TransferFields(transfer, fields, colorSpace) template, which transfers the kind's own fields in
// their stored order: the write stores the kept sizes, the reads check what they read before
// the block comes (the checked read keeps what the stored data lacks), the remap passes the base
// only (nothing below it names another object). Use it in the kind's .cpp after including the
// five transfer headers.
#define VIREL_IMPLEMENT_BLOCK_TEXTURE_TRANSFERS(ClassName)                                                             \
    void ClassName::VirtualTransferWrite(BinaryWriteTransfer& transfer)                                                \
    {                                                                                                                  \
        BlockTextureFields fields = m_Fields;                                                                          \
        fields.dataSize = m_DataSize;                                                                                  \
        int32_t colorSpace = GetStoredColorSpace();                                                                    \
        TransferFields(transfer, fields, colorSpace);                                                                  \
        TransferImageDataWrite(transfer);                                                                              \
    }                                                                                                                  \
    void ClassName::VirtualTransferTypeTree(TypeTreeTransfer& transfer)                                                \
    {                                                                                                                  \
        BlockTextureFields fields;                                                                                     \
        int32_t colorSpace = 0;                                                                                        \
        TransferFields(transfer, fields, colorSpace);                                                                  \
        TransferImageDataTypeTree(transfer);                                                                           \
    }                                                                                                                  \
    void ClassName::VirtualTransferRead(BinaryReadTransfer& transfer)                                                  \
    {                                                                                                                  \
        BlockTextureFields stored;                                                                                     \
        int32_t colorSpace = 0;                                                                                        \
        TransferFields(transfer, stored, colorSpace);                                                                  \
        TransferImageDataRead(transfer, stored, colorSpace);                                                           \
    }                                                                                                                  \
    void ClassName::VirtualTransferCheckedRead(CheckedReadTransfer& transfer)                                          \
    {                                                                                                                  \
        BlockTextureFields stored = m_Fields;                                                                          \
        int32_t colorSpace = GetStoredColorSpace();                                                                    \
        TransferFields(transfer, stored, colorSpace);                                                                  \
        TransferImageDataRead(transfer, stored, colorSpace);                                                           \
    }                                                                                                                  \
    void ClassName::VirtualTransferRemap(RemapTransfer& transfer)                                                      \
    {                                                                                                                  \
        Super::Transfer(transfer);                                                                                     \
    }

// A new texture of the kind with a fresh instance id, reset to its defaults, after its
// after-load step with the mode (4: made from code).
template <typename T> T* CreateBlockTextureObject(AwakeFromLoadMode mode, MemoryLabel label)
{
    T* texture = Object::Produce<T>(0, label);
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->AwakeFromLoad(mode);
    return texture;
}

// Texture2DArray, Texture3D and CubemapArray.
void RegisterBlockTextureClasses(TypeRegistry& registry);
