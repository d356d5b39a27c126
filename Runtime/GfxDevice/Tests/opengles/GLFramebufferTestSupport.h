/*
 * Gives a test a context at a chosen level together with a framebuffer manager, a device and
 * surfaces that are cleaned up for it. SetUpAt has to run first, as it creates the context, makes
 * the table's record current and then builds the device. Surfaces come from Surface() and stay in
 * m_Surfaces until Destroy() or TearDown() frees them. Teardown runs the other way round:
 * surfaces, context records, device, and the context last.
 */
#pragma once
// Test support for the frame-buffer and surface tests: a context with its record in a context
// table (so the manager is the device's), render surfaces made and freed by the test, and
// pixels read back through the manager's bindings.

#include "Kits/GLES/GLESProcAddress.h"
#include "Runtime/GfxDevice/Testing/opengles/GLTestDevice.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/SurfaceStorageGLES.h"

#include <memory>
#include <vector>

class GLFramebufferTest : public GLContextTest
{
protected:
    // This is not the SetUp override: a test calls it with the level it wants and should check
    // HasFatalFailure() afterwards, because an ASSERT in here returns from this function only.
    void SetUpAt(int api, GLContextLevel level)
    {
        InitAt(api, level);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(level, m_Level);
        // Manager() dereferences the table's current manager, so it can be used only after this
        // switch.
        SwitchContext(m_Contexts, m_Api, EAGLContext::GetCurrentHandle());
        m_Device.reset(new GLStateTestDevice(m_Api));
    }
    void TearDown() override
    {
        // When no context was made, there are no GL objects to free and only the device and the
        // base class are torn down.
        if (m_Context != nullptr)
        {
            for (RenderSurfaceGLES* surface : m_Surfaces)
            {
                // The storage is released through the surface's own fields, so this must come
                // before the delete.
                ReleaseSurfaceStorage(*surface, FramebufferDeviceGLES::Default());
                delete surface;
            }
            m_Surfaces.clear();
            DestroyContextRecords(m_Contexts);
        }
        m_Device.reset();
        GLContextTest::TearDown();
    }

    FramebufferManagerGLES& Manager() { return *GetCurrentFramebufferManager(m_Contexts); }

    // A surface of the test's, with storage made for the format (none for format 0).
    RenderSurfaceGLES* Surface(bool color, GfxFormat format, int width, int height,
                               TextureHandle texture = TextureHandle(), int samples = 1, int dimension = kTexDim2D,
                               uint32_t flags = 0, int depth = 1)
    {
        RenderSurfaceGLES* surface = new RenderSurfaceGLES();
        // Fields not set below read as zero. The cast to void* keeps compilers from warning about
        // clearing a class type with memset.
        std::memset(static_cast<void*>(surface), 0, sizeof(*surface));
        surface->textureID = texture;
        surface->width = width;
        surface->height = height;
        surface->depth = depth;
        surface->samples = samples;
        surface->flags = flags;
        surface->dim = dimension;
        surface->colorSurface = color ? 1 : 0;
        if (format != 0)
        {
            const bool made =
                color ? CreateColorSurfaceStorage(*surface, format) : CreateDepthSurfaceStorage(*surface, format);
            // A failure here is not fatal, so the surface still reaches m_Surfaces and is freed at
            // teardown.
            EXPECT_TRUE(made) << "format " << format;
        }
        m_Surfaces.push_back(surface);
        return surface;
    }
    // Destroys the surface through the manager and forgets it.
    void Destroy(RenderSurfaceGLES* surface)
    {
        Manager().DestroySurface(surface, m_Contexts);
        // Dropping the pointer from the list keeps TearDown() from releasing and deleting the
        // surface a second time. Surface() adds each pointer once, so the element passed over
        // after the erase cannot be another match.
        for (size_t i = 0; i < m_Surfaces.size(); ++i)
        {
            if (m_Surfaces[i] == surface)
                m_Surfaces.erase(m_Surfaces.begin() + static_cast<std::ptrdiff_t>(i));
        }
        delete surface;
    }
    static RenderTargetSetup Setup(std::vector<RenderSurfaceBase*> colors, RenderSurfaceBase* depth, int mip = 0,
                                   int face = -1, int slice = 0)
    {
        // Value-initialised, so colour slots beyond the surfaces given stay null.
        RenderTargetSetup setup = {};
        for (size_t i = 0; i < colors.size() && i < 8; ++i)
            setup.color[i] = colors[i];
        setup.colorCount = static_cast<int>(colors.size());
        setup.depth = depth;
        setup.mipLevel = mip;
        setup.cubemapFace = face;
        setup.depthSlice = slice;
        return setup;
    }
    // The RGBA8 pixel of the framebuffer at (x, y), read through the cache's bindings.
    uint32_t PixelOf(GLContextBoundName framebuffer, int x, int y)
    {
        // Index 1 is the read binding and 0 the draw binding. Both are put back afterwards, so
        // reading a pixel does not disturb the bindings a test is checking.
        const GLContextBoundName savedRead = m_Api.GetFramebufferBinding(1);
        const GLContextBoundName savedDraw = m_Api.GetFramebufferBinding(0);
        m_Api.BindFramebuffer(1, framebuffer);
        // Starts at zero, so a read that GL rejects returns 0 and not stale memory.
        uint8_t rgba[4] = {};
        m_Api.gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        m_Api.BindFramebuffer(1, savedRead);
        m_Api.BindFramebuffer(0, savedDraw);
        // Red goes in the top byte and alpha in the lowest: opaque red is 0xFF0000FF and opaque
        // blue is 0x0000FFFF.
        return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
    }
    // GL answers true only once a generated name has been bound, so a name fresh from
    // glGenFramebuffers still gives false. The entry point is looked up on the first call and kept
    // in the static; the two queries below work the same way.
    bool IsFramebuffer(uint32_t name)
    {
        typedef GLboolean (*IsFunction)(GLuint);
        static IsFunction s_Is = reinterpret_cast<IsFunction>(GetGLESProcAddress("glIsFramebuffer"));
        return s_Is(name) == GL_TRUE;
    }
    bool IsTexture(uint32_t name)
    {
        typedef GLboolean (*IsFunction)(GLuint);
        static IsFunction s_Is = reinterpret_cast<IsFunction>(GetGLESProcAddress("glIsTexture"));
        return s_Is(name) == GL_TRUE;
    }
    bool IsRenderbuffer(uint32_t name)
    {
        typedef GLboolean (*IsFunction)(GLuint);
        static IsFunction s_Is = reinterpret_cast<IsFunction>(GetGLESProcAddress("glIsRenderbuffer"));
        return s_Is(name) == GL_TRUE;
    }

    GLContextTable m_Contexts;
    std::unique_ptr<GLStateTestDevice> m_Device;
    // Owned by the fixture: a test frees a surface early through Destroy() and never with its own
    // delete.
    std::vector<RenderSurfaceGLES*> m_Surfaces;
};
