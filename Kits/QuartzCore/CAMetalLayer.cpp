/*
 * Lends textures to a renderer from a small ring and takes them back as finished frames.
 * NextDrawable fills or reuses a slot and marks it in use; the end of the frame arrives through
 * the drawable's Present or NotPresented, which reach the layer only while it still holds the
 * drawable. m_Lock covers the ring's use flags, the callbacks and the kept frame, m_PresentLock
 * the window presenter and the pixel query. The present handler and the ring observer are copied
 * under m_Lock and called after it is released, so they may call the layer again.
 */
#include "Kits/QuartzCore/CAMetalLayer.h"

#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/MTLWindowPresenter.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <chrono>

void CAMetalDrawable::Present()
{
    // Loaded once into a local, because DropDrawables may null the pointer from another thread
    // between a test and a second load.
    if (CAMetalLayer* layer = GetLayer())
        layer->DrawablePresented(this);
}

void CAMetalDrawable::NotPresented()
{
    if (CAMetalLayer* layer = GetLayer())
        layer->DrawableNotShown(this);
}

CAMetalLayer::CAMetalLayer() : m_LastFrame(kMemUtility) {}

CAMetalLayer::~CAMetalLayer()
{
    // Cuts the drawables' pointers to the layer first. This can still call the present handler for
    // tagged frames, so its user data must be alive when the layer is destroyed.
    DropDrawables();
    MTLWindowPresenter::Destroy(m_Presenter);
}

void CAMetalLayer::SetWindow(unsigned long window)
{
    // Waits for a present in progress, which holds the same lock while it uses m_Presenter;
    // destroying the presenter without it would pull it from under that thread.
    std::lock_guard<std::mutex> lock(m_PresentLock);
    if (window == m_Window)
        return;
    MTLWindowPresenter::Destroy(m_Presenter);
    m_Presenter = nullptr;
    // A refusal belongs to the old window only; the next present tries the new one.
    m_PresenterRefused = false;
    m_Window = window;
}

void CAMetalLayer::SetPixelsWanted(PixelsWanted wanted, void* user)
{
    std::lock_guard<std::mutex> lock(m_PresentLock);
    m_PixelsWanted = wanted;
    m_PixelsWantedUser = user;
}

bool CAMetalLayer::LastFrameShownInWindow() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastShownInWindow;
}

void CAMetalLayer::DropDrawables()
{
    uint64_t dropped[kDrawableCount] = {};
    PresentHandler handler = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (int i = 0; i < kDrawableCount; ++i)
        {
            CAMetalDrawable*& drawable = m_Drawables[i];
            if (drawable != nullptr)
            {
                // A drawable still on its way to the screen keeps itself; it no longer reaches the
                // layer, so whoever waits for its frame hears of it now.
                drawable->m_Layer = nullptr;
                // Exchanging the tag for 0 under m_Lock hands it over once: a completion that had
                // already fetched the layer pointer finds 0 and cannot report the same tag again.
                if (drawable->m_InUse)
                    dropped[i] = drawable->m_PresentTag.exchange(0);
                drawable->Release();
            }
            drawable = nullptr;
        }
        handler = m_Handler;
        user = m_HandlerUser;
    }
    // Called without m_Lock, which is not recursive: a handler that asks for the present count
    // would otherwise deadlock.
    if (handler != nullptr)
        for (uint64_t tag : dropped)
            if (tag != 0)
                handler(nullptr, 0, 0, tag, user);
}

void CAMetalLayer::SetDevice(MTLDevice* device)
{
    if (device == m_Device.Get())
        return;
    DropDrawables();
    m_Device.Set(device);
}

void CAMetalLayer::SetPixelFormat(MTLPixelFormat format)
{
    if (format == m_PixelFormat)
        return;
    DropDrawables();
    m_PixelFormat = format;
}

void CAMetalLayer::SetBackgroundColor(const float rgba[4], const char* colorSpace)
{
    for (int i = 0; i < 4; ++i)
        m_Background[i] = rgba[i];
    // Only the pointer is kept, while the components are copied, so the name must outlive its use
    // by the layer.
    m_BackgroundSpace = colorSpace != nullptr ? colorSpace : "";
}

// Each side falls back by itself: (4, 0) fixes the width at 4 and takes the height from the
// bounds. The ring is left alone until NextDrawable sees the new size.
void CAMetalLayer::SetDrawableSize(int width, int height)
{
    m_Width = width > 0 ? width : 0;
    m_Height = height > 0 ? height : 0;
}

int CAMetalLayer::GetDrawableWidth() const
{
    return m_Width > 0 ? m_Width : int(float(GetWidth()) * float(GetContentsScale()));
}

int CAMetalLayer::GetDrawableHeight() const
{
    return m_Height > 0 ? m_Height : int(float(GetHeight()) * float(GetContentsScale()));
}

CAMetalDrawable* CAMetalLayer::NextDrawable()
{
    const int width = GetDrawableWidth();
    const int height = GetDrawableHeight();
    if (!m_Device || width <= 0 || height <= 0)
        return nullptr;
    // Size changes are noticed here because bounds and scale can alter the size as well as
    // SetDrawableSize. It must come before m_Lock is taken, since DropDrawables locks it too.
    if (width != m_DrawableWidth || height != m_DrawableHeight)
    {
        DropDrawables();
        m_DrawableWidth = width;
        m_DrawableHeight = height;
    }
    std::unique_lock<std::mutex> lock(m_Lock);
    // A frame of the GPU's pace would otherwise draw nowhere: the drawables on their way to the
    // screen come back as their command buffers complete.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(kDrawableWaitSeconds));
    // Each wake scans the whole ring again, so a spurious wake or a drawable taken by someone else
    // just leads to another wait. The deadline is fixed before the loop, so wakes do not lengthen
    // the total wait.
    for (;;)
    {
        for (CAMetalDrawable*& drawable : m_Drawables)
        {
            // Slots are filled on demand and in order: a caller that gives each drawable back
            // before asking again only ever uses the first texture.
            if (drawable == nullptr)
            {
                MTLTextureDescriptor* descriptor =
                    MTLTextureDescriptor::Texture2DDescriptor(m_PixelFormat, uint32_t(width), uint32_t(height), false);
                descriptor->usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
                MTLTexture* texture = m_Device->NewTexture(descriptor);
                descriptor->Release();
                if (texture == nullptr)
                    return nullptr;
                drawable = new CAMetalDrawable(this, texture);
                texture->Release();
            }
            if (!drawable->m_InUse)
            {
                drawable->m_InUse = true;
                // Set at each hand-out, so a changed setting reaches textures already made without
                // rebuilding the ring.
                drawable->GetTexture()->SetFramebufferOnly(m_FramebufferOnly);
                return drawable;
            }
        }
        if (m_DrawableBack.wait_until(lock, deadline) == std::cv_status::timeout)
            return nullptr;
    }
}

void CAMetalLayer::ReturnDrawable(CAMetalDrawable* drawable)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Compares pointers without reading through the argument, so a drawable the ring has already
    // let go matches nothing.
    for (CAMetalDrawable* own : m_Drawables)
        if (own != nullptr && own == drawable)
            own->m_InUse = false;
    m_DrawableBack.notify_all();
}

int CAMetalLayer::GetTaggedDrawablesOnTheirWay() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    int onTheirWay = 0;
    // A drawable counts from the moment it is tagged, even before its command buffer is committed.
    // In use with tags 7, 0 and 8, the ring answers 2.
    for (const CAMetalDrawable* drawable : m_Drawables)
        onTheirWay += drawable != nullptr && drawable->m_InUse && drawable->GetPresentTag() != 0 ? 1 : 0;
    return onTheirWay;
}

// Under m_Lock. The tag is taken in the same step that gives the drawable back: once it is back,
// the presenting thread may take it again and tag its next frame, and a tag read after that
// would hand this frame over as the next one, leaving whoever waits for this one waiting.
uint64_t CAMetalLayer::TakeTagAndGiveBack(CAMetalDrawable* drawable)
{
    const uint64_t tag = drawable->m_PresentTag.exchange(0);
    drawable->m_InUse = false;
    return tag;
}

void CAMetalLayer::DrawableBackInRing(CAMetalDrawable* drawable)
{
    BackInRing observer = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        observer = m_BackInRing;
        user = m_BackInRingUser;
    }
    if (observer != nullptr)
        observer(drawable, user);
}

void CAMetalLayer::SetBackInRingObserver(BackInRing observer, void* user)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_BackInRing = observer;
    m_BackInRingUser = user;
}

// Runs in a fixed order: window, read-back, bookkeeping, observer, handler. All use of the texture
// comes before TakeTagAndGiveBack, because from then on another thread may take the drawable and
// draw into it.
void CAMetalLayer::DrawablePresented(CAMetalDrawable* drawable)
{
    MTLTexture* texture = drawable->GetTexture();
    bool shownInWindow = false;
    bool readBack = true;
    {
        std::lock_guard<std::mutex> lock(m_PresentLock);
        if (m_Window != 0 && m_Presenter == nullptr && !m_PresenterRefused)
        {
            // Made on the first frame, so that a layer whose window cannot take frames says so once.
            m_Presenter = MTLWindowPresenter::Create(texture->GetDevice(), m_Window);
            m_PresenterRefused = m_Presenter == nullptr;
        }
        if (m_Presenter != nullptr)
            shownInWindow = m_Presenter->Present(texture);
        // Asked only of a frame the window took, so one it did not take is always read back. The
        // callback runs under m_PresentLock and must not call SetWindow or SetPixelsWanted.
        if (shownInWindow && m_PixelsWanted != nullptr)
            readBack = m_PixelsWanted(drawable->GetPresentTag(), m_PixelsWantedUser);
    }
    const uint32_t width = texture->GetWidth();
    const uint32_t height = texture->GetHeight();
    uint64_t tag = 0;
    if (!readBack)
    {
        PresentHandler handler = nullptr;
        void* user = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            ++m_PresentCount;
            m_LastShownInWindow = true;
            handler = m_Handler;
            user = m_HandlerUser;
            tag = TakeTagAndGiveBack(drawable);
        }
        m_DrawableBack.notify_all();
        DrawableBackInRing(drawable);
        if (handler != nullptr)
            handler(nullptr, int(width), int(height), tag, user);
        return;
    }
    dynamic_array<uint8_t> frame(kMemUtility);
    // Left uninitialized because GetBytes fills it: a 4 by 2 texture needs 32 bytes in rows of 16.
    frame.resize_uninitialized(size_t(width) * height * 4);
    texture->GetBytes(frame.data(), width * 4, 0, MTLRegionMake2D(0, 0, width, height), 0, 0);
    const MTLPixelFormat format = texture->GetPixelFormat();
    // Swaps the first and third bytes of each pixel: 30, 20, 10, 255 becomes 10, 20, 30, 255.
    // Other formats pass through as read.
    if (format == MTLPixelFormatBGRA8Unorm || format == MTLPixelFormatBGRA8Unorm_sRGB)
        for (size_t i = 0; i < frame.size(); i += 4)
        {
            const uint8_t blue = frame[i];
            frame[i] = frame[i + 2];
            frame[i + 2] = blue;
        }
    PresentHandler handler = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_PresentCount;
        m_LastShownInWindow = shownInWindow;
        // Copied, not moved: the handler below still reads frame, and does so without the lock,
        // when m_LastFrame may already be replaced.
        m_LastFrame = frame;
        m_LastWidth = int(width);
        m_LastHeight = int(height);
        handler = m_Handler;
        user = m_HandlerUser;
        tag = TakeTagAndGiveBack(drawable);
    }
    m_DrawableBack.notify_all();
    DrawableBackInRing(drawable);
    if (handler != nullptr)
        handler(frame.data(), int(width), int(height), tag, user);
}

// The command buffer that presents the drawable failed or was let go: the drawable comes back
// unshown, and its frame is handed over without pixels, as a dropped one is.
void CAMetalLayer::DrawableNotShown(CAMetalDrawable* drawable)
{
    // Neither the present count nor the kept frame changes, and the ring observer is not called. A
    // frame tagged 5 reaches the handler as null, 0, 0, 5; an untagged one is not reported.
    PresentHandler handler = nullptr;
    void* user = nullptr;
    uint64_t tag = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        handler = m_Handler;
        user = m_HandlerUser;
        tag = TakeTagAndGiveBack(drawable);
    }
    m_DrawableBack.notify_all();
    if (handler != nullptr && tag != 0)
        handler(nullptr, 0, 0, tag, user);
}

// The pair changes under one lock, so no call mixes an old function with new user data. A call
// that copied the old pair earlier may still run after this returns.
void CAMetalLayer::SetPresentHandler(PresentHandler handler, void* user)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Handler = handler;
    m_HandlerUser = user;
}

int CAMetalLayer::GetPresentCount() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_PresentCount;
}

dynamic_array<uint8_t> CAMetalLayer::GetLastFrame(int* width, int* height) const
{
    // Size and pixels are read under one lock, so they describe the same frame.
    std::lock_guard<std::mutex> lock(m_Lock);
    if (width != nullptr)
        *width = m_LastWidth;
    if (height != nullptr)
        *height = m_LastHeight;
    return m_LastFrame;
}
