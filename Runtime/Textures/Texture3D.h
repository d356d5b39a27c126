#pragma once
// Texture3D: a volume texture, width x height x depth texels of one uncompressed format with an
// optional volume mip chain (each level halves all three sides), kept in one plain block with one
// spare texel at its end and uploaded as one 3D texture. Made by engine code
// (CreateTexture3DObject, then InitTexture) or read from its stored form; no script sees it. New
// blocks read as 0xCD bytes until written. On a device without volume textures nothing is
// uploaded.
//
// Stored form (version 2), after the NamedObject part: "m_Width", "m_Height", "m_Depth",
// "m_Format", "m_MipCount" (version 1: the bool "m_MipMap"; then aligned), "m_DataSize",
// "m_TextureSettings", "m_IsReadable" (then aligned), "image data" and "m_StreamData". No colour
// space is stored: volumes are always uploaded with the linear format. See BlockTexture for what
// a read refuses.
//
// Threads: main thread. Failures are logged with the texture's instance id and leave it as it was.

#include "Runtime/Textures/BlockTexture.h"

class Texture3D : public BlockTexture
{
    VIREL_DECLARE_OBJECT_CLASS(Texture3D, BlockTexture)
    VIREL_DECLARE_SERIALIZE(Texture3D)
    static constexpr int32_t kPersistentTypeID = 117;
    static constexpr int kMaxSide = 2048;

    Texture3D(MemoryLabel label, ObjectCreationMode mode);
    ~Texture3D() override;

    // Refused, logged, for a side that is not a power of two where the device needs one (full
    // support with mips), a format a texture does not take, block formats, a side outside
    // 1 .. kMaxSide, and 2 GB or more.
    bool InitTexture(int width, int height, int depth, TextureFormat format, bool mipmap);
    void UploadTexture() override;
    // Builds the volume chain from its top level (not for block formats).
    void RebuildMipMap() override;

    int GetDepth() const override { return m_Fields.depth; }

protected:
    uint64_t SpareBytes(int format) const override;

private:
    // Volumes store no colour space: colorSpace is left as it is.
    template <typename TransferFunction>
    void TransferFields(TransferFunction& transfer, BlockTextureFields& fields, int32_t& colorSpace);
};

Texture3D* CreateTexture3DObject(AwakeFromLoadMode mode, MemoryLabel label);
