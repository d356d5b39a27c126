#pragma once
// SpriteRenderData: the drawable half of a sprite. Which texture (and optional alpha texture) it
// samples, where its pixels sit in that texture, the mesh that covers it (shared mesh contents:
// vertices with a position and a texture-coordinate channel, 16-bit indices, sub-meshes) and the
// mesh buffers that mesh was uploaded to ("Sprite-Mesh-VB", "Sprite-Mesh-IB"). Both records are
// reference-counted; the render data copies its mesh before changing one someone else holds.
//
// Two change flags drive the preparation for drawing: while the texture coordinates are stale,
// GenerateUVs recomputes them from the positions (once the texture resolves) and marks the
// device buffers stale; while those are stale, UploadToDevice recreates them on the main-thread
// device. Both flags start set; reading stored data leaves them as they are.
//
// Stored form "SpriteRenderData", version 2: "texture", "alphaTexture" (PPtr<Texture2D>),
// "m_SubMeshes" (aligned), "m_IndexBuffer" (bytes, aligned), "m_VertexData" (aligned),
// "textureRect", "textureRectOffset", "atlasRectOffset", "settingsRaw", "uvTransform",
// "downscaleMultiplier". The checked read also takes the version-1 form, whose mesh is a list of
// "vertices" (SpriteVertex) and 16-bit "indices", and converts it.
//
// Threads: main thread. Failures (a texture that does not resolve, no device) leave the flags
// set so that a later preparation retries; nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class GfxDevice;

class Texture2D;
struct GfxBuffer;

// Bits of settingsRaw.
enum SpriteSettingsBits : uint32_t
{
    kSpriteSettingPacked = 1u << 0,
    kSpriteSettingRectanglePacking = 1u << 1,
    kSpritePackingRotationShift = 2,
    kSpritePackingRotationMask = 0xFu << kSpritePackingRotationShift,
};

// The mapping GenerateUVs applies from a vertex position to its texture coordinate: texels
// through uvTransform, over the texture's data size, mirrored by the packing rotation, scaled by
// the downscale multiplier.
struct SpriteUVMapping
{
    Vector4f transform = Vector4f(1.0f, 0.0f, 1.0f, 0.0f);
    float width = 1.0f;
    float height = 1.0f;
    // Mirroring sums: u becomes mirrorU - u, v becomes mirrorV - v.
    float mirrorU = 0.0f;
    float mirrorV = 0.0f;
    uint32_t rotation = 0;
    float downscale = 1.0f;

    Vector2f Map(float x, float y) const
    {
        float u = (x * transform.x + transform.y) / width;
        float v = (y * transform.z + transform.w) / height;
        if (rotation == 1 || rotation == 3)
            u = mirrorU - u;
        if (rotation == 2 || rotation == 3)
            v = mirrorV - v;
        return Vector2f(u * downscale, v * downscale);
    }
};

// One vertex of the version-1 stored mesh. Its own version 1 held a texture coordinate; later
// versions hold the position alone.
struct SpriteVertex
{
    static constexpr int kSerializedVersion = 2;
    Vector3f pos = Vector3f(0.0f, 0.0f, 0.0f);
    Vector2f uv = Vector2f(0.0f, 0.0f);

    static const char* GetTypeString() { return "SpriteVertex"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(kSerializedVersion);
        transfer.Transfer(pos, "pos");
        if (transfer.IsOldVersion(1))
            transfer.Transfer(uv, "uv");
    }
};

class SpriteRenderData
{
public:
    static constexpr int kSerializedVersion = 2;

    SpriteRenderData();
    ~SpriteRenderData();
    SpriteRenderData(const SpriteRenderData&) = delete;
    SpriteRenderData& operator=(const SpriteRenderData&) = delete;

    static const char* GetTypeString() { return "SpriteRenderData"; }

    PPtr<Texture2D> texture;
    PPtr<Texture2D> alphaTexture;
    Rectf textureRect;
    Vector2f textureRectOffset;
    Vector2f atlasRectOffset;
    Vector4f uvTransform;
    float downscaleMultiplier;
    uint32_t settingsRaw;

    // The texture, loaded when it has to be; null for none.
    Texture2D* GetTexture() const;
    Texture2D* GetAlphaTexture() const;

    // The mesh to change: made the render data's own first when it is shared.
    SharedMeshContents& GetMesh();
    const SharedMeshContents& GetMesh() const { return *m_Mesh; }
    const MeshBuffers& GetDeviceBuffers() const { return *m_DeviceBuffers; }
    // One more reference on the mesh, or on the device buffers, for a holder that outlives a
    // change (a render node, a generation job); the holder releases it.
    SharedMeshContents* RetainContents() const;
    MeshBuffers* RetainDeviceBuffers() const;
    // Copies the mesh when someone else holds it, so that the render data may write it.
    void UniqueContents() { GetMesh(); }
    // Both: the private mesh with one reference for the caller.
    SharedMeshContents* UniqueContentsAndRetain();
    // Whether an upload made device buffers that are still held.
    bool HasDeviceMesh() const { return m_HasDeviceMesh; }

    bool AreUVsStale() const { return m_UVsStale; }
    bool AreDeviceBuffersStale() const { return m_DeviceBuffersStale; }
    // Both flags: the mesh is regenerated and uploaded at the next preparation.
    void MarkChanged();

    // Recomputes the texture-coordinate channel from the positions when the coordinates are
    // stale or force is set, once the texture resolves (pivot normalised, rect in pixels).
    // Answers whether it ran.
    bool GenerateUVs(bool force, const Vector2f& pivot, const Rectf& spriteRect);
    // The mapping GenerateUVs uses; false when the texture does not resolve, has no size, or the
    // packing rotation is not one of 0-3.
    bool GetUVMapping(const Vector2f& pivot, const Rectf& spriteRect, SpriteUVMapping& mapping) const;
    // Recreates the device buffers when they are stale; false when there is no device.
    bool UploadToDevice();
    // Frees the device buffers (through the main-thread device) and marks both flags.
    void InvalidateDeviceBuffers();
    // The same through the device given: the one being released, which made the buffers.
    void InvalidateDeviceBuffers(GfxDevice& device);
    // Frees the mesh and its device buffers.
    void Release();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    template <typename TransferFunction> void TransferOlderMesh(TransferFunction& transfer);
    void ConvertOlderMesh(const dynamic_array<SpriteVertex>& vertices, const dynamic_array<uint16_t>& indices);
    void ReleaseDeviceBuffers(GfxDevice* device);

    SharedMeshContents* m_Mesh;
    MeshBuffers* m_DeviceBuffers;
    bool m_HasDeviceMesh;
    bool m_UVsStale;
    bool m_DeviceBuffersStale;
};

template <typename TransferFunction> void SpriteRenderData::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(texture, "texture");
    transfer.Transfer(alphaTexture, "alphaTexture");
    SharedMeshContents& mesh = GetMesh();
    transfer.Transfer(mesh.subMeshes, "m_SubMeshes");
    transfer.Align();
    const bool storedSubMeshes = transfer.DidReadLastProperty();
    // Streamed transfers always have the current form; a stored tree of version 1 without
    // sub-meshes has the older one.
    if (!transfer.IsVersionOlderOrSame(1) || storedSubMeshes)
    {
        transfer.Transfer(mesh.indexBuffer, "m_IndexBuffer");
        transfer.Align();
        transfer.Transfer(mesh.vertexData, "m_VertexData");
        transfer.Align();
    }
    else
        TransferOlderMesh(transfer);
    transfer.Transfer(textureRect, "textureRect");
    transfer.Transfer(textureRectOffset, "textureRectOffset");
    transfer.Transfer(atlasRectOffset, "atlasRectOffset");
    transfer.Transfer(settingsRaw, "settingsRaw");
    transfer.Transfer(uvTransform, "uvTransform");
    transfer.Transfer(downscaleMultiplier, "downscaleMultiplier");
}

template <typename TransferFunction> void SpriteRenderData::TransferOlderMesh(TransferFunction& transfer)
{
    dynamic_array<SpriteVertex> vertices(kMemTempAlloc);
    dynamic_array<uint16_t> indices(kMemTempAlloc);
    transfer.Transfer(vertices, "vertices");
    transfer.Transfer(indices, "indices");
    ConvertOlderMesh(vertices, indices);
}
