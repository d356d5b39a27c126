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

// The bone matrices a skinning job computes: readable once its fence has passed.
struct SkinningJobRecord : public ThreadSharedObject
{
    SkinningJobRecord(MemoryLabel label, uint32_t boneCount);

    JobTicket fence;
    uint32_t boneCount;
    Matrix4x4f* boneMatrices; // boneCount matrices, owned by the record

protected:
    ~SkinningJobRecord() override;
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
