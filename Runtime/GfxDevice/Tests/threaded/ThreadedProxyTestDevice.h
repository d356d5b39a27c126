#pragma once
// The real device behind the proxy tests: host-memory buffers that keep what updates and
// writes put into them (and the contents a buffer had when it was deleted), one declaration per
// layout, pose buffers of its own, and a valid state. It logs every call. With
// it, the bytes and the buffer descriptions the proxy tests send through.

#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"

#include <map>
#include <vector>

// One plain declaration per layout, as every device's cache hands them out.
class LayoutDeclarationCache : public VertexDeclarationCache
{
protected:
    VertexDeclaration* CreateVertexDecl(const VertexChannelLayout&) override
    {
        return VIREL_NEW(VertexDeclaration, kMemGfxDevice)();
    }
    void DestroyVertexDecl(VertexDeclaration* declaration) override { VIREL_DELETE(declaration, kMemGfxDevice); }
};

class ProxyTestDevice : public HostBufferDevice
{
public:
    // log: where the calls go, when it must outlive the device.
    explicit ProxyTestDevice(GfxCallLog* log = nullptr) : HostBufferDevice(2, 0x1000, 0x1000, log) {}
    ~ProxyTestDevice() override
    {
        ReleaseDeviceResources();
        m_Declarations.Clear();
    }

    void UpdateBuffer(GfxBuffer* buffer, const void* data, int flags) override
    {
        HostBufferDevice::UpdateBuffer(buffer, data, flags);
        if (buffer != nullptr && data != nullptr)
            std::memcpy(static_cast<TestBuffer*>(buffer)->contents.data(), data, buffer->desc.size);
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        if (buffer != nullptr)
            deletedContents[buffer] = static_cast<TestBuffer*>(buffer)->contents;
        HostBufferDevice::DeleteBuffer(buffer);
    }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelLayout& layout) override
    {
        HostBufferDevice::GetVertexDeclaration(layout);
        return m_Declarations.GetVertexDecl(layout);
    }
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override
    {
        HostBufferDevice::CreateGPUSkinPoseBuffer();
        ++livePoseBuffers;
        return new GPUSkinPoseBuffer();
    }
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer) override
    {
        HostBufferDevice::DeleteGPUSkinPoseBuffer(poseBuffer);
        if (poseBuffer != nullptr)
            --livePoseBuffers;
        delete poseBuffer;
    }
    void SkinOnGPU(const GPUSkinningInfo& info) override
    {
        HostBufferDevice::SkinOnGPU(info);
        skinned.push_back(info);
    }
    bool IsValidState() override
    {
        HostBufferDevice::IsValidState();
        return validState;
    }
    // Any code makes a program, one stand-in for all.
    ComputeProgram* CreateComputeProgram(const uint8_t* code, size_t size) override
    {
        HostBufferDevice::CreateComputeProgram(code, size);
        return reinterpret_cast<ComputeProgram*>(&m_StandInProgram);
    }

    // The calls of a slot, in order.
    std::vector<const GfxCallRecord*> Calls(int slot) { return GetLog().Calls(slot); }

    std::map<const GfxBuffer*, std::vector<uint8_t>> deletedContents;
    std::vector<GPUSkinningInfo> skinned;
    int livePoseBuffers = 0;
    bool validState = true;

private:
    LayoutDeclarationCache m_Declarations;
    int m_StandInProgram = 0;
};

// A geometry job that fills the vertex range mapped for it with one byte value.
struct ByteFillJob
{
    GeometryJobTarget target;
    uint8_t value;
};

inline void FillWithByte(void* data)
{
    ByteFillJob& job = *static_cast<ByteFillJob*>(data);
    if (job.target.vertexDestination != nullptr)
        std::memset(job.target.vertexDestination, job.value, job.target.vertexBytes);
}

// size bytes that differ from their neighbours and, by seed, from another pattern's.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed, size_t step = 7)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * step);
    return bytes;
}

inline GfxBufferDesc VertexBufferDesc(uint64_t size, uint32_t stride)
{
    GfxBufferDesc desc = {};
    desc.size = size;
    desc.target = kGfxBufferTargetVertex;
    desc.stride = stride;
    return desc;
}
