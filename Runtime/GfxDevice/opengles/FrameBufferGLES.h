#pragma once
// Frame buffers and render targets on OpenGL ES. The engine says where to render with a
// RenderTargetSetup; GL needs framebuffer objects. FramebufferManagerGLES turns setups into
// FBOs, caches one FBO per distinct set of attachments, binds lazily (ApplyPending, before GL
// work that touches the framebuffer), clears or invalidates attachments from the surfaces' load
// and store actions, and deletes FBOs when surfaces die. FBOs are not shared between GL
// contexts, so every context the device uses has its own GLContextRecord with its own manager;
// the device's GLContextTable holds them, and SwitchContext makes one current.
//
// Device thread only, with the record's context current (another context's FBOs are never
// bound or deleted: their deletion waits until that context is current again). Surfaces are
// the callers'; the manager owns its FBOs, its blitter and its two default surface records.
// Completeness is not tested: GL reports errors on use.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLBlitter.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"

#include <cstdint>

class FramebufferManagerGLES;

// What the frame-buffer manager needs of its device: the mip-regeneration list, the device's
// clear with forced write masks, and texture deletion. The base works without a device: no mips
// to regenerate, a plain GL clear that leaves the write masks on, textures deleted through
// GLApi.
class FramebufferDeviceGLES
{
public:
    virtual ~FramebufferDeviceGLES() = default;
    virtual void RegeneratePendingMips() {}
    virtual void AddMipRegeneration(RenderSurfaceBase*) {}
    virtual void RemoveMipRegeneration(RenderSurfaceBase*) {}
    virtual void ClearWithState(bool color, bool depth, bool stencil, const float rgba[4], float depthValue,
                                int stencilValue);
    virtual void DeleteTexture(TextureHandle texture);

    // The one used when a manager is given none.
    static FramebufferDeviceGLES& Default();
};

// Orders setups by the identity of their attachments: equal keys share one FBO.
struct FramebufferKey
{
    uint32_t colorCount;
    TextureHandle colorTextures[8];
    uint32_t colorRenderbuffers[8];
    uint8_t hasDepth;
    uint32_t depthRenderbuffer;
    TextureHandle depthTexture;
    uint32_t depthSecondRenderbuffer;
    uint32_t mipLevel;
    int32_t slice;
    int32_t cubeFace;

    explicit FramebufferKey(const RenderTargetSetup& setup);
    bool operator<(const FramebufferKey& other) const;
    bool operator==(const FramebufferKey& other) const { return !(*this < other) && !(other < *this); }
    // Whether the key names the surface as a colour or depth texture or renderbuffer.
    bool References(const RenderSurfaceGLES& surface) const;
    bool ReferencesTexture(TextureHandle texture) const;
    bool ReferencesRenderbuffer(uint32_t renderbuffer) const;
};

struct GLContextTable;

class FramebufferManagerGLES
{
public:
    enum Which
    {
        kDefaultSetup = 0,
        kPendingSetup = 1,
        kActiveSetup = 2,
    };

    FramebufferManagerGLES(GLApi& api, GLContextRecord& record, FramebufferDeviceGLES* device = nullptr);
    ~FramebufferManagerGLES();
    FramebufferManagerGLES(const FramebufferManagerGLES&) = delete;
    FramebufferManagerGLES& operator=(const FramebufferManagerGLES&) = delete;

    void SetDevice(FramebufferDeviceGLES* device)
    {
        m_Device = device != nullptr ? device : &FramebufferDeviceGLES::Default();
    }

    // Resets the two default surface records, caches the framebuffer as the default setup's FBO
    // and returns the records (the platform layer fills their sizes and renderbuffers).
    void SetDefaultFramebuffer(GLContextBoundName framebuffer, RenderSurfaceGLES*& color, RenderSurfaceGLES*& depth);
    // Copies the records over the default surfaces and caches the framebuffer for them; the
    // second form makes an FBO of them and uses it as the default framebuffer.
    void SetDefaultSurfaces(const RenderSurfaceGLES& color, const RenderSurfaceGLES& depth,
                            GLContextBoundName framebuffer);
    void SetDefaultSurfacesOwnFramebuffer(const RenderSurfaceGLES& color, const RenderSurfaceGLES& depth);
    // An FBO made elsewhere (the platform layer's) as the cached FBO of the setup's key.
    void RegisterFramebuffer(const RenderTargetSetup& setup, GLContextBoundName framebuffer);
    // Drops every cache entry naming the framebuffer, without deleting it.
    void ForgetFramebuffer(GLContextBoundName framebuffer);

    GLContextBoundName GetFramebuffer(const RenderTargetSetup& setup);
    GLContextBoundName GetColorFramebuffer(RenderSurfaceBase* surface);
    GLContextBoundName GetDepthFramebuffer(RenderSurfaceBase* surface);

    void SetRenderTargets(const RenderTargetSetup& setup);
    void ActivateSetup(Which which, bool dontCare);
    void ApplyPending();
    // After GL code the manager did not see: the next ApplyPending binds and sets everything.
    void ForceRebind();
    void SetViewport(const RectInt& rect);
    void SetScissor(const RectInt& rect);
    // flags: kGfxClearColor, kGfxClearDepth, kGfxClearStencil.
    void Clear(uint32_t flags, const float color[4], float depth, int stencil);
    void DiscardContents(RenderSurfaceBase* surface);
    void InvalidateAttachments(const bool colors[8], bool depth, bool separateStencil);
    void InvalidateDefaultDepthStencil(bool onlyDefault, bool separateStencil);
    // Forgets the surface in every context (deleting this context's FBOs that use it now, the
    // others' when their context is current again), falls back to the default target when the
    // surface was about to be rendered to, and releases the surface's storage.
    void DestroySurface(RenderSurfaceBase* surface, GLContextTable& contexts);
    // The context's blitter, prepared with alpha kept and no conversion.
    GLBlitter& GetBlitter();
    // After the device switched to this manager's context.
    void OnContextSwitch(RenderSurfaceGLES*& color, RenderSurfaceGLES*& depth);
    // Forgets the cached FBOs without deleting them (their context is gone) and frees the
    // blitter's objects.
    void ForgetFramebuffers();

    const RenderTargetSetup& GetActiveSetup() const { return m_Active; }
    const RenderTargetSetup& GetPendingSetup() const { return m_Pending; }
    const RenderTargetSetup& GetDefaultSetup() const { return m_Default; }
    GLContextBoundName GetActiveFramebuffer() const { return m_ActiveFramebuffer; }
    GLContextBoundName GetPendingFramebuffer() const { return m_PendingFramebuffer; }
    GLContextBoundName GetDefaultFramebuffer() const;
    bool IsApplyPending() const { return m_ApplyPending; }
    bool IsActiveSetupValid() const { return m_ActiveValid; }
    bool IsPendingSetupValid() const { return m_PendingValid; }
    size_t GetFramebufferCount() const { return m_Framebuffers.size(); }
    RenderSurfaceGLES& GetDefaultColor() { return m_DefaultColor; }
    RenderSurfaceGLES& GetDefaultDepth() { return m_DefaultDepth; }
    // Queued by another context's DestroySurface, deleted at the next OnContextSwitch.
    void QueueDeletion(TextureHandle texture, uint32_t colorRenderbuffer, uint32_t stencilRenderbuffer);
    size_t GetQueuedDeletionCount() const
    {
        return m_PendingTextureDeletions.size() + m_PendingRenderbufferDeletions.size();
    }

private:
    typedef core::map<FramebufferKey, GLContextBoundName, std::less<FramebufferKey>, kMemGfxDevice> FramebufferMap;

    void ResetDefaultSurfaces();
    void CopyDefaultSurfaces(const RenderSurfaceGLES& color, const RenderSurfaceGLES& depth);
    void RebuildDefaultSetup();
    GLContextBoundName CreateFramebuffer(const RenderTargetSetup& setup);
    void LabelFramebuffer(GLuint framebuffer, const RenderTargetSetup& setup);
    void DeleteFramebuffersWhere(bool (*matches)(const FramebufferKey& key, const void* what), const void* what);
    void RepairSetups();
    void ApplyRectangles();

    GLApi* m_Api;
    GLContextRecord* m_Record;
    FramebufferDeviceGLES* m_Device;
    FramebufferMap m_Framebuffers;
    RenderTargetSetup m_Default;
    RenderTargetSetup m_Active;
    GLContextBoundName m_ActiveFramebuffer;
    RectInt m_AppliedViewport;
    RectInt m_AppliedScissor;
    bool m_ActiveValid;
    RenderTargetSetup m_Pending;
    GLContextBoundName m_PendingFramebuffer;
    RectInt m_RequestedViewport;
    RectInt m_RequestedScissor;
    bool m_PendingValid;
    bool m_ApplyPending;
    GLBlitter m_Blitter;
    RenderSurfaceGLES m_DefaultColor;
    RenderSurfaceGLES m_DefaultDepth;
    dynamic_array<TextureHandle> m_PendingTextureDeletions;
    dynamic_array<uint32_t> m_PendingRenderbufferDeletions;
};

// The device's GL contexts: one record per context it has used, the current one and the
// master (the first ever made).
struct GLContextTable
{
    typedef core::map<EAGLContextHandle, GLContextRecord*, std::less<EAGLContextHandle>, kMemGfxDevice> RecordMap;

    RecordMap records;
    EAGLContextHandle currentHandle = kNoContextHandle;
    GLContextRecord* current = nullptr;
    EAGLContextHandle masterHandle = kNoContextHandle;
    GLContextRecord* master = nullptr;
    FramebufferDeviceGLES* device = nullptr;

    GLContextTable() = default;
    ~GLContextTable();
    GLContextTable(const GLContextTable&) = delete;
    GLContextTable& operator=(const GLContextTable&) = delete;
};

// The handle that asks SwitchContext for the master context.
const EAGLContextHandle kGLMasterContextHandle = 1;

// With the context already current: finds or makes its record, makes it current and resets the
// state cache on it. Handle 1 asks for the master context.
GLContextRecord* SwitchContext(GLContextTable& contexts, GLApi& api, EAGLContextHandle handle);
// Forgets every record's FBOs (they die with their contexts) and blitter, then the records.
void DestroyContextRecords(GLContextTable& contexts);
FramebufferManagerGLES* GetCurrentFramebufferManager(GLContextTable& contexts);
