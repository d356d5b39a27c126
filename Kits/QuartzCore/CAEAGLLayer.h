#pragma once
// Layers as far as the rendering surfaces need them: a layer has bounds in points, a contents
// scale (pixels per point) and an opaque flag. The OpenGL ES layer is the drawable a context's
// colour renderbuffer takes its storage from (RGBA8 at the layer's pixel size, Kits/GLES) and
// presents to: it counts the frames presented, keeps the last one (RGBA, bottom row first)
// for whoever reads it back, and hands it to its present handler, which shows it in a window
// where there is one. A layer given the X window it shows in has its frames drawn straight into
// that window where the context can: those are counted but not kept, and the present handler is
// told of each with no pixels (null, with the frame's size). Main thread.

#include "Kits/GLES/EAGLDrawable.h"
#include "Runtime/Core/Containers/DynamicArray.h"

class CALayer
{
public:
    virtual ~CALayer() = default;
    double GetWidth() const { return m_Width; }
    double GetHeight() const { return m_Height; }
    void SetBounds(double width, double height)
    {
        m_Width = width;
        m_Height = height;
    }
    double GetContentsScale() const { return m_ContentsScale; }
    void SetContentsScale(double scale) { m_ContentsScale = scale > 0.0 ? scale : 1.0; }
    bool IsOpaque() const { return m_Opaque; }
    void SetOpaque(bool opaque) { m_Opaque = opaque; }

private:
    double m_Width = 0.0;
    double m_Height = 0.0;
    double m_ContentsScale = 1.0;
    bool m_Opaque = false;
};

class CAEAGLLayer : public CALayer, public EAGLDrawable
{
public:
    typedef void (*PresentHandler)(const uint8_t* rgba, int width, int height, void* user);

    CAEAGLLayer();

    // The drawable properties: whether the contents are kept after a present, and the colour
    // format (always RGBA8 here).
    void SetDrawableProperties(bool retainedBacking) { m_RetainedBacking = retainedBacking; }
    bool GetRetainedBacking() const { return m_RetainedBacking; }

    int GetDrawablePixelWidth() const override;
    int GetDrawablePixelHeight() const override;
    void DrawablePresented(const uint8_t* rgba, int width, int height) override;
    unsigned long GetDrawableWindow() const override { return m_Window; }
    void DrawableShownInWindow(int width, int height) override;

    // The X window the layer shows in; 0: none (frames come as pixels).
    void SetWindow(unsigned long window) { m_Window = window; }

    void SetPresentHandler(PresentHandler handler, void* user);
    int GetPresentCount() const { return m_PresentCount; }
    // The last frame presented; empty before the first.
    const dynamic_array<uint8_t>& GetLastFrame() const { return m_LastFrame; }
    int GetLastFrameWidth() const { return m_LastWidth; }
    int GetLastFrameHeight() const { return m_LastHeight; }

private:
    bool m_RetainedBacking = false;
    int m_PresentCount = 0;
    dynamic_array<uint8_t> m_LastFrame;
    int m_LastWidth = 0;
    int m_LastHeight = 0;
    PresentHandler m_Handler = nullptr;
    void* m_HandlerUser = nullptr;
    unsigned long m_Window = 0;
};
