/*
 * Drives the common device code through a test back end that logs calls by slot number, then
 * checks stored state, derived matrices and the order of the logged slots. Most tests share a
 * fixture with one device reached under two names, the concrete type for inspection and the base
 * class for the calls under test. The stereo tests add an implementation that records what it is
 * handed and compare it with the bytes of the two constant blocks. The remaining tests work on
 * process-wide state: the current devices, hook tables, capabilities and id counters. Tests often
 * clear the log, dirty flag or change mask just before the call they examine, so what is found
 * afterwards comes from that call alone.
 */
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/StereoSupport.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A skinning record whose deformation uses all its bone matrices.
SkinningJobRecord* SkinningRecordOfBones(uint32_t bones)
{
    SkinningJobRecord* record = SkinningJobRecord::Create(bones, 0, false);
    // The size of the later upload follows this count: two bones give 2 * 64 = 128 bytes.
    record->boneCount = bones;
    return record;
}

// Sixteen different consecutive values, so a swapped or misplaced element shows up in a
// comparison. They are small whole numbers, which floats hold exactly; that is why many
// comparisons can use a tolerance of 0.
Matrix4x4f MakeMatrix(float first)
{
    Matrix4x4f m;
    for (int i = 0; i < 16; ++i)
        m[i] = first + static_cast<float>(i);
    return m;
}

class GfxDeviceBase : public ::testing::Test
{
protected:
    // Declared before the device, so it is set up first and torn down last.
    GfxDeviceTestScope m_Scope;
    TestDevice m_Device;
    // The same object as m_Device, seen through the base class.
    GfxDevice& m_Interface = m_Device;
};

TEST_F(GfxDeviceBase, InvalidateStateForgetsUserBackfaceAndForcedCull)
{
    m_Interface.SetUserBackfaceMode(true);
    // Setting the mode may have marked the state dirty, so the flag is cleared to show that
    // InvalidateState sets it by itself.
    m_Device.ClearStateDirty();
    m_Interface.InvalidateState();
    EXPECT_FALSE(m_Device.GetUserBackfaceMode());
    // -1 means that no cull mode is forced.
    EXPECT_EQ(m_Device.GetForceCullMode(), -1);
    EXPECT_TRUE(m_Device.IsStateDirty());

    // The plug-in brackets invalidate around foreign code.
    m_Device.GetLog().Clear();
    m_Interface.RunPluginCallback([](int32_t) {}, 0);
    // 200 is the call itself. The bracket then shows as 3, 2 and 4, 2, so slot 2 follows both the
    // opening and the closing step.
    EXPECT_EQ(m_Device.GetLog().Slots(), std::vector<int>({200, 3, 2, 4, 2}));
}

TEST_F(GfxDeviceBase, InvertProjectionAppliesOncePerChange)
{
    const Matrix4x4f projection = MakeMatrix(1.0f);
    m_Interface.SetProjectionMatrix(projection);
    // A copy, because the device's own matrix is about to change.
    const Matrix4x4f device = m_Interface.GetDeviceProjectionMatrix();
    BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();

    m_Device.ClearStateDirty();
    m_Device.ClearMatrixChangeMask();
    m_Interface.SetInvertProjectionMatrix(true);
    EXPECT_TRUE(m_Device.IsStateDirty());
    // Shaders learn of the flip from the sign of x, so it has to change together with the matrix.
    EXPECT_EQ(builtins.vectors[kShaderVecProjectionParams].x, -1.0f);
    // Devices that upload only the matrices marked changed must upload the flipped one.
    EXPECT_EQ(2, m_Device.GetMatrixChangeMask() & 2);
    m_Device.ClearMatrixChangeMask();
    // Setting the same value again must not negate the row a second time, nor mark the matrix for
    // another upload.
    m_Interface.SetInvertProjectionMatrix(true);
    EXPECT_EQ(0, m_Device.GetMatrixChangeMask());
    const Matrix4x4f& inverted = m_Interface.GetDeviceProjectionMatrix();
    // Elements are stored by column, so i % 4 == 1 picks row 1: elements 1, 5, 9 and 13. Negating
    // that row flips y and leaves the rest as it was.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inverted[i], (i % 4 == 1) ? -device[i] : device[i]) << i;
    // The combined matrix has to be rebuilt from the flipped projection, or shaders would use two
    // that disagree.
    const Matrix4x4f expectedViewProjection = inverted * m_Interface.GetViewMatrix();
    EXPECT_TRUE(CompareApproximately(builtins.matrices[kShaderMatViewProj], expectedViewProjection, 0.0f));
    // The setter ran twice but only the first call changed anything, so slot 32 is logged once.
    EXPECT_EQ(m_Device.GetLog().Count(32), 1);

    m_Interface.SetInvertProjectionMatrix(false);
    EXPECT_EQ(builtins.vectors[kShaderVecProjectionParams].x, 1.0f);
    EXPECT_TRUE(CompareApproximately(m_Interface.GetDeviceProjectionMatrix(), device, 0.0f));
    // The projection as set is never adjusted.
    EXPECT_TRUE(CompareApproximately(m_Interface.GetProjectionMatrix(), projection, 0.0f));
}

TEST_F(GfxDeviceBase, DeviceProjectionForEachClipSpaceAndDepthDirection)
{
    const Matrix4x4f in = MakeMatrix(1.0f);
    struct Case
    {
        bool glClipSpace;
        bool invertY;
        bool reversedDepth;
    };
    // All eight combinations of the three flags.
    const Case cases[] = {{true, false, false},  {true, true, false},  {true, false, true},  {true, true, true},
                          {false, false, false}, {false, true, false}, {false, false, true}, {false, true, true}};
    for (const Case& c : cases)
    {
        GetGraphicsCaps().usesReversedDepth = c.reversedDepth;
        // The function adjusts its argument in place, so each case starts from a fresh copy.
        Matrix4x4f m = in;
        m_Interface.CalculateDeviceProjectionMatrix(m, c.glClipSpace, c.invertY);
        // The adjustment mixes rows within a column, so the expected result can be worked out one
        // column at a time.
        for (int column = 0; column < 4; ++column)
        {
            float x = in.Get(0, column), y = in.Get(1, column), z = in.Get(2, column), w = in.Get(3, column);
            if (c.glClipSpace)
            {
                // GL clip space only flips depth, and only when it is reversed.
                if (c.reversedDepth)
                    z = -z;
            }
            else
            {
                if (c.invertY)
                    y = -y;
                // Maps depth from -w..w to 0..w, or to w..0 when reversed. With w = 1, z = -1
                // becomes 0 and z = 1 stays 1; reversed, they become 1 and 0. For column 0 of the
                // input (1, 2, 3, 4) this gives 0.5 * 3 + 0.5 * 4 = 3.5, or 0.5 when reversed.
                z = (c.reversedDepth ? -0.5f : 0.5f) * z + 0.5f * w;
            }
            const float expected[4] = {x, y, z, w};
            for (int row = 0; row < 4; ++row)
                EXPECT_EQ(m.Get(row, column), expected[row])
                    << "gl " << c.glClipSpace << " invertY " << c.invertY << " reversed " << c.reversedDepth;
        }
    }
}

TEST_F(GfxDeviceBase, ViewMatrixFillsTheBuiltinsAndResetsTheWorld)
{
    // With this depth range the device projection equals the one set, which is why the
    // view-projection can be compared with plain projection * view below.
    GetGraphicsCaps().usesMinusOneToOneDepth = true;
    Matrix4x4f view;
    view.MakeTranslation(Vector3f(1.0f, 2.0f, 3.0f));
    Matrix4x4f projection;
    projection.MakePerspective(60.0f, 1.5f, 0.1f, 100.0f);
    m_Interface.SetProjectionMatrix(projection);
    // Something other than identity, so that the reset by SetViewMatrix can be seen.
    m_Interface.SetWorldMatrix(MakeMatrix(2.0f));
    m_Device.ClearMatrixChangeMask();
    m_Interface.SetViewMatrix(view);

    BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
    EXPECT_TRUE(builtins.dirty);
    // Exactly bit 0, the view. A changed projection is reported in bit 1, and setting the view
    // must not claim that one.
    EXPECT_EQ(m_Device.GetMatrixChangeMask(), 1);
    // Setting the view discards the world matrix, so a caller has to set the view first and the
    // world after it.
    EXPECT_TRUE(m_Interface.GetWorldMatrix().IsIdentity());
    Matrix4x4f inverse;
    // The inverse of a pure translation is the opposite translation.
    inverse.MakeTranslation(Vector3f(-1.0f, -2.0f, -3.0f));
    EXPECT_TRUE(CompareApproximately(builtins.matrices[kShaderMatInvView], inverse));
    EXPECT_TRUE(CompareApproximately(builtins.matrices[kShaderMatViewProj], projection * view));
    // The world-view matrix follows the world lazily.
    Matrix4x4f world;
    world.MakeScale(Vector3f(2.0f, 2.0f, 2.0f));
    m_Interface.SetWorldMatrix(world);
    EXPECT_TRUE(CompareApproximately(m_Interface.GetWorldViewMatrix(), view * world));
}

TEST_F(GfxDeviceBase, TheViewProjectionFollowsWhicheverMatrixIsSetLast)
{
    // Metal's clip space: the device projection differs from the one set.
    GetGraphicsCaps().usesMinusOneToOneDepth = false;
    Matrix4x4f view;
    view.MakeTranslation(Vector3f(1.0f, 2.0f, 3.0f));
    Matrix4x4f projection;
    projection.MakePerspective(60.0f, 1.5f, 0.1f, 100.0f);
    const BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
    for (bool viewFirst : {true, false})
    {
        SCOPED_TRACE(viewFirst ? "view, then projection" : "projection, then view");
        // Both matrices go back to identity on each pass, so the second order cannot succeed on
        // values left over from the first.
        m_Interface.SetViewMatrix(Matrix4x4f::identity);
        m_Interface.SetProjectionMatrix(Matrix4x4f::identity);
        if (viewFirst)
        {
            m_Interface.SetViewMatrix(view);
            m_Interface.SetProjectionMatrix(projection);
        }
        else
        {
            m_Interface.SetProjectionMatrix(projection);
            m_Interface.SetViewMatrix(view);
        }
        EXPECT_TRUE(CompareApproximately(builtins.matrices[kShaderMatViewProj],
                                         m_Interface.GetDeviceProjectionMatrix() * view));
        // Guards the check above: if the two projections were equal, a view-projection built from
        // the wrong one would pass unnoticed.
        EXPECT_FALSE(CompareApproximately(m_Interface.GetDeviceProjectionMatrix(), projection));
    }
}

TEST_F(GfxDeviceBase, OddNegativeScaleFlipsTheWindingUnlessTheUserFlipsItBack)
{
    struct Case
    {
        int transformType;
        bool userBackface;
        bool clockwise;
    };
    // The winding is clockwise when exactly one of the two flips is present; both together cancel
    // out. Type 1 is another transform type and has no effect on it.
    const Case cases[] = {{0, false, false},
                          {kTransformTypeOddNegativeScale, false, true},
                          {0, true, true},
                          {kTransformTypeOddNegativeScale, true, false},
                          {1, false, false}};
    for (const Case& c : cases)
    {
        m_Interface.SetUserBackfaceMode(c.userBackface);
        const Matrix4x4f world = MakeMatrix(3.0f);
        // The matrix is the same in each case, so the winding can only come from the type the
        // caller passes, not from the matrix itself.
        m_Interface.SetWorldMatrixAndType(world, c.transformType);
        EXPECT_TRUE(CompareApproximately(m_Interface.GetWorldMatrix(), world, 0.0f));
        EXPECT_EQ(m_Device.FrontFaceIsClockwise(), c.clockwise) << c.transformType << " " << c.userBackface;
    }
}

TEST_F(GfxDeviceBase, DefaultVertexBuffersHoldTheirValuesGrowAndAreReused)
{
    // Asking for 0 vertices still gives a buffer with room for one.
    DefaultVertexBuffer tangents = m_Device.GetDefaultVertexBuffer(kDefaultVertexBufferNormalTangent, 0);
    ASSERT_NE(tangents.buffer, nullptr);
    EXPECT_EQ(tangents.stride, 28);
    EXPECT_EQ(tangents.buffer->desc.size, 28u);
    EXPECT_EQ(tangents.buffer->desc.target, static_cast<uint32_t>(kGfxBufferTargetVertex));
    // The buffer's own stride is 1; the 28 bytes per vertex are reported beside it in
    // DefaultVertexBuffer.
    EXPECT_EQ(tangents.buffer->desc.stride, 1u);
    // A normal of three floats, (0, 0, -1), followed by a tangent of four, (1, 0, 0, -1): 28 bytes
    // in all.
    const float expected[7] = {0.0f, 0.0f, -1.0f, 1.0f, 0.0f, 0.0f, -1.0f};
    const std::vector<uint8_t>& contents = static_cast<TestBuffer*>(tangents.buffer)->contents;
    ASSERT_EQ(contents.size(), sizeof(expected));
    EXPECT_EQ(std::memcmp(contents.data(), expected, sizeof(expected)), 0);

    DefaultVertexBuffer grown = m_Device.GetDefaultVertexBuffer(kDefaultVertexBufferNormalTangent, 3);
    // Sizes are rounded up to a power of two: 3 vertices get room for 4, and the 5 asked for
    // further down get room for 8.
    EXPECT_EQ(grown.buffer->desc.size, 4u * 28u);
    // The larger buffer replaces the smaller one, which is deleted, so tangents.buffer must not be
    // used from here on.
    EXPECT_EQ(m_Device.liveBuffers, 1);
    DefaultVertexBuffer reused = m_Device.GetDefaultVertexBuffer(kDefaultVertexBufferNormalTangent, 4);
    EXPECT_EQ(reused.buffer, grown.buffer);
    // Two buffers were made and one was given up; the request that was met by reuse adds to
    // neither count.
    EXPECT_EQ(m_Device.GetLog().Count(67), 2);
    EXPECT_EQ(m_Device.GetLog().Count(71), 1);

    struct Words
    {
        int kind;
        uint32_t first;
        uint32_t second;
    };
    for (const Words& words :
         {Words{kDefaultVertexBufferColorAndUV, 0xFFFFFFFFu, 0u}, Words{kDefaultVertexBufferBlack, 0x00FF0000u, 255u}})
    {
        DefaultVertexBuffer buffer = m_Device.GetDefaultVertexBuffer(words.kind, 5);
        ASSERT_NE(buffer.buffer, nullptr);
        EXPECT_EQ(buffer.stride, 8);
        const std::vector<uint8_t>& bytes = static_cast<TestBuffer*>(buffer.buffer)->contents;
        ASSERT_EQ(bytes.size(), 8u * 8u);
        for (size_t vertex = 0; vertex < 8; ++vertex)
        {
            // Each vertex is two 32-bit words. They are copied out because the contents are stored
            // as plain bytes.
            uint32_t pair[2];
            std::memcpy(pair, bytes.data() + vertex * 8, sizeof(pair));
            EXPECT_EQ(pair[0], words.first);
            EXPECT_EQ(pair[1], words.second);
        }
    }
    // One buffer is kept for each of the three kinds, however often it is asked for.
    EXPECT_EQ(m_Device.liveBuffers, 3);

    ConsoleCapture console;
    // The three kinds run from 0 to 2, so 3 is refused with a null buffer and a message.
    EXPECT_EQ(m_Device.GetDefaultVertexBuffer(3, 1).buffer, nullptr);
    EXPECT_TRUE(console.Contains("Unknown default vertex buffer kind 3."));
}

TEST_F(GfxDeviceBase, BackBufferSurfacesSurviveDestroyRenderSurface)
{
    // The shell's surfaces are whole records of the back end.
    RenderSurfaceBase* color = m_Interface.AllocRenderSurface(true);
    color->textureID = TextureHandle(7);
    color->width = 320;
    RenderSurfaceBase* depth = m_Interface.AllocRenderSurface(false);
    depth->textureID = TextureHandle(8);
    m_Interface.SetBackBufferSurfaces(color, depth);
    // Both records are given back before the device's surfaces are read, so the device has to hold
    // copies and not these pointers.
    m_Interface.DeallocRenderSurface(color);
    m_Interface.DeallocRenderSurface(depth);
    RenderSurfaceBase* backColor = m_Interface.GetBackBufferColorSurface();
    RenderSurfaceBase* backDepth = m_Interface.GetBackBufferDepthSurface();
    ASSERT_NE(backColor, nullptr);
    ASSERT_NE(backDepth, nullptr);
    EXPECT_EQ(backColor->textureID, TextureHandle(7));
    EXPECT_EQ(backColor->width, 320);
    // The test never set this field; handing the surfaces over marks them as belonging to the back
    // buffer.
    EXPECT_EQ(backColor->backBuffer, 1);
    EXPECT_EQ(backDepth->textureID, TextureHandle(8));
    EXPECT_EQ(backDepth->backBuffer, 1);

    m_Device.GetLog().Clear();
    RenderSurfaceBase* pointer = backColor;
    m_Interface.DestroyRenderSurface(pointer);
    // The pointer is passed by reference and is cleared when a surface is really destroyed. For a
    // back-buffer surface it stays, as the surface does.
    EXPECT_EQ(pointer, backColor);
    RenderSurfaceBase* none = nullptr;
    m_Interface.DestroyRenderSurface(none);
    // Only the two calls themselves are logged; none of the teardown slots an ordinary surface
    // causes follow them.
    EXPECT_EQ(m_Device.GetLog().Slots(), std::vector<int>({95, 95}));
    EXPECT_EQ(m_Interface.GetBackBufferColorSurface(), backColor);
}

TEST_F(GfxDeviceBase, RenderSurfacesAreCreatedAndDestroyedThroughTheBackEnd)
{
    GetGraphicsCaps().isOS10OrLater = true;
    RenderSurfaceBase* surface =
        m_Interface.CreateRenderColorSurface(TextureHandle(12), 64, 32, 4, 1, 2, 0, kSurfaceCreateMemoryless);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->textureID, TextureHandle(12));
    EXPECT_EQ(surface->width, 64);
    EXPECT_EQ(surface->height, 32);
    EXPECT_EQ(surface->samples, 4);
    EXPECT_EQ(surface->depth, 1);
    EXPECT_EQ(surface->dim, 2);
    EXPECT_EQ(surface->colorSurface, 1);
    EXPECT_EQ(surface->backBuffer, 0);
    // These actions come with the memoryless flag: the surfaces made without it further down have
    // load action 0.
    EXPECT_EQ(surface->loadAction, 2);
    EXPECT_EQ(surface->storeAction, 3);
    EXPECT_EQ(surface->flags & kSurfaceCreateBackingFailed, 0u);

    m_Device.GetLog().Clear();
    m_Interface.DestroyRenderSurface(surface);
    EXPECT_EQ(surface, nullptr);
    // 95 is the call and the other three are the teardown it leads to, in that order.
    EXPECT_EQ(m_Device.GetLog().Slots(), std::vector<int>({95, 79, 120, 113}));

    // A backing the back end could not make still gives a record, marked failed.
    m_Device.backingSucceeds = false;
    for (bool color : {true, false})
    {
        RenderSurfaceBase* failed = color
                                        ? m_Interface.CreateRenderColorSurface(TextureHandle(13), 8, 8, 1, 1, 2, 0, 0)
                                        : m_Interface.CreateRenderDepthSurface(TextureHandle(13), 8, 8, 1, 1, 2, 0, 0);
        // Failure is reported in the flags and not by a null pointer, so callers have to test the
        // bit before they use the surface.
        ASSERT_NE(failed, nullptr);
        EXPECT_NE(failed->flags & kSurfaceCreateBackingFailed, 0u);
        EXPECT_EQ(failed->colorSurface, color ? 1 : 0);
        EXPECT_EQ(failed->loadAction, 0);
        // A record whose backing failed still has to be destroyed by its owner.
        m_Interface.DestroyRenderSurface(failed);
    }
}

TEST_F(GfxDeviceBase, ClonedSurfaceSharesTheBackingUnderANewID)
{
    RenderSurfaceBase* surface = m_Interface.CreateRenderDepthSurface(TextureHandle(20), 16, 16, 1, 1, 2, 0, 0);
    m_Device.GetLog().Clear();
    RenderSurfaceBase* clone = m_Device.CloneRenderSurfaceWithID(surface, TextureHandle(21));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->textureID, TextureHandle(21));
    EXPECT_EQ(clone->width, 16);
    // The source is a depth surface and the copy keeps that.
    EXPECT_EQ(clone->colorSurface, 0);
    EXPECT_EQ(m_Device.GetLog().Slots(), std::vector<int>({112, 111, 121, 111, 122}));
    // An assertion and not an expectation, since the next line indexes the arguments.
    ASSERT_EQ(m_Device.GetLog().Last().arguments.size(), 2u);
    // The last call names the source's id, 20, which ties the new id to the existing backing.
    EXPECT_EQ(m_Device.GetLog().Last().arguments[1].unsignedValue, 20u);
    // The two records are separate, so each needs its own destroy call even though they share a
    // backing.
    m_Interface.DestroyRenderSurface(clone);
    m_Interface.DestroyRenderSurface(surface);
}

TEST_F(GfxDeviceBase, RenderTargetSizeIsBoundedByTheCapabilities)
{
    GetGraphicsCaps().maxRenderTextureSize = 2048;
    // The limit itself is allowed. Width and height are tested separately, so one side that is too
    // long is enough to refuse the size.
    EXPECT_TRUE(m_Interface.IsRenderTargetSizeSupported(2048, 16));
    EXPECT_FALSE(m_Interface.IsRenderTargetSizeSupported(2049, 16));
    EXPECT_FALSE(m_Interface.IsRenderTargetSizeSupported(16, 4096));
}

TEST_F(GfxDeviceBase, PluginEventsRunAtOnceWithoutARenderThread)
{
    struct Seen
    {
        int eventId = -1;
        const void* data = nullptr;
    };
    // Static because the callback is a plain function pointer: a lambda that converts to one
    // cannot capture locals. It is reset on the next line for the same reason.
    static Seen s_Seen;
    s_Seen = Seen();
    const GfxPluginEventFunc callback = [](int eventId, void* data)
    {
        s_Seen.eventId = eventId;
        s_Seen.data = data;
    };
    const uint8_t block[32] = {12};
    m_Interface.IssuePluginEvent(callback, block);
    // The 12 at the start of the block arrives as event id 6, and the callback receives the block
    // itself as its data.
    EXPECT_EQ(s_Seen.eventId, 6);
    EXPECT_EQ(s_Seen.data, block);

    int payload = 0;
    m_Interface.IssuePluginEventAndData(callback, 42, &payload, sizeof(payload));
    EXPECT_EQ(s_Seen.eventId, 42);
    // The very pointer passed in arrives, so without a render thread the payload is used in place
    // and not copied.
    EXPECT_EQ(s_Seen.data, &payload);
    m_Interface.IssuePluginEventAndData(nullptr, 43, &payload, 0);
    // A null callback is ignored, which leaves the id of the call before.
    EXPECT_EQ(s_Seen.eventId, 42);

    // Every loaded plug-in's render event, bracketed; none without a main-thread device.
    static std::vector<int> s_Events;
    s_Events.clear();
    // The hook fills the caller's array with at most maxCount functions and returns how many it
    // wrote. The table is static because the device code is given only its address.
    static const GfxDevicePluginHooks kTwoPlugins = {[](GfxPluginRenderEventFunc* out, int maxCount)
                                                     {
                                                         EXPECT_GE(maxCount, 2);
                                                         out[0] = [](int eventId) { s_Events.push_back(eventId); };
                                                         out[1] = [](int eventId)
                                                         { s_Events.push_back(eventId + 100); };
                                                         return 2;
                                                     }};
    SetGfxDevicePluginHooks(&kTwoPlugins);
    m_Interface.IssuePluginEventToAllPlugins(5);
    // The hooks are installed, yet nothing runs until a main-thread device has been set.
    EXPECT_TRUE(s_Events.empty());
    SetGfxDevice(&m_Device);
    m_Device.GetLog().Clear();
    m_Interface.IssuePluginEventToAllPlugins(5);
    // The second plug-in adds 100, so the values show that both ran, in the order the hook listed
    // them.
    EXPECT_EQ(s_Events, std::vector<int>({5, 105}));
    // 199 is the call, followed by one complete bracket for each of the two plug-ins.
    EXPECT_EQ(m_Device.GetLog().Slots(), std::vector<int>({199, 3, 2, 4, 2, 3, 2, 4, 2}));
}

TEST_F(GfxDeviceBase, CPUFencesArePassedAtOnceWithoutARenderThread)
{
    EXPECT_EQ(m_Interface.InsertCPUFence(), 0u);
    EXPECT_EQ(m_Interface.GetNextCPUFence(), 0u);
    // Fence 1000 was never inserted, so a device that really waited for it would hang here.
    m_Interface.WaitOnCPUFence(1000);
}

// What the stereo state hands a back end's single-pass implementation.
struct RecordingStereoImpl : ISinglePassStereoImpl
{
    void ApplyViewport(const RectInt& rect) override { calls.push_back(Call{"viewport", -1, 0, rect, {}}); }
    void ScissorRectsChanged(const RectInt& left, const RectInt& right) override
    {
        calls.push_back(Call{"scissors", -1, 0, left, right});
    }
    void ApplyScissor(const RectInt& rect) override { calls.push_back(Call{"scissor", -1, 0, rect, {}}); }
    // The size goes into the offset field of the record, and the name ids are kept in a list of
    // their own in the same order.
    void CreateConstantBlock(int block, int nameID, uint32_t size, const void*) override
    {
        calls.push_back(Call{"create", block, size, {}, {}});
        names.push_back(nameID);
    }
    void UploadConstantBlock(int block, const void*) override { calls.push_back(Call{"upload", block, 0, {}, {}}); }
    void UpdateBlockMatrix(int block, uint32_t offset, const float (&)[16]) override
    {
        calls.push_back(Call{"matrix", block, offset, {}, {}});
    }
    void UpdateBlockVector(int block, uint32_t offset, const float (&)[4]) override
    {
        calls.push_back(Call{"vector", block, offset, {}, {}});
    }

    // One record type serves all the calls. Block is -1 where no block is involved, offset holds
    // the size for a create call, and second is filled only when both eyes' scissors come
    // together.
    struct Call
    {
        std::string what;
        int block;
        uint32_t offset;
        RectInt rect;
        RectInt second;
    };
    // The offsets of the matrix and vector updates of a block, in order.
    std::vector<uint32_t> Offsets(int block) const
    {
        // Uploads of a whole block and create calls are left out, so the list holds just the
        // places that single updates touched.
        std::vector<uint32_t> offsets;
        for (const Call& call : calls)
            if ((call.what == "matrix" || call.what == "vector") && call.block == block)
                offsets.push_back(call.offset);
        return offsets;
    }
    std::vector<std::string> What() const
    {
        std::vector<std::string> what;
        for (const Call& call : calls)
            what.push_back(call.what);
        return what;
    }
    std::vector<Call> calls;
    std::vector<int> names;
};

// Switches the device to single-pass stereo with the recording implementation. Its helpers read
// the device's state back in two forms: Stereo returns the matrix as stored for an eye,
// BlockMatrix and Block return what shaders would see.
class GfxDeviceStereo : public GfxDeviceBase
{
protected:
    void SetUp() override
    {
        GetGraphicsCaps().usesMinusOneToOneDepth = false; // projections get their depth remapped
        m_Device.GetStereoSupport().InitializeSinglePassStereo(&m_Impl, &m_Device);
        // Initialising creates both blocks; those calls are dropped so that each test starts with
        // an empty record.
        m_Impl.calls.clear();
    }
    Matrix4x4f BlockMatrix(int block, uint32_t offset) const
    {
        Matrix4x4f m;
        // A matrix takes 64 bytes: sixteen floats of four bytes.
        std::memcpy(m.GetPtr(), m_Device.GetStereoSupport().GetBlock(block) + offset, 64);
        return m;
    }
    std::vector<uint8_t> Block(int block) const
    {
        const uint8_t* bytes = m_Device.GetStereoSupport().GetBlock(block);
        // A copy, so it can be compared with the block after later changes.
        return std::vector<uint8_t>(bytes, bytes + kStereoBlockSize);
    }
    Matrix4x4f Stereo(int eye, int kind)
    {
        // The getter leaves its output alone when it refuses a kind, so this starting value coming
        // back shows that nothing was written.
        Matrix4x4f out = MakeMatrix(-100.0f);
        m_Interface.GetStereoMatrix(eye, kind, out);
        return out;
    }

    RecordingStereoImpl m_Impl;
};

TEST_F(GfxDeviceStereo, InitializingCreatesBothBlocksAndTheEyeIndexBuffers)
{
    RecordingStereoImpl impl;
    m_Device.GetLog().Clear();
    // Takes over from the fixture's implementation, so the create calls arrive in the local one.
    m_Device.GetStereoSupport().InitializeSinglePassStereo(&impl, &m_Device);
    EXPECT_EQ((std::vector<std::string>{"create", "create"}), impl.What());
    EXPECT_EQ(0, impl.calls[0].block);
    EXPECT_EQ(uint32_t(kStereoBlockSize), impl.calls[1].offset) << "the size";
    EXPECT_EQ((std::vector<int>{FastPropertyName::FromName("VirelStereoGlobals"),
                                FastPropertyName::FromName("VirelStereoGlobals_LeftRight")}),
              impl.names);
    // Three eye-index buffers, two per-eye pairs, both eyes active.
    EXPECT_EQ(3, m_Device.GetLog().Count(66));
    EXPECT_EQ(2, m_Device.GetLog().Count(38));
    EXPECT_EQ(kStereoscopicEyeActiveBoth, m_Device.GetStereoActiveEye());
    // Four floats per eye, scale before offset. In block 0 both eyes cover the full area; in block
    // 1 each covers half the width, and the right eye starts at 0.5.
    const float whole[8] = {1, 1, 0, 0, 1, 1, 0, 0};
    const float halves[8] = {0.5f, 1, 0, 0, 0.5f, 1, 0.5f, 0};
    // The vector Block returns lives until the end of the statement, so the pointer into it is
    // valid during the comparison.
    EXPECT_EQ(0, std::memcmp(whole, Block(0).data() + kStereoBlockScaleOffset, sizeof(whole)));
    EXPECT_EQ(0, std::memcmp(halves, Block(1).data() + kStereoBlockScaleOffset, sizeof(halves)));
    EXPECT_EQ(StereoSupport::kNoTrackedEye, m_Device.GetStereoSupport().GetTrackedEye());
}

// Each kind lands in its device-side slot and at its offset of the eye's block.
TEST_F(GfxDeviceStereo, EachMatrixKindIsKeptPerEyeAndLaidOutInTheBlock)
{
    const struct
    {
        int kind;
        uint32_t leftOffset;
    } kinds[] = {{kShaderMatWorldToCamera, 768},
                 {kShaderMatCameraProjection, 512},
                 {kShaderMatCameraInvProjection, 640},
                 {kShaderMatCameraToWorld, 896}};
    for (const auto& k : kinds)
    {
        for (int eye : {kStereoscopicEyeLeft, kStereoscopicEyeRight})
        {
            m_Impl.calls.clear();
            // The start value differs for each kind and eye, so a matrix that lands in the wrong
            // slot is noticed.
            const Matrix4x4f value = MakeMatrix(float(10 * k.kind + eye));
            m_Interface.SetStereoMatrix(eye, k.kind, value);
            // Each kind keeps its two eyes next to each other, the right one 64 bytes after the
            // left: world-to-camera is at 768 and 832.
            const uint32_t at = k.leftOffset + (eye == kStereoscopicEyeRight ? 64u : 0u);
            EXPECT_TRUE(CompareApproximately(value, Stereo(eye, k.kind), 0.0f)) << k.kind << " " << eye;
            EXPECT_TRUE(CompareApproximately(value, BlockMatrix(1, at), 0.0f)) << k.kind << " " << eye;
            // The matrix itself is the first update; some kinds cause further ones after it.
            EXPECT_EQ(at, m_Impl.Offsets(1).at(0)) << k.kind << " " << eye;
        }
    }
    // The camera-to-world's translation is the eye's camera position.
    EXPECT_EQ((std::vector<uint32_t>{960, 1040}), m_Impl.Offsets(1));
    // The calls checked above are from the loop's last pass, the right eye's camera-to-world: 896
    // + 64 = 960 for the matrix, then its position. Elements 12 to 14 are the translation, while w
    // is set to 1 and not taken from element 15.
    const Matrix4x4f right = MakeMatrix(float(10 * kShaderMatCameraToWorld + 1));
    const Vector4f position = m_Device.GetStereoSupport().GetCameraPosition(kStereoscopicEyeRight);
    EXPECT_EQ(right[12], position.x);
    EXPECT_EQ(right[14], position.z);
    EXPECT_EQ(1.0f, position.w);

    // A projection: as given on the device side, in the device's clip space in the block.
    Matrix4x4f projection;
    projection.MakePerspective(60.0f, 1.5f, 0.3f, 100.0f);
    Matrix4x4f adjusted = projection;
    m_Device.AdjustProjectionForDevice(adjusted);
    // The clip-space change has to be visible, or the two comparisons below could not tell the
    // stored matrix from the converted one.
    ASSERT_FALSE(CompareApproximately(adjusted, projection, 1e-4f));
    m_Interface.SetStereoMatrix(kStereoscopicEyeRight, kShaderMatProj, projection);
    EXPECT_TRUE(CompareApproximately(projection, Stereo(kStereoscopicEyeRight, kShaderMatProj), 0.0f));
    EXPECT_TRUE(CompareApproximately(adjusted, BlockMatrix(1, 64), 0.0f));

    // A right-eye view: its inverse and view-projection in the right slots, the left eye's
    // view-projection as it was.
    const std::vector<uint8_t> before = Block(1);
    // Bytes 384 to 447 are the left eye's view-projection; the right eye's follows at 448.
    const std::vector<uint8_t> leftViewProjection(before.begin() + 384, before.begin() + 448);
    const Matrix4x4f leftDevice = Stereo(kStereoscopicEyeLeft, kShaderMatViewProj);
    Matrix4x4f view;
    view.MakeTranslation(Vector3f(0.5f, 0.0f, -4.0f));
    m_Impl.calls.clear();
    m_Interface.SetStereoMatrix(kStereoscopicEyeRight, kShaderMatView, view);
    // View, inverse view and view-projection, each 64 bytes past the left eye's place at 128, 256
    // and 384.
    EXPECT_EQ((std::vector<uint32_t>{192, 320, 448}), m_Impl.Offsets(1));
    Matrix4x4f inverse;
    InvertAffineMatrix(view, inverse);
    EXPECT_TRUE(CompareApproximately(inverse, BlockMatrix(1, 320), 1e-6f));
    // Built from the projection set for the same eye earlier, in its converted form.
    EXPECT_TRUE(CompareApproximately(adjusted * view, BlockMatrix(1, 448), 1e-5f));
    EXPECT_TRUE(CompareApproximately(adjusted * view, Stereo(kStereoscopicEyeRight, kShaderMatViewProj), 1e-5f));
    const std::vector<uint8_t> after = Block(1);
    EXPECT_EQ(leftViewProjection, std::vector<uint8_t>(after.begin() + 384, after.begin() + 448));
    EXPECT_TRUE(CompareApproximately(leftDevice, Stereo(kStereoscopicEyeLeft, kShaderMatViewProj), 0.0f));
}

TEST_F(GfxDeviceStereo, MonoWritesTheMonoBlockAndMirroringReachesBothEyes)
{
    Matrix4x4f view;
    view.MakeTranslation(Vector3f(0.0f, 1.0f, -5.0f));
    const std::vector<uint8_t> perEye = Block(1);
    const Matrix4x4f right = Stereo(kStereoscopicEyeRight, kShaderMatView);
    m_Interface.SetStereoMatrix(kStereoscopicEyeMono, kShaderMatView, view);
    // Mono uses the same layout as the left eye, but in block 0. The per-eye block gets no update
    // at all.
    EXPECT_EQ((std::vector<uint32_t>{128, 256, 384}), m_Impl.Offsets(0));
    EXPECT_TRUE(m_Impl.Offsets(1).empty());
    EXPECT_EQ(perEye, Block(1));
    EXPECT_TRUE(CompareApproximately(view, BlockMatrix(0, 128), 0.0f));
    EXPECT_TRUE(CompareApproximately(view, Stereo(kStereoscopicEyeLeft, kShaderMatView), 0.0f)) << "the left slot";
    EXPECT_TRUE(CompareApproximately(right, Stereo(kStereoscopicEyeRight, kShaderMatView), 0.0f));

    // Mirroring: the device's own view and projection setters, and mono stereo matrices, set
    // both eyes as the same kind.
    m_Interface.SetStereoMirrorsMono(true);
    Matrix4x4f other;
    other.MakeTranslation(Vector3f(2.0f, 0.0f, 0.0f));
    m_Interface.SetViewMatrix(other);
    // One call to the ordinary view setter has reached both eyes.
    for (int eye : {kStereoscopicEyeLeft, kStereoscopicEyeRight})
        EXPECT_TRUE(CompareApproximately(other, Stereo(eye, kShaderMatView), 0.0f)) << eye;
    const Matrix4x4f worldToCamera = MakeMatrix(3.0f);
    m_Interface.SetStereoMatrix(kStereoscopicEyeMono, kShaderMatWorldToCamera, worldToCamera);
    for (int eye : {kStereoscopicEyeLeft, kStereoscopicEyeRight})
    {
        EXPECT_TRUE(CompareApproximately(worldToCamera, Stereo(eye, kShaderMatWorldToCamera), 0.0f)) << eye;
        // World-to-camera is a kind of its own and must not overwrite the view, although both went
        // through the mirroring.
        EXPECT_TRUE(CompareApproximately(other, Stereo(eye, kShaderMatView), 0.0f)) << "the view stays: " << eye;
    }
    m_Interface.SetStereoMirrorsMono(false);
    EXPECT_FALSE(m_Interface.GetStereoMirrorsMono());
}

TEST_F(GfxDeviceStereo, UnsupportedKindsAreLoggedOnBothSidesAndChangeNothing)
{
    m_Interface.SetStereoMatrix(kStereoscopicEyeLeft, kShaderMatView, MakeMatrix(1.0f));
    // Taken after a valid matrix was set, so a refused call that cleared or overwrote something
    // would show.
    const std::vector<uint8_t> blocks[2] = {Block(0), Block(1)};
    const Matrix4x4f viewProjection = Stereo(kStereoscopicEyeLeft, kShaderMatViewProj);
    // The first two are derived from other matrices and cannot be set directly; 7 is another kind
    // the setter does not accept.
    for (int kind : {int(kShaderMatViewProj), int(kShaderMatInvView), 7})
    {
        // Created anew for each kind, so the counts below are per call and not running totals.
        ConsoleCapture console;
        m_Impl.calls.clear();
        m_Interface.SetStereoMatrix(kStereoscopicEyeRight, kind, MakeMatrix(50.0f));
        // The device and the stereo state each reject the kind with a message of their own, so one
        // call leaves two.
        EXPECT_EQ(1, console.Count("Trying to set an unsupported stereo matrix.")) << kind;
        EXPECT_EQ(1, console.Count("Invalid param to SetStereoMatrix()")) << kind;
        EXPECT_TRUE(m_Impl.calls.empty()) << kind;
    }
    EXPECT_EQ(blocks[0], Block(0));
    EXPECT_EQ(blocks[1], Block(1));
    EXPECT_TRUE(CompareApproximately(viewProjection, Stereo(kStereoscopicEyeLeft, kShaderMatViewProj), 0.0f));
    ConsoleCapture console;
    EXPECT_TRUE(CompareApproximately(MakeMatrix(-100.0f), Stereo(kStereoscopicEyeLeft, kShaderMatInvView), 0.0f));
    EXPECT_EQ(1, console.Count("Trying to get an unsupported stereo matrix."));
}

TEST_F(GfxDeviceStereo, ViewportsAndScissorsFollowTheTrackedEyeOfSinglePassMode)
{
    const RectInt screen = {0, 0, 800, 600};
    const RectInt left = {0, 0, 400, 600};
    const RectInt right = {400, 0, 400, 600};
    m_Interface.SetViewport(screen);
    m_Interface.SetStereoViewport(kStereoscopicEyeLeft, left);
    m_Interface.SetStereoViewport(kStereoscopicEyeRight, right);
    EXPECT_TRUE(m_Impl.calls.empty()) << "single-pass off: only stored";
    // The four stereo vectors are the left and right viewports, 0 and 1, then the left and right
    // scissors, 2 and 3.
    EXPECT_EQ(right, m_Interface.GetBuiltinVectorParam(1));
    const RectInt scissors[2] = {{1, 1, 10, 10}, {2, 2, 20, 20}};
    m_Interface.SetStereoScissorRects(scissors);
    EXPECT_EQ((std::vector<std::string>{"scissors"}), m_Impl.What()) << "no eye tracked: none applied";
    EXPECT_EQ(scissors[1], m_Interface.GetBuiltinVectorParam(3));

    m_Impl.calls.clear();
    m_Device.ClearStateDirty();
    m_Interface.SetStereoMode(1);
    EXPECT_TRUE(m_Device.IsStateDirty());
    // Turning the mode on applies the left viewport that was stored while it was off.
    ASSERT_EQ((std::vector<std::string>{"viewport"}), m_Impl.What());
    EXPECT_EQ(left, m_Impl.calls[0].rect);
    // The left eye is tracked: its changes go on, the right eye's do not.
    const RectInt narrower = {0, 0, 300, 600};
    m_Interface.SetStereoViewport(kStereoscopicEyeLeft, narrower);
    m_Interface.SetStereoViewport(kStereoscopicEyeRight, right);
    // Two calls in all: the one from the mode change and the left eye's update. The right eye's
    // viewport was stored without being passed on.
    ASSERT_EQ(2u, m_Impl.calls.size());
    EXPECT_EQ(narrower, m_Impl.calls[1].rect);
    m_Interface.SetStereoScissorRects(scissors);
    // The first two entries are from the steps before. A scissor change then reports both
    // rectangles and, since an eye is now tracked, applies that eye's as well.
    EXPECT_EQ((std::vector<std::string>{"viewport", "viewport", "scissors", "scissor"}), m_Impl.What());
    EXPECT_EQ(scissors[0], m_Impl.calls[2].rect);
    EXPECT_EQ(scissors[1], m_Impl.calls[2].second);
    EXPECT_EQ(scissors[0], m_Impl.calls[3].rect);

    // The same mode again is ignored.
    m_Impl.calls.clear();
    m_Device.ClearStateDirty();
    m_Interface.SetStereoMode(1);
    // The flag was cleared just before, so it would show if a repeated mode marked the state dirty
    // again.
    EXPECT_FALSE(m_Device.IsStateDirty());
    EXPECT_TRUE(m_Impl.calls.empty());

    // Back off: the device's own viewport, no eye tracked.
    m_Interface.SetStereoMode(0);
    ASSERT_EQ((std::vector<std::string>{"viewport"}), m_Impl.What());
    // The full-screen viewport set at the start was kept all along and returns once no eye is
    // tracked.
    EXPECT_EQ(screen, m_Impl.calls[0].rect);
    EXPECT_EQ(StereoSupport::kNoTrackedEye, m_Device.GetStereoSupport().GetTrackedEye());
    // Another single-pass form tracks the left eye without applying its viewport.
    m_Impl.calls.clear();
    m_Interface.SetStereoMode(2);
    EXPECT_TRUE(m_Impl.calls.empty());
    EXPECT_EQ(kStereoscopicEyeLeft, m_Device.GetStereoSupport().GetTrackedEye());
    m_Interface.SetStereoMode(0);
    EXPECT_TRUE(m_Impl.calls.empty()) << "leaving another form keeps the viewport";

    // A vector outside the four is refused.
    ConsoleCapture console;
    // The eye number serves as the index of the vector, so 4 is one past the last.
    m_Interface.SetStereoViewport(4, screen);
    EXPECT_EQ(1, console.Count("Trying to set the stereo vector 4; there are 4."));
    // Reading past the last vector gives an empty rectangle.
    EXPECT_EQ(RectInt({0, 0, 0, 0}), m_Interface.GetBuiltinVectorParam(4));
}

TEST_F(GfxDeviceStereo, RestoringAfterASaveGivesBackThePerEyeBlockExactly)
{
    m_Interface.SetStereoMatrix(kStereoscopicEyeLeft, kShaderMatView, MakeMatrix(1.0f));
    m_Interface.SetStereoMatrix(kStereoscopicEyeRight, kShaderMatCameraToWorld, MakeMatrix(2.0f));
    const std::vector<uint8_t> saved = Block(1);
    m_Interface.SaveStereoMatrices();
    EXPECT_TRUE(m_Device.GetStereoSupport().HasSavedConstantBuffer());
    // Overwrites matrices of both eyes, i % 2 picking the eye, and so changes the derived matrices
    // too. A restore that missed one of them would not match the saved bytes.
    for (int i = 0; i < 5; ++i)
        for (int kind : {kShaderMatProj, kShaderMatView, kShaderMatCameraToWorld, kShaderMatWorldToCamera})
            m_Interface.SetStereoMatrix(i % 2, kind, MakeMatrix(float(30 + i * kind)));
    m_Interface.SetStereoMatrix(kStereoscopicEyeMono, kShaderMatWorldToCamera, MakeMatrix(7.0f));
    const std::vector<uint8_t> mono = Block(0);
    // Shows that the loop really changed the block, without which the restore below would prove
    // nothing.
    ASSERT_NE(saved, Block(1));
    m_Impl.calls.clear();
    m_Interface.RestoreStereoMatrices();
    EXPECT_EQ(saved, Block(1));
    EXPECT_EQ(mono, Block(0)) << "only the per-eye block is saved";
    // The block goes back as one upload and not matrix by matrix.
    ASSERT_EQ((std::vector<std::string>{"upload"}), m_Impl.What());
    EXPECT_EQ(1, m_Impl.calls[0].block);
    // A restore uses up the save, so each one needs a save before it.
    EXPECT_FALSE(m_Device.GetStereoSupport().HasSavedConstantBuffer());

    // A restore with nothing saved keeps what is there.
    m_Interface.SetStereoMatrix(kStereoscopicEyeLeft, kShaderMatView, MakeMatrix(9.0f));
    const std::vector<uint8_t> current = Block(1);
    m_Impl.calls.clear();
    m_Interface.RestoreStereoMatrices();
    EXPECT_EQ(current, Block(1));
    EXPECT_TRUE(m_Impl.calls.empty());
}

// Without an implementation of its own a device only stores: the shared default does nothing.
TEST_F(GfxDeviceBase, TheDefaultStereoImplementationOnlyStores)
{
    EXPECT_EQ(&DefaultGfxDeviceImpl::Shared(), &m_Device.GetStereoSupport().GetImpl());
    TestDevice other;
    // One stateless object serves every device without an implementation of its own, so the
    // addresses are equal.
    EXPECT_EQ(&m_Device.GetStereoSupport().GetImpl(), &other.GetStereoSupport().GetImpl());
    const RectInt screen = {0, 0, 640, 480};
    m_Interface.SetViewport(screen);
    m_Interface.SetStereoViewport(kStereoscopicEyeLeft, RectInt{0, 0, 320, 480});
    m_Interface.SetStereoMode(1);
    EXPECT_EQ(screen, m_Device.viewport) << "nothing applied";
    m_Interface.SetStereoMatrix(kStereoscopicEyeLeft, kShaderMatWorldToCamera, MakeMatrix(1.0f));
    Matrix4x4f out;
    m_Interface.GetStereoMatrix(kStereoscopicEyeLeft, kShaderMatWorldToCamera, out);
    // The matrix can be read back, so storing does not depend on the implementation.
    EXPECT_TRUE(CompareApproximately(MakeMatrix(1.0f), out, 0.0f));
    m_Interface.SetStereoMode(0);
}

TEST_F(GfxDeviceBase, RenderStateSnapshotRoundTrips)
{
    m_Interface.SetWorldMatrix(MakeMatrix(1.0f));
    m_Interface.SetGlobalDepthBias(1.5f, 2.5f);
    m_Interface.SetInvertProjectionMatrix(true);
    TestDevice other;
    other.CopyRenderStateFrom(m_Device);
    EXPECT_TRUE(CompareApproximately(other.GetWorldMatrix(), MakeMatrix(1.0f), 0.0f));
    // The flag alone would not be enough: the last check of this test shows that the built-in
    // value derived from it is carried over too.
    EXPECT_TRUE(other.GetInvertProjectionMatrix());
    float bias = 0.0f, slope = 0.0f;
    other.GetGlobalDepthBias(bias, slope);
    EXPECT_EQ(bias, 1.5f);
    EXPECT_EQ(slope, 2.5f);
    EXPECT_EQ(other.GetBuiltinParams().vectors[kShaderVecProjectionParams].x, -1.0f);
}

// A recording device drops the texture data handed to it as a real device does, so that an upload
// through it leaks nothing; a test that wants to keep what it was given turns the slot off.
TEST(RecordingGfxDeviceReferences, TextureDataHandedOverIsReleasedUnlessTheSlotIsTurnedOff)
{
    RecordingGfxDevice device;
    const uint8_t pixels[4] = {1, 2, 3, 4};
    SharedTextureData* data = VIREL_NEW(SharedTextureData, kMemGfxDevice)(kMemGfxDevice, pixels, sizeof(pixels));
    // The record starts with one reference; this second one keeps it alive so that the count can
    // be read after the device drops its own.
    data->AddRef();
    device.ReleaseSharedTextureData(data);
    EXPECT_EQ(1, data->GetRefCount());
    EXPECT_EQ(1, device.GetLog().Count(RecordingGfxDevice::kReleaseSharedTextureDataSlot));
    device.SetPassThrough(RecordingGfxDevice::kReleaseSharedTextureDataSlot, false);
    // Still logged like any other call, but it no longer takes the reference away.
    device.ReleaseSharedTextureData(data);
    EXPECT_EQ(1, data->GetRefCount()) << "held while the slot is off";
    // The device did not release this reference, so the test has to.
    data->Release();
}

TEST_F(GfxDeviceBase, SharedRecordsAreFreedOnTheLastRelease)
{
    const uint8_t pixels[4] = {1, 2, 3, 4};
    SharedTextureData* data = VIREL_NEW(SharedTextureData, kMemGfxDevice)(kMemGfxDevice, pixels, sizeof(pixels));
    data->AddRef();
    m_Interface.ReleaseSharedTextureData(data);
    EXPECT_EQ(data->GetRefCount(), 1);
    // One reference is left, so the data can still be read.
    EXPECT_EQ(data->GetData()[3], 4);
    m_Interface.ReleaseSharedTextureData(data); // freed; the leak check sees anything left
    m_Interface.ReleaseSharedTextureData(nullptr);

    // Skinning bones go to the compute buffer once the job is done, then the record goes.
    SkinningJobRecord* record = SkinningRecordOfBones(2);
    ASSERT_EQ(record->boneCount, 2u);
    m_Device.GetLog().Clear();
    // The device takes over the record and frees it, so it must not be used after this call.
    m_Interface.UpdateSkinBonesForCompute(ComputeBufferHandle(9), record);
    // 92 is the call itself and 203 the upload that follows.
    EXPECT_EQ(m_Device.GetLog().Slots(), std::vector<int>({92, 203}));
    const GfxCallRecord& upload = m_Device.GetLog().Last();
    EXPECT_EQ(upload.arguments[0].unsignedValue, 9u);
    // Two matrices of 64 bytes each.
    EXPECT_EQ(upload.arguments[2].unsignedValue, 128u);
}

TEST_F(GfxDeviceBase, RecordedRenderJobFencesAreWaitedForAndEmptied)
{
    ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 2), nullptr);
    std::atomic<int> runs{0};
    // Slow on purpose: a wait that returned early would find fewer than two finished runs.
    const JobFunc slowJob = [](void* data)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        static_cast<std::atomic<int>*>(data)->fetch_add(1);
    };
    JobTicket first;
    JobTicket second;
    SubmitJob(first, slowJob, &runs);
    SubmitJob(second, slowJob, &runs);
    m_Device.AddRecordedRenderJobFence(first);
    // An empty ticket between two real ones must not end the wait early.
    m_Device.AddRecordedRenderJobFence(JobTicket());
    m_Device.AddRecordedRenderJobFence(second);
    m_Interface.WaitForRecordedRenderJobs();
    EXPECT_EQ(runs.load(), 2);
    // The fences are dropped once waited for, so the next wait does not meet them again.
    EXPECT_EQ(m_Device.GetRecordedRenderJobFenceCount(), 0u);
    DestroyJobScheduler();
}

TEST_F(GfxDeviceBase, AsyncUploadWaitProcessesUntilTheRequestIsDone)
{
    static int s_Remaining;
    static std::vector<int> s_Slices;
    s_Remaining = 3;
    s_Slices.clear();
    // The first hook does one round of uploads and the second tells whether the request is done.
    // With the counter at 3, the wait has to go round three times.
    static const GfxDeviceAsyncUploadHooks kCountingUploads = {[](GfxDevice&, int slice, int, TextureHandle stopAfter)
                                                               {
                                                                   s_Slices.push_back(slice);
                                                                   EXPECT_EQ(stopAfter, TextureHandle(33));
                                                                   --s_Remaining;
                                                               },
                                                               [](const void*, uint64_t) { return s_Remaining == 0; }};
    SetGfxDeviceAsyncUploadHooks(&kCountingUploads);
    m_Interface.WaitForAsyncTextureUpload(TextureHandle(33), AsyncUploadRequest{nullptr, 1}, 4);
    // The 4 passed to the wait reaches the hook as a slice of 2, once per round.
    EXPECT_EQ(s_Slices, std::vector<int>({2, 2, 2}));
    m_Interface.WaitForAsyncTextureUpload(TextureHandle(33), AsyncUploadRequest{nullptr, 1}, 4);
    // The request was already done, so the state is asked for before any work and no fourth round
    // happens.
    EXPECT_EQ(s_Slices.size(), 3u);

    // Without the queue there is nothing to wait for.
    SetGfxDeviceAsyncUploadHooks(nullptr);
    // With hooks in place this would mean one more round to do; without them the wait has to
    // return without looking at it.
    s_Remaining = 1;
    m_Interface.WaitForAsyncTextureUpload(TextureHandle(33), AsyncUploadRequest{nullptr, 1}, 4);
}

TEST_F(GfxDeviceBase, ShadersOnAThreadableDeviceAreRefused)
{
    ConsoleCapture console;
    // Three references to bind are all the call needs, since it refuses before using them. The
    // alignment is wide enough for the casts.
    alignas(16) uint8_t storage[64] = {};
    // Naming the class skips any override in the test device, so it is the base version that runs.
    m_Device.GfxThreadableDevice::SetShadersMainThread(*reinterpret_cast<const GfxShaderPrograms*>(storage),
                                                       *reinterpret_cast<const ShaderPropertySheet*>(storage),
                                                       *reinterpret_cast<const GfxPassParameters*>(storage));
    EXPECT_TRUE(console.Contains("Don't call SetShadersMainThread on threadable device! Use GraphicsHelper instead"));
    EXPECT_TRUE(m_Device.IsThreadable());
}

TEST_F(GfxDeviceBase, RenderJobCountFollowsTheCapabilities)
{
    GetGraphicsCaps().hasThreadedRenderJobs = false;
    EXPECT_EQ(m_Interface.GetRenderJobCount(1000), 1);
    GetGraphicsCaps().hasThreadedRenderJobs = true;
    // A device without any workers still gets one job, hence the lower bound of 1.
    EXPECT_EQ(m_Interface.GetRenderJobCount(1000), std::max(1, GetJobWorkerCount()));
    EXPECT_EQ(m_Interface.GetMinRenderNodesPerJob(), 128);
}

TEST(GfxDeviceHandles, IDsStartWhereSaidAndStayUniqueAcrossThreads)
{
    // No other test of this executable takes ids, and each test runs in a process of its own.
    RecordingGfxDevice device;
    device.SetPassThroughAll(true);
    GfxDevice& interface = device;
    const TextureHandle firstTexture = interface.CreateTextureID();
    const ComputeBufferHandle firstBuffer = interface.CreateComputeBufferID();
    // Textures and compute buffers count separately, from 11 and from 1.
    EXPECT_EQ(firstTexture, TextureHandle(11));
    EXPECT_EQ(firstBuffer, ComputeBufferHandle(1));
    interface.FreeTextureID(firstTexture);
    interface.FreeComputeBufferID(firstBuffer);
    // The freed id 11 is not handed out again; the counter just moves on to 12.
    EXPECT_EQ(interface.CreateTextureID(), TextureHandle(12));

    const int kThreads = 4;
    const int kPerThread = 2000;
    // The first four lists hold texture ids and the last four buffer ids. Each thread appends to
    // its own two only, and the outer vector keeps its size while they run, so no lock is needed.
    std::vector<std::vector<uint32_t>> ids(kThreads * 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                {
                    // The qualified call goes straight to the base class and past the recording
                    // override, so the threads meet only at the id counter.
                    ids[t].push_back(interface.GfxDevice::CreateTextureID().m_ID);
                    ids[kThreads + t].push_back(interface.GfxDevice::CreateComputeBufferID().m_ID);
                }
            });
    // The lists may be read only after all threads have ended.
    for (std::thread& thread : threads)
        thread.join();
    for (int kind = 0; kind < 2; ++kind)
    {
        std::vector<uint32_t> all;
        for (int t = 0; t < kThreads; ++t)
        {
            const std::vector<uint32_t>& mine = ids[kind * kThreads + t];
            // Ids rise within a thread even though other threads take some in between.
            EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
            all.insert(all.end(), mine.begin(), mine.end());
        }
        std::sort(all.begin(), all.end());
        // Equal ids end up next to each other after sorting, so a single pass finds any that was
        // given out twice, across threads as well.
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
        EXPECT_GT(all.front(), kind == 0 ? firstTexture.m_ID : firstBuffer.m_ID);
    }
}

TEST(GfxDeviceGlobals, MainRealOwnerAndWorkerFlag)
{
    GfxDeviceTestScope scope;
    EXPECT_FALSE(IsGfxDevicePresent());
    RecordingGfxDevice client;
    RecordingGfxDevice real;
    SetGfxDevice(&client);
    SetRealGfxDevice(&real);
    EXPECT_TRUE(IsGfxDevicePresent());
    EXPECT_EQ(&GetGfxDevice(), &client);
    EXPECT_EQ(&GetRealGfxDevice(), &real);

    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    EXPECT_TRUE(IsRealGfxDeviceThread());
    // Starts as true so that the expectation fails if the thread never writes it.
    bool otherThreadOwns = true;
    std::thread([&] { otherThreadOwns = IsRealGfxDeviceThread(); }).join();
    EXPECT_FALSE(otherThreadOwns);

    EXPECT_FALSE(IsRealGfxDeviceOwnedByWorker());
    // A flag of its own, separate from the thread recorded above.
    SetRealGfxDeviceOwnedByWorker(true);
    EXPECT_TRUE(IsRealGfxDeviceOwnedByWorker());

    // The main-thread device's projections are converted by the real device.
    real.GetLog().Clear();
    client.SetPassThroughAll(true);
    client.SetProjectionMatrix(Matrix4x4f::identity);
    // The conversion is logged by the real device alone; the client stores the projection but does
    // not convert it.
    EXPECT_EQ(real.GetLog().Slots(), std::vector<int>({47}));
    EXPECT_EQ(client.GetLog().Count(47), 0);
}

TEST(GfxDeviceGlobals, DestroyGfxDeviceFreesTheDeviceThenTheServicesInOrder)
{
    GfxDeviceTestScope scope;
    static std::vector<std::string> s_Order;
    // Static and outside the device, so it can still be read after the device has been freed.
    static GfxCallLog s_Log;
    s_Order.clear();
    s_Log.Clear();
    // The release hook looks at the log: a single entry of slot 0, the device's own end, shows
    // that the device went first. The hook cannot capture, so both lists it uses are static.
    static const GfxDeviceComputeHooks kComputeRelease = {nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr,
                                                          [] { s_Order.push_back(s_Log.Size() == 1 && s_Log[0].slot == 0 ? "compute after device" : "compute"); }};
    SetGfxDeviceComputeHooks(&kComputeRelease);
    static const GfxDeviceTextureTableHooks kTextureTableRelease = {[] { s_Order.push_back("texture table"); }};
    SetGfxDeviceTextureTableHooks(&kTextureTableRelease);
    static const GfxDevicePlatformHooks kBlitRelease = {nullptr, nullptr, nullptr, nullptr,
                                                        [] { s_Order.push_back("blit"); }};
    SetGfxDevicePlatformHooks(&kBlitRelease);

    // Made on the heap because DestroyGfxDevice frees it.
    RecordingGfxDevice* device = VIREL_NEW(RecordingGfxDevice, kMemGfxDevice)(&s_Log);
    SetGfxDevice(device);
    // One device in both roles. It must be freed only once, which the single log entry also
    // confirms.
    SetRealGfxDevice(device);
    DestroyGfxDevice();
    EXPECT_FALSE(IsGfxDevicePresent());
    EXPECT_FALSE(IsRealGfxDevicePresent());
    EXPECT_EQ(s_Order, std::vector<std::string>({"compute after device", "texture table", "blit"}));

    // Without a device only the services go.
    s_Order.clear();
    DestroyGfxDevice();
    // All three services are released again, so their hooks have to cope with being called more
    // than once.
    EXPECT_EQ(s_Order.size(), 3u);
}

TEST(GfxDeviceRects, FlipVerticallyAndFitPreservingAspect)
{
    struct FlipCase
    {
        RectInt in;
        int height;
        RectInt out;
    };
    // The new y is height - y - rect height: 100 - 0 - 20 = 80. In the second case it is -10,
    // which becomes 0 and costs 10 of the height. The third gives 90 and keeps its full height
    // although it then reaches past 100, so clipping happens at 0 only.
    const FlipCase flips[] = {
        {{0, 0, 10, 20}, 100, {0, 80, 10, 20}},
        {{5, 90, 10, 20}, 100, {5, 0, 10, 10}}, // reaches past the top: clipped
        {{0, -10, 10, 20}, 100, {0, 90, 10, 20}},
    };
    for (const FlipCase& c : flips)
    {
        RectInt rect = c.in;
        FlipRectVertically(rect, c.height);
        EXPECT_EQ(rect, c.out) << c.in.y;
    }
    // Full height with a width of 1080 * 4 / 3 = 1440, centred by (1920 - 1440) / 2 = 240.
    EXPECT_EQ(FitRectPreservingAspect(4, 3, 1920, 1080), (RectInt{240, 0, 1440, 1080}));
    // Full width here: 1000 * 9 / 16 = 562.5 is cut to 562, and (1000 - 562) / 2 = 219 is left
    // above and below.
    EXPECT_EQ(FitRectPreservingAspect(16, 9, 1000, 1000), (RectInt{0, 219, 1000, 562}));
    // An aspect of 0 by 0 must not divide by zero; the result keeps the full width with no height,
    // at the middle line.
    EXPECT_EQ(FitRectPreservingAspect(0, 0, 100, 50), (RectInt{0, 25, 100, 0}));
}

TEST(GfxDeviceReload, TexturesThenShaderErrorThenRenderTextures)
{
    GfxDeviceTestScope scope;
    static std::vector<std::string> s_Order;
    s_Order.clear();
    // Only the first two hooks are needed; each notes its name so that the order can be compared.
    static const GfxDeviceTextureHooks kReloads = {[](bool, bool, bool) { s_Order.push_back("textures"); },
                                                   [] { s_Order.push_back("render textures"); },
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr};
    SetGfxDeviceTextureHooks(&kReloads);
    ConsoleCapture console;
    ReloadGraphicsResources(kGfxReloadTextures | kGfxReloadShaders | kGfxReloadRenderTextures);
    // Textures come before render textures, and the shader reload that fails with a message does
    // not stop the later step.
    EXPECT_EQ(s_Order, std::vector<std::string>({"textures", "render textures"}));
    EXPECT_TRUE(console.Contains("Cannot reload shaders on this platform"));
    s_Order.clear();
    ReloadGraphicsResources(kGfxReloadRenderTextures);
    // Just the kind asked for is reloaded.
    EXPECT_EQ(s_Order, std::vector<std::string>({"render textures"}));
}
} // namespace
