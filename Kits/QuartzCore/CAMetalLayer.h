#pragma once
// The Metal layer, headless: a ring of three drawables of the layer's pixel size and format
// (BGRA8 unless set), each a texture of the layer's device. NextDrawable hands out a drawable
// not in use; while all three wait to be shown it waits up to a second for one to come back, as
// the platform's layer does, and answers null after that; a command buffer that presents a
// drawable shows it once it has completed: the layer reads the texture back (RGBA, top row
// first), counts the frame, keeps it for whoever reads it back and hands it to its present
// handler, like the OpenGL ES layer, with the tag its presenter gave the drawable, and the
// drawable returns to the ring. A tagged drawable that the layer lets go on its way (a new
// device, format or size), or whose command buffer fails or is let go uncommitted, is handed to
// the handler without pixels (and one of a failed buffer returns to the ring). Presents arrive on
// the Metal kit's completion thread; the layer's accessors lock, so any thread may read them. A
// layer outlives the command buffers that present its drawables. A drawable its taker does not
// present is given back (ReturnDrawable), as dropping it gives it back on the platform.
// A layer given the X window it shows in (SetWindow) also presents each drawable there, through
// a Vulkan swapchain of the window (MTLWindowPresenter), before it reads the frame back; a frame
// whose pixels nobody wants (SetPixelsWanted) is then not read back at all: the handler is told
// of it without pixels but with its size, and the last frame kept stays as it was. Where that
// swapchain cannot be made it says why once and frames are only read back.

#include "Kits/Metal/MTLCommandEncoder.h"
#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"
#include "Kits/QuartzCore/CAEAGLLayer.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class CAMetalLayer;
class MTLDevice;
class MTLTexture;
class MTLWindowPresenter;

class CAMetalDrawable : public MTLDrawable
{
public:
    MTLTexture* GetTexture() const { return m_Texture.Get(); }
    CAMetalLayer* GetLayer() const { return m_Layer.load(std::memory_order_acquire); }
    void Present() override;
    void NotPresented() override;
    // What the presenter says the frame is, handed back with it when it is shown; 0: untagged.
    // Set by the presenting thread before the command buffer that presents it is committed.
    void SetPresentTag(uint64_t tag) { m_PresentTag.store(tag, std::memory_order_release); }
    uint64_t GetPresentTag() const { return m_PresentTag.load(std::memory_order_acquire); }

private:
    friend class CAMetalLayer;
    CAMetalDrawable(CAMetalLayer* layer, MTLTexture* texture) : m_Layer(layer), m_Texture(texture) {}

    std::atomic<CAMetalLayer*> m_Layer; // null once its layer let it go
    MTLStrong<MTLTexture> m_Texture;
    std::atomic<uint64_t> m_PresentTag{0};
    bool m_InUse = false;
};

class CAMetalLayer : public CALayer
{
public:
    // rgba null (width and height 0): the drawable of the tag was let go and is never shown; rgba
    // null with the frame's size: the frame was presented into the window and not read back.
    typedef void (*PresentHandler)(const uint8_t* rgba, int width, int height, uint64_t tag, void* user);
    // Whether the frame of the tag is wanted as pixels, asked of a frame presented into the
    // window (completion thread).
    typedef bool (*PixelsWanted)(uint64_t tag, void* user);
    enum
    {
        kDrawableCount = 3,
    };
    static constexpr double kDrawableWaitSeconds = 1.0;

    CAMetalLayer();
    ~CAMetalLayer() override;

    // The drawables are made again when the device, format or size changes.
    void SetDevice(MTLDevice* device);
    MTLDevice* GetDevice() const { return m_Device.Get(); }
    void SetPixelFormat(MTLPixelFormat format);
    MTLPixelFormat GetPixelFormat() const { return m_PixelFormat; }
    // The size in pixels (the bounds times the contents scale unless set).
    void SetDrawableSize(int width, int height);
    int GetDrawableWidth() const;
    int GetDrawableHeight() const;

    // Whether the drawables' textures serve render passes only (off here unless set).
    void SetFramebufferOnly(bool framebufferOnly) { m_FramebufferOnly = framebufferOnly; }
    bool IsFramebufferOnly() const { return m_FramebufferOnly; }

    // Presenting inside a transaction and drawing asynchronously change nothing here; the
    // layer keeps what it was told.
    void SetPresentsWithTransaction(bool value) { m_PresentsWithTransaction = value; }
    bool GetPresentsWithTransaction() const { return m_PresentsWithTransaction; }
    void SetDrawsAsynchronously(bool value) { m_DrawsAsynchronously = value; }
    bool GetDrawsAsynchronously() const { return m_DrawsAsynchronously; }
    // The colour behind the drawables, its components in the named colour space.
    void SetBackgroundColor(const float rgba[4], const char* colorSpace);
    const float* GetBackgroundColor() const { return m_Background; }
    const char* GetBackgroundColorSpace() const { return m_BackgroundSpace; }

    // Borrowed from the ring; null without a device, at a size of 0, or when every drawable
    // stays in use for the wait (kDrawableWaitSeconds).
    CAMetalDrawable* NextDrawable();
    // A drawable taken and never presented goes back to the ring (nothing for another layer's
    // or one already back).
    void ReturnDrawable(CAMetalDrawable* drawable);
    // The drawables of the ring presented with a tag and not yet shown: each comes back once the
    // command buffer that presents it has completed.
    int GetTaggedDrawablesOnTheirWay() const;

    // The X window the drawables are presented in; 0: none. Any thread.
    void SetWindow(unsigned long window);
    // Null: every frame is read back.
    void SetPixelsWanted(PixelsWanted wanted, void* user);
    // Whether the last frame presented went into the window.
    bool LastFrameShownInWindow() const;

    void SetPresentHandler(PresentHandler handler, void* user);
    // Told of each shown drawable once it is back in the ring and before the present handler
    // hears of its frame (completion thread); null: nobody. The presenting thread may take the
    // drawable again from that moment on, and the handler still gets the frame's own tag.
    typedef void (*BackInRing)(CAMetalDrawable* drawable, void* user);
    void SetBackInRingObserver(BackInRing observer, void* user);
    int GetPresentCount() const;
    // A copy of the last frame presented; empty before the first.
    dynamic_array<uint8_t> GetLastFrame(int* width, int* height) const;

private:
    friend class CAMetalDrawable;
    void DrawablePresented(CAMetalDrawable* drawable);
    void DrawableNotShown(CAMetalDrawable* drawable);
    uint64_t TakeTagAndGiveBack(CAMetalDrawable* drawable);
    void DrawableBackInRing(CAMetalDrawable* drawable);
    void DropDrawables();

    MTLStrong<MTLDevice> m_Device;
    MTLPixelFormat m_PixelFormat = MTLPixelFormatBGRA8Unorm;
    int m_Width = 0;
    int m_Height = 0;
    bool m_FramebufferOnly = false;
    bool m_PresentsWithTransaction = false;
    bool m_DrawsAsynchronously = false;
    float m_Background[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const char* m_BackgroundSpace = "";
    CAMetalDrawable* m_Drawables[kDrawableCount] = {};
    int m_DrawableWidth = 0;
    int m_DrawableHeight = 0;
    mutable std::mutex m_Lock;
    // Signalled when a drawable returns to the ring.
    std::condition_variable m_DrawableBack;
    int m_PresentCount = 0;
    dynamic_array<uint8_t> m_LastFrame;
    int m_LastWidth = 0;
    int m_LastHeight = 0;
    PresentHandler m_Handler = nullptr;
    void* m_HandlerUser = nullptr;
    // The window's presenter, made by the first present after SetWindow; taken under
    // m_PresentLock, which the completion thread holds while it presents.
    std::mutex m_PresentLock;
    unsigned long m_Window = 0;
    MTLWindowPresenter* m_Presenter = nullptr;
    bool m_PresenterRefused = false;
    bool m_LastShownInWindow = false;
    BackInRing m_BackInRing = nullptr;
    void* m_BackInRingUser = nullptr;
    PixelsWanted m_PixelsWanted = nullptr;
    void* m_PixelsWantedUser = nullptr;
};
