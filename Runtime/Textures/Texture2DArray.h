#pragma once
// Texture2DArray: a stack of equally sized two-dimensional slices of one format, each with its
// own mip chain, kept in one plain block (slice after slice) and uploaded as one array texture.
// Made by code (CreateTexture2DArrayObject, then InitTexture) or read from its stored form; no
// script sees it. New blocks read as 0xFF bytes until written. On a device without texture
// arrays nothing is made and nothing uploaded.
//
// Stored form, after the NamedObject part: "m_Width", "m_Height", "m_Depth", "m_Format",
// "m_MipCount", "m_DataSize", "m_TextureSettings", "m_ColorSpace", "m_IsReadable" (then
// aligned), "image data" and "m_StreamData" (see BlockTexture for what a read refuses).
//
// Threads: main thread. Failures are logged with the texture's instance id and leave it as it was.

#include "Runtime/Textures/BlockTexture.h"

class Texture2DArray : public BlockTexture
{
    VIREL_DECLARE_OBJECT_CLASS(Texture2DArray, BlockTexture)
    VIREL_DECLARE_SERIALIZE(Texture2DArray)
    static constexpr int32_t kPersistentTypeID = 187;

    Texture2DArray(MemoryLabel label, ObjectCreationMode mode);
    ~Texture2DArray() override;

    // depth slices of width x height, with their whole mip chain when mipmap is set. Refused,
    // logged, on a device without texture arrays, for a format a texture does not take, sides
    // beyond the device's largest texture, a depth beyond its slice count, and 2 GB or more.
    bool InitTexture(int width, int height, int depth, TextureFormat format, bool mipmap);
    void UploadTexture() override;
    // Builds each slice's chain from its top level (not for block formats).
    void RebuildMipMap() override;

    int GetDepth() const override { return m_Fields.depth; }
    // Bytes of one slice with its mips.
    uint64_t GetSliceSize() const { return GetBytesPerImage(); }

private:
    template <typename TransferFunction>
    void TransferFields(TransferFunction& transfer, BlockTextureFields& fields, int32_t& colorSpace);
};

// A new texture array with a fresh instance id, reset to its defaults, after its after-load step
// with the mode (4: made from code).
Texture2DArray* CreateTexture2DArrayObject(AwakeFromLoadMode mode, MemoryLabel label);
