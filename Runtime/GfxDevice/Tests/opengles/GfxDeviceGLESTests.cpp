/*
 * Drives the OpenGL ES device on real contexts and checks it by the GL calls a GLCallRecorder
 * sees, by the bytes of its stereo constant buffers and by pixels read back from the back buffer.
 * Apart from the level mapping, the tests call Create() first and stop if it failed, because an
 * ASSERT inside a helper returns from that helper alone. What the fixture's helpers make lives
 * until the device is destroyed. The parameterized suites run one body directly and through a
 * render thread, so they draw through Gfx(). Callbacks are plain function pointers and report
 * through static variables.
 */
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/Player/NativePluginRegistry.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Filled by a callback that cannot carry state of its own. The creation test clears it before each
// device, so it holds one device's events in order.
std::vector<int> s_DeviceEvents;
void RecordDeviceEvent(int event)
{
    s_DeviceEvents.push_back(event);
}

// What a native plugin hears: {renderer, event}, and whether a context came with it.
std::vector<std::pair<int, int>> s_PluginEvents;
bool s_PluginGotContext = false;
void RecordPluginDeviceEvent(void* context, int renderer, int event)
{
    s_PluginEvents.emplace_back(renderer, event);
    // Sticky: once an event has come with a context the flag stays set, so a check after any later
    // device still fails.
    s_PluginGotContext |= context != nullptr;
}

// Formats the handle with %p, as the expected log line needs it. The handle is an integer, hence
// the step through uintptr_t before it becomes a pointer.
std::string HandleText(EAGLContextHandle handle)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%p", reinterpret_cast<void*>(static_cast<uintptr_t>(handle)));
    return text;
}

// Scales x, y and z and leaves w at 1, so a vertex at x = 1 under Scale(0.75) lands at clip x
// 0.75.
Matrix4x4f Scale(float s)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 0) = m.Get(1, 1) = m.Get(2, 2) = s;
    return m;
}

// Gives the bytes the device holds for a stereo block: 0 is the mono block, 1 the block with both
// eyes. The pointer goes into the device's own storage, so a test that needs the old contents must
// copy them before the next change.
const uint8_t* BytesOf(GfxDeviceGLES& device, int which)
{
    return device.GetConstantBuffers().GetBytes(device.GetStereoBufferIndex(which));
}

// Reads through memcpy because the block is a byte array; a cast to float* would break the
// aliasing rules.
float FloatAt(const uint8_t* bytes, uint32_t offset)
{
    float value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

} // namespace

TEST(GfxDeviceGLESLevels, RendererAndSelectedAPIGiveTheRequestedLevel)
{
    static int s_API = 0;
    // The first hook reports the selected API. Its lambda may capture nothing, so the value it
    // returns sits in the static s_API, which the loop changes between cases.
    static const GfxDevicePlatformHooks kSelection = {[] { return s_API; }, nullptr, nullptr, nullptr, nullptr};
    SetGfxDevicePlatformHooks(&kSelection);
    struct Case
    {
        int renderer;
        int api;
        GLContextLevel level;
    };
    // The selected API counts just for the ES 3.x renderer: ES 2.0 with API 3 stays at ES 2.0, and
    // core goes to GL 4.5. For ES 3.x, 2, 3, 4 and 5 pick ES 2.0, 3.0, 3.1 and 3.1 AEP, while 0
    // and the unlisted 7 also give 3.1 AEP. A renderer that is not OpenGL gives no level.
    const Case cases[] = {
        {kGfxRendererOpenGLES20, 3, kGLLevelES20},    {kGfxRendererOpenGLCore, 3, kGLLevelGL45},
        {kGfxRendererOpenGLES3x, 2, kGLLevelES20},    {kGfxRendererOpenGLES3x, 3, kGLLevelES30},
        {kGfxRendererOpenGLES3x, 5, kGLLevelES31AEP}, {kGfxRendererOpenGLES3x, 4, kGLLevelES31},
        {kGfxRendererOpenGLES3x, 0, kGLLevelES31AEP}, {kGfxRendererOpenGLES3x, 7, kGLLevelES31AEP},
        {kGfxRendererMetal, 3, kGLLevelNone},
    };
    for (const Case& c : cases)
    {
        s_API = c.api;
        EXPECT_EQ(c.level, GetRequestedGLContextLevel(c.renderer)) << "renderer " << c.renderer << ", API " << c.api;
    }
    // The hooks are global and would otherwise go on choosing the API for later tests.
    SetGfxDevicePlatformHooks(nullptr);
}

TEST_F(GfxDeviceGLESTest, CreationPrintsItsLineInOrderAndTellsTheListeners)
{
    struct Case
    {
        int api;
        int renderer;
        bool clamped;
        const char* levelName;
        bool es;
    };
    // Each level name begins with a space, which follows the one already in the format string, so
    // the expected line has two spaces before the angle bracket.
    const Case cases[] = {
        {EAGLContext::kAPIOpenGLES3, kGfxRendererOpenGLES3x, false, " <OpenGL ES 3.0>", true},
        {EAGLContext::kAPIOpenGLES3, kGfxRendererOpenGLES3x, true, " <OpenGL ES 3.0 (no extensions)>", true},
        {EAGLContext::kAPIOpenGLES2, kGfxRendererOpenGLES20, false, " <OpenGL ES 2.0>", true},
    };
    // Both listeners are registered before the first device is made; registered later they would
    // miss its initialize event.
    GetGlobalCallbackTable().gfxDeviceEvent.Register(&RecordDeviceEvent);
    NativePluginEntry plugin;
    plugin.deviceEvent = &RecordPluginDeviceEvent;
    ASSERT_TRUE(RegisterNativePlugin(plugin));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.levelName);
        s_DeviceEvents.clear();
        s_PluginEvents.clear();
        // Empty unless the case is clamped. It has to exist before Create, and it goes at the end
        // of the iteration so that the next case runs without the switch.
        std::unique_ptr<ScopedGLCommandLine> commandLine;
        if (c.clamped)
            commandLine.reset(new ScopedGLCommandLine({"-force-clamped"}));
        // Capturing starts before Create, since the line is printed while the device is being
        // made.
        ConsoleCapture capture;
        Create(c.api, c.renderer);
        ASSERT_FALSE(HasFatalFailure());
        const GraphicsCaps& caps = GetGraphicsCaps();
        char expected[256];
        // The version comes from the caps that creation filled in and the handle from the context
        // current now, so the line can be built only after Create.
        std::snprintf(expected, sizeof(expected),
                      "OPENGL LOG: Creating OpenGL ES %d.%d graphics device ; Context level %s ; Context handle %s\n",
                      caps.glMajorVersion, caps.glMinorVersion, c.levelName,
                      HandleText(EAGLContext::GetCurrentHandle()).c_str());
        // Compares whole captured lines, with their newline, so extra text before or after the
        // message makes the match fail.
        bool found = false;
        for (const std::string& line : capture.Lines())
            found |= line == expected;
        EXPECT_TRUE(found) << "expected " << expected << "in\n" << capture.Text();
        // The handle is an address above 4 GiB: a 32-bit conversion would have cut it.
        EXPECT_GT(EAGLContext::GetCurrentHandle(), 0xffffffffull);
        EXPECT_EQ(c.renderer, Device().GetRenderer());
        EXPECT_EQ(std::vector<int>{kGfxDeviceEventInitialize}, s_DeviceEvents);
        EXPECT_EQ(c.renderer, GetNativePluginRendererType()) << "the renderer type plugins read";
        EXPECT_EQ((std::vector<std::pair<int, int>>{{c.renderer, kGfxDeviceEventInitialize}}), s_PluginEvents);
        EXPECT_EQ(c.api == EAGLContext::kAPIOpenGLES2 ? kGLLevelES20 : kGLLevelES30, Device().GetContextLevel());
        // Destroyed here rather than left to TearDown, so that the shutdown events can be compared
        // within the case, each after its initialize event.
        DestroyDevice();
        EXPECT_EQ((std::vector<int>{kGfxDeviceEventInitialize, kGfxDeviceEventShutdown}), s_DeviceEvents);
        EXPECT_EQ((std::vector<std::pair<int, int>>{{c.renderer, kGfxDeviceEventInitialize},
                                                    {c.renderer, kGfxDeviceEventShutdown}}),
                  s_PluginEvents);
        EXPECT_FALSE(s_PluginGotContext) << "the OpenGL ES device passes no context";
        // Takes the context and the hooks away so that the next case can create its own. The test
        // framework runs TearDown once more at the end; by then the device and context pointers
        // are null and those parts are skipped.
        TearDown();
    }
    // Both registries outlive the test, and later devices would go on reporting into this file's
    // vectors.
    ClearNativePlugins();
    GetGlobalCallbackTable().gfxDeviceEvent.Unregister(&RecordDeviceEvent);
}

TEST_F(GfxDeviceGLESTest, StereoBlocksAndTheirUniformBuffers)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    EXPECT_EQ(GfxDeviceGLES::kEyeNone, device.GetCurrentEye());
    EXPECT_EQ(3, device.GetEyeMask());
    const ConstantBufferSetGLES& buffers = device.GetConstantBuffers();
    const int globals = FastPropertyName::FromName("VirelStereoGlobals");
    const int leftRight = FastPropertyName::FromName("VirelStereoGlobals_LeftRight");
    // A buffer is looked up by its name and its size together. The two stereo blocks have the same
    // size and differ in name.
    EXPECT_EQ(device.GetStereoBufferIndex(0), buffers.Find(globals, kStereoBlockSize));
    EXPECT_EQ(device.GetStereoBufferIndex(1), buffers.Find(leftRight, kStereoBlockSize));
    EXPECT_GE(buffers.Find(FastPropertyName::FromName("VirelStereoEyeIndex"), 16), 0);
    const int right = buffers.Find(FastPropertyName::FromName("VirelEyeIndex_Right"), 16);
    ASSERT_GE(right, 0);
    // Starts at -1 so that the 1 can come only from the buffer, whose first four bytes hold the
    // eye's index.
    int32_t eyeIndex = -1;
    std::memcpy(&eyeIndex, buffers.GetBytes(right), 4);
    EXPECT_EQ(1, eyeIndex);

    // Four floats per eye: x and y scale, then x and y offset. Mono maps both eyes to the whole
    // target. Per eye, the left takes x * 0.5 and the right x * 0.5 + 0.5, so x = 1 ends at 0.5
    // for the left and at 1 for the right: two halves side by side.
    const float mono[8] = {1, 1, 0, 0, 1, 1, 0, 0};
    const float perEye[8] = {0.5f, 1, 0, 0, 0.5f, 1, 0.5f, 0};
    EXPECT_EQ(0, std::memcmp(mono, BytesOf(device, 0) + kStereoBlockScaleOffset, sizeof(mono)));
    EXPECT_EQ(0, std::memcmp(perEye, BytesOf(device, 1) + kStereoBlockScaleOffset, sizeof(perEye)));
    EXPECT_EQ(0, std::memcmp(perEye, device.GetStereoBlock(1) + kStereoBlockScaleOffset, sizeof(perEye)));

    // The mono eye writes the mono block; a right-eye view also computes its view-projection and
    // inverse from the projection stored for that eye.
    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(0, 3) = 5.0f;
    device.SetStereoMatrix(kStereoscopicEyeMono, kShaderMatView, view);
    // Matrices are stored column by column, so element (0, 3) is float 3 * 4 + 0 = 12, at byte 48.
    // The inverse of a move by 5 is a move by -5, in the same place.
    EXPECT_EQ(5.0f, FloatAt(BytesOf(device, 0), kStereoBlockView + 48));
    EXPECT_EQ(-5.0f, FloatAt(BytesOf(device, 0), kStereoBlockInverseView + 48));
    // The projection has to be set before the view: writing the view is what computes the product,
    // from the projection stored at that moment.
    device.SetStereoMatrix(kStereoscopicEyeRight, kShaderMatProj, Scale(2.0f));
    device.SetStereoMatrix(kStereoscopicEyeRight, kShaderMatView, view);
    // In the per-eye block a matrix takes 64 bytes for the left eye and then 64 for the right,
    // hence the + 64.
    EXPECT_EQ(2.0f, FloatAt(BytesOf(device, 1), kStereoBlockProjection + 64));
    EXPECT_EQ(0.0f, FloatAt(BytesOf(device, 1), kStereoBlockProjection)) << "the left eye is untouched";
    // Projection scale 2 times view translation 5 gives 10, at byte 48 of the right eye's matrix.
    EXPECT_EQ(10.0f, FloatAt(BytesOf(device, 1), kStereoBlockViewProjection + 64 + 48));
    Matrix4x4f cameraToWorld = Matrix4x4f::identity;
    cameraToWorld.Get(1, 3) = 7.0f;
    device.SetStereoMatrix(kStereoscopicEyeRight, kShaderMatCameraToWorld, cameraToWorld);
    // Element (1, 3) is float 3 * 4 + 1 = 13, at byte 52.
    EXPECT_EQ(7.0f, FloatAt(BytesOf(device, 1), kStereoBlockCameraToWorld + 64 + 52));
    // Setting camera-to-world also fills the eye's camera position from the translation column.
    // Positions are four floats per eye, so the right eye's starts at 16, with y at + 4 and a w of
    // 1 at + 12.
    EXPECT_EQ(7.0f, FloatAt(BytesOf(device, 1), kStereoBlockCameraPosition + 16 + 4));
    EXPECT_EQ(1.0f, FloatAt(BytesOf(device, 1), kStereoBlockCameraPosition + 16 + 12));

    // An unknown type is refused with its message and changes nothing.
    std::vector<uint8_t> before(BytesOf(device, 1), BytesOf(device, 1) + kStereoBlockSize);
    {
        ConsoleCapture capture;
        device.SetStereoMatrix(kStereoscopicEyeLeft, 3, Scale(9.0f));
        EXPECT_NE(std::string::npos, capture.Text().find("Invalid param to SetStereoMatrix()")) << capture.Text();
    }
    EXPECT_EQ(0, std::memcmp(before.data(), BytesOf(device, 1), kStereoBlockSize));

    // Save and restore the per-eye block.
    device.SaveStereoMatrices();
    EXPECT_TRUE(device.IsStereoSaved());
    device.SetStereoMatrix(kStereoscopicEyeRight, kShaderMatProj, Scale(3.0f));
    EXPECT_EQ(3.0f, FloatAt(BytesOf(device, 1), kStereoBlockProjection + 64));
    device.RestoreStereoMatrices();
    EXPECT_FALSE(device.IsStereoSaved());
    EXPECT_EQ(2.0f, FloatAt(BytesOf(device, 1), kStereoBlockProjection + 64));
}

TEST_F(GfxDeviceGLESTest, MatricesAreMirroredIntoTheMonoBlock)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(2, 3) = -4.0f;
    device.SetViewMatrix(view);
    device.SetProjectionMatrix(Scale(0.5f));
    // The view-projection in the block is checked after this call, which combines the two matrices
    // set above.
    device.UpdateViewProjectionMatrix();
    const uint8_t* block = BytesOf(device, 0);
    EXPECT_EQ(0, std::memcmp(view.GetPtr(), block + kStereoBlockView, 64));
    // Element (2, 3) is float 14, at byte 56; the inverse of the -4 move is 4.
    EXPECT_EQ(4.0f, FloatAt(block, kStereoBlockInverseView + 56));
    // Compared with the projection the device reports, not with the matrix passed in, since the
    // block mirrors the device's own form of it.
    EXPECT_EQ(0, std::memcmp(device.GetDeviceProjectionMatrix().GetPtr(), block + kStereoBlockProjection, 64));
    EXPECT_EQ(-2.0f, FloatAt(block, kStereoBlockViewProjection + 56)) << "0.5 x -4";
    // The buffer stays marked as changed, because no draw has come since the matrices were
    // written.
    EXPECT_TRUE(device.GetConstantBuffers().IsDirty(device.GetStereoBufferIndex(0)));
}

TEST_F(GfxDeviceGLESTest, StateObjectsAreInternedAndReachGLOnlyWhereTheyDiffer)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    BlendStateDesc blend;
    // Zeroes the fields that the loop below leaves alone, so that the description has no undefined
    // values.
    std::memset(&blend, 0, sizeof(blend));
    for (BlendTargetDesc& target : blend.renderTargets)
    {
        target.writeMask = 15;
        target.srcBlend = 5;  // source alpha
        target.dstBlend = 10; // one minus source alpha
        target.srcBlendAlpha = 1;
    }
    // Interning is checked by address: equal descriptions must give the same object, which lets
    // the device compare states by pointer.
    const CachedBlendState* first = device.CreateBlendState(blend);
    EXPECT_EQ(first, device.CreateBlendState(blend));
    const DepthStateDesc depth = {1, 4};
    EXPECT_EQ(device.CreateDepthState(depth), device.CreateDepthState(depth));

    // Made after the states are created, so the counts cover what setting them sends to GL.
    GLCallRecorder recorder(device.GetApi());
    device.SetBlendState(first);
    EXPECT_EQ(1, recorder.Count("glBlendFuncSeparate"));
    device.SetBlendState(first);
    EXPECT_EQ(1, recorder.Count("glBlendFuncSeparate")) << "the same object again reaches GL no more";

    // Raster: the global biases add to the state's, truncated; a forced cull mode replaces it.
    const RasterStateDesc raster = {kGLCullBack, 1, 0.0f, 1};
    device.SetGlobalDepthBias(1.5f, 0.25f);
    device.SetRasterState(device.CreateRasterState(raster));
    const std::vector<GLRecordedCall> offsets = recorder.Of("glPolygonOffset");
    ASSERT_EQ(1u, offsets.size());
    device.SetGlobalDepthBias(0.0f, 0.0f);
    // Cleared after the biases go back to zero, so that what their reset sends to GL is not part
    // of the cull counts.
    recorder.Clear();
    // The raster state culls back faces, so forcing front is a real change and takes one
    // glCullFace.
    device.SetForceCullMode(kGLCullFront);
    EXPECT_EQ(1, recorder.Count("glCullFace"));
    device.SetForceCullMode(kGLCullFront);
    EXPECT_EQ(1, recorder.Count("glCullFace")) << "an unchanged forced mode sets nothing";

    // Front face: clockwise when the invert-culling flag equals the winding flag.
    recorder.Clear();
    // The two flags start out equal, which means clockwise. This call makes them differ and gives
    // GL_CCW; the next makes them equal again and gives GL_CW. Both reach GL at once, without a
    // draw.
    device.SetUserBackfaceMode(true);
    device.SetInvertWinding(true);
    const std::vector<GLRecordedCall> faces = recorder.Of("glFrontFace");
    ASSERT_EQ(2u, faces.size());
    EXPECT_EQ(GL_CCW, faces[0].args[0]);
    EXPECT_EQ(GL_CW, faces[1].args[0]);
}

TEST_F(GfxDeviceGLESTest, DrawsPerStereoModeAndEye)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    GpuProgram* program = Program(kColorProgramES3);
    ASSERT_NE(nullptr, program);
    Bind(program, LayoutOf(0));
    GfxBuffer* triangle =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 255, 0, 0, 255}, {1, -1, 0, 255, 0, 0, 255}});
    device.BeginFrame();

    struct Case
    {
        int mode;
        int mask;
        int draws;
        int eyeAfter;
    };
    // The mask has bit 1 for the left eye and bit 2 for the right. With stereo off it has no
    // effect and there is one draw. Multi-pass draws once per set bit, left before right, so mask
    // 3 gives two draws and leaves the right eye current.
    const Case cases[] = {
        {kStereoRenderingOff, 3, 1, GfxDeviceGLES::kEyeNone},
        {kStereoRenderingMultiPass, 1, 1, GfxDeviceGLES::kEyeLeft},
        {kStereoRenderingMultiPass, 3, 2, GfxDeviceGLES::kEyeRight},
        {kStereoRenderingMultiPass, 2, 1, GfxDeviceGLES::kEyeRight},
    };
    for (const Case& c : cases)
    {
        // Switching stereo off first resets the current eye to none, so eyeAfter cannot be left
        // over from the case before.
        device.SetStereoMode(kStereoRenderingOff);
        device.SetStereoMode(c.mode);
        device.SetStereoActiveEye(c.mask);
        GLCallRecorder recorder(device.GetApi());
        Draw(triangle, 3);
        EXPECT_EQ(c.draws, recorder.Count("glDrawArrays")) << "mode " << c.mode << " mask " << c.mask;
        EXPECT_EQ(c.eyeAfter, device.GetCurrentEye()) << "mode " << c.mode << " mask " << c.mask;
    }

    // Each eye draws into its own stereo viewport.
    device.SetStereoMode(kStereoRenderingOff);
    // The left and right halves of the 64-pixel-wide target.
    device.SetStereoViewport(kStereoscopicEyeLeft, RectInt{0, 0, 32, 64});
    device.SetStereoViewport(kStereoscopicEyeRight, RectInt{32, 0, 32, 64});
    {
        // Recording starts before multi-pass is switched on, so the two expected calls also mean
        // that changing the mode sets no viewport of its own.
        GLCallRecorder viewports(device.GetApi());
        device.SetStereoMode(kStereoRenderingMultiPass);
        device.SetStereoActiveEye(3);
        Draw(triangle, 3);
        const std::vector<GLRecordedCall> calls = viewports.Of("glViewport");
        ASSERT_EQ(2u, calls.size());
        EXPECT_EQ((std::vector<int64_t>{0, 0, 32, 64}), calls[0].args);
        EXPECT_EQ((std::vector<int64_t>{32, 0, 32, 64}), calls[1].args);
    }

    // Instanced stereo doubles every instance count; 0 counts as one instance.
    device.SetStereoMode(kStereoRenderingSinglePass);
    device.SetStereoActiveEye(3);
    GLCallRecorder recorder(device.GetApi());
    Draw(triangle, 3, kPrimitiveTriangles, 0);
    Draw(triangle, 3, kPrimitiveTriangles, 3);
    const std::vector<GLRecordedCall> instanced = recorder.Of("glDrawArraysInstanced");
    ASSERT_EQ(2u, instanced.size());
    // Argument 3 of glDrawArraysInstanced is the instance count: 0 is taken as 1 and doubled to 2,
    // and 3 becomes 6. Both eyes come from one call here instead of two draws.
    EXPECT_EQ(2, instanced[0].args[3]);
    EXPECT_EQ(6, instanced[1].args[3]);
    device.SetStereoMode(kStereoRenderingOff);
    EXPECT_EQ(GfxDeviceGLES::kEyeNone, device.GetCurrentEye());
    device.EndFrame();
}

// Adds nothing to its base; it is a suite name of its own for the macro below to instantiate in
// both modes.
class GfxDeviceGLESFrames : public GfxDeviceGLESModesTest
{
};
VIREL_GLES_DEVICE_MODES(GfxDeviceGLESFrames);

TEST_P(GfxDeviceGLESFrames, ATriangleFrameMatchesItsReferenceImageAndCounts)
{
    // Atomic because in threaded mode the present hook can run on the render thread while the test
    // reads the count here. It is reset below since the body runs twice in one process.
    static std::atomic<int> s_Presented{0};
    s_Presented = 0;
    static const GfxDeviceGLESHooks kHooks = {nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, [] { ++s_Presented; }};
    // Must come before Create: in threaded mode Create copies the hooks then installed and adds
    // its context hooks to the copy.
    SetGfxDeviceGLESHooks(&kHooks);
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDevice& device = Gfx();
    uint32_t channels = 0;
    GpuProgram* program = Program(kColorProgramES3, &channels);
    ASSERT_NE(nullptr, program);
    ASSERT_TRUE(program->IsSupported());
    // Bits 0 and 2, the position and colour channels that the fixture's vertex declaration
    // supplies and its draws pass as their mask.
    EXPECT_EQ(0x5u, channels);
    const GpuProgramParamLayout* layout = LayoutOf(0);
    EXPECT_GE(layout->BuiltinMatrix(kPerDrawObjectToWorld).index, 0);
    // Reset before the vertex buffer is made, because that buffer's upload is part of the counts
    // expected below.
    device.ResetFrameStats();
    // Clockwise: a front face with the device's default culling of back faces.
    GfxBuffer* triangle =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 0, 255, 255}, {1, -1, 0, 0, 255, 0, 255}});

    // Scaled by 0.75, the triangle's corners at -1 and 1 land on pixels (0.25 * 32) = 8 and (1.75
    // * 32) = 56, which leaves a background border on every side.
    BeginClearedFrame(Scale(0.75f));
    Bind(program, layout);
    Draw(triangle, 3);
    device.EndFrame();
    const TestImage frame = ReadBack();
    device.PresentToScreen();
    // With a render thread the present may still be waiting in the command stream. The real
    // device's statistics and frame flag may be read only once that thread is idle.
    Sync();

    EXPECT_TRUE(MatchesReferenceImage(frame, "Runtime/GfxDevice/Tests/fixtures/gles-triangle.png"));
    // The device's own statistics: with a render thread the client keeps its own.
    const GfxDeviceStats::DrawCounters& stats = Device().GetFrameStats().m_Draw;
    EXPECT_EQ(1u, stats.drawSubmissions);
    EXPECT_EQ(1u, stats.drawCalls);
    EXPECT_EQ(1u, stats.primitives);
    EXPECT_EQ(1u, stats.primitivesSecond);
    EXPECT_EQ(3u, stats.vertices);
    EXPECT_EQ(1u, stats.vertexBufferUploads);
    EXPECT_EQ(3u * sizeof(TestVertexGLES), stats.vertexBufferBytesUploaded);
    EXPECT_EQ(1, s_Presented.load());
    // Checked on both objects: in threaded mode the client and the real device each have a frame
    // state.
    EXPECT_FALSE(device.IsInsideFrame());
    EXPECT_FALSE(Device().IsInsideFrame());
}

namespace
{
// One picture of the state test. The draw function is a plain pointer, so its lambda may capture
// nothing and gets the fixture and device as arguments. It takes the base fixture, as the derived
// class is declared later, and casts back to reach DrawQuad.
struct StateFrame
{
    // Names the case in failure messages and is also the reference image's file name without its
    // extension.
    const char* name;
    // Draws with the helpers of the fixture; the frame is begun, cleared dark blue, and the
    // colour program bound with identity matrices.
    void (*draw)(GfxDeviceGLESTest& test, GfxDevice& device);
    // Pixels that must hold, (x, y from the bottom, r, g, b).
    std::vector<std::array<int, 5>> pixels;
};
} // namespace

// DrawQuad is public because the lambdas call it through a reference to this class, where C++ does
// not let a further derived test class use protected members. It draws six vertices, so the vector
// must hold at least that many, and every call makes a new buffer that stays until the device is
// destroyed.
class GfxDeviceGLESStateImages : public GfxDeviceGLESModesTest
{
public:
    void DrawQuad(const std::vector<TestVertexGLES>& vertices) { Draw(VertexBuffer(vertices), 6); }
};
VIREL_GLES_DEVICE_MODES(GfxDeviceGLESStateImages);

TEST_P(GfxDeviceGLESStateImages, ClearsViewportScissorBlendDepthStencilAndRasterStates)
{
    static const StateFrame frames[] = {
        {"gles-viewport-scissor",
         [](GfxDeviceGLESTest& test, GfxDevice& device)
         {
             // A full-target quad through the left half's viewport, then a green clear inside a
             // scissor rectangle over the bottom right quarter.
             device.SetViewport({0, 0, 32, 64});
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-1, -1, 1, 1, 0, 255, 0, 0));
             device.SetViewport({0, 0, 64, 64});
             // Covers x 32 to 63 and y 0 to 31 counted from the bottom. The clear obeys the
             // scissor, so pixel (50, 50) keeps the background.
             device.SetScissorRect({32, 0, 32, 32});
             const float green[4] = {0, 1, 0, 1};
             device.Clear(kGfxClearColor, green, 1.0f, 0);
             // The next frame begins with a clear, which a scissor left on would confine to this
             // rectangle.
             device.DisableScissor();
         },
         {{{10, 50, 255, 0, 0}}, {{50, 10, 0, 255, 0}}, {{50, 50, 25, 25, 51}}}},
        {"gles-blend",
         [](GfxDeviceGLESTest& test, GfxDevice& device)
         {
             BlendStateDesc alpha = OpaqueBlend();
             for (BlendTargetDesc& target : alpha.renderTargets)
             {
                 target.srcBlend = 5;
                 target.dstBlend = 10;
             }
             device.SetBlendState(device.CreateBlendState(OpaqueBlend()));
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-1, -1, 0.5f, 1, 0, 255, 0, 0));
             device.SetBlendState(device.CreateBlendState(alpha));
             // Green with alpha 128 / 255, about 0.5, over pixels 16 to 63. Over the red at x = 32
             // this gives red 127 and green 128. Over the background (25, 25, 51) at x = 60 it
             // gives 12, 128 + 12 = 140 and 25.
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-0.5f, -1, 1, 1, 0, 0, 255, 0, 128));
         },
         {{{5, 32, 255, 0, 0}}, {{32, 32, 127, 128, 0}}, {{60, 32, 12, 140, 25}}}},
        {"gles-depth",
         [](GfxDeviceGLESTest& test, GfxDevice& device)
         {
             // Less-equal with writes: the near green quad hides the far red one drawn after it;
             // with writes off a nearer blue quad shows but leaves the depth as it was.
             const DepthStateDesc lessEqual = {1, 4};
             const DepthStateDesc noWrite = {0, 4};
             device.SetDepthState(device.CreateDepthState(lessEqual));
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-1, -1, 0.5f, 1, -0.5f, 0, 255, 0));
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-0.5f, -1, 1, 1, 0.5f, 255, 0, 0));
             device.SetDepthState(device.CreateDepthState(noWrite));
             // Passes against the green at z -0.5 and the red at 0.5, but must not store its own
             // -0.9.
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-1, 0.5f, 1, 1, -0.9f, 0, 0, 255));
             device.SetDepthState(device.CreateDepthState(lessEqual));
             // This quad shows whether the blue one wrote depth. At -0.6 it is nearer than the
             // green at -0.5 and passes; had -0.9 been stored it would fail, and pixel (10, 60)
             // would be blue instead of yellow.
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-1, 0.5f, 1, 1, -0.6f, 255, 255, 0));
         },
         {{{5, 10, 0, 255, 0}}, {{32, 10, 0, 255, 0}}, {{60, 10, 255, 0, 0}}, {{10, 60, 255, 255, 0}}}},
        {"gles-stencil",
         [](GfxDeviceGLESTest& test, GfxDevice& device)
         {
             // Reference 1 replaces the stencil under a centre quad written without colour; a
             // full quad then draws only where the stencil equals 1.
             const float unused[4] = {0, 0, 0, 0};
             device.Clear(kGfxClearStencil, unused, 1.0f, 0);
             // A colour write mask of 0, so the centre quad marks the stencil without showing.
             device.SetBlendState(device.CreateBlendState(OpaqueBlend(0)));
             device.SetStencilState(device.CreateStencilState(StencilFaces(0, 2)), 1);
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-0.5f, -0.5f, 0.5f, 0.5f, 0, 255, 0, 0));
             // Colour writes come back on here; with the mask still 0 the white quad would leave
             // nothing to see.
             device.SetBlendState(device.CreateBlendState(OpaqueBlend()));
             device.SetStencilState(device.CreateStencilState(StencilFaces(3, 0)), 1);
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-1, -1, 1, 1, 0, 255, 255, 255));
             const StencilStateDesc off = {};
             // The loop below resets blend and raster states but not the stencil, so this frame
             // has to switch its test off itself.
             device.SetStencilState(device.CreateStencilState(off), 0);
         },
         {{{32, 32, 255, 255, 255}}, {{5, 5, 25, 25, 51}}}},
        {"gles-raster-cull",
         [](GfxDeviceGLESTest& test, GfxDevice& device)
         {
             // Front faces are clockwise (neither the user's back-face mode nor the winding
             // flipped): with back faces culled the clockwise quad on the left shows and the
             // counter-clockwise one on the right does not; with the user's back-face mode the
             // bottom row shows the other way round.
             const RasterStateDesc cullBack = {kGLCullBack, 0, 0.0f, 1};
             device.SetRasterState(device.CreateRasterState(cullBack));
             std::vector<TestVertexGLES> counterClockwise = ColorQuad(0.1f, 0.1f, 0.9f, 0.9f, 0, 0, 255, 0);
             // A quad is two triangles of three vertices. Swapping the last two of each reverses
             // its winding and leaves the covered area as it was.
             std::swap(counterClockwise[1], counterClockwise[2]);
             std::swap(counterClockwise[4], counterClockwise[5]);
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-0.9f, 0.1f, -0.1f, 0.9f, 0, 255, 0, 0));
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(counterClockwise);
             device.SetUserBackfaceMode(true);
             // Moves the quad from y 0.1..0.9 to -0.9..-0.1, the row below, level with the
             // clockwise quad drawn next.
             for (TestVertexGLES& v : counterClockwise)
                 v.y -= 1.0f;
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(ColorQuad(-0.9f, -0.9f, -0.1f, -0.1f, 0, 255, 0, 0));
             static_cast<GfxDeviceGLESStateImages&>(test).DrawQuad(counterClockwise);
             // Not among the states the loop resets, so it would turn the winding round for
             // whatever is drawn later.
             device.SetUserBackfaceMode(false);
         },
         {{{16, 48, 255, 0, 0}}, {{48, 48, 25, 25, 51}}, {{16, 16, 25, 25, 51}}, {{48, 16, 0, 255, 0}}}},
    };

    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDevice& device = Gfx();
    GpuProgram* program = Program(kColorProgramES3);
    ASSERT_NE(nullptr, program);
    // The frames share one device and program, so state that a frame changes and nobody resets
    // carries over into the next.
    for (const StateFrame& frame : frames)
    {
        SCOPED_TRACE(frame.name);
        BeginClearedFrame();
        // Depth compares only where a frame asks for it.
        device.SetDepthState(device.CreateDepthState(DepthStateDesc{1, 0}));
        Bind(program, LayoutOf(0));
        frame.draw(*this, device);
        device.EndFrame();
        for (const std::array<int, 5>& p : frame.pixels)
        {
            const std::vector<int> rgba = PixelAt(p[0], p[1]);
            // Compares red, green and blue but not alpha. The tolerance of 3 takes in rounding:
            // the background's 0.1 * 255 is 25.5 and may be read as 25 or 26.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(p[2 + c], rgba[c], 3) << "pixel " << p[0] << "," << p[1] << " channel " << c;
        }
        EXPECT_TRUE(
            MatchesReferenceImage(ReadBack(), std::string("Runtime/GfxDevice/Tests/fixtures/") + frame.name + ".png"));
        // Each frame starts from the device's defaults.
        device.SetBlendState(device.CreateBlendState(OpaqueBlend()));
        device.SetRasterState(device.CreateRasterState(RasterStateDesc{kGLCullOff, 0, 0.0f, 1}));
    }
}

TEST_F(GfxDeviceGLESTest, IndexedRangesDrawFromTheElementBufferAndCountTheirIndices)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    GpuProgram* program = Program(kColorProgramES3);
    ASSERT_NE(nullptr, program);
    // Reset before the buffers are made, so that the index buffer's upload is counted.
    device.ResetFrameStats();
    // A clockwise quad over the right half, yellow, from four vertices and six indices; the
    // second range draws the same quad again as a strip of five indices.
    GfxBuffer* vertices = VertexBuffer({{0, -1, 0, 255, 255, 0, 255},
                                        {0, 1, 0, 255, 255, 0, 255},
                                        {1, 1, 0, 255, 255, 0, 255},
                                        {1, -1, 0, 255, 255, 0, 255}});
    GfxBuffer* indices = IndexBuffer({0, 1, 2, 0, 2, 3});
    device.BeginFrame();
    const float black[4] = {0, 0, 0, 1};
    device.Clear(kGfxClearAll, black, 1.0f, 0);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    Bind(program, LayoutOf(0));
    // Zeroed, so both ranges start at the first index and the first range has an instance count of
    // 0, which draws without instancing.
    GfxDrawRange ranges[2] = {};
    ranges[0].topology = kPrimitiveTriangles;
    ranges[0].indexCount = 6;
    ranges[0].vertexCount = 4;
    ranges[1].topology = kPrimitiveTriangleStrip;
    // The strip reads indices 0, 1, 2, 0, 2. Its last triangle repeats a vertex and covers
    // nothing, yet it still counts as a primitive.
    ranges[1].indexCount = 5;
    ranges[1].vertexCount = 4;
    ranges[1].instanceCount = 2;
    const GfxVertexStream stream = {vertices, sizeof(TestVertexGLES)};
    GLCallRecorder recorder(device.GetApi());
    device.DrawBuffers(indices, &stream, 1, ranges, 2, Declaration(), 0x5u);
    EXPECT_EQ(1, recorder.Count("glDrawElements"));
    EXPECT_EQ(1, recorder.Count("glDrawElementsInstanced"));
    // Without a declaration the call returns with no GL draw, and the statistics below do not
    // count it as a submission either.
    device.DrawBuffers(indices, &stream, 1, ranges, 1, nullptr, 0x5u);
    EXPECT_EQ(1, recorder.Count("glDrawElements")) << "no declaration, no draw";
    device.EndFrame();

    EXPECT_EQ((std::vector<int>{255, 255, 0, 255}), PixelAt(48, 32));
    EXPECT_EQ((std::vector<int>{0, 0, 0, 255}), PixelAt(16, 32));
    const GfxDeviceStats::DrawCounters& stats = device.GetFrameStats().m_Draw;
    // One DrawBuffers call is one submission, however many ranges it has; each of its two ranges
    // is a draw call.
    EXPECT_EQ(1u, stats.drawSubmissions);
    EXPECT_EQ(2u, stats.drawCalls);
    // 6 indices as triangles: 2; a strip of 5 elements: 3, twice for two instances.
    EXPECT_EQ(2u + 3u * 2u, stats.primitives);
    // Vertices are counted from the range's vertexCount, not from its indices: 4 for the first
    // range and 4 for each of the second's two instances, 12 together.
    EXPECT_EQ(4u + 4u * 2u, stats.vertices);
    EXPECT_EQ(1u, stats.indexBufferUploads);
}

// A program made between a pass's binding and its draw (the render thread serves program
// requests whenever it wakes) leaves the bound program current: the draw shows the bound
// program's vertex colours, not the new program's magenta.
TEST_F(GfxDeviceGLESTest, MakingAProgramLeavesTheBoundProgramForTheNextDraw)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    GpuProgram* bound = Program(kColorProgramES3);
    ASSERT_NE(nullptr, bound);
    GfxBuffer* quad = VertexBuffer({{-1, -1, 0, 255, 255, 0, 255},
                                    {-1, 1, 0, 255, 255, 0, 255},
                                    {1, 1, 0, 255, 255, 0, 255},
                                    {-1, -1, 0, 255, 255, 0, 255},
                                    {1, 1, 0, 255, 255, 0, 255},
                                    {1, -1, 0, 255, 255, 0, 255}});
    BeginClearedFrame();
    Bind(bound, LayoutOf(0));
    // Taken after Bind, so this is the GL name of the bound program.
    const uint32_t boundName = device.GetApi().GetProgram();
    GpuProgram* made = Program(R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
void main()
{
    gl_Position = _glesVertex;
}
#endif
#ifdef FRAGMENT
precision mediump float;
out vec4 fragColor;
void main()
{
    fragColor = vec4(1.0, 0.0, 1.0, 1.0);
}
#endif
)");
    ASSERT_NE(nullptr, made);
    // Compares the program the API layer tracks. The draw below has no Bind before it, so its
    // yellow pixel shows that GL itself agrees.
    EXPECT_EQ(boundName, device.GetApi().GetProgram());
    Draw(quad, 6);
    device.EndFrame();
    EXPECT_EQ((std::vector<int>{255, 255, 0, 255}), PixelAt(32, 32));
}

TEST_P(GfxDeviceGLESFrames, AnES2TriangleFrameMatchesTheSameReferenceImage)
{
    // Both the context and the renderer are ES 2.0; the defaults of Create would give ES 3.
    Create(EAGLContext::kAPIOpenGLES2, kGfxRendererOpenGLES20);
    ASSERT_FALSE(HasFatalFailure());
    GfxDevice& device = Gfx();
    EXPECT_EQ(kGLLevelES20, device.GetContextLevel());
    uint32_t channels = 0;
    GpuProgram* program = Program(kColorProgramES2, &channels, 5); // the GLSL ES 1.00 type
    ASSERT_NE(nullptr, program);
    ASSERT_TRUE(program->IsSupported());
    EXPECT_EQ(0x5u, channels);
    GfxBuffer* triangle =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 0, 255, 255}, {1, -1, 0, 0, 255, 0, 255}});
    // Vertices, background and the 0.75 scale repeat those of the ES 3 triangle test, because both
    // frames are held against one reference image. A change to one test has to be made in the
    // other too.
    device.BeginFrame();
    const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
    device.Clear(kGfxClearAll, background, 1.0f, 0);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Scale(0.75f));
    Bind(program, LayoutOf(0));
    Draw(triangle, 3);
    device.EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/GfxDevice/Tests/fixtures/gles-triangle.png"));
}

TEST_F(GfxDeviceGLESTest, PluginEventsDrainGLErrorsWithTheirPrefixAndRunTheCallback)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    // Static because the callback lambda cannot capture. It starts at -1, so the 9 can come only
    // from the callback.
    static int s_Event = -1;
    ConsoleCapture capture;
    ExpectedGraphicsMessages provoked;
    // Calls GL directly, so the error stays pending in the context until something reads it with
    // glGetError.
    device.GetApi().gl.glEnable(0x1234); // an invalid capability: GL_INVALID_ENUM
    // The plugin event runs between this call and AfterPluginCallback. The pending error must be
    // read and logged within that bracket, as the callback raises none of its own.
    device.BeforePluginCallback();
    device.IssuePluginEventAndData([](int eventId, void*) { s_Event = eventId; }, 9, nullptr, 0);
    device.AfterPluginCallback();
    EXPECT_EQ(9, s_Event);
    EXPECT_NE(std::string::npos, capture.Text().find("OPENGL NATIVE PLUG-IN ERROR")) << capture.Text();
    // Reading an error clears it, so GL_NO_ERROR here means that the device had already taken the
    // error out.
    EXPECT_EQ(GLenum(GL_NO_ERROR), device.GetApi().gl.glGetError());
}

TEST_F(GfxDeviceGLESTest, TheDefaultHDRFormatIsHalfFloatWhereTheContextRendersIntoIt)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDeviceGLES& device = Device();
    // These are raw GL calls that go past the device's record of what is bound.
    const auto& gl = device.GetApi().gl;
    // What the context itself says of rendering into half-float RGBA.
    GLuint texture = 0, framebuffer = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // One level of immutable storage is enough for a framebuffer attachment; the 4 x 4 size does
    // not matter to the completeness check.
    gl.glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, 4, 4);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool renders = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.glDeleteTextures(1, &texture);
    // Makes the device drop its idea of the current bindings, which the raw calls above have
    // changed. Without it, later calls could be skipped as already set.
    device.InvalidateState();
    // Half-float rendering is what the expected format rests on, so the test stops here if the
    // context cannot do it.
    ASSERT_TRUE(renders) << "Mesa's OpenGL ES 3 context renders into half-float RGBA";
    EXPECT_EQ(2, device.GetDefaultHDRRenderTextureFormat());
}
