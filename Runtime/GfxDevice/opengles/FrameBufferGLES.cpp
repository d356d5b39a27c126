/*
 * Turns a render target setup into a GL framebuffer, caches it under a key of its surfaces, and
 * delays the actual bind until drawing or clearing needs it. SetRenderTargets records a pending
 * setup; ApplyPending makes it active, binds it, sends viewport and scissor, and runs the load
 * actions. Each context record has one manager, because framebuffer objects belong to a single
 * context while textures and renderbuffers may be shared. Destroying a surface therefore cleans
 * the current manager at once and queues the names for the others, which drop their framebuffers
 * in OnContextSwitch. SwitchContext creates the records and managers on demand, and
 * DestroyContextRecords frees them.
 */
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/SurfaceStorageGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include <cstring>

namespace
{
// Name 0 with no owning context: the value a manager starts from, and the answer when no context
// is current.
const GLContextBoundName kNoFramebuffer = {0, kGLNoContextGiven};

RenderSurfaceGLES* AsGLES(RenderSurfaceBase* surface)
{
    return static_cast<RenderSurfaceGLES*>(surface);
}

// Clamps the count to the eight slots a setup holds, so loops over the arrays stay in bounds: -1
// reads as 0 and 12 as 8.
int ColorCount(const RenderTargetSetup& setup)
{
    return setup.colorCount < 0 ? 0 : (setup.colorCount > 8 ? 8 : setup.colorCount);
}

// Compares pointers, not GL names. A null surface would match a setup without depth, so callers
// test for null first.
bool SetupReferences(const RenderTargetSetup& setup, const RenderSurfaceBase* surface)
{
    if (setup.depth == surface)
        return true;
    for (int i = 0; i < ColorCount(setup); ++i)
    {
        if (setup.color[i] == surface)
            return true;
    }
    return false;
}

// Removes the surface from the setup, closing the gap in the colour list.
void RemoveFromSetup(RenderTargetSetup& setup, const RenderSurfaceBase* surface)
{
    // Keeps the order of the remaining colours and moves their actions with them: removing B from
    // {A, B, C} leaves {A, C} with a count of 2.
    int kept = 0;
    for (int i = 0; i < ColorCount(setup); ++i)
    {
        if (setup.color[i] != surface)
        {
            setup.color[kept] = setup.color[i];
            setup.colorLoadAction[kept] = setup.colorLoadAction[i];
            setup.colorStoreAction[kept] = setup.colorStoreAction[i];
            ++kept;
        }
    }
    // Clears the slots behind the new count as well, because SetupRect and Clear read color[0]
    // without looking at the count.
    for (int i = kept; i < 8; ++i)
        setup.color[i] = nullptr;
    setup.colorCount = kept;
    if (setup.depth == surface)
        setup.depth = nullptr;
}

// The first colour surface decides the size, and depth does so only when slot 0 is empty. A setup
// with neither gives an empty rectangle.
RectInt SetupRect(const RenderTargetSetup& setup)
{
    const RenderSurfaceBase* surface = setup.color[0] != nullptr ? setup.color[0] : setup.depth;
    if (surface == nullptr)
        return {0, 0, 0, 0};
    return {0, 0, surface->width, surface->height};
}

// A capability value of 0 means no special attach target was chosen, so the plain framebuffer
// target is used.
GLenum AttachTarget()
{
    const GLenum target = GetGraphicsCaps().framebufferAttachTarget;
    return target != 0 ? target : GLenum(GL_FRAMEBUFFER);
}

// Two names of 0 count as equal whatever context they carry, so the default framebuffer is
// recognised even when one side has no context recorded.
bool SameName(GLContextBoundName a, GLContextBoundName b)
{
    return a == b || (a.name == 0 && b.name == 0);
}
} // namespace

// FramebufferDeviceGLES.

void FramebufferDeviceGLES::ClearWithState(bool color, bool depth, bool stencil, const float rgba[4], float depthValue,
                                           int stencilValue)
{
    GLApi& api = *gGLApi;
    GLbitfield mask = 0;
    if (color)
    {
        // glClear obeys the write masks, so a mask closed by earlier drawing would make the clear
        // skip those channels. The masks are not put back here; code that wants them closed must
        // set them again.
        api.gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (depth)
    {
        api.gl.glDepthMask(GL_TRUE);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil)
    {
        api.gl.glStencilMask(0xff);
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    api.Clear(mask, rgba, false, stencilValue, depthValue);
}

// One record can own two GL textures, the main one and a linear view. Both names are read before
// the record is erased, and the record goes even when there is no GL API left to delete the names
// with.
void FramebufferDeviceGLES::DeleteTexture(TextureHandle texture)
{
    GLTextureRecord* record = FindGLTextureRecord(texture);
    if (record == nullptr)
        return;
    if (gGLApi != nullptr)
    {
        if (record->name != 0)
            gGLApi->DeleteTexture(record->name);
        if (record->linearView != 0)
            gGLApi->DeleteTexture(record->linearView);
    }
    EraseGLTextureRecord(texture);
}

// Built on the first call and shared by all callers for the rest of the program.
FramebufferDeviceGLES& FramebufferDeviceGLES::Default()
{
    static FramebufferDeviceGLES s_Default;
    return s_Default;
}

// FramebufferKey.

FramebufferKey::FramebufferKey(const RenderTargetSetup& setup)
{
    // Gives the fields skipped below, such as the depth names of a setup without depth, a fixed
    // value.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    int count = ColorCount(setup);
    // A lone colour surface without storage counts as no colour. A depth setup with such a
    // placeholder thus gets the same key as one with no colour at all, if mip, slice and face
    // agree.
    if (count == 1 && !HasStorage(setup.color[0]))
        count = 0;
    colorCount = static_cast<uint32_t>(count);
    for (int i = 0; i < count; ++i)
    {
        // An empty slot between others keeps its place with empty names, so {A, null, B} has count
        // 3 and differs from {A, B}, which needs different attachments.
        const RenderSurfaceGLES* surface = static_cast<const RenderSurfaceGLES*>(setup.color[i]);
        colorTextures[i] = surface != nullptr ? surface->textureID : TextureHandle();
        colorRenderbuffers[i] = surface != nullptr ? surface->colorBuffer : 0;
    }
    const RenderSurfaceGLES* depth = static_cast<const RenderSurfaceGLES*>(setup.depth);
    hasDepth = HasStorage(depth) ? 1 : 0;
    if (hasDepth)
    {
        // A depth surface keeps its depth renderbuffer in the colorBuffer field; stencilBuffer
        // holds a separate stencil renderbuffer, if there is one.
        depthRenderbuffer = depth->colorBuffer;
        depthTexture = depth->textureID;
        depthSecondRenderbuffer = depth->stencilBuffer;
    }
    // Mip, slice and face are part of the key because they are fixed at attach time: rendering to
    // mip 0 and mip 1 of one texture takes two framebuffers.
    mipLevel = static_cast<uint32_t>(setup.mipLevel);
    slice = setup.depthSlice;
    cubeFace = setup.cubemapFace;
}

// Orders keys for the framebuffer map, where two keys that are not less than each other share an
// entry. Counts are compared first, so the loop reads only slots both keys use, and depth names
// matter only when both have depth. A new field in the key must be compared here too, or different
// setups would share a framebuffer.
bool FramebufferKey::operator<(const FramebufferKey& other) const
{
    if (colorCount != other.colorCount)
        return colorCount < other.colorCount;
    for (uint32_t i = 0; i < colorCount; ++i)
    {
        if (colorTextures[i] != other.colorTextures[i])
            return colorTextures[i] < other.colorTextures[i];
        if (colorRenderbuffers[i] != other.colorRenderbuffers[i])
            return colorRenderbuffers[i] < other.colorRenderbuffers[i];
    }
    if (hasDepth != other.hasDepth)
        return hasDepth < other.hasDepth;
    if (hasDepth)
    {
        if (depthRenderbuffer != other.depthRenderbuffer)
            return depthRenderbuffer < other.depthRenderbuffer;
        if (depthTexture != other.depthTexture)
            return depthTexture < other.depthTexture;
        if (depthSecondRenderbuffer != other.depthSecondRenderbuffer)
            return depthSecondRenderbuffer < other.depthSecondRenderbuffer;
    }
    if (mipLevel != other.mipLevel)
        return mipLevel < other.mipLevel;
    if (slice != other.slice)
        return slice < other.slice;
    return cubeFace < other.cubeFace;
}

bool FramebufferKey::ReferencesTexture(TextureHandle texture) const
{
    // Slots without a texture store an empty handle, so an invalid handle is turned away before it
    // can match one of them.
    if (!texture.IsValid())
        return false;
    for (uint32_t i = 0; i < colorCount; ++i)
    {
        if (colorTextures[i] == texture)
            return true;
    }
    return hasDepth && depthTexture == texture;
}

bool FramebufferKey::ReferencesRenderbuffer(uint32_t renderbuffer) const
{
    // Unused slots store 0, so without this test a surface with no renderbuffer would match
    // framebuffers it has nothing to do with.
    if (renderbuffer == 0 || renderbuffer == kGLNoName)
        return false;
    for (uint32_t i = 0; i < colorCount; ++i)
    {
        if (colorRenderbuffers[i] == renderbuffer)
            return true;
    }
    return hasDepth && (depthRenderbuffer == renderbuffer || depthSecondRenderbuffer == renderbuffer);
}

// One shared name is enough, so a framebuffer that uses only the surface's stencil renderbuffer is
// found as well.
bool FramebufferKey::References(const RenderSurfaceGLES& surface) const
{
    return ReferencesTexture(surface.textureID) || ReferencesRenderbuffer(surface.colorBuffer) ||
           ReferencesRenderbuffer(surface.stencilBuffer);
}

// GLApi framebuffer and renderbuffer operations.

GLContextBoundName GLApi::CreateFramebuffer()
{
    // Framebuffer objects are not shared between contexts, so the name is returned together with
    // the context it was made in.
    GLuint name = 0;
    gl.glGenFramebuffers(1, &name);
    return {name, m_Context};
}

uint32_t GLApi::CreateRenderbuffer(int samples, GfxFormat format, int width, int height)
{
    const GLenum internalFormat = GetFormatDesc(format).internalFormat;
    // Checked before a name is generated, so a failure leaves nothing to delete. The caller gets
    // 0.
    if (internalFormat == 0)
    {
        ErrorStringMsg("GLES: no renderbuffer storage for graphics format %u", static_cast<unsigned>(format));
        return 0;
    }
    GLuint name = 0;
    gl.glGenRenderbuffers(1, &name);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, name);
    // Without multisample support a request for more samples quietly gets single-sample storage.
    if (samples > 1 && GetGraphicsCaps().hasMultisampleFramebuffer)
        gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, width, height);
    else
        gl.glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, width, height);
    // Leaves no renderbuffer bound; an earlier binding is not restored.
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    return name;
}

// Takes the name by reference and overwrites it with kGLNoName, so a second call with the same
// variable does nothing.
void GLApi::DeleteRenderbuffer(uint32_t& name)
{
    if (name == 0 || name == kGLNoName)
        return;
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl.glDeleteRenderbuffers(1, &name);
    name = kGLNoName;
}

void GLApi::AttachSurface(const RenderTargetSetup& setup, const RenderSurfaceBase& surface, GLenum attachment,
                          const GLTextureRecord& texture, GLenum target, bool multiview)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Limits the level to the mips the texture has: with 5 mips a request for 7 attaches level 4,
    // and a negative request attaches level 0. A mip count of 0 is taken as 1.
    int level = setup.mipLevel < 0 ? 0 : setup.mipLevel;
    const int mips = texture.mipCount > 0 ? static_cast<int>(texture.mipCount) : 1;
    if (level >= mips)
        level = mips - 1;
    const GLuint name = texture.name;
    switch (surface.dim)
    {
    case kTexDimCube:
        // Slice -1 asks for all faces as layers, which needs glFramebufferTexture. Otherwise one
        // face is attached, with the face clamped to 0 to 5, so -1 becomes the positive X face.
        if (setup.depthSlice == -1 && gl.glFramebufferTexture != nullptr)
        {
            gl.glFramebufferTexture(target, attachment, name, level);
        }
        else
        {
            const int face = setup.cubemapFace < 0 ? 0 : (setup.cubemapFace > 5 ? 5 : setup.cubemapFace);
            gl.glFramebufferTexture2D(target, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, name, level);
        }
        return;
    case kTexDim2DArray:
        // Attaches layers 0 to depth - 1 as views, so an array of depth 2 gives two views. These
        // calls use GL_DRAW_FRAMEBUFFER instead of the target passed in.
        if (setup.depthSlice == -1 && multiview && caps.hasMultiview)
        {
            const GLenum multiviewAttachment =
                attachment == GL_STENCIL_ATTACHMENT ? GLenum(GL_DEPTH_STENCIL_ATTACHMENT) : attachment;
            if (surface.samples > 1 && caps.hasMultiviewMultisample)
                gl.glFramebufferTextureMultisampleMultiviewOVR(GL_DRAW_FRAMEBUFFER, multiviewAttachment, name, level,
                                                               surface.samples, 0, surface.depth);
            else
                gl.glFramebufferTextureMultiviewOVR(GL_DRAW_FRAMEBUFFER, multiviewAttachment, name, level, 0,
                                                    surface.depth);
            return;
        }
        // A single slice, or an array without multiview, is attached in the same way as a volume
        // or cube array.
        [[fallthrough]];
    case kTexDim3D:
    case kTexDimCubeArray:
        // When layered attachment is not available, slice -1 falls back to layer 0.
        if (setup.depthSlice == -1 && gl.glFramebufferTexture != nullptr)
            gl.glFramebufferTexture(target, attachment, name, level);
        else
            gl.glFramebufferTextureLayer(target, attachment, name, level, setup.depthSlice < 0 ? 0 : setup.depthSlice);
        return;
    default:
        // With this extension the texture stays single-sampled: the driver renders with the given
        // samples and resolves them into it, so no separate resolve is needed.
        if (surface.samples > 1 && caps.hasMultisampleRenderToTexture &&
            gl.glFramebufferTexture2DMultisample != nullptr)
            gl.glFramebufferTexture2DMultisample(target, attachment, GL_TEXTURE_2D, name, level, surface.samples);
        else
            gl.glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, name, level);
        return;
    }
}

// FramebufferManagerGLES.

FramebufferManagerGLES::FramebufferManagerGLES(GLApi& api, GLContextRecord& record, FramebufferDeviceGLES* device)
    : m_Api(&api), m_Record(&record), m_Device(nullptr),
      m_ActiveFramebuffer(kNoFramebuffer), m_AppliedViewport{0, 0, 0, 0}, m_AppliedScissor{0, 0, 0, 0},
      m_ActiveValid(false),
      m_PendingFramebuffer(kNoFramebuffer), m_RequestedViewport{0, 0, 0, 0}, m_RequestedScissor{0, 0, 0, 0},
      m_PendingValid(false), m_ApplyPending(true), m_PendingTextureDeletions(kMemDynamicArray),
      m_PendingRenderbufferDeletions(kMemDynamicArray)
{
    // Must come before ResetDefaultSurfaces, which deletes any storage pointer that is not null
    // and would otherwise read uninitialised memory.
    std::memset(static_cast<void*>(&m_DefaultColor), 0, sizeof(m_DefaultColor));
    std::memset(static_cast<void*>(&m_DefaultDepth), 0, sizeof(m_DefaultDepth));
    SetDevice(device);
    // The record reaches its manager through this pointer, and DestroyContextRecords deletes the
    // manager through it. SwitchContext relies on this and does not keep the new pointer itself.
    record.framebuffers = this;
    record.defaultFramebuffer = kNoFramebuffer;
    ResetDefaultSurfaces();
    RebuildDefaultSetup();
    // Until the platform supplies its own, the default setup renders to framebuffer 0.
    m_Framebuffers[FramebufferKey(m_Default)] = record.defaultFramebuffer;
    // Both valid flags are still false, so a RepairSetups that runs before any SetRenderTargets
    // selects the default setup.
    m_Active = m_Default;
    m_Pending = m_Default;
}

FramebufferManagerGLES::~FramebufferManagerGLES()
{
    ResetDefaultSurfaces();
    // Clears the link only if it still points here, so a manager that took this one's place stays
    // registered.
    if (m_Record->framebuffers == this)
        m_Record->framebuffers = nullptr;
}

void FramebufferManagerGLES::ResetDefaultSurfaces()
{
    // The default surfaces' storage counters are the manager's own.
    for (RenderSurfaceGLES* surface : {&m_DefaultColor, &m_DefaultDepth})
    {
        if (surface->storage != nullptr)
            VIREL_DELETE(surface->storage, kMemGfxDevice);
    }
    // Also nulls the storage pointers just deleted, so the next reset does not delete them again.
    std::memset(static_cast<void*>(&m_DefaultColor), 0, sizeof(m_DefaultColor));
    std::memset(static_cast<void*>(&m_DefaultDepth), 0, sizeof(m_DefaultDepth));
    m_DefaultColor.samples = 1;
    m_DefaultColor.dim = kTexDim2D;
    m_DefaultColor.colorSurface = 1;
    m_DefaultColor.backBuffer = 1;
    m_DefaultDepth.samples = 1;
    m_DefaultDepth.dim = kTexDim2D;
    m_DefaultDepth.backBuffer = 1;
}

void FramebufferManagerGLES::RebuildDefaultSetup()
{
    std::memset(&m_Default, 0, sizeof(m_Default));
    // The setup points at the manager's own members. They are refilled in place, so copies of the
    // setup in m_Active and m_Pending keep pointing at the current default surfaces.
    m_Default.color[0] = &m_DefaultColor;
    m_Default.depth = &m_DefaultDepth;
    m_Default.colorCount = 1;
    // -1 means no face is chosen. The face is part of the key, so leaving the zero from the memset
    // would give a different key from the -1 used by GetColorFramebuffer and GetDepthFramebuffer.
    m_Default.cubemapFace = -1;
}

GLContextBoundName FramebufferManagerGLES::GetDefaultFramebuffer() const
{
    return m_Record->defaultFramebuffer;
}

// The colour and depth parameters are outputs: they return the manager's own surfaces, freshly
// emptied, for the caller to fill in. The manager keeps ownership of them.
void FramebufferManagerGLES::SetDefaultFramebuffer(GLContextBoundName framebuffer, RenderSurfaceGLES*& color,
                                                   RenderSurfaceGLES*& depth)
{
    ResetDefaultSurfaces();
    RebuildDefaultSetup();
    // The key is taken after the reset, so it describes empty surfaces. SetDefaultSurfaces
    // registers the key of filled ones.
    m_Framebuffers[FramebufferKey(m_Default)] = framebuffer;
    m_Record->defaultFramebuffer = framebuffer;
    color = &m_DefaultColor;
    depth = &m_DefaultDepth;
}

void FramebufferManagerGLES::CopyDefaultSurfaces(const RenderSurfaceGLES& color, const RenderSurfaceGLES& depth)
{
    const RenderSurfaceGLES* sources[2] = {&color, &depth};
    RenderSurfaceGLES* targets[2] = {&m_DefaultColor, &m_DefaultDepth};
    for (int i = 0; i < 2; ++i)
    {
        // The caller may pass the manager's own surfaces. Going on would delete the counter that
        // the source still uses.
        if (sources[i] == targets[i])
            continue;
        // The copy counts its own storage: the caller's record keeps its counter.
        if (targets[i]->storage != nullptr)
            VIREL_DELETE(targets[i]->storage, kMemGfxDevice);
        // The byte copy also brings over the source's counter pointer. It is replaced at once with
        // a new counter starting at 1, since two owners of one counter would both delete it.
        std::memcpy(static_cast<void*>(targets[i]), sources[i], sizeof(RenderSurfaceGLES));
        if (targets[i]->storage != nullptr)
            targets[i]->storage = VIREL_NEW(std::atomic<uint32_t>, kMemGfxDevice)(1u);
    }
    RebuildDefaultSetup();
}

void FramebufferManagerGLES::SetDefaultSurfaces(const RenderSurfaceGLES& color, const RenderSurfaceGLES& depth,
                                                GLContextBoundName framebuffer)
{
    CopyDefaultSurfaces(color, depth);
    // Maps the copied surfaces to a framebuffer the caller already has. The record's default
    // framebuffer stays as it was, unlike in SetDefaultSurfacesOwnFramebuffer.
    m_Framebuffers[FramebufferKey(m_Default)] = framebuffer;
}

void FramebufferManagerGLES::SetDefaultSurfacesOwnFramebuffer(const RenderSurfaceGLES& color,
                                                              const RenderSurfaceGLES& depth)
{
    CopyDefaultSurfaces(color, depth);
    // Looks up or builds a framebuffer from the copied surfaces and makes it this context's
    // default.
    m_Record->defaultFramebuffer = GetFramebuffer(m_Default);
}

void FramebufferManagerGLES::ForgetFramebuffer(GLContextBoundName framebuffer)
{
    // Walks the whole map because several keys can lead to the same framebuffer. Only the entries
    // go; the GL object is left to its owner.
    for (FramebufferMap::iterator it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        if (it->second == framebuffer)
            it = m_Framebuffers.erase(it);
        else
            ++it;
    }
}

void FramebufferManagerGLES::RegisterFramebuffer(const RenderTargetSetup& setup, GLContextBoundName framebuffer)
{
    // Replaces an existing entry for the same key without deleting the framebuffer it named.
    m_Framebuffers[FramebufferKey(setup)] = framebuffer;
}

// A registered entry wins over building a new one, which is how the default setup reaches the
// platform's framebuffer. CreateFramebuffer runs only on a miss.
GLContextBoundName FramebufferManagerGLES::GetFramebuffer(const RenderTargetSetup& setup)
{
    const FramebufferKey key(setup);
    const FramebufferMap::const_iterator found = m_Framebuffers.find(key);
    if (found != m_Framebuffers.end())
        return found->second;
    const GLContextBoundName framebuffer = CreateFramebuffer(setup);
    m_Framebuffers.insert(std::make_pair(key, framebuffer));
    return framebuffer;
}

GLContextBoundName FramebufferManagerGLES::CreateFramebuffer(const RenderTargetSetup& setup)
{
    GLApi& api = *m_Api;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const FramebufferKey key(setup);
    const GLContextBoundName framebuffer = api.CreateFramebuffer();
    // Attaching needs the new framebuffer bound, so the current binding is saved here and put back
    // at the end. A lookup in the middle of a frame then leaves the bound target unchanged.
    const GLContextBoundName saved = api.GetFramebufferBinding(0);
    api.BindFramebuffer(0, framebuffer);
    const GLenum target = AttachTarget();

    bool multiview = false;
    for (uint32_t i = 0; i < key.colorCount; ++i)
    {
        RenderSurfaceGLES* surface = AsGLES(setup.color[i]);
        // A skipped slot does not shift the later ones: colour 2 still goes to attachment 2,
        // matching the draw buffer list below.
        if (!HasStorage(surface))
            continue;
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
        const GLTextureRecord* texture = FindGLTextureRecord(surface->textureID);
        if (texture != nullptr && texture->name != 0 && surface->format != 0)
        {
            // Turned on by the first colour array with more than one layer and kept on for later
            // attachments, so an array depth surface is attached with the same views. With no such
            // colour, depth is attached without multiview.
            multiview = multiview || (surface->dim == kTexDim2DArray && surface->depth > 1);
            api.AttachSurface(setup, *surface, attachment, *texture, target, multiview);
        }
        else
        {
            api.gl.glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, surface->colorBuffer);
        }
    }

    RenderSurfaceGLES* depth = AsGLES(setup.depth);
    if (HasStorage(depth))
    {
        const GLTextureRecord* texture = FindGLTextureRecord(depth->textureID);
        const bool hasStencil = IsStencilFormat(depth->format);
        if (texture != nullptr && texture->name != 0)
        {
            api.AttachSurface(setup, *depth, GL_DEPTH_ATTACHMENT, *texture, target, multiview);
            // The stencil attachment is handled apart from depth: emptied when the format has none
            // or the workaround asks for it, taken from a separate renderbuffer if there is one,
            // or else from the depth texture itself.
            if (!hasStencil || caps.adrenoES2DepthWorkaround)
                api.gl.glFramebufferTexture2D(target, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
            else if (depth->stencilBuffer != 0)
                api.gl.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth->stencilBuffer);
            else
                api.AttachSurface(setup, *depth, GL_STENCIL_ATTACHMENT, *texture, target, multiview);
        }
        else
        {
            api.gl.glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->colorBuffer);
            // Without a separate stencil renderbuffer, a format with stencil uses one renderbuffer
            // for both attachments. A stencil name of 0 leaves that attachment empty.
            const GLuint stencil =
                !hasStencil ? 0 : (depth->stencilBuffer != 0 ? depth->stencilBuffer : depth->colorBuffer);
            api.gl.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
        }
    }

    // Uses the setup's own count, not the key's. For a lone colour without storage the key's count
    // is 0 but this one is 1, so its draw buffer is set to GL_NONE. Draw buffers are framebuffer
    // state, so setting them once here is enough.
    const int setupCount = ColorCount(setup);
    if (setupCount > 0 && caps.hasDrawBuffers)
    {
        GLenum buffers[8];
        for (int i = 0; i < setupCount; ++i)
            buffers[i] = HasStorage(setup.color[i]) ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GLenum(GL_NONE);
        api.DrawBuffers(setupCount, buffers);
    }
    else if (setupCount == 0 && caps.desktopCompatibilityWorkaround)
    {
        // A new framebuffer draws to colour attachment 0 by default, and here nothing is attached
        // there.
        const GLenum none = GL_NONE;
        api.DrawBuffers(1, &none);
    }

    if (caps.hasDebugLabel)
        LabelFramebuffer(framebuffer.name, setup);

    api.BindFramebuffer(0, saved);
    return framebuffer;
}

// Names the framebuffer after its attachments, but only when all those with storage carry the same
// label. Colour and depth both called "Shadow" give "Shadow"; "Main" with "Depth" leaves it
// unlabelled.
void FramebufferManagerGLES::LabelFramebuffer(GLuint framebuffer, const RenderTargetSetup& setup)
{
    GLApi& api = *m_Api;
    char label[128] = {};
    char first[128] = {};
    bool haveFirst = false;
    const auto labelOf = [&](const RenderSurfaceGLES* surface, char* out)
    {
        out[0] = '\0';
        if (surface == nullptr)
            return;
        const GLTextureRecord* texture = FindGLTextureRecord(surface->textureID);
        int length = 0;
        if (texture != nullptr && texture->name != 0)
            api.GetObjectLabel(kGLObjectTexture, texture->name, 128, &length, out);
        else if (surface->colorBuffer != 0)
            api.GetObjectLabel(kGLObjectRenderbuffer, surface->colorBuffer, 128, &length, out);
        // Ends the text inside the buffer even when the label fills it, since strcmp below reads
        // up to the terminator.
        out[127] = '\0';
    };
    for (int i = 0; i < ColorCount(setup); ++i)
    {
        if (!HasStorage(setup.color[i]))
            continue;
        labelOf(AsGLES(setup.color[i]), label);
        if (!haveFirst)
        {
            std::memcpy(first, label, sizeof(first));
            haveFirst = true;
        }
        else if (std::strcmp(first, label) != 0)
            return;
    }
    if (HasStorage(setup.depth))
    {
        labelOf(AsGLES(setup.depth), label);
        if (!haveFirst)
        {
            std::memcpy(first, label, sizeof(first));
            haveFirst = true;
        }
        else if (std::strcmp(first, label) != 0)
            return;
    }
    if (haveFirst && first[0] != '\0')
        api.SetObjectLabel(kGLObjectFramebuffer, framebuffer, first);
}

GLContextBoundName FramebufferManagerGLES::GetColorFramebuffer(RenderSurfaceBase* surface)
{
    // Mip and slice stay 0, so this is the framebuffer for the top mip and first slice. It shares
    // the cache with full setups.
    RenderTargetSetup setup = {};
    setup.color[0] = surface;
    setup.colorCount = surface != nullptr ? 1 : 0;
    setup.cubemapFace = -1;
    return GetFramebuffer(setup);
}

GLContextBoundName FramebufferManagerGLES::GetDepthFramebuffer(RenderSurfaceBase* surface)
{
    RenderTargetSetup setup = {};
    setup.depth = surface;
    setup.cubemapFace = -1;
    return GetFramebuffer(setup);
}

void FramebufferManagerGLES::SetRenderTargets(const RenderTargetSetup& setup)
{
    bool discardColors[8] = {};
    bool discardDepth = false;
    bool any = false;
    // Carries out the discards marked by DiscardContents on the setup being left. This has to
    // happen while that setup is still active, because InvalidateAttachments works on m_Active and
    // the bound framebuffer. Resetting storeAction makes each discard happen once.
    for (int i = 0; i < ColorCount(m_Active); ++i)
    {
        RenderSurfaceBase* surface = m_Active.color[i];
        if (surface != nullptr && surface->storeAction == kSurfaceStoreDiscard)
        {
            surface->storeAction = 0;
            discardColors[i] = any = true;
        }
    }
    if (m_Active.depth != nullptr && m_Active.depth->storeAction == kSurfaceStoreDiscard)
    {
        m_Active.depth->storeAction = 0;
        discardDepth = any = true;
    }
    if (any)
        InvalidateAttachments(discardColors, discardDepth, false);

    m_Pending = setup;
    m_PendingValid = true;
    m_ApplyPending = true;
    // Each new setup starts with viewport and scissor covering the whole target, so a custom
    // rectangle must be set after this call.
    m_RequestedViewport = SetupRect(m_Pending);
    m_RequestedScissor = m_RequestedViewport;
    // The framebuffer is found or built now, but it is bound only in ApplyPending.
    m_PendingFramebuffer = GetFramebuffer(m_Pending);
}

void FramebufferManagerGLES::ActivateSetup(Which which, bool dontCare)
{
    // Works on a copy, because SetRenderTargets overwrites m_Pending and the load actions below
    // must not change the stored default setup.
    RenderTargetSetup setup = which == kDefaultSetup ? m_Default : (which == kPendingSetup ? m_Pending : m_Active);
    if (dontCare)
    {
        for (uint8_t& action : setup.colorLoadAction)
            action = kSurfaceLoadDontCare;
        setup.depthLoadAction = kSurfaceLoadDontCare;
        // The surfaces are shared, not copied, so this mark reaches the real surface. ApplyPending
        // reads the action from the surface, not from the setup.
        if (setup.color[0] != nullptr)
            setup.color[0]->loadAction = kSurfaceLoadDontCare;
        if (setup.depth != nullptr)
            setup.depth->loadAction = kSurfaceLoadDontCare;
    }
    SetRenderTargets(setup);
    // Set although m_Active changes only at the next ApplyPending: the choice is made, and
    // RepairSetups has nothing left to do for it.
    m_ActiveValid = true;
}

// Sends only rectangles that differ from the last ones sent. ForceRebind and OnContextSwitch zero
// the applied values so that they are sent again.
void FramebufferManagerGLES::ApplyRectangles()
{
    if (m_RequestedViewport != m_AppliedViewport)
    {
        m_Api->gl.glViewport(m_RequestedViewport.x, m_RequestedViewport.y, m_RequestedViewport.width,
                             m_RequestedViewport.height);
        m_AppliedViewport = m_RequestedViewport;
    }
    if (m_RequestedScissor != m_AppliedScissor)
    {
        m_Api->gl.glScissor(m_RequestedScissor.x, m_RequestedScissor.y, m_RequestedScissor.width,
                            m_RequestedScissor.height);
        m_AppliedScissor = m_RequestedScissor;
    }
}

void FramebufferManagerGLES::ApplyPending()
{
    if (!m_ApplyPending)
        return;
    m_Active = m_Pending;
    m_ActiveFramebuffer = m_PendingFramebuffer;
    m_ActiveValid = true;
    m_Api->BindFramebuffer(0, m_ActiveFramebuffer);
    ApplyRectangles();
    // Runs before the loop below queues the new targets, so it handles surfaces queued earlier and
    // not those about to be drawn to.
    m_Device->RegeneratePendingMips();

    bool colors[8] = {};
    bool depth = false;
    bool clearColor = false;
    for (int i = 0; i < ColorCount(m_Active); ++i)
    {
        RenderSurfaceBase* surface = m_Active.color[i];
        if (surface == nullptr)
            continue;
        // The action is reset when it is used, so binding the same surface again later keeps its
        // contents. Only colour 0 leads to a clear; other colours are at most invalidated.
        if (surface->loadAction == kSurfaceLoadDontCare)
        {
            surface->loadAction = 0;
            colors[i] = true;
            clearColor = clearColor || i == 0;
        }
        if ((surface->flags & kSurfaceCreateAutoGenerateMips) != 0 && (surface->flags & kSurfaceCreateMipmap) != 0)
            m_Device->AddMipRegeneration(surface);
    }
    if (m_Active.depth != nullptr && m_Active.depth->loadAction == kSurfaceLoadDontCare)
    {
        m_Active.depth->loadAction = 0;
        depth = true;
    }
    if (GetGraphicsCaps().adrenoWorkarounds)
        InvalidateAttachments(colors, depth, false);
    // Contents nobody needs are cleared to opaque black, depth 1 and stencil 0. The depth flag
    // covers stencil as well.
    if (clearColor || depth)
    {
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        m_Device->ClearWithState(clearColor, depth, depth, black, 1.0f, 0);
    }
    m_ApplyPending = false;
}

void FramebufferManagerGLES::ForceRebind()
{
    m_ApplyPending = true;
    // Takes the binding from the API instead of the manager's own record, for use after other code
    // has bound a framebuffer.
    m_ActiveFramebuffer = m_Api->GetFramebufferBinding(0);
    m_AppliedViewport = {0, 0, 0, 0};
    m_AppliedScissor = {0, 0, 0, 0};
}

void FramebufferManagerGLES::SetViewport(const RectInt& rect)
{
    m_RequestedViewport = rect;
    // While a setup waits, the rectangle is only stored, and ApplyPending sends it after the bind.
    if (!m_ApplyPending)
        ApplyRectangles();
}

void FramebufferManagerGLES::SetScissor(const RectInt& rect)
{
    m_RequestedScissor = rect;
    if (!m_ApplyPending)
        ApplyRectangles();
}

void FramebufferManagerGLES::Clear(uint32_t flags, const float color[4], float depth, int stencil)
{
    // Applies only while the setup is still waiting and the viewport covers the first colour
    // surface. For a 1024 by 512 target, a viewport of 0, 0, 1024, 512 qualifies and 0, 0, 512,
    // 512 does not.
    if (m_ApplyPending && m_Pending.color[0] != nullptr && m_RequestedViewport.x == 0 && m_RequestedViewport.y == 0 &&
        m_RequestedViewport.width >= m_Pending.color[0]->width &&
        m_RequestedViewport.height >= m_Pending.color[0]->height)
    {
        // The explicit clear replaces the load clear.
        m_Pending.color[0]->loadAction = 0;
        if (m_Pending.depth != nullptr)
            m_Pending.depth->loadAction = 0;
    }
    // Binds the requested targets first; otherwise the clear would hit the previous ones.
    ApplyPending();
    const RenderSurfaceGLES* depthSurface = AsGLES(m_Active.depth);
    const bool clearColor = (flags & kGfxClearColor) != 0 && HasStorage(m_Active.color[0]);
    const bool clearDepth = (flags & kGfxClearDepth) != 0 && HasStorage(depthSurface);
    // The back buffer's depth surface is taken to have stencil whatever its format says, because
    // the default record starts with format 0.
    const bool clearStencil = (flags & kGfxClearStencil) != 0 && HasStorage(depthSurface) &&
                              (depthSurface->backBuffer != 0 || IsStencilFormat(depthSurface->format));
    if (clearColor || clearDepth || clearStencil)
        m_Device->ClearWithState(clearColor, clearDepth, clearStencil, color, depth, stencil);
}

void FramebufferManagerGLES::DiscardContents(RenderSurfaceBase* surface)
{
    if (surface == nullptr)
        return;
    const bool pending = SetupReferences(m_Pending, surface);
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Only a mark: the discard happens in the next SetRenderTargets, if the surface is in the
    // active setup by then. A surface outside the pending setup has its mark removed.
    surface->storeAction = pending && caps.hasInvalidateFramebuffer ? kSurfaceStoreDiscard : 0;
    // With this capability, the next ApplyPending that binds the surface treats its old contents
    // as unneeded.
    surface->loadAction = caps.renderTargetStoreFlag ? kSurfaceLoadDontCare : 0;
}

void FramebufferManagerGLES::InvalidateAttachments(const bool colors[8], bool depth, bool separateStencil)
{
    if (!GetGraphicsCaps().hasInvalidateFramebuffer || m_Api->gl.glInvalidateFramebuffer == nullptr)
        return;
    // The default framebuffer has no attachment points, so GL expects GL_COLOR, GL_DEPTH and
    // GL_STENCIL for it in place of the attachment names.
    const bool defaultFramebuffer = m_ActiveFramebuffer.name == 0;
    // Room for the largest case: eight colours, depth and stencil.
    GLenum list[10];
    int count = 0;
    for (int i = 0; i < ColorCount(m_Active); ++i)
    {
        if (colors[i])
            list[count++] = defaultFramebuffer ? GLenum(GL_COLOR) : GLenum(GL_COLOR_ATTACHMENT0 + i);
    }
    const RenderSurfaceGLES* depthSurface = AsGLES(m_Active.depth);
    if (depth && (!defaultFramebuffer || (depthSurface != nullptr && IsDepthFormat(depthSurface->format))))
    {
        list[count++] = defaultFramebuffer ? GLenum(GL_DEPTH) : GLenum(GL_DEPTH_ATTACHMENT);
        const GLenum stencil = defaultFramebuffer ? GLenum(GL_STENCIL) : GLenum(GL_STENCIL_ATTACHMENT);
        // Stencil then gets its own call, ahead of the one for the collected list.
        if (separateStencil)
            m_Api->gl.glInvalidateFramebuffer(GL_FRAMEBUFFER, 1, &stencil);
        else
            list[count++] = stencil;
    }
    if (count > 0)
        m_Api->gl.glInvalidateFramebuffer(GL_FRAMEBUFFER, count, list);
}

void FramebufferManagerGLES::InvalidateDefaultDepthStencil(bool onlyDefault, bool separateStencil)
{
    if (!GetGraphicsCaps().hasInvalidateFramebuffer)
        return;
    // With onlyDefault set, nothing happens while a framebuffer other than this context's default
    // is active.
    if (onlyDefault && !SameName(m_ActiveFramebuffer, m_Record->defaultFramebuffer))
        return;
    const bool none[8] = {};
    InvalidateAttachments(none, true, separateStencil);
}

// Stores names instead of the surface, which may be gone when the queue is read. The owning
// manager can delete its framebuffers only while its context is current, so the work waits for
// OnContextSwitch.
void FramebufferManagerGLES::QueueDeletion(TextureHandle texture, uint32_t colorRenderbuffer,
                                           uint32_t stencilRenderbuffer)
{
    if (texture.IsValid())
        m_PendingTextureDeletions.push_back(texture);
    for (uint32_t renderbuffer : {colorRenderbuffer, stencilRenderbuffer})
    {
        if (renderbuffer != 0 && renderbuffer != kGLNoName)
            m_PendingRenderbufferDeletions.push_back(renderbuffer);
    }
}

// The test is a plain function pointer, so callers pass lambdas without captures and hand over
// their data through what.
void FramebufferManagerGLES::DeleteFramebuffersWhere(bool (*matches)(const FramebufferKey& key, const void* what),
                                                     const void* what)
{
    GLApi& api = *m_Api;
    const GLenum target = AttachTarget();
    GLContextBoundName saved = api.GetFramebufferBinding(0);
    bool savedDeleted = false;
    for (FramebufferMap::iterator it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        if (!matches(it->first, what))
        {
            ++it;
            continue;
        }
        GLContextBoundName framebuffer = it->second;
        // Entries that name no framebuffer object, such as the default framebuffer 0, are only
        // removed from the map.
        if (framebuffer.name != 0 && framebuffer.name != kGLNoName)
        {
            // The attachments are emptied first, which needs the framebuffer bound, so that it
            // holds no reference to the surface when it is deleted.
            api.BindFramebuffer(0, framebuffer);
            for (uint32_t i = 0; i < it->first.colorCount; ++i)
                api.gl.glFramebufferTexture2D(target, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, 0, 0);
            if (it->first.hasDepth)
            {
                api.gl.glFramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
                api.gl.glFramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
            }
            savedDeleted = savedDeleted || framebuffer == saved;
            // The default is passed as a local and written back, so a change made by the call
            // reaches the record.
            GLContextBoundName fallback = m_Record->defaultFramebuffer;
            api.DeleteFramebuffer(framebuffer, fallback);
            m_Record->defaultFramebuffer = fallback;
        }
        it = m_Framebuffers.erase(it);
    }
    // A binding that was just deleted must not be restored. DestroySurface therefore reads the
    // binding again afterwards.
    if (!savedDeleted)
        api.BindFramebuffer(0, saved);
}

// Leaves both setups valid. If only the active one was lost, the pending one is requested again;
// if the pending one was lost, the default takes its place.
void FramebufferManagerGLES::RepairSetups()
{
    if (!m_ActiveValid)
    {
        if (m_PendingValid)
        {
            ActivateSetup(kPendingSetup, false);
        }
        else
        {
            ActivateSetup(kDefaultSetup, false);
            SetRenderTargets(m_Default);
        }
    }
    else if (!m_PendingValid)
    {
        SetRenderTargets(m_Default);
    }
}

void FramebufferManagerGLES::DestroySurface(RenderSurfaceBase* base, GLContextTable& contexts)
{
    if (base == nullptr)
        return;
    RenderSurfaceGLES* surface = AsGLES(base);
    // Managers of other contexts drop their pointers to the surface now, but their framebuffers
    // cannot be deleted from here. Names are queued even when neither setup uses the surface,
    // since a cached framebuffer still may.
    for (GLContextTable::RecordMap::iterator it = contexts.records.begin(); it != contexts.records.end(); ++it)
    {
        FramebufferManagerGLES* other = it->second->framebuffers;
        if (other == nullptr || other == this)
            continue;
        if (SetupReferences(other->m_Active, surface))
        {
            RemoveFromSetup(other->m_Active, surface);
            other->m_ActiveValid = false;
        }
        if (SetupReferences(other->m_Pending, surface))
        {
            RemoveFromSetup(other->m_Pending, surface);
            other->m_PendingValid = false;
        }
        other->QueueDeletion(surface->textureID, surface->colorBuffer, surface->stencilBuffer);
    }
    // The queue holds the surface itself, so it must be taken out before its storage is released.
    m_Device->RemoveMipRegeneration(surface);

    // Framebuffers are matched by the surface's GL names, so this has to run before
    // ReleaseSurfaceStorage.
    DeleteFramebuffersWhere([](const FramebufferKey& key, const void* what)
                            { return key.References(*static_cast<const RenderSurfaceGLES*>(what)); },
                            surface);

    m_ActiveFramebuffer = m_Api->GetFramebufferBinding(0);
    // Both setups are tested before either is edited, because RemoveFromSetup erases the evidence.
    const bool pendingUsed = SetupReferences(m_Pending, surface);
    m_PendingValid = !pendingUsed;
    m_ActiveValid = !SetupReferences(m_Active, surface);
    if (pendingUsed)
        ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
    if (!m_ActiveValid)
        RemoveFromSetup(m_Active, surface);
    if (!m_PendingValid)
        RemoveFromSetup(m_Pending, surface);
    // Runs after the removals: SetRenderTargets walks m_Active and would otherwise touch the
    // surface being destroyed.
    RepairSetups();
    ReleaseSurfaceStorage(*surface, *m_Device);
}

GLBlitter& FramebufferManagerGLES::GetBlitter()
{
    m_Blitter.Prepare(true, false);
    return m_Blitter;
}

void FramebufferManagerGLES::OnContextSwitch(RenderSurfaceGLES*& color, RenderSurfaceGLES*& depth)
{
    // Empties the default surfaces while keeping the context's framebuffer. The caller fills them
    // through the returned pointers.
    SetDefaultFramebuffer(m_Record->defaultFramebuffer, color, depth);
    m_ApplyPending = true;
    m_ActiveFramebuffer = m_Api->GetFramebufferBinding(0);
    m_AppliedViewport = {0, 0, 0, 0};
    m_AppliedScissor = {0, 0, 0, 0};
    RepairSetups();
    // This manager's context is current now, so the framebuffers that use names destroyed from
    // another context can be deleted.
    for (TextureHandle texture : m_PendingTextureDeletions)
    {
        DeleteFramebuffersWhere([](const FramebufferKey& key, const void* what)
                                { return key.ReferencesTexture(*static_cast<const TextureHandle*>(what)); },
                                &texture);
    }
    for (uint32_t renderbuffer : m_PendingRenderbufferDeletions)
    {
        DeleteFramebuffersWhere([](const FramebufferKey& key, const void* what)
                                { return key.ReferencesRenderbuffer(*static_cast<const uint32_t*>(what)); },
                                &renderbuffer);
    }
    m_PendingTextureDeletions.clear();
    m_PendingRenderbufferDeletions.clear();
}

// Empties the cache without deleting any GL framebuffer. The blitter's GL objects can be deleted
// only while their context is current; otherwise it just forgets them.
void FramebufferManagerGLES::ForgetFramebuffers()
{
    m_Framebuffers.clear();
    if (m_Api->GetCurrentContext() == m_Record->handle || m_Record->handle == kGLMasterContextHandle)
        m_Blitter.Destroy();
    else
        m_Blitter.Forget();
}

// Context records.

GLContextTable::~GLContextTable()
{
    DestroyContextRecords(*this);
}

// Returns the record for a context, creating it on first use. Both return paths reset the API's
// tracked state, even when the context did not change.
GLContextRecord* SwitchContext(GLContextTable& contexts, GLApi& api, EAGLContextHandle handle)
{
    if (handle == kGLMasterContextHandle)
    {
        api.SetCurrentContext(EAGLContext::GetCurrentHandle());
        // The master handle leads to the first record ever created. With no records yet, control
        // falls through and the new record becomes the master, stored under this handle.
        if (!contexts.records.empty())
        {
            contexts.currentHandle = contexts.masterHandle;
            contexts.current = contexts.master;
            api.ResetState(*contexts.master);
            return contexts.master;
        }
    }
    else
    {
        api.SetCurrentContext(handle);
    }

    if (handle != contexts.currentHandle || contexts.current == nullptr)
    {
        GLContextTable::RecordMap::iterator found = contexts.records.find(handle);
        GLContextRecord* record = nullptr;
        if (found != contexts.records.end())
        {
            record = found->second;
        }
        else
        {
            record = VIREL_NEW(GLContextRecord, kMemGfxDevice)();
            record->handle = handle;
            record->api = &api;
            // The pointer is not lost: the constructor stores the manager in the record.
            VIREL_NEW(FramebufferManagerGLES, kMemGfxDevice)(api, *record, contexts.device);
            if (GetGraphicsCaps().hasVertexArrayObjects)
            {
                // Vertex array objects also belong to one context, so each record gets its own
                // default.
                GLuint name = 0;
                api.gl.glGenVertexArrays(1, &name);
                record->defaultVertexArray = {name, EAGLContext::GetCurrentHandle()};
            }
            else
            {
                record->defaultVertexArray = {0, kGLNoContextGiven};
            }
            // Must be read before the insert, which makes the map non-empty.
            const bool first = contexts.records.empty();
            contexts.records.insert(std::make_pair(handle, record));
            if (first)
            {
                contexts.masterHandle = handle;
                contexts.master = record;
            }
        }
        contexts.currentHandle = handle;
        contexts.current = record;
    }
    api.ResetState(*contexts.current);
    return contexts.current;
}

void DestroyContextRecords(GLContextTable& contexts)
{
    for (GLContextTable::RecordMap::iterator it = contexts.records.begin(); it != contexts.records.end(); ++it)
    {
        GLContextRecord* record = it->second;
        // The manager goes before its record, since its destructor still reads and writes the
        // record. ForgetFramebuffers also needs the record's handle and API.
        if (record->framebuffers != nullptr)
        {
            record->framebuffers->ForgetFramebuffers();
            VIREL_DELETE(record->framebuffers, kMemGfxDevice);
        }
        // Only the current context can take a GL binding, so the others are skipped.
        if (record == contexts.current && record->api != nullptr)
            record->api->BindVertexArray(record->defaultVertexArray);
        VIREL_DELETE(record, kMemGfxDevice);
    }
    // Removes the pointers to freed records and resets the handles, so a later SwitchContext
    // starts afresh and picks a new master.
    contexts.records.clear();
    contexts.current = nullptr;
    contexts.currentHandle = kNoContextHandle;
    contexts.master = nullptr;
    contexts.masterHandle = kNoContextHandle;
}

FramebufferManagerGLES* GetCurrentFramebufferManager(GLContextTable& contexts)
{
    return contexts.current != nullptr ? contexts.current->framebuffers : nullptr;
}

GLContextBoundName GLContextRecord::GetDefaultVertexArray(GLContextTable& contexts)
{
    GLContextRecord* record = contexts.current;
    if (record == nullptr)
        return {0, kGLNoContextGiven};
    // A default vertex array the API does not recognise is replaced and stored, so the record
    // holds the new name. Without vertex array support the stored name 0 is returned.
    if (GetGraphicsCaps().hasVertexArrayObjects && record->api != nullptr &&
        !record->api->IsVertexArray(record->defaultVertexArray))
    {
        GLuint name = 0;
        record->api->gl.glGenVertexArrays(1, &name);
        record->defaultVertexArray = {name, record->api->GetCurrentContext()};
    }
    return record->defaultVertexArray;
}

// Answers for the current context of the table, with framebuffer 0 when there is none.
GLContextBoundName GLContextRecord::GetDefaultFramebuffer(GLContextTable& contexts)
{
    return contexts.current != nullptr ? contexts.current->defaultFramebuffer : kNoFramebuffer;
}
