#pragma once
// The records other subsystems hand to the device for it to release, wait on or run, at the
// least the device itself reads of them. Their owners derive from them and add their contents.
// Threads: the reference-counted records may be released from any thread; the rest are used
// on the device's thread.

#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"

#include <cstdint>

class GfxDevice;

// A mesh's vertex data, index bytes and sub-meshes, shared with the render thread; the mesh
// subsystem derives its contents record from this.
class GfxSharedMeshContents : public ThreadSharedObject
{
public:
    using ThreadSharedObject::ThreadSharedObject;
};

// A texture's CPU pixel data, shared with the render thread.
class SharedTextureData : public ThreadSharedObject
{
public:
    SharedTextureData(MemoryLabel label, const uint8_t* data, size_t size);
    const uint8_t* GetData() const { return m_Data; }
    size_t GetSize() const { return m_Size; }

protected:
    ~SharedTextureData() override;

private:
    uint8_t* m_Data;
    size_t m_Size;
};

// One deformation of a skinned mesh: its bone matrices and blend-shape weights, the skin records
// and blend shapes it reads, and the mesh contents it keeps alive. One allocation (TempJobAlloc,
// 64-byte aligned): this header, then boneCount matrices, then blendShapeCount weights. Made by
// Create with one reference; the skinned renderer, the device's skinning and the particle
// system's mesh shape each hold one while they use it. The last Release waits for the fence,
// releases the mesh contents and frees the block. The matrices are readable once the fence has
// passed.
struct SkinningJobRecord : public ThreadSharedObject
{
    // A record for a bones and b blend shapes; with no bones and atLeastOneMatrix one matrix is
    // still made. The header is zeroed; the matrix and weight pointers are null for a count of 0.
    static SkinningJobRecord* Create(uint32_t boneCount, uint32_t blendShapeCount, bool atLeastOneMatrix);
    // Drops one reference of a record; null does nothing.
    static void Release(SkinningJobRecord* record);
    using ThreadSharedObject::Release;

    JobTicket fence;
    int32_t quality;      // bones per vertex the deformation uses
    const void* skinData; // the mesh's skin records of that quality
    uint32_t boneCount;   // matrices used by the deformation
    uint32_t vertexCount;
    uint32_t blendShapeCount; // weights used by the deformation
    Matrix4x4f* boneMatrices; // into this record's block, null when it has none
    float* blendShapeWeights; // into this record's block, null when it has none
    const void* blendShapeData;
    GfxSharedMeshContents* meshContents; // retained, released with the record; or null
    uint8_t created;                     // 1 from creation
    uint8_t fromRendererPath;            // cleared by the skinned renderer that fills the record

    // Matrices and weights the block has room for.
    uint32_t GetMatrixCapacity() const { return m_MatrixCapacity; }
    uint32_t GetWeightCapacity() const { return m_WeightCapacity; }

protected:
    SkinningJobRecord(uint32_t matrixCapacity, uint32_t weightCapacity);
    ~SkinningJobRecord() override;

private:
    uint32_t m_MatrixCapacity;
    uint32_t m_WeightCapacity;
};

namespace GfxDeviceAsyncCommand
{
// The argument of an asynchronous command, shared with the render thread: created with one
// reference under its label, freed under it by whoever drops the last one (ReleaseAsyncCommandArg
// defers that to the render thread while the client records).
class Arg : public ThreadSharedObject
{
public:
    using ThreadSharedObject::ThreadSharedObject;
};

// One execution's scratch record, reference-counted like the argument: the device it runs on,
// written before each callback, and the references it holds only for that execution, dropped
// right after its callback.
class ArgScratch : public Arg
{
public:
    using Arg::Arg;
    virtual void ReleaseExecutionReferences() = 0;

    GfxDevice* device = nullptr;
};
} // namespace GfxDeviceAsyncCommand
