#pragma once
// RenderTexture: a two-dimensional texture the graphics device renders into. Its size and
// formats are set while it has no device surfaces; Create makes its colour surface (and a depth
// surface when it has a depth format) through the device, under a texture id it takes from the
// device. One render texture at a time, or none for the back buffer, is the active target
// (SetActive / GetActive); CopyFromCurrentTarget copies a rectangle of the current target into
// one through the device's grab slot. This is what grab passes and the temporary pool need of
// render textures: anti-aliasing, volumes, cubes, mip maps and the stored form come later.
//
// Threads: main thread, like the device it talks to. Failures (a refused setter, a surface the
// device could not back, no device) are logged and answered with false; the texture then has no
// surfaces.

#include "Runtime/Textures/Texture.h"

#include <cstdint>

struct RenderSurfaceBase;
class TypeRegistry;

class RenderTexture : public Texture
{
    VIREL_DECLARE_OBJECT_CLASS(RenderTexture, Texture)
    static constexpr int32_t kPersistentTypeID = 84;

    RenderTexture(MemoryLabel label, ObjectCreationMode mode);
    ~RenderTexture() override;
    // Releases the surfaces and gives the texture id back to the device.
    void MainThreadCleanup() override;

    // Refused, with a logged error, once the texture has surfaces.
    bool SetWidth(int width);
    bool SetHeight(int height);
    // A render-texture format code (7 and 9: the device's default and default HDR formats).
    bool SetColorFormat(int format);
    // 0 none, 1 16-bit, 2 24-bit with stencil.
    bool SetDepthFormat(int format);
    int GetColorFormat() const { return m_ColorFormat; }
    int GetDepthFormat() const { return m_DepthFormat; }

    int GetDimension() const override { return kTexDim2D; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }

    // 0 point, 1 bilinear, 2 trilinear.
    void SetFilterMode(int mode) { m_FilterMode = mode; }
    int GetFilterMode() const { return m_FilterMode; }

    // Creates the surfaces when there are none (true at once when there are).
    bool Create();
    // Destroys the surfaces; the back buffer becomes the target first when this one is active.
    void Release();
    bool IsCreated() const { return m_ColorSurface != nullptr || m_DepthSurface != nullptr; }
    RenderSurfaceBase* GetColorSurface() const { return m_ColorSurface; }
    RenderSurfaceBase* GetDepthSurface() const { return m_DepthSurface; }

    // Makes the texture's surfaces (created first when needed), or with null the back buffer's,
    // the device's render targets. False, with nothing changed, when the texture cannot be
    // created or there is no device.
    static bool SetActive(RenderTexture* texture);
    // The render texture set active last, or null for the back buffer.
    static RenderTexture* GetActive();
    // Copies the rectangle of the current target into the texture (created first when needed).
    static void CopyFromCurrentTarget(RenderTexture& texture, int x, int y, int width, int height);

private:
    void ReleaseSurfaces();

    int m_Width = 256;
    int m_Height = 256;
    int m_ColorFormat = 0;
    int m_DepthFormat = 2;
    int m_FilterMode = 1;
    RenderSurfaceBase* m_ColorSurface = nullptr;
    RenderSurfaceBase* m_DepthSurface = nullptr;
};

void RegisterRenderTextureClass(TypeRegistry& registry);
