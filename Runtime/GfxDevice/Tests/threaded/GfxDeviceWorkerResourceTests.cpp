// The render-thread worker's resource commands, run through a threaded client and the real
// worker in front of a recording device: render surfaces and targets, textures in each form of
// large data, plug-in events, compute with its programs and constant buffers, geometry jobs,
// geometry-less draws, stereo and render passes.

#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RenderPassSetup.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceCallScript.h"
#include "Runtime/GfxDevice/Tests/threaded/GfxDeviceClientTestFixture.h"
#include "Runtime/GfxDevice/Tests/threaded/ThreadedProxyTestDevice.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
// The real device behind the client: the proxies' test device, which also keeps what the
// resource calls hand it (upload bytes, compute buffer contents, programs, constant buffers,
// the targets and passes it was given).
class ResourceTestDevice : public ProxyTestDevice
{
public:
    // One texture upload as the device received it. Keep fills it in during the call, so the bytes
    // can still be checked after the source memory has been reused.
    struct Upload
    {
        // The number the override passes to Keep; the image test uses it to tell the seven upload
        // calls apart, for instance 135 for the cube array.
        int slot;
        TextureHandle texture;
        // The address the device was handed, kept for comparison with the caller's pointer. Read
        // the contents from bytes instead: this memory need not outlive the call.
        const uint8_t* data;
        std::vector<uint8_t> bytes;
    };
    // One UpdateComputeConstantBuffers call: the device's own handles in call order, and the data
    // block up to the end of its furthest range.
    struct ConstantBufferUpdate
    {
        std::vector<ComputeBufferHandle> handles;
        std::vector<uint8_t> data;
    };

    // The log is passed through to the base and has to outlive the device, since the calls
    // recorded here go into it.
    explicit ResourceTestDevice(GfxCallLog* log) : ProxyTestDevice(log) {}

    // Like the other upload overrides, this lets the base run first and then copies the data
    // through Keep, which gives the tests both the call record and the bytes.
    void UploadTexture2D(TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width, int height,
                         int format, int mipCount, uint32_t uploadFlags, int colorSpace) override
    {
        ProxyTestDevice::UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount,
                                         uploadFlags, colorSpace);
        Keep(129, texture, data, dataSize);
    }
    void UploadTextureSubData2D(TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y,
                                int width, int height, int format) override
    {
        ProxyTestDevice::UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format);
        Keep(130, texture, data, dataSize);
    }
    void UploadTextureCube(TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override
    {
        ProxyTestDevice::UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags,
                                           colorSpace);
        Keep(131, texture, data, dataSize);
    }
    void UploadTexture3D(TextureHandle texture, const uint8_t* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override
    {
        ProxyTestDevice::UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags);
        Keep(132, texture, data, dataSize);
    }
    void UploadTexture2DArray(TextureHandle texture, const uint8_t* data, int elementSize, int width, int height,
                              int elementCount, int format, int mipCount, uint32_t uploadFlags) override
    {
        ProxyTestDevice::UploadTexture2DArray(texture, data, elementSize, width, height, elementCount, format, mipCount,
                                              uploadFlags);
        // The call gives the size of one element, so the whole image is the product: in the script
        // 8 bytes times 2 elements, 16 bytes.
        Keep(134, texture, data, elementSize * elementCount);
    }
    void UploadTextureCubeArray(TextureHandle texture, const uint8_t* data, int elementSize, int size, int cubeCount,
                                int format, int mipCount, uint32_t uploadFlags) override
    {
        ProxyTestDevice::UploadTextureCubeArray(texture, data, elementSize, size, cubeCount, format, mipCount,
                                                uploadFlags);
        // A cube has six faces and elementSize covers one of them, so 4 bytes and one cube make 24
        // bytes.
        Keep(135, texture, data, elementSize * cubeCount * 6);
    }
    void UpdateSparseTextureTile(TextureHandle texture, int tileX, int tileY, int mip, const uint8_t* data,
                                 int dataSize, int value) override
    {
        ProxyTestDevice::UpdateSparseTextureTile(texture, tileX, tileY, mip, data, dataSize, value);
        Keep(141, texture, data, dataSize);
    }
    // Answers a tile count worked out from the size instead of the base's result: a 64 by 32
    // texture gives 16 by 8. A caller can therefore tell that the answer came from this device.
    SparseTextureInfo CreateSparseTexture(TextureHandle texture, int width, int height, int format,
                                          int mipCount) override
    {
        ProxyTestDevice::CreateSparseTexture(texture, width, height, format, mipCount);
        return SparseTextureInfo{width / 4, height / 4};
    }

    // Models a compute buffer as a byte vector that grows to the furthest write and never shrinks.
    // Writing 10000 bytes at offset 64 leaves 10064 bytes, the first 64 of them zero if nothing
    // else wrote there.
    void SetComputeBufferData(ComputeBufferHandle buffer, const void* data, size_t size, size_t offset) override
    {
        ProxyTestDevice::SetComputeBufferData(buffer, data, size, offset);
        std::vector<uint8_t>& contents = computeBuffers[buffer];
        if (contents.size() < offset + size)
            contents.resize(offset + size);
        // With null data the range is still made to exist, but bytes already stored keep their
        // values.
        if (data != nullptr)
            std::memcpy(contents.data() + offset, data, size);
    }
    // Copies out only when the whole requested range has been written to or grown over; otherwise
    // the destination keeps what the caller had in it. Asking for an unknown handle adds an empty
    // entry to the map.
    void GetComputeBufferData(ComputeBufferHandle buffer, void* destination, size_t size, size_t offset) override
    {
        ProxyTestDevice::GetComputeBufferData(buffer, destination, size, offset);
        const std::vector<uint8_t>& contents = computeBuffers[buffer];
        if (destination != nullptr && offset + size <= contents.size())
            std::memcpy(destination, contents.data() + offset, size);
    }
    // Keeps a copy of the code and answers with the address of an element of m_Programs as the
    // program. The code is stored before the refusal is decided, so a test can count refused
    // requests as well.
    ComputeProgram* CreateComputeProgram(const uint8_t* code, size_t size) override
    {
        ProxyTestDevice::CreateComputeProgram(code, size);
        // Null code gives an empty entry rather than a copy, whatever size says.
        programCode.emplace_back(code, code + (code != nullptr ? size : 0));
        if (!programsSucceed)
            return nullptr;
        // The index is that of the code just stored, so refused requests use up elements too. One
        // device can take at most 16 requests before the array runs out.
        return reinterpret_cast<ComputeProgram*>(&m_Programs[programCode.size() - 1]);
    }
    // The program pointer must be one that CreateComputeProgram returned, because its distance
    // from the start of m_Programs is the answer. A client that passed its own record here instead
    // of the real program would get a meaningless width.
    void ReflectComputeProgram(ComputeProgram* program, ComputeProgramParamDesc& params,
                               ComputeProgramReflection& output, bool keepExisting) override
    {
        ProxyTestDevice::ReflectComputeProgram(program, params, output, keepExisting);
        // The program's index as its work-group width, so the caller sees which program it got.
        params.workGroupSize[0] = static_cast<uint32_t>(reinterpret_cast<int*>(program) - m_Programs) + 1;
        // Two constant buffers, so that the caller can see the reflection output filled in as well
        // as the parameters.
        output.constantBuffers.resize_initialized(2);
    }
    // Hands out consecutive handles from 500 and notes the size asked for under each one. Tests
    // rely on the numbering: the first call on a new device gets 500, 501 and so on.
    void CreateComputeConstantBuffers(int count, const uint32_t* sizes, ComputeBufferHandle* outBuffers) override
    {
        ProxyTestDevice::CreateComputeConstantBuffers(count, sizes, outBuffers);
        for (int i = 0; i < count; ++i)
        {
            outBuffers[i] = ComputeBufferHandle(m_NextConstantBuffer++);
            constantBufferSizes[outBuffers[i]] = sizes[i];
        }
    }
    // Notes the handles but leaves constantBufferSizes alone, so the sizes can still be checked
    // after the buffers are gone.
    void DestroyComputeConstantBuffers(int count, ComputeBufferHandle* buffers) override
    {
        ProxyTestDevice::DestroyComputeConstantBuffers(count, buffers);
        for (int i = 0; i < count; ++i)
            destroyedConstantBuffers.push_back(buffers[i]);
    }
    // Copies the handles and data during the call. The dirty mask is only recorded by the base;
    // the copy covers the ranges of all the buffers, dirty or not.
    void UpdateComputeConstantBuffers(int count, ComputeBufferHandle* buffers, uint32_t dirtyMask, const uint8_t* data,
                                      const uint32_t* sizes, const uint32_t* offsets, const int* bindings) override
    {
        ProxyTestDevice::UpdateComputeConstantBuffers(count, buffers, dirtyMask, data, sizes, offsets, bindings);
        ConstantBufferUpdate update;
        update.handles.assign(buffers, buffers + count);
        // The data has no length of its own, so it is found from the furthest range end. Sizes 16
        // and 32 at offsets 0 and 16 give 48 bytes.
        uint32_t end = 0;
        for (int i = 0; i < count; ++i)
            end = std::max(end, offsets[i] + sizes[i]);
        if (data != nullptr)
            update.data.assign(data, data + end);
        constantBufferUpdates.push_back(update);
    }
    // Appends a copy of each setup, so the order of the target changes can be checked. The surface
    // pointers in it are those the device was given, which behind a client must be the real
    // surfaces.
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        ProxyTestDevice::SetRenderTargetsImpl(setup);
        targets.push_back(setup);
    }
    // Keeps the last pass only: the attachments and depth index are overwritten and the colour
    // lists cleared, so a second pass does not add to the first.
    void BeginRenderPassImpl(const RenderPassSetup& setup) override
    {
        ProxyTestDevice::BeginRenderPassImpl(setup);
        passAttachments.assign(setup.attachments.begin(), setup.attachments.end());
        passColors.clear();
        for (const RenderSubPass& subPass : setup.subPasses)
            passColors.emplace_back(subPass.colors.begin(), subPass.colors.end());
        passDepth = setup.depthAttachment;
    }

    std::vector<Upload> uploads;
    // Keyed by the handle the device is given, so data set under one handle can be read back only
    // under the same one.
    std::map<ComputeBufferHandle, std::vector<uint8_t>> computeBuffers;
    // Its length doubles as the counter for program indices, so clearing it would make later
    // programs share addresses with earlier ones.
    std::vector<std::vector<uint8_t>> programCode;
    // False: every compute program is refused, as a device refuses code it cannot build.
    bool programsSucceed = true;
    // Entries stay after the buffers are destroyed; the size of the map is the number of constant
    // buffers ever created on this device.
    std::map<ComputeBufferHandle, uint32_t> constantBufferSizes;
    std::vector<ComputeBufferHandle> destroyedConstantBuffers;
    std::vector<ConstantBufferUpdate> constantBufferUpdates;
    std::vector<RenderTargetSetup> targets;
    std::vector<RenderPassAttachment> passAttachments;
    std::vector<std::vector<int32_t>> passColors;
    // Stays at -2 until a pass begins, which keeps a pass that never arrived apart from one whose
    // depth attachment is index 0.
    int32_t passDepth = -2;

private:
    // Stores the pointer as it came and a copy of the bytes. Null data or a size of zero or less
    // still leaves an entry, with no bytes, so the number of uploads matches the number of calls.
    void Keep(int slot, TextureHandle texture, const uint8_t* data, int size)
    {
        Upload upload{slot, texture, data, {}};
        // Made whole rather than assigned into the empty vector, which the optimised build's
        // flow analysis mistakes for a copy into no storage.
        if (data != nullptr && size > 0)
            upload.bytes = std::vector<uint8_t>(data, data + size);
        uploads.push_back(std::move(upload));
    }

    // Only the addresses of these elements are used, as stand-alone program identities; the values
    // are never read.
    int m_Programs[16] = {};
    // Starts well away from the small handle values used in the tests, so a client handle passed
    // on untranslated would not match the expected 500 onwards.
    uint32_t m_NextConstantBuffer = 500;
};

// The device made by the latest MakeResourceDevice call. Tests reach past the client through it,
// so in a threaded run its results may be read only after FinishRendering or a call that waits for
// the render thread.
ResourceTestDevice* s_ResourceReal = nullptr;

// The factory given to the fixture. It leaves the new device in s_ResourceReal and records into
// the fixture's shared log, which is still there after the device is destroyed.
GfxDevice* MakeResourceDevice(int, bool)
{
    s_ResourceReal = VIREL_NEW(ResourceTestDevice, kMemGfxDevice)(GfxDeviceClientFixture::TestLog());
    return s_ResourceReal;
}

// Runs each test with ResourceTestDevice as the real device and puts the render pass capability
// back afterwards, because some tests switch it on in the global caps.
class GfxDeviceWorkerResourceTest : public GfxDeviceClientFixture
{
protected:
    GfxDeviceWorkerResourceTest() : GfxDeviceClientFixture(&MakeResourceDevice) {}
    void SetUp() override
    {
        // Read before the base sets anything up, so the value restored in TearDown is the one from
        // before the test.
        m_RenderPasses = GetGraphicsCaps().supportsRenderPasses;
        GfxDeviceClientFixture::SetUp();
    }
    void TearDown() override
    {
        // Some tests finish with their client still alive, so the base's teardown comes first and
        // the pointer to the device is cleared only after it.
        GfxDeviceClientFixture::TearDown();
        s_ResourceReal = nullptr;
        GetGraphicsCaps().supportsRenderPasses = m_RenderPasses;
    }

    // Makes a client and checks that it really runs in the mode asked for. The check is an EXPECT
    // because gtest's ASSERT macros need a function returning void.
    GfxDeviceClient& MakeClient(bool threaded)
    {
        GfxDeviceClient& client = *CreateClient(ThreadedFlags(threaded));
        EXPECT_EQ(client.IsThreaded(), threaded);
        return client;
    }
    // For tests that make several clients or read the whole log. Once it returns, the real device
    // must not be touched through s_ResourceReal, but m_Log can still be read.
    void Destroy()
    {
        DestroyClient();
        s_ResourceReal = nullptr;
    }

    bool m_RenderPasses = false;
};

// The plug-in functions do nothing: the script needs valid addresses to hand over, and what
// matters is the call that reaches the device.
void NoPluginEvent(int, void*) {}
void NoPluginCallback(int32_t) {}

// One scripted sequence of resource calls, made on any device.
void RunResourceScript(GfxDevice& device)
{
    // The source for every upload below, holding 1 to 48 so that no byte is zero. The largest uses
    // take all 48 bytes: the compute program and the two constant buffers of 16 and 32.
    uint8_t image[48];
    for (uint8_t i = 0; i < sizeof(image); ++i)
        image[i] = static_cast<uint8_t>(i + 1);
    // The surface calls one by one: on the client the base's CreateRenderColorSurface runs on
    // the client itself, so the real device would never see that call.
    RenderSurfaceBase* color = device.AllocRenderSurface(true);
    RenderSurfaceBase* depth = device.AllocRenderSurface(false);
    for (RenderSurfaceBase* surface : {color, depth})
    {
        // Only the colour surface has a texture. The records come from AllocRenderSurface, so the
        // script fills in the texture and size that the backing calls below go by.
        surface->textureID = surface == color ? TextureHandle(21) : TextureHandle();
        surface->width = surface->height = 8;
    }
    device.CreateColorSurfaceBacking(color, 4);
    device.CreateDepthSurfaceBacking(depth, 2);
    RenderSurfaceBase* copy = device.AllocRenderSurface(true);
    // The second colour record takes over the first one's description and is then aliased to the
    // same texture, 21, which gives the resolve below a separate destination.
    device.CopyRenderSurfaceDesc(copy, color);
    device.AliasRenderSurface(copy, TextureHandle(21));
    device.ReleaseColorSurfaceHint(color, 1);
    device.ReleaseDepthSurfaceHint(depth, 0);
    device.AcquireColorSurfaceHint(color, 2, 3, 1, 0.5f);
    device.AcquireDepthSurfaceHint(depth, 1, 4, 5, 0, 0.25f);
    device.SetRenderTargets(Targets({color}, depth));
    device.DiscardContents(color);
    device.ResolveColorSurface(color, copy);
    device.ResolveDepthIntoTexture(color, depth);
    device.SetRenderSurfaceBackendValue(color, 7);
    device.GenerateMips(color);

    device.RegisterNativeTexture(TextureHandle(30), reinterpret_cast<void*>(uintptr_t(0x1234)), 2);
    device.UnregisterNativeTexture(TextureHandle(30));
    // The sizes here fit 4 bytes a texel: 2 by 2 texels are 16 bytes, a cube of six one-texel
    // faces is 24, and a volume of 1 by 1 by 2 is 8. Every one stays within image.
    device.UploadTexture2D(TextureHandle(31), 2, image, 16, 2, 2, 4, 1, 0, 1);
    device.UploadTextureSubData2D(TextureHandle(31), image, 4, 0, 1, 1, 1, 1, 4);
    device.UploadTextureCube(TextureHandle(32), image, 24, 4, 1, 4, 1, 0, 0);
    device.UploadTexture3D(TextureHandle(33), image, 8, 1, 1, 2, 4, 1, 0);
    device.UploadTexture2DArray(TextureHandle(34), image, 8, 1, 2, 2, 4, 1, 0);
    device.UploadTextureCubeArray(TextureHandle(35), image, 4, 1, 1, 4, 1, 0);
    device.CreateSparseTexture(TextureHandle(36), 64, 32, 4, 1);
    device.UpdateSparseTextureTile(TextureHandle(36), 1, 2, 0, image, 12, 3);
    device.CopyTexture(TextureHandle(31), TextureHandle(33));
    device.CopyTextureElement(TextureHandle(31), 0, 0, 1, TextureHandle(33), 1, 0, 2);
    // The coordinates and sizes mostly differ from one another, so two arguments swapped on the
    // way to the device would show up when the records are compared.
    device.CopyTextureRegion(TextureHandle(31), 0, 0, 1, 2, 3, 4, 5, TextureHandle(33), 1, 0, 2, 6, 7);
    device.DeleteTexture(TextureHandle(33));

    uint8_t block[32] = {9};
    GfxPluginTextureUpdateParams params = {};
    params.textureID = TextureHandle(31);
    device.IssuePluginEventToAllPlugins(4);
    device.IssuePluginCustomTextureUpdate(&NoPluginEvent, params);
    device.IssuePluginEvent(&NoPluginEvent, block);
    device.IssuePluginEventAndData(&NoPluginEvent, 5, block, sizeof(block));
    // The same event with a size of 0, the edge case in which a data pointer is given but there
    // are no bytes to carry.
    device.IssuePluginEventAndData(&NoPluginEvent, 6, block, 0);
    device.RunPluginCallback(&NoPluginCallback, 11);

    uint8_t readBack[8] = {};
    // Writes 8 bytes at offset 4 and then reads the same range, so the read on the test device
    // lies within what was written.
    device.SetComputeBufferData(ComputeBufferHandle(3), image, 8, 4);
    device.GetComputeBufferData(ComputeBufferHandle(3), readBack, 8, 4);
    device.SetComputeBufferCounterValue(ComputeBufferHandle(3), 2);
    device.CopyComputeBufferCount(ComputeBufferHandle(3), ComputeBufferHandle(4), 8);
    device.SetRandomWriteTargetTexture(1, TextureHandle(31));
    device.SetRandomWriteTargetBuffer(2, ComputeBufferHandle(3));
    device.ClearRandomWriteTargets();
    ComputeProgram* program = device.CreateComputeProgram(image, sizeof(image));
    ComputeProgramParamDesc programParams;
    ComputeProgramReflection reflection;
    device.ReflectComputeProgram(program, programParams, reflection, true);
    const uint32_t sizes[2] = {16, 32};
    ComputeBufferHandle constants[2] = {};
    device.CreateComputeConstantBuffers(2, sizes, constants);
    const uint32_t offsets[2] = {0, 16};
    const int bindings[2] = {0, 1};
    // The mask 3 has one bit for each of the two buffers. Their ranges, 0 to 16 and 16 to 48,
    // cover image exactly.
    device.UpdateComputeConstantBuffers(2, constants, 3u, image, sizes, offsets, bindings);
    SetComputeSlots(device, {{0, TextureHandle(31), 2}}, {5}, {{1, -1, 0, ComputeBufferHandle(3), 0}},
                    {{2, -1, 0, 0, 4, 0}});
    device.SetComputeProgram(program);
    device.DispatchComputeProgram(program, 4, 2, 1);
    device.DispatchComputeProgramIndirect(program, ComputeBufferHandle(4), 12);
    // The constant buffers and the program are released only after both dispatches have been
    // issued, and the program last, since the calls above still name it.
    device.DestroyComputeConstantBuffers(2, constants);
    device.DestroyComputeProgram(program);

    GfxBufferDesc indexDesc = {};
    indexDesc.size = 12;
    indexDesc.target = kGfxBufferTargetIndex;
    indexDesc.stride = 2;
    // Twelve bytes at a stride of 2 hold six indices, the number the indexed draw below asks for.
    GfxBuffer* indices = device.CreateBuffer(indexDesc, nullptr, 0);
    device.DrawNullGeometry(kPrimitiveTriangles, 3, 2);
    device.DrawNullGeometryIndirect(kPrimitiveTriangles, ComputeBufferHandle(4), 16);
    device.DrawNullGeometryIndexed(kPrimitiveTriangles, indices, 6, 1, 2);
    device.DrawNullGeometryIndexedIndirect(kPrimitiveTriangles, indices, ComputeBufferHandle(4), 32);
    device.DeleteBuffer(indices);

    device.SetBackBufferEye(1);
    device.InvalidateBackBufferDepthStencil(2);
    device.SetStereoMode(1);
    device.ForwardToVRModule(12, 13);

    // Needs the render pass capability, which the test switches on before it runs the script on
    // either device.
    const RenderPassSetup pass = TwoSubPassSetup(color, depth, kRenderLoadActionClear);
    device.BeginRenderPass(pass);
    device.NextSubPass();
    device.EndRenderPass();

    // The backing goes before the record, because DestroyRenderSurfaceBacking is still given the
    // surface that DeallocRenderSurface then takes back.
    for (RenderSurfaceBase* surface : {copy, color, depth})
    {
        device.DestroyRenderSurfaceBacking(surface);
        device.DeallocRenderSurface(surface);
    }
}

// Joins the call names into one string, so a failed comparison prints both sequences in full
// instead of only the first difference.
std::string Names(const std::vector<const GfxCallRecord*>& records)
{
    std::string names;
    for (const GfxCallRecord* record : records)
        names += std::string(record->name) + " ";
    return names;
}

// Runs the same script on a bare device and through a threaded client, then compares the two logs
// call by call. A command that is lost, reordered or read with a wrong argument shows up as a
// difference from the direct run.
TEST_F(GfxDeviceWorkerResourceTest, EveryResourceCommandReachesTheRealDeviceAsADirectCallDoes)
{
    // Set before both runs so that they take the same path through the render pass calls.
    GetGraphicsCaps().supportsRenderPasses = true;
    // Declared outside the block so that the log outlives the direct device and holds its records
    // for the comparison.
    GfxCallLog directLog;
    {
        ResourceTestDevice direct(&directLog);
        RunResourceScript(direct);
    }
    MakeClient(true);
    RunResourceScript(*m_Client);
    // Ends the render thread before m_Log is read, so nothing is written to the log during the
    // comparison.
    Destroy();

    // The threaded run also moves the device between threads, presents and quits: only the
    // slots the direct run called are compared, in order.
    std::set<int> slots;
    std::vector<const GfxCallRecord*> direct;
    for (const GfxCallRecord& record : directLog.Records())
        if (record.slot != 0)
        {
            slots.insert(record.slot);
            direct.push_back(&record);
        }
    ASSERT_FALSE(direct.empty());
    std::vector<const GfxCallRecord*> threaded;
    // Collecting starts at the first record with the slot of the script's first call, which passes
    // over calls from start-up that share a slot with the script. It stops at the length of the
    // direct run, which leaves out those from shutdown.
    for (const GfxCallRecord& record : m_Log.Records())
        if (slots.count(record.slot) != 0 && (!threaded.empty() || record.slot == direct[0]->slot) &&
            threaded.size() < direct.size())
            threaded.push_back(&record);
    // An ASSERT, because the loop below pairs the records by index: with different sequences it
    // would compare unrelated calls or run past the end of threaded.
    ASSERT_EQ(Names(threaded), Names(direct));
    for (size_t i = 0; i < direct.size(); ++i)
    {
        SCOPED_TRACE(direct[i]->name);
        EXPECT_TRUE(SameArguments(*threaded[i], *direct[i]));
    }
}

// Covers both kinds of surface with a device that makes the backing and one that refuses it. The
// failure flag must show on the client's record when the call returns, and on the real record once
// rendering has finished.
TEST_F(GfxDeviceWorkerResourceTest, ASurfaceBackingTheRealDeviceRefusesMarksBothRecords)
{
    struct Case
    {
        bool color;
        bool succeeds;
    };
    const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "color " << c.color << " succeeds " << c.succeeds);
        GfxDeviceClient& client = MakeClient(true);
        // Set before the first surface is created, so the render thread sees the answer for this
        // case from its first backing command.
        s_ResourceReal->backingSucceeds = c.succeeds;
        RenderSurfaceBase* surface = c.color ? client.CreateRenderColorSurface(TextureHandle(21), 16, 8, 1, 1, 2, 4, 0)
                                             : client.CreateRenderDepthSurface(TextureHandle(), 16, 8, 1, 1, 2, 2, 0);
        ASSERT_NE(surface, nullptr);
        // The caller (a render texture checking its surfaces) knows at once whether the device
        // made the backing: the call answers it and the record carries it.
        EXPECT_EQ((surface->flags & kSurfaceCreateBackingFailed) != 0, !c.succeeds) << "known when the call returns";
        RenderSurfaceBase* again = client.AllocRenderSurface(c.color);
        *again = *surface;
        // The copy brought the first surface's flags along. Clearing them makes this a fresh
        // attempt that carries over no earlier failure.
        again->flags = 0;
        EXPECT_EQ(c.succeeds,
                  c.color ? client.CreateColorSurfaceBacking(again, 4) : client.CreateDepthSurfaceBacking(again, 2));
        client.DestroyRenderSurface(again);
        // A change the main thread makes afterwards is not the description the backing was made
        // from.
        surface->width = 99;
        // Waits until the render thread has performed everything queued, after which the real
        // record can be read from this thread.
        client.FinishRendering();
        RenderSurfaceBase* real = RealSurface(surface);
        ASSERT_NE(real, nullptr);
        // The real surface keeps the 16 it was created with, although the client's record now says
        // 99.
        EXPECT_EQ(real->width, 16);
        EXPECT_EQ(real->height, 8);
        EXPECT_EQ(real->colorSurface, c.color ? 1 : 0);
        EXPECT_EQ((surface->flags & kSurfaceCreateBackingFailed) != 0, !c.succeeds);
        EXPECT_EQ((real->flags & kSurfaceCreateBackingFailed) != 0, !c.succeeds);
        client.DestroyRenderSurface(surface);
        Destroy();
    }
}

// Sends the same image through seven upload calls in each transport form and checks that every
// byte arrives. Only the data size counts here: in the streamed case the dimensions do not match
// it, and the test device does not look at them.
TEST_F(GfxDeviceWorkerResourceTest, TextureImagesArriveWholeByPointerInlineAndStreamed)
{
    // Larger than half the live ring: streamed in pieces.
    const size_t streamedSize = kGfxLiveStreamSize / 2 + 4;
    struct Case
    {
        const char* name;
        size_t size;
        uint32_t uploadFlags;
    };
    // A nonzero upload flag selects the pointer form. Without it the size decides: 4096 bytes
    // travel inline, while more than half the ring has to be streamed.
    const Case cases[] = {{"pointer", 4096, 1}, {"inline", 4096, 0}, {"streamed", streamedSize, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(c.size);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 7 + 3);
        GfxDeviceClient& client = MakeClient(true);
        const int size = static_cast<int>(c.size);
        client.UploadTexture2D(TextureHandle(40), 2, image.data(), size, 32, 32, 4, 1, c.uploadFlags, 0);
        client.UploadTextureCube(TextureHandle(41), image.data(), size, size / 6, 8, 4, 1, c.uploadFlags, 0);
        client.UploadTexture3D(TextureHandle(42), image.data(), size, 8, 8, 4, 4, 1, c.uploadFlags);
        // The element sizes are chosen so that the product comes back to the whole image: half of
        // it times 2 here, a sixth times six faces for the cube array below.
        client.UploadTexture2DArray(TextureHandle(43), image.data(), size / 2, 8, 8, 2, 4, 1, c.uploadFlags);
        client.UploadTextureCubeArray(TextureHandle(44), image.data(), size / 6, 8, 1, 4, 1, c.uploadFlags);
        // These two never travel by pointer.
        client.UploadTextureSubData2D(TextureHandle(45), image.data(), size, 0, 0, 0, 32, 32, 4);
        client.UpdateSparseTextureTile(TextureHandle(46), 0, 0, 0, image.data(), size, 0);
        // Besides making uploads readable, this keeps image alive long enough: in the pointer form
        // the render thread reads the caller's memory, so the vector must not go away before it is
        // done.
        client.FinishRendering();

        ASSERT_EQ(s_ResourceReal->uploads.size(), 7u);
        for (const ResourceTestDevice::Upload& upload : s_ResourceReal->uploads)
        {
            SCOPED_TRACE(upload.slot);
            // The cube array loses the remainder of the division by six: 4096 / 6 is 682, and six
            // faces of that are 4092 bytes. The other calls carry the full size.
            const size_t expected = upload.slot == 135 ? c.size / 6 * 6 : c.size;
            ASSERT_EQ(upload.bytes.size(), expected);
            EXPECT_EQ(0, std::memcmp(upload.bytes.data(), image.data(), expected));
            // The pointer form hands the device the caller's own memory.
            const bool byPointer = c.uploadFlags != 0 && upload.slot != 130 && upload.slot != 141;
            // Checked both ways: the pointer form must not copy, and the inline and streamed forms
            // must not hand out the caller's address.
            EXPECT_EQ(upload.data == image.data(), byPointer);
        }
        Destroy();
    }
}

// The reads are compared without a FinishRendering, so GetComputeBufferData itself has to wait for
// the render thread to perform the write and fill the destination.
TEST_F(GfxDeviceWorkerResourceTest, ComputeBufferDataGoesThereAndBack)
{
    GfxDeviceClient& client = MakeClient(true);
    // Past a streaming chunk, at an offset.
    std::vector<uint8_t> data(10000);
    // The period of 251 does not divide a power of two, so a piece put down at the wrong chunk
    // shows: byte 4096 is 80, not 0.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 251);
    client.SetComputeBufferData(ComputeBufferHandle(7), data.data(), data.size(), 64);
    std::vector<uint8_t> back(data.size(), 0);
    client.GetComputeBufferData(ComputeBufferHandle(7), back.data(), back.size(), 64);
    EXPECT_EQ(back, data);
    std::vector<uint8_t> part(16, 0);
    // The write began at offset 64, so reading at 164 must give the source bytes from 100 onwards.
    client.GetComputeBufferData(ComputeBufferHandle(7), part.data(), part.size(), 64 + 100);
    EXPECT_EQ(0, std::memcmp(part.data(), data.data() + 100, part.size()));
}

// The client's program handles stand for records that hold the real program. Creation, reflection,
// dispatch and destruction must each reach the device with the real pointer, for a small program
// and for one of 9000 bytes.
TEST_F(GfxDeviceWorkerResourceTest, ComputeProgramsAreTheRealOnesBehindTheirRecords)
{
    GfxDeviceClient& client = MakeClient(true);
    const uint8_t first[5] = {1, 2, 3, 4, 5};
    std::vector<uint8_t> second(9000, 6);
    ComputeProgram* a = client.CreateComputeProgram(first, sizeof(first));
    ComputeProgram* b = client.CreateComputeProgram(second.data(), second.size());
    ComputeProgramParamDesc params;
    ComputeProgramReflection reflection;
    // Reflection waits: the results are there when it returns.
    client.ReflectComputeProgram(b, params, reflection, false);
    // The second program has index 1, which the test device reports as a width of 2; a 1 would
    // mean that the first program had been reflected.
    EXPECT_EQ(params.workGroupSize[0], 2u);
    EXPECT_EQ(reflection.constantBuffers.size(), 2u);
    // Commands run in order, so once the reflection has returned both creations have been
    // performed and programCode can be read.
    ASSERT_EQ(s_ResourceReal->programCode.size(), 2u);
    EXPECT_EQ(s_ResourceReal->programCode[0], std::vector<uint8_t>(first, first + sizeof(first)));
    EXPECT_EQ(s_ResourceReal->programCode[1], second);
    // Taken while the record still exists; after DestroyComputeProgram the handle must not be
    // followed any more. The log is compared with this pointer later.
    ComputeProgram* realA = GfxClientComputeProgram::FromHandle(a)->real;
    ASSERT_NE(realA, nullptr);
    client.DispatchComputeProgram(a, 1, 2, 3);
    client.DestroyComputeProgram(a);
    client.DestroyComputeProgram(b);
    // Both destroy commands have been performed once the client is gone, so the log read below is
    // complete.
    Destroy();

    const std::vector<const GfxCallRecord*> dispatches = m_Log.Calls(220);
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0]->arguments[0].pointer, realA);
    const std::vector<const GfxCallRecord*> destroys = m_Log.Calls(212);
    ASSERT_EQ(destroys.size(), 2u);
    EXPECT_EQ(destroys[0]->arguments[0].pointer, realA);
}

// A refused program must come back as null in both modes, not as a record with nothing behind it.
// The caller can then test the pointer alone.
TEST_F(GfxDeviceWorkerResourceTest, AComputeProgramTheDeviceRefusesIsNone)
{
    const std::vector<uint8_t> small(5, 1);
    // Past a streaming chunk.
    const std::vector<uint8_t> large(9000, 2);
    for (const bool threaded : {true, false})
    {
        SCOPED_TRACE(testing::Message() << "threaded " << threaded);
        GfxDeviceClient& client = MakeClient(threaded);
        // Changed while no creation is under way. Each creation answers only after the device has
        // decided, so the flag can be switched between calls.
        s_ResourceReal->programsSucceed = false;
        EXPECT_EQ(client.CreateComputeProgram(small.data(), small.size()), nullptr);
        EXPECT_EQ(client.CreateComputeProgram(large.data(), large.size()), nullptr);
        EXPECT_EQ(s_ResourceReal->programCode.size(), 2u) << "the device was asked each time";
        s_ResourceReal->programsSucceed = true;
        ComputeProgram* made = client.CreateComputeProgram(small.data(), small.size());
        // The refusals before it must not affect a later creation: the same code is accepted once
        // the device allows it.
        ASSERT_NE(made, nullptr);
        EXPECT_NE(GfxClientComputeProgram::FromHandle(made)->real, nullptr);
        client.DestroyComputeProgram(made);
        Destroy();
    }
}

// The client's own idea of whether random write targets are bound must agree with what the device
// accepts, so an index out of range may not count as bound. The call is still passed on to the
// device.
TEST_F(GfxDeviceWorkerResourceTest, RandomWriteTargetsTheDeviceRefusesAreNone)
{
    const uint32_t maxTargets = GetGraphicsCaps().maxRandomWriteTargets;
    // A fixed limit makes 7 the last valid index and 8 the first refused one, whatever the
    // machine's real caps are.
    GetGraphicsCaps().maxRandomWriteTargets = 8;
    struct Case
    {
        int index;
        bool buffer;
        bool kept;
    };
    // The device keeps indices 0 to 7 and refuses any other.
    const Case cases[] = {{8, false, false}, {-1, true, false}, {100, true, false}, {0, false, true}, {7, true, true}};
    for (const bool threaded : {true, false})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "threaded " << threaded << " index " << c.index);
            GfxDeviceClient& client = MakeClient(threaded);
            if (c.buffer)
                client.SetRandomWriteTargetBuffer(c.index, ComputeBufferHandle(3));
            else
                client.SetRandomWriteTargetTexture(c.index, TextureHandle(31));
            // Asked before FinishRendering, so in the threaded mode the answer must be right as
            // soon as the call returns.
            EXPECT_EQ(client.HasRandomWriteTargets(), c.kept);
            client.FinishRendering();
            EXPECT_EQ(m_Log.Calls(c.buffer ? 208 : 207).size(), 1u) << "the device had the call to refuse";
            client.ClearRandomWriteTargets();
            EXPECT_FALSE(client.HasRandomWriteTargets());
            Destroy();
            // The log is shared by all the clients of a test. Without clearing it, the next case
            // would find more than the one call it expects.
            m_Log.Clear();
        }
    // Reached even when a check fails, because the loop uses EXPECT. An ASSERT there would return
    // early and leave the limit of 8 to later tests.
    GetGraphicsCaps().maxRandomWriteTargets = maxTargets;
}

// Tries the largest count one command takes, 16, and the first above it, 17, in both modes.
// Sixteen must pass through creation, update and destruction with the handles translated;
// seventeen must be refused whole, with nothing created.
TEST_F(GfxDeviceWorkerResourceTest, ConstantBufferHandlesNameTheClientsRecordsAndSixteenAreTakenAtOnce)
{
    struct Case
    {
        bool threaded;
        int count;
    };
    const Case cases[] = {{true, 16}, {true, 17}, {false, 16}, {false, 17}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "threaded " << c.threaded << " count " << c.count);
        GfxDeviceClient& client = MakeClient(c.threaded);
        std::vector<uint32_t> sizes(c.count);
        std::vector<uint32_t> offsets(c.count);
        std::vector<int> bindings(c.count);
        for (int i = 0; i < c.count; ++i)
        {
            sizes[i] = 16 * (i + 1);
            // The ranges lie back to back: sizes 16, 32 and 48 get offsets 0, 16 and 48. For 16
            // buffers the block comes to 2176 bytes.
            offsets[i] = i == 0 ? 0 : offsets[i - 1] + sizes[i - 1];
            bindings[i] = i;
        }
        std::vector<uint8_t> data(offsets.back() + sizes.back());
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i);
        // Filled with 99 so that a refused call is seen to reset the handles, rather than leave
        // them as they were.
        std::vector<ComputeBufferHandle> handles(c.count, ComputeBufferHandle(99));
        ConsoleCapture console;
        client.CreateComputeConstantBuffers(c.count, sizes.data(), handles.data());
        if (c.count > kGfxMaxConstantBuffersPerCommand)
        {
            EXPECT_TRUE(console.Contains("at most 16"));
            EXPECT_EQ(handles, std::vector<ComputeBufferHandle>(c.count, ComputeBufferHandle()));
            // No client record may be left over from the refused call, and after the finish the
            // device must not have been asked for a single buffer.
            EXPECT_EQ(client.GetConstantBuffers().GetCount(), 0u);
            client.FinishRendering();
            EXPECT_TRUE(s_ResourceReal->constantBufferSizes.empty());
            Destroy();
            continue;
        }
        // A set drops duplicates, so equal sizes mean that the sixteen handles are all different.
        EXPECT_EQ(std::set<ComputeBufferHandle>(handles.begin(), handles.end()).size(), handles.size());
        EXPECT_EQ(client.GetConstantBuffers().GetCount(), 16u);
        // The mask 0xFFFF marks all sixteen buffers as dirty, one bit for each.
        client.UpdateComputeConstantBuffers(c.count, handles.data(), 0xFFFFu, data.data(), sizes.data(), offsets.data(),
                                            bindings.data());
        // Destruction resets the handles in the array it is given, so it works on a copy.
        std::vector<ComputeBufferHandle> destroyed = handles;
        client.DestroyComputeConstantBuffers(c.count, destroyed.data());
        EXPECT_EQ(destroyed, std::vector<ComputeBufferHandle>(c.count, ComputeBufferHandle()));
        // The client's records are released at once, although the update and destroy commands may
        // still be waiting. The checks after the finish show that those commands reached the
        // device with the right handles all the same.
        EXPECT_EQ(client.GetConstantBuffers().GetCount(), 0u);
        client.FinishRendering();

        // The device saw its own handles in every call, with the sizes and the data.
        std::vector<ComputeBufferHandle> real;
        for (int i = 0; i < c.count; ++i)
            real.push_back(ComputeBufferHandle(500 + i));
        // The test device keeps the sizes after destruction, so all sixteen can still be checked
        // here.
        ASSERT_EQ(s_ResourceReal->constantBufferSizes.size(), 16u);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(s_ResourceReal->constantBufferSizes[real[i]], sizes[i]);
        ASSERT_EQ(s_ResourceReal->constantBufferUpdates.size(), 1u);
        EXPECT_EQ(s_ResourceReal->constantBufferUpdates[0].handles, real);
        EXPECT_EQ(s_ResourceReal->constantBufferUpdates[0].data, data);
        EXPECT_EQ(s_ResourceReal->destroyedConstantBuffers, real);
        Destroy();
    }
}

// Checks the worker's own limit. Having refused the command it must still read past all 17 record
// pointers, or the next command would be read from the middle of them.
TEST_F(GfxDeviceWorkerResourceTest, AConstantBufferCommandAboveSixteenIsDroppedAndTheStreamStaysInStep)
{
    // Written past the client's own check, straight into the live stream.
    GfxDeviceClient& client = MakeClient(true);
    ThreadedStreamBuffer& stream = *client.GetLiveStream();
    // The command carries the addresses of these records, so they must stay in scope until
    // FinishRendering has returned.
    GfxClientConstantBuffer records[17] = {};
    ConsoleCapture console;
    stream.WriteValueType<uint32_t>(kGfxCmdCreateComputeConstantBuffers, 4);
    // The count follows the command number and announces the 17 pointers written by the loop.
    stream.WriteValueType<uint32_t>(17, 4);
    for (GfxClientConstantBuffer& record : records)
        stream.WriteValueType<uint64_t>(reinterpret_cast<uintptr_t>(&record), 8);
    client.SubmitCommands();
    const uint32_t sizes[1] = {64};
    ComputeBufferHandle handle = ComputeBufferHandle();
    // An ordinary creation right behind the refused command: it succeeds only if the worker
    // continues at the correct position in the stream.
    client.CreateComputeConstantBuffers(1, sizes, &handle);
    client.FinishRendering();
    EXPECT_TRUE(console.Contains("a count of 17 is above the 16"));
    // The worker must not have written a handle into any of the records it refused.
    for (const GfxClientConstantBuffer& record : records)
        EXPECT_EQ(record.real, ComputeBufferHandle());
    // The command after it was read where it starts.
    ASSERT_EQ(s_ResourceReal->constantBufferSizes.size(), 1u);
    EXPECT_EQ(s_ResourceReal->constantBufferSizes.begin()->second, 64u);
}

// The data shared by the fill and combine callbacks. It points at the test's own tasks and
// counter, which must outlive the jobs.
struct FillJobs
{
    DynamicVBOGeometryJobTask* tasks;
    // Atomic because the combine callback need not run on the thread that checks the count.
    std::atomic<int>* combined;
};

// Fills one task with values that show where they belong: float v of task index is index * 100 +
// v, so the second vertex of task 1 starts with 103. A null destination is skipped.
void FillTaskVertices(void* data, uint32_t index)
{
    FillJobs& jobs = *static_cast<FillJobs*>(data);
    DynamicVBOGeometryJobTask& task = jobs.tasks[index];
    float* vertices = static_cast<float*>(task.vertexDestination);
    // Three floats a vertex, which matches the 12-byte stride of the tasks.
    for (uint32_t v = 0; vertices != nullptr && v < task.vertexCount * 3; ++v)
        vertices[v] = static_cast<float>(index * 100 + v);
    uint16_t* indices = static_cast<uint16_t*>(task.indexDestination);
    // Each task numbers its indices from 0, without regard to the vertices of the task before it.
    for (uint32_t i = 0; indices != nullptr && i < task.indexCount; ++i)
        indices[i] = static_cast<uint16_t>(i);
}

// Counts its calls, so the test can check that the tasks were combined exactly once.
void CombineTasks(void* data)
{
    static_cast<FillJobs*>(data)->combined->fetch_add(1);
}

// Covers two kinds of geometry job: those that fill a chunk of the dynamic VBO and those that
// write into ranges of a buffer. The main thread only schedules them; the destinations come from
// the render thread's side.
TEST_F(GfxDeviceWorkerResourceTest, GeometryJobsFillTheRenderThreadsChunkAndBuffers)
{
    // Makes a scheduler only if there is none, and remembers having made it, so that the end of
    // the test removes its own and leaves one that was already there alone.
    const bool ownScheduler =
        GetJobScheduler() == nullptr && CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    GfxDeviceClient& client = MakeClient(true);
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
    VertexDeclaration* declaration = client.GetVertexDeclaration(layout);

    // Two tasks of one chunk: 2 and 3 vertices of 12 bytes, 3 indices each.
    DynamicVBOGeometryJobTask tasks[2] = {{nullptr, nullptr, 2, 3, 12}, {nullptr, nullptr, 3, 3, 12}};
    std::atomic<int> combined{0};
    FillJobs jobs = {tasks, &combined};
    DynamicVBOChunkHandle chunk;
    client.ScheduleDynamicVBOGeometryJobs(&FillTaskVertices, &CombineTasks, nullptr, &jobs, 2, kPrimitiveTriangles,
                                          chunk);
    EXPECT_EQ(chunk.vertexWritePointer, nullptr) << "nothing is written on the main thread";
    // Covers both tasks: 2 + 3 vertices and 3 + 3 indices.
    const DynamicVBODrawRange range = {12, 0, 5, 0, 6};
    client.GetDynamicVBO()->DrawChunk(chunk, 1, 1, declaration, &range, 1);

    // Buffer jobs on a proxy: the render thread maps the real buffer.
    GfxBuffer* buffer = client.CreateBuffer(VertexBufferDesc(32, 4), nullptr, 0);
    ByteFillJob bufferJobs[2] = {{{}, 7}, {{}, 8}};
    const uint32_t first = client.GetGeometryJobHandles().AllocateHandle();
    const uint32_t second = client.GetGeometryJobHandles().AllocateHandle();
    // The jobs share one 32-byte buffer without overlapping: the first writes bytes 0 to 15 and
    // the second bytes 16 to 31.
    const GeometryJobInstruction instructions[2] = {{first, 0, &bufferJobs[0].target, buffer, 0, 16, nullptr, 0, 0},
                                                    {second, 0, &bufferJobs[1].target, buffer, 16, 16, nullptr, 0, 0}};
    client.ScheduleGeometryJobs(&FillWithByte, instructions, 2);
    // Waits for one job by its handle and then for the rest, so both ways of synchronising are
    // exercised.
    client.SyncGeometryJob(first);
    client.SyncAllGeometryJobs();
    client.FinishRendering();

    ResourceTestDevice& real = *s_ResourceReal;
    EXPECT_EQ(combined.load(), 1);
    ASSERT_EQ(real.draws.size(), 1u);
    for (uint32_t v = 0; v < 5; ++v)
    {
        // Maps a vertex of the chunk back to its task: vertex 3 is vertex 1 of task 1, so its
        // first float must be 100 + 3.
        const uint32_t task = v < 2 ? 0 : 1;
        const uint32_t local = v < 2 ? v : v - 2;
        EXPECT_EQ(HostBufferDevice::RangeVertex(real.draws[0], v)[0], static_cast<float>(task * 100 + local * 3));
    }
    EXPECT_EQ(HostBufferDevice::RangeIndices(real.draws[0]), (std::vector<uint16_t>{0, 1, 2, 0, 1, 2}));
    EXPECT_FALSE(real.GetGeometryJobTracker().HasPendingChunk());
    // The second resize keeps the sixteen sevens and adds sixteen eights, one half from each job.
    std::vector<uint8_t> expected(16, 7);
    expected.resize(32, 8);
    EXPECT_EQ(static_cast<TestBuffer*>(ThreadedBuffer::GetReal(buffer))->contents, expected);
    // After the dynamic VBO's own writes, one unmapping per job.
    ASSERT_GE(real.endedWrites.size(), 2u);
    EXPECT_EQ(std::vector<size_t>(real.endedWrites.end() - 2, real.endedWrites.end()), (std::vector<size_t>{16, 16}));
    client.DeleteBuffer(buffer);
    // The client goes before the scheduler, so no render thread is left that could still need job
    // workers.
    Destroy();
    if (ownScheduler)
        DestroyJobScheduler();
}

// The setups name client surfaces, and the device must receive the real ones in their place.
// Attachment order, clear colours and the indices in the sub-passes must come through unchanged.
TEST_F(GfxDeviceWorkerResourceTest, TargetsAndPassAttachmentsReachTheDeviceAsRealSurfaces)
{
    GetGraphicsCaps().supportsRenderPasses = true;
    GfxDeviceClient& client = MakeClient(true);
    RenderSurfaceBase* color = client.CreateRenderColorSurface(TextureHandle(21), 8, 8, 1, 1, 2, 4, 0);
    RenderSurfaceBase* depth = client.CreateRenderDepthSurface(TextureHandle(), 8, 8, 1, 1, 2, 2, 0);
    client.SetRenderTargets(Targets({color}, depth));
    // Sets null for both colour and depth, the second setup checked below.
    client.SetRenderTargets(Targets({nullptr}, nullptr));

    RenderPassSetup pass;
    RenderPassAttachment attachment = {};
    attachment.surface = depth;
    pass.attachments.push_back(attachment);
    // The same variable is reused because push_back stores a copy: the depth entry keeps its
    // surface and its zero clear colour.
    attachment.surface = color;
    attachment.clearColor[2] = 0.5f;
    pass.attachments.push_back(attachment);
    // Attachments are named by their position in the list: 0 is depth and 1 is colour.
    pass.depthAttachment = 0;
    RenderSubPass subPass;
    subPass.colors.push_back(1);
    pass.subPasses.push_back(subPass);
    // Added after the first sub-pass was copied, so only the second one reads attachment 1 as an
    // input while also drawing to it.
    subPass.inputs.push_back(1);
    pass.subPasses.push_back(subPass);
    client.BeginRenderPass(pass);
    client.NextSubPass();
    client.EndRenderPass();
    client.FinishRendering();

    ResourceTestDevice& real = *s_ResourceReal;
    // Later setups may follow, so only the first two are looked at, and an ASSERT guards the
    // indexing.
    ASSERT_GE(real.targets.size(), 2u);
    EXPECT_EQ(real.targets[0].color[0], RealSurface(color));
    EXPECT_EQ(real.targets[0].depth, RealSurface(depth));
    // Null targets stand for the real device's back buffer.
    EXPECT_EQ(real.targets[1].color[0], real.GetBackBufferColorSurface());
    EXPECT_EQ(real.targets[1].depth, real.GetBackBufferDepthSurface());
    ASSERT_EQ(real.passAttachments.size(), 2u);
    EXPECT_EQ(real.passAttachments[0].surface, RealSurface(depth));
    EXPECT_EQ(real.passAttachments[1].surface, RealSurface(color));
    EXPECT_EQ(real.passAttachments[1].clearColor[2], 0.5f);
    // The indices are positions within the pass and not surfaces, so they need no translation and
    // both sub-passes still name 1.
    EXPECT_EQ(real.passColors, (std::vector<std::vector<int32_t>>{{1}, {1}}));
    EXPECT_EQ(real.passDepth, 0);
    // Destroyed only after the checks, because RealSurface goes from these client records to the
    // real surfaces.
    client.DestroyRenderSurface(color);
    client.DestroyRenderSurface(depth);
}
} // namespace
