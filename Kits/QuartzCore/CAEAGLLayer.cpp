/*
 * Turns bounds and scale into a whole pixel size, and passes presented frames to the handler,
 * either with pixels or as a size alone.
 */
#include "Kits/QuartzCore/CAEAGLLayer.h"

CAEAGLLayer::CAEAGLLayer() : m_LastFrame(kMemUtility) {}

int CAEAGLLayer::GetDrawablePixelWidth() const
{
    return int(float(GetWidth()) * float(GetContentsScale()));
}

int CAEAGLLayer::GetDrawablePixelHeight() const
{
    return int(float(GetHeight()) * float(GetContentsScale()));
}

void CAEAGLLayer::DrawablePresented(const uint8_t* rgba, int width, int height)
{
    ++m_PresentCount;
    // Four bytes a pixel without row padding: a 4 by 2 frame copies 32 bytes, so rgba must hold
    // that many.
    m_LastFrame.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
    m_LastWidth = width;
    m_LastHeight = height;
    if (m_Handler != nullptr)
        m_Handler(rgba, width, height, m_HandlerUser);
}

void CAEAGLLayer::DrawableShownInWindow(int width, int height)
{
    ++m_PresentCount;
    if (m_Handler != nullptr)
        m_Handler(nullptr, width, height, m_HandlerUser);
}

void CAEAGLLayer::SetPresentHandler(PresentHandler handler, void* user)
{
    m_Handler = handler;
    m_HandlerUser = user;
}
