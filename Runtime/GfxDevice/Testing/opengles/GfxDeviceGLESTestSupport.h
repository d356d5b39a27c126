#pragma once
// Test support for the OpenGL ES device: a Mesa context made current, the device created on it
// through the table of creators (headless back buffer of 64 x 64), small GLSL programs (the
// colour programs of Testing/ColorProgramsGLES.h among them), and what GfxDeviceTestFixture.h
// gives every device's tests: buffers, declarations, surfaces and the back buffer read back.
//
// A test may reach the device in one of two modes: directly, or through a threaded device
// client (CreateGfxDevice with the render-thread flag), whose render thread owns the device and
// takes the context through the device's ownership calls, which the fixture's context hooks
// serve. Gfx() is the device the test calls in either mode; Device() is the OpenGL ES device
// itself, which a threaded test touches only once the render thread is idle (Sync()).

#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestFixture.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLESHooks.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"

#include <gtest/gtest.h>

#include <string>

// Position in clip space and an RGBA8 colour.
typedef TestColorVertex TestVertexGLES;

typedef GfxDeviceTestMode GLESDeviceMode;

// A Mesa context of the API made current (null, a test failure, when Mesa's EGL lacks it), with
// the capability record reset and the headless back buffer at size x size. For a device on the
// render thread the hooks make the context current on whichever thread owns the device: the
// hooks a test installed before stay, and the device starts on the context the render thread
// makes current (an acquire of its own, as the engine's makes a master context, would leave the
// render thread on a context whose state the device never set).
inline EAGLContext*& GLESTestHookContext()
{
    static EAGLContext* s_Context = nullptr;
    return s_Context;
}
inline const GfxDeviceGLESHooks*& GLESTestPreviousHooks()
{
    static const GfxDeviceGLESHooks* s_Previous = nullptr;
    return s_Previous;
}
inline EAGLContext* MakeGLESTestContext(int api, int size, GfxDeviceTestMode mode)
{
    EAGLContext* context = EAGLContext::Create(api);
    EXPECT_NE(nullptr, context) << "Mesa's EGL must serve OpenGL ES " << api;
    if (context == nullptr)
        return nullptr;
    EXPECT_TRUE(EAGLContext::SetCurrent(context));
    GetGraphicsCaps() = GraphicsCaps();
    GfxDeviceGLES::SetHeadlessBackBufferSize(size, size);
    if (mode == GfxDeviceTestMode::kThreaded)
    {
        GLESTestHookContext() = context;
        // The record a test installed before answers the rest, as its absence would.
        static const GfxDeviceGLESHooks kThreadedHooks = {
            [] { return EAGLContext::SetCurrent(GLESTestHookContext()); },
            [] { return EAGLContext::SetCurrent(GLESTestHookContext()); },
            [] { EAGLContext::SetCurrent(nullptr); },
            []
            {
                if (GLESTestPreviousHooks()->releaseMasterGLContextObjects != nullptr)
                    GLESTestPreviousHooks()->releaseMasterGLContextObjects();
            },
            [](bool& lost)
            {
                if (GLESTestPreviousHooks()->queryGLContextLost != nullptr)
                    return GLESTestPreviousHooks()->queryGLContextLost(lost);
                lost = false;
                return true;
            },
            [] {
                return GLESTestPreviousHooks()->isGLDeviceUsable == nullptr ||
                       GLESTestPreviousHooks()->isGLDeviceUsable();
            },
            []
            {
                return GLESTestPreviousHooks()->getCurrentGLContext != nullptr
                           ? GLESTestPreviousHooks()->getCurrentGLContext()
                           : EAGLContext::GetCurrentHandle();
            },
            []
            {
                if (GLESTestPreviousHooks()->presentGLESFrame != nullptr)
                    GLESTestPreviousHooks()->presentGLESFrame();
            }};
        if (&GetGfxDeviceGLESHooks() != &kThreadedHooks)
            GLESTestPreviousHooks() = &GetGfxDeviceGLESHooks();
        SetGfxDeviceGLESHooks(&kThreadedHooks);
    }
    return context;
}
// Destroys the context once its device is gone and takes the hooks and capabilities back.
inline void ReleaseGLESTestContext(EAGLContext*& context)
{
    if (context != nullptr)
    {
        EAGLContext::SetCurrent(nullptr);
        EAGLContext::Destroy(context);
        context = nullptr;
    }
    GLESTestHookContext() = nullptr;
    SetGfxDeviceGLESHooks(nullptr);
    SetGfxDevicePlatformHooks(nullptr);
    GetGraphicsCaps() = GraphicsCaps();
}

class GfxDeviceGLESTest : public GfxDeviceTestFixture
{
protected:
    enum
    {
        kSize = 64,
    };

    // Makes a context of the API and the device for the renderer on it, reached in the mode.
    void Create(int api = EAGLContext::kAPIOpenGLES3, int renderer = kGfxRendererOpenGLES3x,
                GLESDeviceMode mode = GLESDeviceMode::kDirect)
    {
        m_Context = MakeGLESTestContext(api, kSize, mode);
        ASSERT_NE(nullptr, m_Context);
        GfxDevice* real = MakeDevice(renderer, mode);
        ASSERT_NE(nullptr, real);
        m_Device = static_cast<GfxDeviceGLES*>(real);
    }
    void DestroyDevice()
    {
        if (m_Gfx == nullptr)
            return;
        const bool threaded = m_Client != nullptr;
        DeleteDevice();
        // The client's worker destroys the device with its context made current here again.
        if (threaded)
        {
            EXPECT_EQ(m_Context, EAGLContext::GetCurrent()) << "the device was destroyed with its context";
        }
        m_Device = nullptr;
    }
    void TearDown() override
    {
        DestroyDevice();
        ReleaseGLESTestContext(m_Context);
    }

    // The OpenGL ES device; with a render thread, only between Sync() and the next call.
    GfxDeviceGLES& Device() { return *m_Device; }

    void BeginClearedFrame(const Matrix4x4f& world = Matrix4x4f::identity) { ClearFrame(world); }

    // A program of the device's factory; its layout is kept by the test.
    GpuProgram* Program(const char* source, uint32_t* channelMask = nullptr, int type = 4)
    {
        ShaderSubProgram* sub = StageProgram(type, source, 0, nullptr, channelMask);
        return sub != nullptr ? sub->GetGpuProgram() : nullptr;
    }
    // Binds the program with the values its layout reads from the properties (none when null):
    // directly through slot 251, or as the engine binds a pass through the client.
    void Bind(GpuProgram* program, const GpuProgramParamLayout* layout, const ShaderPropertySheet* properties = nullptr)
    {
        BindProgram(program, layout, properties);
    }

    // The back buffer's pixels, top row first.
    TestImage ReadBack() { return ReadBackBuffer(kSize); }

    // The context the hooks make current, on whichever thread owns the device.
    static EAGLContext*& HookContext() { return GLESTestHookContext(); }

    EAGLContext* m_Context = nullptr;
    GfxDeviceGLES* m_Device = nullptr;
};

// The fixture over both modes: a test of it runs once directly and once through the threaded
// client, and must give the same pixels in both.
class GfxDeviceGLESModesTest : public GfxDeviceGLESTest, public testing::WithParamInterface<GLESDeviceMode>
{
protected:
    void Create(int api = EAGLContext::kAPIOpenGLES3, int renderer = kGfxRendererOpenGLES3x)
    {
        GfxDeviceGLESTest::Create(api, renderer, GetParam());
    }
};

inline std::string GLESDeviceModeName(const testing::TestParamInfo<GLESDeviceMode>& info)
{
    return GfxDeviceTestModeName(info.param);
}

#define VIREL_GLES_DEVICE_MODES(suite)                                                                                 \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::Values(GLESDeviceMode::kDirect, GLESDeviceMode::kThreaded),             \
                             &GLESDeviceModeName)
