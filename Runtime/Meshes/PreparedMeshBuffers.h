#pragma once
// PreparedMeshBuffers: what a mesh renderer's render node holds so that drawing it needs nothing
// of the Mesh object: one reference each on the mesh's SharedMeshContents and MeshBuffers (and
// on those of an optional additional-streams mesh), the renderer's instance id, and optionally a
// device buffer that replaces stream 0 and an extra stream of normals. The references keep the
// geometry and its device record alive until the node's cleanup, even when the mesh is edited
// meanwhile (it copies shared data before changing it) or deleted.
//
// The record lives in the render node's scratch memory: Init fills it, Release drops what it
// holds; it owns nothing between the two. GetVertexStreams and GetDrawRange turn it into a
// stream set-up and a draw range without touching the mesh.
//
// SharedGfxBuffer: a device buffer held by reference count; the last release deletes the buffer
// through the main-thread device.
//
// Threads: filled on the main thread or in culling jobs, read while the frame draws, released on
// the main thread; the counts are atomic because render jobs hold the same records.

#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/Meshes/Mesh.h"

#include <cstdint>

class GfxDevice;

class SharedGfxBuffer : public ThreadSharedObject
{
public:
    // Takes the buffer over, holding one reference.
    SharedGfxBuffer(MemoryLabel label, GfxBuffer* buffer) : ThreadSharedObject(label), m_Buffer(buffer) {}
    GfxBuffer* GetBuffer() const { return m_Buffer; }

protected:
    ~SharedGfxBuffer() override;

private:
    GfxBuffer* m_Buffer;
};

// Where a draw of a mesh's device side reads its streams: the buffers of the mesh with its vertex
// count, those of an additional-streams mesh, a buffer replacing stream 0 and a stream of normals
// to append (each may be null).
struct MeshStreamSources
{
    const MeshBuffers* buffers = nullptr;
    uint32_t vertexCount = 0;
    const MeshBuffers* additionalBuffers = nullptr;
    GfxBuffer* stream0Override = nullptr;
    GfxBuffer* extraNormals = nullptr;
};

// Fills the set for a draw of the requested channels (options: MeshBufferOptions): the index
// buffer and the mesh's streams, stream 0 replaced when asked, the additional mesh's streams after
// them, the normal stream when there is room for it (it then supplies the normals), at most four
// streams in all; then the device's default-value streams for requested channels none of them
// carries and the declaration. Without a vertex format or vertices the set is cleared and false
// is answered; otherwise whether the set has an index buffer or a stream.
bool GetMeshVertexStreams(const MeshStreamSources& sources, uint32_t channelMask, uint32_t options, MeshBufferSet& out);

// Whether a hull or a domain stage is bound: quads then draw as they are and strips as triangles.
bool IsTessellationStageActive(GfxDevice& device);

struct PreparedMeshBuffers
{
    SharedMeshContents* contents = nullptr;
    SharedMeshContents* additionalContents = nullptr;
    MeshBuffers* buffers = nullptr;
    MeshBuffers* additionalBuffers = nullptr;
    int32_t rendererInstanceID = 0;
    SharedGfxBuffer* stream0Override = nullptr;
    SharedGfxBuffer* extraNormalStream = nullptr;

    // One reference on each of the meshes' records and on each holder given.
    void Init(const Mesh& mesh, const Mesh* additionalMesh, int32_t rendererID, SharedGfxBuffer* stream0 = nullptr,
              SharedGfxBuffer* extraNormals = nullptr);
    // The same from the records themselves (contents and buffers must be given together).
    void InitFromRecords(SharedMeshContents* meshContents, MeshBuffers* meshBuffers, SharedMeshContents* extraContents,
                         MeshBuffers* extraBuffers, int32_t rendererID, SharedGfxBuffer* stream0 = nullptr,
                         SharedGfxBuffer* extraNormals = nullptr);
    // Drops every reference and empties the record.
    void Release();

    // The stream set-up for the channels; keepIndexBuffer keeps the set's index buffer and
    // streams, appends to them and adds neither default streams nor a declaration.
    bool GetVertexStreams(uint32_t channelMask, MeshBufferSet& out, bool keepIndexBuffer,
                          bool appendExtraNormals) const;
    // The set-up without the normal stream and the range of the sub-mesh (an index past the last
    // draws the last); false without streams or sub-meshes.
    bool GetDrawRange(uint32_t channelMask, uint32_t subMesh, MeshBufferSet& out, GfxDrawRange& range,
                      bool keepIndexBuffer) const;
};
