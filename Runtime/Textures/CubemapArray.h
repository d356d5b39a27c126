#pragma once
// CubemapArray: cube maps of one square edge size and one format, kept in one plain block (cube
// after cube, six faces each in the cube upload's order, every face with its mip chain) and
// uploaded as one cube-array texture. It has no persistent class id and no script binding: only
// engine code makes it (CreateCubemapArrayObject, then InitTexture); its stored form is read and
// written all the same. New blocks read as 0xFF bytes until written. On a device without
// cube-map arrays nothing is made and nothing uploaded.
//
// Stored form, after the NamedObject part: "m_Width", "m_CubemapCount", "m_Format",
// "m_MipCount", "m_DataSize", "m_TextureSettings", "m_ColorSpace", "m_IsReadable" (then
// aligned), "image data" and "m_StreamData". See BlockTexture for what a read refuses.
//
// Threads: main thread. Failures are logged with the texture's instance id and leave it as it was.

#include "Runtime/Textures/BlockTexture.h"

class CubemapArray : public BlockTexture
{
    VIREL_DECLARE_OBJECT_CLASS(CubemapArray, BlockTexture)
    VIREL_DECLARE_SERIALIZE(CubemapArray)
    // Registered without a persistent class id.
    static constexpr int32_t kPersistentTypeID = -1;
    static constexpr int kFaceCount = 6;

    CubemapArray(MemoryLabel label, ObjectCreationMode mode);
    ~CubemapArray() override;

    // cubemapCount cube maps of width x width faces (height is checked only), with the whole
    // chain when mipmap is set. Refused, logged, on a device without cube-map arrays, for a
    // format a texture does not take, sides beyond the device's largest cube map, more faces
    // than the device's array slices, and 2 GB or more.
    bool InitTexture(int width, int height, int cubemapCount, TextureFormat format, bool mipmap);
    void UploadTexture() override;
    // Builds each face's chain from its top level (not for block formats).
    void RebuildMipMap() override;

    int GetDepth() const override { return m_Fields.depth * kFaceCount; }
    virtual int GetCubemapCount() const { return m_Fields.depth; }
    // Bytes of one face with its mips.
    uint64_t GetFaceSize() const { return GetBytesPerImage(); }

private:
    template <typename TransferFunction>
    void TransferFields(TransferFunction& transfer, BlockTextureFields& fields, int32_t& colorSpace);
};

CubemapArray* CreateCubemapArrayObject(AwakeFromLoadMode mode, MemoryLabel label);
