#pragma once
// The fixture over device kinds and modes: a test of GfxDeviceModesTest runs on the OpenGL ES
// device (a Mesa context) and on the Metal device (lavapipe, behind the headless provider's
// 64 x 64 display), each directly and through the client on the render thread, and must give
// the same pixels on all of them within the reference images' tolerance. VIREL_GFX_DEVICE_MODES
// instantiates a suite over all four; VIREL_GFX_DEVICE_MODES_OF over the kinds it names, among
// them the OpenGL ES device on an OpenGL ES 2 context, whose drawings have references of their own.
//
// What a test draws with comes from GfxDeviceTestFixture.h; ColorProgram() is the vertex-colour
// program on either device (GLSL ES 3 there, the Metal kit's form here), Bind() binds it.
// Frames begin with Gfx().BeginFrame() as the engine begins them: the Metal device has had the
// display's surfaces handed over once, as the shell hands them over before the first frame.
// The OpenGL ES drawings are the reference images; scripts/accept-images never writes the Metal
// ones over them (they compare only).

#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsMetal.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestFixture.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

enum class GfxDeviceKind
{
    kOpenGLES,
    kMetal,
    kOpenGLES2,
};

struct GfxDeviceTestParams
{
    GfxDeviceKind kind;
    GfxDeviceTestMode mode;
};

inline std::string GfxDeviceTestParamsName(const testing::TestParamInfo<GfxDeviceTestParams>& info)
{
    const GfxDeviceKind kind = info.param.kind;
    return std::string(kind == GfxDeviceKind::kMetal       ? "Metal"
                       : kind == GfxDeviceKind::kOpenGLES2 ? "GLES2"
                                                           : "GLES") +
           GfxDeviceTestModeName(info.param.mode);
}

inline void PrintTo(const GfxDeviceTestParams& params, std::ostream* out)
{
    *out << (params.kind == GfxDeviceKind::kMetal       ? "Metal "
             : params.kind == GfxDeviceKind::kOpenGLES2 ? "OpenGL ES 2 "
                                                        : "OpenGL ES ");
    PrintTo(params.mode, out);
}

// A program of one or more stages, as a pass binds it.
struct GfxTestProgram
{
    ShaderSubProgram* stages[kGfxShaderStageCount] = {};
};

class GfxDeviceModesTest : public GfxDeviceTestFixture, public testing::WithParamInterface<GfxDeviceTestParams>
{
protected:
    enum
    {
        kSize = 64,
    };

    void Create()
    {
        const GfxDeviceTestParams params = GetParam();
        if (params.kind != GfxDeviceKind::kMetal)
        {
            const bool es2 = params.kind == GfxDeviceKind::kOpenGLES2;
            m_Context =
                MakeGLESTestContext(es2 ? EAGLContext::kAPIOpenGLES2 : EAGLContext::kAPIOpenGLES3, kSize, params.mode);
            ASSERT_NE(nullptr, m_Context);
            ASSERT_NE(nullptr, MakeDevice(es2 ? kGfxRendererOpenGLES20 : kGfxRendererOpenGLES3x, params.mode));
            return;
        }
        // The OpenGL ES drawings are the references: the Metal ones only compare with them.
        m_CompareOnly.reset(new ScopedReferenceAcceptance(ReferenceAcceptance::kCompareOnly));
        m_Display.Install(kSize);
        GfxDevice* real = MakeDevice(kGfxRendererMetal, params.mode);
        ASSERT_NE(nullptr, real) << "lavapipe must give a Metal device";
        m_Metal = static_cast<GfxDeviceMetal*>(real);
        Sync();
        m_Metal->BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
        // The shell describes the display's surfaces to the main thread's device too: through the
        // render thread the client's back-buffer records take their size, which what sizes itself
        // by the screen (a grab of the whole target) reads there.
        if (m_Client != nullptr)
            for (RenderSurfaceBase* record : {Gfx().GetBackBufferColorSurface(), Gfx().GetBackBufferDepthSurface()})
            {
                record->width = kSize;
                record->height = kSize;
            }
    }
    void DestroyDevice()
    {
        if (m_Gfx == nullptr)
            return;
        m_Display.ReleaseCompletions();
        const bool threaded = m_Client != nullptr;
        DeleteDevice();
        if (threaded && m_Context != nullptr)
        {
            EXPECT_EQ(m_Context, EAGLContext::GetCurrent()) << "the device was destroyed with its context";
        }
        m_Metal = nullptr;
    }
    // The device with its context or display, after which Create may make another.
    void DestroyDeviceAndDisplay()
    {
        DestroyDevice();
        if (m_Context != nullptr)
            ReleaseGLESTestContext(m_Context);
        m_Context = nullptr;
        m_Display.Remove();
        m_CompareOnly.reset();
    }
    void TearDown() override { DestroyDeviceAndDisplay(); }

    bool IsMetal() const { return GetParam().kind == GfxDeviceKind::kMetal; }
    // The headless display of the Metal kinds.
    HeadlessMetalProvider& Provider() { return *m_Display.provider; }

    // Starts a frame cleared to the tests' background, with identity view and projection and the
    // given world matrix.
    void BeginClearedFrame(const Matrix4x4f& world = Matrix4x4f::identity) { ClearFrame(world); }

    // A program of the device's kind from its two forms: the combined GLSL ES 3 source, or the
    // Metal kit's vertex function "vertexMain" (its constants VIREL_METAL_MATRIX_CONSTANTS) and
    // fragment function "fragmentMain" (no constants).
    GfxTestProgram ProgramOf(const char* sourceES3, const char* vertexMetal, const char* fragmentMetal)
    {
        GfxTestProgram program;
        if (!IsMetal())
        {
            program.stages[0] = StageProgram(kGpuProgramGLES3, sourceES3, 0);
            return program;
        }
        program.stages[1] = StageProgram(kGpuProgramMetalVS, MetalTestProgramBlob("vertexMain", vertexMetal), 1,
                                         &DescribeMetalColorMatrices);
        program.stages[2] = StageProgram(kGpuProgramMetalFS, MetalTestProgramBlob("fragmentMain", fragmentMetal), 2,
                                         [](GpuProgramParamLayout&) {});
        return program;
    }
    // The vertex-colour program of the device's kind (the object's matrix and the
    // view-projection applied to the position).
    GfxTestProgram ColorProgram() { return ProgramOf(kColorProgramES3, kColorVertexMetal, kColorFragmentMetal); }
    void Bind(const GfxTestProgram& program, const ShaderPropertySheet* properties = nullptr)
    {
        BindStages(program.stages, properties);
    }

    // The back buffer's pixels, top row first.
    TestImage ReadBack() { return ReadBackBuffer(kSize); }

    EAGLContext* m_Context = nullptr;
    MetalTestDisplay m_Display;
    // The Metal device of the Metal kinds; with a render thread, only between Sync() and the
    // next call.
    GfxDeviceMetal* m_Metal = nullptr;
    std::unique_ptr<ScopedReferenceAcceptance> m_CompareOnly;
};

#define VIREL_GFX_DEVICE_MODES_OF(suite, ...)                                                                          \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::ValuesIn(GfxDeviceTestParamsOf({__VA_ARGS__})), &GfxDeviceTestParamsName)
#define VIREL_GFX_DEVICE_MODES(suite) VIREL_GFX_DEVICE_MODES_OF(suite, GfxDeviceKind::kOpenGLES, GfxDeviceKind::kMetal)

// Each kind directly and through the render thread.
inline std::vector<GfxDeviceTestParams> GfxDeviceTestParamsOf(std::initializer_list<GfxDeviceKind> kinds)
{
    std::vector<GfxDeviceTestParams> params;
    for (GfxDeviceKind kind : kinds)
        for (GfxDeviceTestMode mode : {GfxDeviceTestMode::kDirect, GfxDeviceTestMode::kThreaded})
            params.push_back({kind, mode});
    return params;
}
