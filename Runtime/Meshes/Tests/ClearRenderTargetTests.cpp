// The render-target helpers on test devices: which clears the device does itself and which go
// to the clear quad, screen-quad chunks as they land in the dynamic VBO, shader stage values
// written into a growing command buffer, and render targets set from surfaces.
#include "Runtime/Meshes/ClearRenderTarget.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/ShaderSubProgram.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Key under which the call log is asked for the device's own clear calls.
constexpr int kClearSlot = 8;

// Keeps the render-target set-ups it is given and answers their first colour surface as the
// active target.
class TargetDevice : public TestDevice
{
public:
    // ClearRenderTarget is given no device, so the test device installs itself as the current one
    // for as long as it lives.
    TargetDevice() { SetGfxDevice(this); }
    ~TargetDevice() override { SetGfxDevice(nullptr); }

    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        TestDevice::SetRenderTargetsImpl(setup);
        // Stores a copy, so each set-up can be inspected later even after the caller's own has
        // gone.
        setups.push_back(setup);
    }
    // Gives null before the first set-up and for an index at or past its colour count. The base
    // call's own result is dropped; the answer comes from the latest set-up.
    RenderSurfaceBase* GetActiveRenderColorSurface(int index) override
    {
        TestDevice::GetActiveRenderColorSurface(index);
        return setups.empty() || index >= setups.back().colorCount ? nullptr : setups.back().color[index];
    }
    RenderSurfaceBase* GetActiveRenderDepthSurface() override
    {
        TestDevice::GetActiveRenderDepthSurface();
        return setups.empty() ? nullptr : setups.back().depth;
    }

    // Makes a one-sample surface of the given size and remembers it for DestroySurfaces. A colour
    // surface gets a new texture ID, a depth surface an empty handle.
    RenderSurfaceBase* Surface(bool color, int width, int height)
    {
        RenderSurfaceBase* surface =
            color ? CreateRenderColorSurface(CreateTextureID(), width, height, 1, 1, kTexDim2D, 0, 0)
                  : CreateRenderDepthSurface(TextureHandle(), width, height, 1, 1, kTexDim2D, 0, 0);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_NE(nullptr, surface);
        surfaces.push_back(surface);
        return surface;
    }
    // Call it while the device still lives, since the device itself destroys the surfaces. The
    // list is emptied, so a second call does nothing.
    void DestroySurfaces()
    {
        for (RenderSurfaceBase* surface : surfaces)
            DestroyRenderSurface(surface);
        surfaces.clear();
    }

    // One entry per call, oldest first; the last one is what counts as active.
    std::vector<RenderTargetSetup> setups;
    std::vector<RenderSurfaceBase*> surfaces;
};

class ClearRenderTargetTest : public ::testing::Test
{
protected:
    // The capabilities are global and outlive a test, so the two that the cases change are put
    // back for whichever test runs next.
    void TearDown() override
    {
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.deviceClearHonoursViewport = false;
        caps.forcesQuadClears = false;
    }

    GfxDeviceTestScope m_Scope;
    ShaderPassState m_PassState{kMemTempAlloc};
};

TEST_F(ClearRenderTargetTest, TheDeviceClearsWhatItCanAndTheRestGoesToTheQuad)
{
    struct Case
    {
        const char* name;
        int mipLevel;
        RectInt viewport;
        bool honoursViewport;
        bool forcesQuads;
        int stereoEye; // -1: no stereo
        // Expected outcome: true for one clear call on the device, false for none.
        bool deviceClears;
    };
    // The viewport must match the size of the bound mip level, not of the surface. Level 1 of 256
    // is 128, so 128 x 128 at the origin is the whole target there and 256 x 256 is not. At level
    // 9 the shift gives 256 >> 9 = 0, which is held at 1, so 1 x 1 still counts as whole.
    const Case cases[] = {
        {"the whole target", 0, {0, 0, 256, 256}, false, false, -1, true},
        {"the whole of mip level 1", 1, {0, 0, 128, 128}, false, false, -1, true},
        {"one column short at mip level 1", 1, {0, 0, 127, 128}, false, false, -1, false},
        {"the level's size but moved", 1, {1, 0, 128, 128}, false, false, -1, false},
        {"the level below's size", 1, {0, 0, 256, 256}, false, false, -1, false},
        {"a tiny level stays one texel", 9, {0, 0, 1, 1}, false, false, -1, true},
        {"part of it on a device whose clear keeps to the viewport", 0, {0, 0, 64, 64}, true, false, -1, true},
        {"the whole target where quad clears are forced", 0, {0, 0, 256, 256}, false, true, -1, false},
        {"both eyes of a stereo target", 0, {0, 0, 256, 256}, false, false, kStereoscopicEyeActiveBoth, true},
        {"one eye of a stereo target", 0, {0, 0, 256, 256}, false, false, kStereoscopicEyeLeft, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new device for each case, so set-ups, stereo state and logged calls do not carry over
        // from the one before.
        TargetDevice device;
        RenderSurfaceBase* color = device.Surface(true, 256, 256);
        SetRenderTargetsFromSurfaces(device, 1, &color, nullptr, c.mipLevel, -1, 0, 0);
        device.SetViewport(c.viewport);
        // Both capabilities are written for every case, including the false ones, as the previous
        // case may have left them true.
        GetGraphicsCaps().deviceClearHonoursViewport = c.honoursViewport;
        GetGraphicsCaps().forcesQuadClears = c.forcesQuads;
        if (c.stereoEye >= 0)
        {
            device.SetStereoEnabled(true);
            device.SetStereoActiveEye(c.stereoEye);
        }
        // Drops the calls made while binding the target and setting the viewport, so that the
        // counts below cover ClearRenderTarget alone.
        device.GetLog().Clear();

        const float red[4] = {1, 0, 0, 1};
        // The helper takes 3 before the pass state and 0.5 after it, while the device's logged
        // call has 0.5 third and 3 fourth. The checks below follow the device's order.
        ClearRenderTarget(kGfxClearColor | kGfxClearDepth, red, 3, m_PassState, 0.5f);
        const std::vector<const GfxCallRecord*> clears = device.GetLog().Calls(kClearSlot);
        // Fatal, so that clears[0] is not read from an empty list.
        ASSERT_EQ(c.deviceClears ? 1u : 0u, clears.size());
        if (c.deviceClears)
        {
            const std::vector<GfxCallArgument>& arguments = clears[0]->arguments;
            EXPECT_EQ(uint64_t(kGfxClearColor | kGfxClearDepth), arguments[0].unsignedValue);
            // Compares addresses: the colour reaches the device through the caller's own pointer.
            EXPECT_EQ(static_cast<const void*>(red), arguments[1].pointer);
            EXPECT_DOUBLE_EQ(0.5, arguments[2].floatValue);
            EXPECT_EQ(3, arguments[3].integer);
        }
        else
        {
            // Without a clear shader the quad clear leaves the device's matrices alone.
            EXPECT_EQ(0, device.GetLog().Count(31)); // SetProjectionMatrix
        }
        device.DestroySurfaces();
    }
}

TEST_F(ClearRenderTargetTest, SurfacesHandTheirPendingActionsToTheSetUp)
{
    TargetDevice device;
    RenderSurfaceBase* colors[2] = {device.Surface(true, 32, 32), device.Surface(true, 32, 32)};
    RenderSurfaceBase* depth = device.Surface(false, 32, 32);
    // The values differ between load and store and between the two colours, so a swapped field or
    // surface shows up in the set-up.
    colors[0]->loadAction = 1;
    colors[0]->storeAction = 2;
    colors[1]->loadAction = 2;
    colors[1]->storeAction = 1;
    depth->loadAction = 2;
    depth->storeAction = 3;

    // After the surfaces come mip level 2, cube face 4, depth slice 5 and the flags, each a
    // different number for the same reason.
    SetRenderTargetsFromSurfaces(device, 2, colors, depth, 2, 4, 5, kRenderTargetApplyNow);
    ASSERT_EQ(1u, device.setups.size());
    const RenderTargetSetup& setup = device.setups[0];
    EXPECT_EQ(2, setup.colorCount);
    EXPECT_EQ(colors[0], setup.color[0]);
    EXPECT_EQ(colors[1], setup.color[1]);
    // Slots past the colour count must be null with actions of 0, not left with whatever they
    // held.
    EXPECT_EQ(nullptr, setup.color[2]);
    EXPECT_EQ(depth, setup.depth);
    EXPECT_EQ((std::vector<int>{1, 2, 0}),
              (std::vector<int>{setup.colorLoadAction[0], setup.colorLoadAction[1], setup.colorLoadAction[2]}));
    EXPECT_EQ((std::vector<int>{2, 1, 0}),
              (std::vector<int>{setup.colorStoreAction[0], setup.colorStoreAction[1], setup.colorStoreAction[2]}));
    EXPECT_EQ(2, setup.depthLoadAction);
    EXPECT_EQ(3, setup.depthStoreAction);
    EXPECT_EQ(2, setup.mipLevel);
    EXPECT_EQ(4, setup.cubemapFace);
    EXPECT_EQ(5, setup.depthSlice);
    EXPECT_EQ(uint32_t(kRenderTargetApplyNow), setup.flags);
    // Handing the actions over also resets them on the surface, so they apply to one set-up only
    // and the next one starts from 0.
    for (const RenderSurfaceBase* surface : {colors[0], colors[1], depth})
    {
        EXPECT_EQ(0, surface->loadAction);
        EXPECT_EQ(0, surface->storeAction);
    }

    // Without a depth surface the set-up has none, and its actions stay 0.
    SetRenderTargetsFromSurfaces(device, 1, colors, nullptr, 0, -1, 0, 0);
    ASSERT_EQ(2u, device.setups.size());
    EXPECT_EQ(nullptr, device.setups[1].depth);
    EXPECT_EQ(0, device.setups[1].depthLoadAction);
    device.DestroySurfaces();
}

class ScreenQuadChunkTest : public ::testing::Test
{
protected:
    GfxDeviceTestScope m_Scope;
};

TEST_F(ScreenQuadChunkTest, AQuadCoversTheUnitSquareWithTheRectanglesCoordinates)
{
    struct Vertex
    {
        float x, y, z, u, v;
    };
    // Left 0.25, bottom 0.5, width 0.5 and height 0.25, so u runs from 0.25 to 0.75 and v from 0.5
    // to 0.75.
    const Rectf rect(0.25f, 0.5f, 0.5f, 0.25f);
    // The corners go round the square from the origin by way of (0, 1), an order the triangle
    // indices below depend on.
    const Vertex plain[4] = {
        {0, 0, 0.1f, 0.25f, 0.5f}, {0, 1, 0.1f, 0.25f, 0.75f}, {1, 1, 0.1f, 0.75f, 0.75f}, {1, 0, 0.1f, 0.75f, 0.5f}};
    for (const bool flip : {false, true})
    {
        SCOPED_TRACE(flip ? "flipped" : "plain");
        HostBufferDevice device;
        SetGfxDevice(&device);
        // Turns quads off, so the draw has to be made of indexed triangles.
        GetGraphicsCaps().hasNativeQuads = false;
        DynamicVBOChunkHandle chunk;
        ASSERT_TRUE(FillScreenQuadChunk(device, flip, rect, chunk));
        DrawScreenQuadChunk(device, kScreenQuadChannels, chunk);
        // Fatal, because draws[0] is read next.
        ASSERT_EQ(1u, device.draws.size());
        const HostBufferDevice::Draw& draw = device.draws[0];
        EXPECT_EQ(kScreenQuadStride, draw.stream.stride);
        EXPECT_EQ(kScreenQuadChannels, draw.channelMask);
        // The device draws no quads: two triangles over the four vertices.
        EXPECT_EQ(kPrimitiveTriangles, draw.ranges[0].topology);
        EXPECT_EQ(HostBufferDevice::RangeIndices(draw), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
        for (uint32_t v = 0; v < 4; ++v)
        {
            // Flipping swaps the two v values, 0.5 with 0.75, and leaves positions and u alone.
            // Vertex 0 goes from (0.25, 0.5) to (0.25, 0.75).
            Vertex expected = plain[v];
            if (flip)
                expected.v = expected.v == 0.5f ? 0.75f : 0.5f;
            const float* got = HostBufferDevice::RangeVertex(draw, v);
            EXPECT_EQ((std::vector<float>{expected.x, expected.y, expected.z, expected.u, expected.v}),
                      std::vector<float>(got, got + 5))
                << "vertex " << v;
        }
        // Taken out before the device, which is local to the loop, is destroyed; otherwise the
        // current device would dangle.
        SetGfxDevice(nullptr);
    }
}

TEST_F(ScreenQuadChunkTest, WithoutAChunkNothingIsWrittenOrDrawn)
{
    HostBufferDevice device;
    SetGfxDevice(&device);
    // Makes the device refuse to map its buffers, so no chunk can be had.
    device.failMappings = true;
    DynamicVBOChunkHandle chunk;
    EXPECT_FALSE(FillScreenQuadChunk(device, false, Rectf(0, 0, 1, 1), chunk));
    EXPECT_EQ(nullptr, chunk.vertexWritePointer);
    // Drawing an unfilled chunk must do nothing, so a caller may draw without having looked at the
    // fill's result.
    DrawScreenQuadChunk(device, kScreenQuadChannels, chunk);
    EXPECT_TRUE(device.draws.empty());
    // A failed fill must not leave a buffer write open either.
    EXPECT_EQ(0, device.openWrites);
    SetGfxDevice(nullptr);
}

TEST(ShaderStageParams, ValuePointersPointIntoTheBufferAsItEndsUp)
{
    // Allocated on its own and held by reference; the Release at the end of the test gives it
    // back.
    ShaderPropertySheet& sheet = *VIREL_NEW(ShaderPropertySheet, kMemTempAlloc)(kMemTempAlloc);
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const float scale[4] = {2, 3, 4, 5};
    sheet.SetVector(FastPropertyName::FromName("_StageTint"), tint, 0);
    sheet.SetVector(FastPropertyName::FromName("_StageScale"), scale, 0);

    // A vertex and a fragment stage, each reading one vector; no program in the other stages.
    // The stages' programs are stand-ins, taken back before the sub-programs would destroy them.
    struct StageSubProgram : ShaderSubProgram
    {
        ~StageSubProgram() { m_GpuProgram = nullptr; }
    };
    StageSubProgram vertex, fragment, programless;
    vertex.m_Parameters.AddVectorParam("_StageTint", 0, 0, 0, 4, -1, nullptr);
    vertex.m_Parameters.Finalize();
    fragment.m_Parameters.AddVectorParam("_StageScale", 0, 0, 0, 4, -1, nullptr);
    fragment.m_Parameters.Finalize();
    // The addresses of these two integers serve as distinct, non-null program pointers. The test
    // compares them and does not read through them.
    int programTokens[2];
    vertex.m_GpuProgram = reinterpret_cast<GpuProgram*>(&programTokens[0]);
    fragment.m_GpuProgram = reinterpret_cast<GpuProgram*>(&programTokens[1]);
    // The third stage has a sub-program but no program, and any slots after it are null. Both
    // kinds must come out as null program, layout and values.
    ShaderSubProgram* const stages[kGfxShaderStageCount] = {&vertex, &fragment, &programless};

    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    // What the command buffer already holds, filling its storage, so that the stages' writes
    // move it.
    buffer.reserve(3);
    // These three bytes also shift the first stage's values to offset 3, so a pointer taken from
    // the start of the buffer would be wrong.
    buffer.resize_initialized(3, 0xAB);
    GpuProgram* programs[kGfxShaderStageCount];
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount];
    const uint8_t* values[kGfxShaderStageCount];
    // Each stage appends its values and may move the storage. A pointer taken after stage 0 alone
    // would point into freed memory once stage 1 had grown the buffer, so the pointers have to be
    // right for the storage as it is on return.
    WriteShaderStageParams(buffer, programs, layouts, values, stages, &sheet, nullptr);

    EXPECT_EQ(vertex.m_GpuProgram, programs[0]);
    EXPECT_EQ(&vertex.m_Parameters, layouts[0]);
    EXPECT_EQ(fragment.m_GpuProgram, programs[1]);
    for (int stage = 2; stage < kGfxShaderStageCount; ++stage)
    {
        EXPECT_EQ(nullptr, programs[stage]);
        EXPECT_EQ(nullptr, layouts[stage]);
        EXPECT_EQ(nullptr, values[stage]);
    }
    // Each stage's values start where its write began, in the buffer as it is now, and hold what
    // the stage's layout writes on its own.
    const ShaderSubProgram* written[2] = {&vertex, &fragment};
    // Read after the call, when the buffer no longer moves.
    const uint8_t* expected = buffer.data() + 3;
    for (int stage = 0; stage < 2; ++stage)
    {
        dynamic_array<uint8_t> alone(kMemTempAlloc);
        // Writes the same stage into an empty buffer. This gives both the bytes to expect and the
        // length by which the next stage's start moves on.
        written[stage]->m_Parameters.WriteValues(&sheet, nullptr, alone, 0, nullptr, nullptr);
        // Position and end are fatal checks, so that the byte comparison stays within the buffer.
        ASSERT_EQ(expected, values[stage]) << "stage " << stage;
        ASSERT_LE(values[stage] + alone.size(), buffer.data() + buffer.size()) << "stage " << stage;
        EXPECT_EQ(0, std::memcmp(values[stage], alone.data(), alone.size())) << "stage " << stage;
        expected += alone.size();
    }
    sheet.Release();
}
} // namespace
