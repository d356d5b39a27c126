/*
 * Manages a sprite's mesh in two reference-counted records, the contents in memory and the device
 * buffers made from them, which others may retain while the sprite moves on. Two stale flags drive
 * the work: MarkChanged sets both, GenerateUVs rewrites the texture coordinates and UploadToDevice
 * makes new buffers. GenerateUVs has to run before the upload, which does not look at the UV flag.
 * Writes to the mesh go through GetMesh, which first parts the sprite from contents that somebody
 * else holds.
 */
#include "Runtime/Renderers/SpriteRenderData.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstring>

namespace
{
// Null tells ReleaseDeviceBuffers that there is no device to delete through.
GfxDevice* MainThreadDevice()
{
    return IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
}

const char kVertexBufferName[] = "Sprite-Mesh-VB";
const char kIndexBufferName[] = "Sprite-Mesh-IB";

// Empties the mesh: no vertices, indices or sub-meshes.
void ClearMesh(SharedMeshContents& mesh)
{
    // The swap hands the old vertex storage to the local, which frees it on leaving the function.
    VertexData empty;
    mesh.vertexData.Swap(empty);
    mesh.indexBuffer.clear();
    mesh.subMeshes.clear();
}

// The record itself always exists, so holding buffers means having a vertex stream or an index
// buffer in it.
bool HasBuffers(const MeshBuffers& buffers)
{
    GfxVertexStream streams[kMaxVertexStreams];
    GfxBuffer* indexBuffer = nullptr;
    return GetMeshBufferStreams(buffers, streams, &indexBuffer) != 0 || indexBuffer != nullptr;
}
} // namespace

// Both flags start stale, so the first preparation generates and uploads. Both records are made
// here and stay non-null for the object's lifetime.
SpriteRenderData::SpriteRenderData()
    : textureRect(0.0f, 0.0f, 0.0f, 0.0f), textureRectOffset(0.0f, 0.0f), atlasRectOffset(-1.0f, -1.0f),
      uvTransform(1.0f, 0.0f, 1.0f, 0.0f), downscaleMultiplier(1.0f), settingsRaw(0), m_HasDeviceMesh(false),
      m_UVsStale(true), m_DeviceBuffersStale(true)
{
    m_Mesh = VIREL_NEW(SharedMeshContents, kMemVertexData)(kMemVertexData);
    m_DeviceBuffers = VIREL_NEW(MeshBuffers, kMemVertexData)(kMemVertexData);
}

SpriteRenderData::~SpriteRenderData()
{
    // Sprites and renderers free their buffers on the main thread before the deletion thread runs
    // their destructors, while the main thread may be putting its device away: only render data
    // that still holds buffers (and so is destroyed where they were made) looks at the device.
    if (HasBuffers(*m_DeviceBuffers))
        ReleaseDeviceBuffers(MainThreadDevice());
    m_Mesh->Release();
    m_DeviceBuffers->Release();
}

// Copies the contents on write. If the sprite and one other holder share them, the sprite gets its
// own copy and the other goes on reading the old one unchanged.
SharedMeshContents& SpriteRenderData::GetMesh()
{
    if (!m_Mesh->IsUnique())
    {
        // The copy is made before the reference is given up, since the source could be freed once
        // it is released.
        SharedMeshContents* copy = VIREL_NEW(SharedMeshContents, kMemVertexData)(kMemVertexData, *m_Mesh);
        m_Mesh->Release();
        m_Mesh = copy;
    }
    return *m_Mesh;
}

Texture2D* SpriteRenderData::GetTexture() const
{
    return texture.GetInstanceID() != 0 ? texture.Get() : nullptr;
}

Texture2D* SpriteRenderData::GetAlphaTexture() const
{
    return alphaTexture.GetInstanceID() != 0 ? alphaTexture.Get() : nullptr;
}

// New coordinates are of no use to a draw until they are uploaded, so both flags go together.
void SpriteRenderData::MarkChanged()
{
    m_UVsStale = true;
    m_DeviceBuffersStale = true;
}

// The caller owns the added reference and must release it. While it is held, the next GetMesh
// makes a copy.
SharedMeshContents* SpriteRenderData::RetainContents() const
{
    m_Mesh->AddRef();
    return m_Mesh;
}

MeshBuffers* SpriteRenderData::RetainDeviceBuffers() const
{
    m_DeviceBuffers->AddRef();
    return m_DeviceBuffers;
}

// The order matters: retaining first would raise the count and make the sprite's own contents look
// shared.
SharedMeshContents* SpriteRenderData::UniqueContentsAndRetain()
{
    UniqueContents();
    return RetainContents();
}

// Fills the mapping, or answers false when the texture does not resolve, has no size to divide by,
// or the rotation field is above 3.
bool SpriteRenderData::GetUVMapping(const Vector2f& pivot, const Rectf& spriteRect, SpriteUVMapping& mapping) const
{
    const Texture2D* source = GetTexture();
    const uint32_t rotation = (settingsRaw & kSpritePackingRotationMask) >> kSpritePackingRotationShift;
    if (source == nullptr || rotation > 3 || source->GetDataWidth() <= 0 || source->GetDataHeight() <= 0)
        return false;
    mapping.width = static_cast<float>(source->GetDataWidth());
    mapping.height = static_cast<float>(source->GetDataHeight());
    mapping.transform = uvTransform;
    mapping.rotation = rotation;
    mapping.downscale = downscaleMultiplier;
    const Rectf& tr = textureRect;
    // The far edge of the texture rectangle in pixels, moved by the offsets and the pivot's share
    // of the sprite rectangle. With offset 0, width 64, uvTransform.y 132, sprite width 64 and
    // pivot 0.5 it is 0 + 64 + 132 - 32 = 164.
    const float u0 = textureRectOffset.x + tr.width + uvTransform.y - spriteRect.width * pivot.x;
    const float v0 = textureRectOffset.y + tr.height + uvTransform.w - spriteRect.height * pivot.y;
    // The sum of both edges in texture coordinates; a coordinate subtracted from it lands mirrored
    // within the rectangle. Edges 100 and 164 in a texture 256 wide give 264 / 256, and taking 100
    // / 256 from that leaves 164 / 256.
    mapping.mirrorU = u0 / mapping.width + (u0 - tr.width) / mapping.width;
    mapping.mirrorV = v0 / mapping.height + (v0 - tr.height) / mapping.height;
    return true;
}

// Rewrites each vertex's texture coordinates from its position. True means the flags were settled,
// even if the mesh had no usable channels and kept its old coordinates.
bool SpriteRenderData::GenerateUVs(bool force, const Vector2f& pivot, const Rectf& spriteRect)
{
    if (!m_UVsStale && !force)
        return false;
    // The stale flag stays set, so a later call tries again once the texture resolves.
    if (GetTexture() == nullptr)
        return false;

    VertexData& vertices = GetMesh().vertexData;
    const uint32_t count = vertices.GetVertexCount();
    uint32_t positionStride = 0;
    uint32_t uvStride = 0;
    const uint8_t* position = vertices.GetChannelPointer(kShaderChannelVertex, 0, positionStride);
    uint8_t* uv = vertices.GetChannelPointer(kShaderChannelTexCoord0, 0, uvStride);
    // Only float channels of at least two components can be read and written as such.
    const bool usable = position != nullptr && uv != nullptr &&
                        vertices.GetChannel(kShaderChannelVertex).format == kChannelFormatFloat &&
                        vertices.GetChannel(kShaderChannelVertex).dimension >= 2 &&
                        vertices.GetChannel(kShaderChannelTexCoord0).format == kChannelFormatFloat &&
                        vertices.GetChannel(kShaderChannelTexCoord0).dimension >= 2;
    SpriteUVMapping mapping;
    if (usable && GetUVMapping(pivot, spriteRect, mapping))
    {
        for (uint32_t i = 0; i < count; ++i, position += positionStride, uv += uvStride)
        {
            float xy[2];
            // Channels are interleaved bytes walked by stride, so values are copied instead of
            // read through a float pointer.
            std::memcpy(xy, position, sizeof(xy));
            const Vector2f st = mapping.Map(xy[0], xy[1]);
            const float out[2] = {st.x, st.y};
            std::memcpy(uv, out, sizeof(out));
        }
    }
    m_UVsStale = false;
    // Existing buffers still hold the old coordinates.
    m_DeviceBuffersStale = true;
    return true;
}

void SpriteRenderData::ReleaseDeviceBuffers(GfxDevice* device)
{
    if (!HasBuffers(*m_DeviceBuffers))
    {
        m_HasDeviceMesh = false;
        return;
    }
    // Draws in flight keep the record they hold, and with it the buffers, which go with the last
    // of them; this one is emptied.
    if (device != nullptr)
    {
        // Buffers exist only when a device made them; it is still the one to free them.
        m_DeviceBuffers = MeshBuffers::MakeUnique(m_DeviceBuffers, kMemVertexData);
        DeleteMeshBuffers(*device, *m_DeviceBuffers);
    }
    else
    {
        // Nothing to delete them through: the record is let go of.
        m_DeviceBuffers->Release();
        // An empty record takes its place, because the other methods use m_DeviceBuffers without a
        // null test.
        m_DeviceBuffers = VIREL_NEW(MeshBuffers, kMemVertexData)(kMemVertexData);
    }
    m_HasDeviceMesh = false;
}

// True means the buffers are current. Without a device it answers false and leaves the flag set,
// so a later call can still upload.
bool SpriteRenderData::UploadToDevice()
{
    if (!m_DeviceBuffersStale)
        return true;
    if (!IsGfxDevicePresent())
        return false;
    // The old buffers are let go before the record is filled anew.
    ReleaseDeviceBuffers(MainThreadDevice());
    MeshUploadOptions options;
    options.name = kVertexBufferName;
    options.indexName = kIndexBufferName;
    UploadMeshBuffers(GetGfxDevice(), GetMesh(), *m_DeviceBuffers, options);
    m_HasDeviceMesh = true;
    m_DeviceBuffersStale = false;
    return true;
}

void SpriteRenderData::InvalidateDeviceBuffers()
{
    ReleaseDeviceBuffers(MainThreadDevice());
    MarkChanged();
}

void SpriteRenderData::InvalidateDeviceBuffers(GfxDevice& device)
{
    ReleaseDeviceBuffers(&device);
    MarkChanged();
}

// Frees the buffers and empties the mesh. Whoever retained the contents keeps them, as GetMesh
// parts the sprite from them before the clearing.
void SpriteRenderData::Release()
{
    ReleaseDeviceBuffers(MainThreadDevice());
    ClearMesh(GetMesh());
}

// Turns separate vertex and index arrays into the channel layout with a single triangle sub-mesh.
// If either array is empty the mesh stays as it was. The stale flags are left alone.
void SpriteRenderData::ConvertOlderMesh(const dynamic_array<SpriteVertex>& vertices,
                                        const dynamic_array<uint16_t>& indices)
{
    if (vertices.empty() || indices.empty())
        return;
    const uint32_t vertexCount = static_cast<uint32_t>(vertices.size());
    const uint32_t indexCount = static_cast<uint32_t>(indices.size());
    SharedMeshContents& mesh = GetMesh();
    // The index buffer is sized in bytes, two for each 16-bit index: 6 indices take 12 bytes.
    mesh.indexBuffer.resize_initialized(static_cast<size_t>(indexCount) * 2);
    std::memcpy(mesh.indexBuffer.data(), indices.data(), static_cast<size_t>(indexCount) * 2);

    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0);
    VertexData& data = mesh.vertexData;
    data.Resize(vertexCount, channels, ~channels, kSingleStreamLayout, kDefaultChannelFormats);
    uint32_t positionStride = 0;
    uint32_t uvStride = 0;
    // Fetched after Resize, which sets up the storage they point into.
    uint8_t* position = data.GetChannelPointer(kShaderChannelVertex, 0, positionStride);
    uint8_t* uv = data.GetChannelPointer(kShaderChannelTexCoord0, 0, uvStride);
    for (uint32_t i = 0; i < vertexCount; ++i, position += positionStride, uv += uvStride)
    {
        const float xyz[3] = {vertices[i].pos.x, vertices[i].pos.y, vertices[i].pos.z};
        const float st[2] = {vertices[i].uv.x, vertices[i].uv.y};
        std::memcpy(position, xyz, sizeof(xyz));
        std::memcpy(uv, st, sizeof(st));
    }

    SubMesh subMesh;
    subMesh.indexCount = indexCount;
    subMesh.topology = kPrimitiveTriangles;
    subMesh.vertexCount = vertexCount;
    // Earlier sub-meshes would describe ranges of the replaced index buffer. A quad ends up with
    // one sub-mesh of 6 indices and 4 vertices.
    mesh.subMeshes.clear();
    mesh.subMeshes.push_back(subMesh);
}
