/*
 * Loads the OpenGL entry points of the current context into a table of function slots and wraps
 * draws, clears, blits, queries and labels around them. Init drives the set-up in a fixed order:
 * core entry points, extension fallbacks, debug output, capability detection, then the translation
 * and format tables built from the detected caps. The other methods call through the slots and
 * read the shared GraphicsCaps to choose between GL paths, so they need Init to have run with a
 * context current. Binding-dependent calls work on whatever the caller has bound, except where a
 * method binds buffers or framebuffers itself.
 */
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include "Kits/GLES/GLESProcAddress.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/GraphicsValidation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/opengles/GLStringParsing.h"
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

#include <cstdio>
#include <cstring>

// Set by Init and cleared by the destructor of the object it points to, so it is null before the
// first Init. With several objects, the last one initialised holds it.
GLApi* gGLApi = nullptr;

namespace
{
// Returns string literals, so the caller has nothing to free and may keep the pointer.
const char* ErrorText(GLenum error)
{
    switch (error)
    {
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM: enum argument out of range";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE: Numeric argument out of range";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION: Operation illegal in current state";
    case GL_STACK_OVERFLOW:
        return "GL_STACK_OVERFLOW_KHR: OpenGL stack overflow";
    case GL_STACK_UNDERFLOW:
        return "GL_STACK_UNDERFLOW_KHR: OpenGL stack underflow";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY: Not enough memory left to execute command";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "GL_INVALID_FRAMEBUFFER_OPERATION: Framebuffer is not complete or incompatible with command";
    default:
        return "Unknown error";
    }
}

// Calls visit with each name of the indexed extension list until it answers true; answers
// whether one did.
template <typename Visit> bool VisitIndexedExtensions(const GLEntryPoints& gl, Visit visit)
{
    // Both entry points may still be empty when the list is asked for before loading; that reads
    // as an empty list.
    if (gl.glGetIntegerv == nullptr || gl.glGetStringi == nullptr)
        return false;
    // Stays 0 if GL rejects the query, because a failed glGetIntegerv writes nothing, and the loop
    // is then skipped.
    GLint count = 0;
    gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const GLubyte* extension = gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (extension != nullptr && visit(reinterpret_cast<const char*>(extension)))
            return true;
    }
    return false;
}

// Stores the entry point into the slot when the slot is still empty and the name resolves.
// The context's errors, and what it calls undefined, reach the validation reporter as GL raises
// them, with the call that raised them still on the stack (synchronous output).
// A shader that fails to compile is no GL error: the device reports it from the shader's log.
void GL_APIENTRY ReportDebugMessage(GLenum source, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message,
                                    const void*)
{
    if (source != GL_DEBUG_SOURCE_SHADER_COMPILER &&
        (type == GL_DEBUG_TYPE_ERROR || type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR))
        ReportGraphicsValidationMessage("OpenGL ES", message);
}

template <typename Slot> void Fallback(Slot& slot, const char* name, const char* extensions)
{
    // A filled slot is kept, so several calls for one slot form a preference list in which the
    // first name that resolves wins. Moving such calls changes which extension serves the slot.
    if (slot != nullptr)
        return;
    if (void* address = GetGLESProcAddress(name, extensions))
        slot = reinterpret_cast<Slot>(address);
}

// Stores the entry point whenever the name resolves, replacing what the slot held.
template <typename Slot> void Replace(Slot& slot, const char* name, const char* extensions)
{
    if (void* address = GetGLESProcAddress(name, extensions))
        slot = reinterpret_cast<Slot>(address);
}
} // namespace

// Makes no use of the entry points: the object is usable for GL only after Init. The translation
// and format tables are allocated here but filled there.
GLApi::GLApi()
    : m_Tables(VIREL_NEW(GLTranslationTables, kMemGfxDevice)()),
      m_TextureFormats(VIREL_NEW(TextureFormatsGLES, kMemGfxDevice)()), m_Level(kGLLevelNone), m_OwnsTextureTable(false)
{
    // Empty slots must be null, since Fallback and the null tests in the query methods take null
    // to mean not resolved.
    std::memset(&gl, 0, sizeof(gl));
    ForgetCachedState();
}

GLApi::~GLApi()
{
    // Init sets the flag only when it created the table itself, so a table that existed before is
    // left alone. The hooks are reset only while they are still the ones Init installed, which
    // keeps a later replacement in place.
    if (m_OwnsTextureTable)
    {
        TextureHandleTable::Destroy();
        if (&GetGfxDeviceTextureTableHooks() == &kGfxDeviceOwnedTextureTable)
            SetGfxDeviceTextureTableHooks(nullptr);
    }
    // Another object may have been initialised since; its pointer must survive this one's end.
    if (gGLApi == this)
        gGLApi = nullptr;
    VIREL_DELETE(m_TextureFormats, kMemGfxDevice);
    VIREL_DELETE(m_Tables, kMemGfxDevice);
}

// Needs the target context current, because the handle, the entry points and the capabilities are
// all read from it. The level is passed by reference and read again after detection, so it can
// leave with a different value than it came with.
void GLApi::Init(GLContextLevel& level)
{
    m_Context = EAGLContext::GetCurrentHandle();
    // Published before loading and detection, so that GLHasExtension can already answer for this
    // object while the rest of Init runs.
    gGLApi = this;
    // The device's texture records live in the texture handle table from here on; the device's
    // shutdown (DestroyGfxDevice) or this object's end destroys it.
    if (!TextureHandleTable::IsCreated() && TextureHandleTable::Create())
    {
        m_OwnsTextureTable = true;
        SetGfxDeviceTextureTableHooks(&kGfxDeviceOwnedTextureTable);
    }
    GraphicsCaps& caps = GetGraphicsCaps();
    m_Level = level;
    caps.glContextLevel = level;
    LoadEntryPoints(level);
    // Installed ahead of detection, so that errors raised by the detection's own queries are
    // reported too. The slot is null when the context offers no debug callback, and debug output
    // then stays off.
    if (IsGraphicsValidationOn() && gl.glDebugMessageCallback != nullptr)
    {
        gl.glDebugMessageCallback(&ReportDebugMessage, nullptr);
        gl.glEnable(GL_DEBUG_OUTPUT);
        gl.glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        m_DebugOutput = true;
    }
    DetectCapabilities(caps, level);
    // Stored a second time so that a level changed during detection is the one HasExtension and
    // DrawBuffers go by, matching the tables built next.
    m_Level = level;
    m_Tables->Build(caps, level);
    m_TextureFormats->Build(caps, level);
    for (uint32_t& target : m_UnitTargets)
        target = GL_TEXTURE_2D;
    // Comes after detection because it reads the per-format usage words that detection fills.
    FillFormatSupportFlags(caps);
}

void GLApi::QuietDebugOutput(bool quiet)
{
    // Without a callback installed by Init the context may not know GL_DEBUG_OUTPUT, and toggling
    // it would itself raise an error. The callback and synchronous mode stay set while quiet, so
    // turning output back on needs just the one enable.
    if (!m_DebugOutput)
        return;
    if (quiet)
        gl.glDisable(GL_DEBUG_OUTPUT);
    else
        gl.glEnable(GL_DEBUG_OUTPUT);
}

void GLApi::FillFormatSupportFlags(GraphicsCaps& caps)
{
    // The per-format flags that texture and render-texture code read, from the usage words the
    // detection filled: each legacy format by its graphics format, linear.
    for (int format = 0; format < GraphicsCaps::kTextureFormatCount; ++format)
        caps.supportsTextureFormat[format] =
            IsGraphicsFormatSampleable(GetGfxFormatForTextureFormat(static_cast<TextureFormat>(format), false), 0);
    // Render-texture formats get two flags: one for plain support and one for random write access,
    // which a format can lack while still being renderable.
    for (int format = 0; format < GraphicsCaps::kRenderTextureFormatCount; ++format)
    {
        const GfxFormat graphics = GetGfxFormatForRenderTextureFormat(static_cast<RenderTextureFormat>(format), false);
        caps.supportsRenderTextureFormat[format] = IsGraphicsFormatSupported(graphics, 0, 0);
        caps.supportsRenderTextureFormatAlt[format] = IsGraphicsFormatRandomWritable(graphics, 0);
    }
}

// Fills the slots in two passes: each core name first, then extension names for slots that are
// still empty. The core pass has to come first because HasExtension itself calls glGetString,
// glGetIntegerv and glGetStringi through the slots.
void GLApi::LoadEntryPoints(GLContextLevel level)
{
    // HasExtension picks its way of listing extensions by m_Level, so the level must be in place
    // before the first test below.
    m_Level = level;
// The slot's name doubles as the GL name: for glClear the macro looks up "glClear" and casts the
// address to the type of gl.glClear. The prototype argument is not used in this expansion.
#define VIREL_GL_RESOLVE(slot, prototype) gl.slot = reinterpret_cast<decltype(gl.slot)>(GetGLESProcAddress(#slot));
    VIREL_GL_CORE_ENTRY_POINTS(VIREL_GL_RESOLVE)
#undef VIREL_GL_RESOLVE

    // Each fallback names the extensions that define it: the platform hands out an entry point
    // that libGLESv2 does not export only when the context lists one of them.
    if (HasExtension("GL_ARB_draw_buffers_blend"))
    {
        Fallback(gl.glBlendFuncSeparatei, "glBlendFuncSeparateiARB", "GL_ARB_draw_buffers_blend");
        Fallback(gl.glBlendEquationi, "glBlendEquationiARB", "GL_ARB_draw_buffers_blend");
        Fallback(gl.glBlendEquationSeparatei, "glBlendEquationSeparateiARB", "GL_ARB_draw_buffers_blend");
    }

    // Replaces a core entry point on purpose. The extension's storage call makes renderbuffers
    // that match textures attached with glFramebufferTexture2DMultisampleEXT, and a Fallback would
    // not take it where the core function has already filled the slot.
    Replace(gl.glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleEXT",
            "GL_EXT_multisampled_render_to_texture");
    Fallback(gl.glFramebufferTexture2DMultisample, "glFramebufferTexture2DMultisampleEXT",
             "GL_EXT_multisampled_render_to_texture");
    // The remaining multisample extensions are tried in the order IMG, APPLE, NV, and each reaches
    // the storage slot only if core, EXT and those before it left it empty.
    Fallback(gl.glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleIMG",
             "GL_IMG_multisampled_render_to_texture");
    Fallback(gl.glFramebufferTexture2DMultisample, "glFramebufferTexture2DMultisampleIMG",
             "GL_IMG_multisampled_render_to_texture");
    Fallback(gl.glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleAPPLE",
             "GL_APPLE_framebuffer_multisample");
    Fallback(gl.glResolveMultisampleFramebufferAPPLE, "glResolveMultisampleFramebufferAPPLE",
             "GL_APPLE_framebuffer_multisample");
    Fallback(gl.glRenderbufferStorageMultisample, "glRenderbufferStorageMultisampleNV",
             "GL_NV_framebuffer_multisample");

    // GL_KHR_debug gives its functions a KHR suffix on OpenGL ES and none on desktop GL, so the
    // names depend on the level.
    const bool es = IsGLESLevel(level);
    const char* debug = "GL_KHR_debug";
    Fallback(gl.glDebugMessageControl, es ? "glDebugMessageControlKHR" : "glDebugMessageControl", debug);
    Fallback(gl.glDebugMessageCallback, es ? "glDebugMessageCallbackKHR" : "glDebugMessageCallback", debug);
    Fallback(gl.glDebugMessageInsert, es ? "glDebugMessageInsertKHR" : "glDebugMessageInsert", debug);
    Fallback(gl.glObjectLabel, es ? "glObjectLabelKHR" : "glObjectLabel", debug);
    Fallback(gl.glGetObjectLabel, es ? "glGetObjectLabelKHR" : "glGetObjectLabel", debug);
    Fallback(gl.glPushDebugGroup, es ? "glPushDebugGroupKHR" : "glPushDebugGroup", debug);
    Fallback(gl.glPopDebugGroup, es ? "glPopDebugGroupKHR" : "glPopDebugGroup", debug);
    Fallback(gl.glPushGroupMarkerEXT, "glPushGroupMarkerEXT", "GL_EXT_debug_marker");
    Fallback(gl.glPopGroupMarkerEXT, "glPopGroupMarkerEXT", "GL_EXT_debug_marker");
    Fallback(gl.glLabelObjectEXT, "glLabelObjectEXT", "GL_EXT_debug_label");
    Fallback(gl.glGetObjectLabelEXT, "glGetObjectLabelEXT", "GL_EXT_debug_label");

    // Either of the two extensions defines these query functions, hence the list of both. The
    // 64-bit result getter comes from the timer extension alone, with the NV timer query as second
    // choice.
    const char* queries = "GL_EXT_occlusion_query_boolean GL_EXT_disjoint_timer_query";
    Fallback(gl.glGenQueries, "glGenQueriesEXT", queries);
    Fallback(gl.glDeleteQueries, "glDeleteQueriesEXT", queries);
    Fallback(gl.glGetQueryObjectui64v, "glGetQueryObjectui64vEXT", "GL_EXT_disjoint_timer_query");
    Fallback(gl.glBeginQuery, "glBeginQueryEXT", queries);
    Fallback(gl.glEndQuery, "glEndQueryEXT", queries);
    Fallback(gl.glGetQueryObjectui64v, "glGetQueryObjectui64vNV", "GL_NV_timer_query");

    // The range tests here and below rely on the order of the GLContextLevel values: the desktop
    // levels from GL43 to GL45, and the ES levels from ES30 to ES31AEP, must stay contiguous.
    if (level == kGLLevelES31 || level == kGLLevelES31AEP)
        Fallback(gl.glTexBuffer, "glTexBufferEXT", "GL_EXT_texture_buffer");
    else if (level >= kGLLevelGL43 && level <= kGLLevelGL45)
        Fallback(gl.glTexBuffer, "glTexBuffer", "GL_ARB_texture_buffer_object");

    // Desktop levels in the range, or the ARB extension, use the unsuffixed name. Otherwise one ES
    // variant is chosen, OES before EXT, and EXT is not tried when OES is listed.
    if ((level >= kGLLevelGL43 && level <= kGLLevelGL45) || HasExtension("GL_ARB_texture_view"))
        Fallback(gl.glTextureView, "glTextureView", "GL_ARB_texture_view");
    else if (HasExtension("GL_OES_texture_view"))
        Fallback(gl.glTextureView, "glTextureViewOES", "GL_OES_texture_view");
    else if (HasExtension("GL_EXT_texture_view"))
        Fallback(gl.glTextureView, "glTextureViewEXT", "GL_EXT_texture_view");

    if (HasExtension("GL_OES_texture_3D"))
    {
        Fallback(gl.glTexImage3D, "glTexImage3DOES", "GL_OES_texture_3D");
        Fallback(gl.glTexSubImage3D, "glTexSubImage3DOES", "GL_OES_texture_3D");
    }
    if (HasExtension("GL_OES_vertex_array_object"))
    {
        Fallback(gl.glBindVertexArray, "glBindVertexArrayOES", "GL_OES_vertex_array_object");
        Fallback(gl.glDeleteVertexArrays, "glDeleteVertexArraysOES", "GL_OES_vertex_array_object");
        Fallback(gl.glGenVertexArrays, "glGenVertexArraysOES", "GL_OES_vertex_array_object");
    }
    if (HasExtension("GL_EXT_draw_buffers"))
        Fallback(gl.glDrawBuffers, "glDrawBuffersEXT", "GL_EXT_draw_buffers");
    else if (HasExtension("GL_NV_draw_buffers"))
        Fallback(gl.glDrawBuffers, "glDrawBuffersNV", "GL_NV_draw_buffers");
    if (HasExtension("GL_NV_read_buffer"))
        Fallback(gl.glReadBuffer, "glReadBufferNV", "GL_NV_read_buffer");
    if (HasExtension("GL_NV_framebuffer_blit"))
        Fallback(gl.glBlitFramebuffer, "glBlitFramebufferNV", "GL_NV_framebuffer_blit");
    // glDiscardFramebufferEXT takes the same target, count and attachment list as
    // glInvalidateFramebuffer, so it can stand in the same slot and callers need not tell them
    // apart.
    if (HasExtension("GL_EXT_discard_framebuffer"))
        Fallback(gl.glInvalidateFramebuffer, "glDiscardFramebufferEXT", "GL_EXT_discard_framebuffer");
    if (HasExtension("GL_EXT_map_buffer_range"))
    {
        Fallback(gl.glMapBufferRange, "glMapBufferRangeEXT", "GL_EXT_map_buffer_range");
        Fallback(gl.glFlushMappedBufferRange, "glFlushMappedBufferRangeEXT", "GL_EXT_map_buffer_range");
        // Two spellings are tried for unmapping; the second fills the slot only when the first
        // does not resolve.
        Fallback(gl.glUnmapBuffer, "glUnmapBufferOES", "GL_OES_mapbuffer");
        Fallback(gl.glUnmapBuffer, "glUnmapBufferEXT", "GL_EXT_map_buffer_range");
    }
    // The mapping entry points come with the extension that the mapping capability tests,
    // GL_OES_mapbuffer; the spelling with an underscore is accepted as well.
    if (HasExtension("GL_OES_mapbuffer") || HasExtension("GL_OES_map_buffer"))
    {
        Fallback(gl.glMapBuffer, "glMapBufferOES", "GL_OES_mapbuffer GL_OES_map_buffer");
        Fallback(gl.glUnmapBuffer, "glUnmapBufferOES", "GL_OES_mapbuffer GL_OES_map_buffer");
    }
    if (HasExtension("GL_OES_get_program_binary"))
    {
        Fallback(gl.glGetProgramBinary, "glGetProgramBinaryOES", "GL_OES_get_program_binary");
        Fallback(gl.glProgramBinary, "glProgramBinaryOES", "GL_OES_get_program_binary");
    }
    if (HasExtension("GL_OES_copy_image"))
        Fallback(gl.glCopyImageSubData, "glCopyImageSubDataOES", "GL_OES_copy_image");
    else if (HasExtension("GL_EXT_copy_image"))
        Fallback(gl.glCopyImageSubData, "glCopyImageSubDataEXT", "GL_EXT_copy_image");
    if (HasExtension("GL_OES_tessellation_shader"))
        Fallback(gl.glPatchParameteri, "glPatchParameteriOES", "GL_OES_tessellation_shader");
    else if (HasExtension("GL_EXT_tessellation_shader"))
        Fallback(gl.glPatchParameteri, "glPatchParameteriEXT", "GL_EXT_tessellation_shader");
    // Both base-vertex draws are taken from the same extension within a branch, so the instanced
    // and plain variants come as a pair.
    if (HasExtension("GL_OES_draw_elements_base_vertex"))
    {
        Fallback(gl.glDrawElementsBaseVertex, "glDrawElementsBaseVertexOES", "GL_OES_draw_elements_base_vertex");
        Fallback(gl.glDrawElementsInstancedBaseVertex, "glDrawElementsInstancedBaseVertexOES",
                 "GL_OES_draw_elements_base_vertex");
    }
    else if (HasExtension("GL_EXT_draw_elements_base_vertex"))
    {
        Fallback(gl.glDrawElementsBaseVertex, "glDrawElementsBaseVertexEXT", "GL_EXT_draw_elements_base_vertex");
        Fallback(gl.glDrawElementsInstancedBaseVertex, "glDrawElementsInstancedBaseVertexEXT",
                 "GL_EXT_draw_elements_base_vertex");
    }
    if (HasExtension("GL_ARB_sparse_texture"))
        Fallback(gl.glTexPageCommitment, "glTexPageCommitmentARB", "GL_ARB_sparse_texture");
    else if (HasExtension("GL_EXT_sparse_texture"))
        Fallback(gl.glTexPageCommitment, "glTexPageCommitmentEXT", "GL_EXT_sparse_texture");
    if (HasExtension("GL_EXT_texture_storage"))
    {
        Fallback(gl.glTexStorage2D, "glTexStorage2DEXT", "GL_EXT_texture_storage");
        Fallback(gl.glTexStorage3D, "glTexStorage3DEXT", "GL_EXT_texture_storage");
    }
    if (HasExtension("GL_KHR_blend_equation_advanced"))
        Fallback(gl.glBlendBarrier, "glBlendBarrierKHR", "GL_KHR_blend_equation_advanced");
    else if (HasExtension("GL_NV_blend_equation_advanced"))
        Fallback(gl.glBlendBarrier, "glBlendBarrierNV", "GL_NV_blend_equation_advanced");
    // The multisampled multiview call is looked up only inside the test for plain multiview, so
    // its slot is not filled here on a context without GL_OVR_multiview.
    if (level >= kGLLevelES30 && level <= kGLLevelES31AEP && HasExtension("GL_OVR_multiview"))
    {
        Fallback(gl.glFramebufferTextureMultiviewOVR, "glFramebufferTextureMultiviewOVR", "GL_OVR_multiview");
        if (HasExtension("GL_OVR_multiview_multisampled_render_to_texture"))
            Fallback(gl.glFramebufferTextureMultisampleMultiviewOVR, "glFramebufferTextureMultisampleMultiviewOVR",
                     "GL_OVR_multiview_multisampled_render_to_texture");
    }
    if (HasExtension("GL_ARB_direct_state_access"))
        Fallback(gl.glGetTextureParameteriv, "glGetTextureParameteriv", "GL_ARB_direct_state_access");
}

// Tests one extension name against the context. The no-extensions switch makes every answer false,
// which also skips the fallbacks guarded by this method, while unguarded ones still go to the
// platform lookup.
bool GLApi::HasExtension(const char* name) const
{
    if (name == nullptr || IsCommandLineSwitchSet("no-extensions"))
        return false;
    // An ES 2.0 context has a single space-separated string and no glGetStringi; from ES 3.0 on
    // the indexed list is available.
    if (m_Level == kGLLevelES20)
    {
        if (gl.glGetString == nullptr)
            return false;
        return ExtensionStringHasWord(reinterpret_cast<const char*>(gl.glGetString(GL_EXTENSIONS)), name);
    }
    // Whole names are compared, so "GL_OVR_multiview" is not found in a context that lists only
    // "GL_OVR_multiview2".
    return VisitIndexedExtensions(gl, [name](const char* extension) { return std::strcmp(extension, name) == 0; });
}

// Gives the names separated by spaces. On ES 2.0 it is a copy of GL's own string; on other levels
// it is joined from the indexed list and ends in a space, as in "A B ". The no-extensions switch
// has no effect here.
core::string GLApi::GetExtensionsString() const
{
    core::string extensions(kMemGfxDevice);
    if (m_Level == kGLLevelES20)
    {
        if (const char* all = GetString(kGLStringExtensions))
            extensions = all;
        return extensions;
    }
    VisitIndexedExtensions(gl,
                           [&extensions](const char* extension)
                           {
                               extensions += extension;
                               extensions += " ";
                               // Answering false keeps the visit going to the last extension.
                               return false;
                           });
    return extensions;
}

// Returns null for a selector out of range or before the entry points are loaded. The string
// belongs to GL and must not be freed.
const char* GLApi::GetString(GLStringSelector selector) const
{
    if (selector >= kGLStringCount || gl.glGetString == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(gl.glGetString(kGLStrings[selector]));
}

int GLApi::GetInteger(GLenum pname) const
{
    // Room for one value only: a name for which GL writes several, such as GL_VIEWPORT, must not
    // be passed. The 0 is also what the caller gets when GL rejects the name.
    GLint value = 0;
    if (gl.glGetIntegerv != nullptr)
        gl.glGetIntegerv(pname, &value);
    return value;
}

// Fills a fixed layout: 0 to 3 are the red, green, blue and alpha bits, 4 depth, 5 stencil, 6
// samples, 7 sample buffers, 8 and 9 the NV coverage samples and buffers. The values describe the
// framebuffer bound at the time of the call.
void GLApi::GetFramebufferBits(int bits[10]) const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GLenum always[6] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS};
    for (int i = 0; i < 10; ++i)
        bits[i] = 0;
    for (int i = 0; i < 6; ++i)
        bits[i] = GetInteger(always[i]);
    // The optional entries are queried only where the caps allow, since an unknown name would
    // raise a GL error. Otherwise they keep the 0 set above.
    if (caps.hasMultisampleFramebuffer)
    {
        bits[6] = GetInteger(GL_SAMPLES);
        bits[7] = GetInteger(GL_SAMPLE_BUFFERS);
    }
    if (caps.hasNVCoverageSample)
    {
        bits[8] = GetInteger(GL_COVERAGE_SAMPLES_NV);
        bits[9] = GetInteger(GL_COVERAGE_BUFFERS_NV);
    }
}

// Drains GL's error flags and logs each under the caller's file and line. Returns true only if no
// error was waiting or glGetError is not loaded. An error may stem from any earlier GL call since
// the last check, not just the latest one.
bool GLApi::CheckErrors(const char* prefix, const char* file, int line)
{
    if (gl.glGetError == nullptr)
        return true;
    int logged = 0;
    // GL can hold more than one error flag, and each glGetError call returns and clears one, so it
    // is called until none is left.
    for (;;)
    {
        const GLenum error = gl.glGetError();
        if (error == GL_NO_ERROR)
            return logged == 0;
        const char* text = ErrorText(error);
        char message[256];
        if (prefix != nullptr)
            std::snprintf(message, sizeof(message), "%s: %s", prefix, text);
        else
            std::snprintf(message, sizeof(message), "%s", text);
        LogMessage(message, 0, file, line, kLogModeAssert);
        // Bounds the loop in case glGetError keeps returning errors, which would otherwise hang
        // the thread here.
        if (++logged > kMaxReportedErrors)
        {
            PrintConsole("GLES: error count exceeds %i, stop reporting errors\n", kMaxReportedErrors);
            return false;
        }
    }
}

// Mode 0 hands the queued commands to the GPU without waiting, mode 1 blocks until they are
// finished, and other values do nothing.
void GLApi::Submit(int mode)
{
    if (mode == 0)
        gl.glFlush();
    else if (mode == 1)
        gl.glFinish();
}

GLenum GLApi::Topology(GfxPrimitiveType topology) const
{
    // With a tessellation stage in the program GL accepts only GL_PATCHES, so the requested
    // topology is ignored.
    if (m_ProgramHasTessellation != 0)
        return GL_PATCHES;
    return topology >= 0 && topology < kPrimitiveTypeCount ? kGLTopologies[topology] : GL_TRIANGLES;
}

bool GLApi::HasInstancing() const
{
    return (GetGraphicsCaps().shaderCapabilityBits & 0x800u) != 0;
}

// An instance count of 0 or 1 takes the plain draw, as does any count when the caps report no
// instancing.
void GLApi::DrawArrays(GfxPrimitiveType topology, int first, int count, int instances)
{
    if (instances > 1 && HasInstancing())
        gl.glDrawArraysInstanced(Topology(topology), first, count, instances);
    else
        gl.glDrawArrays(Topology(topology), first, count);
}

// Draws with 16-bit indices from the index buffer the caller has bound. The offset is in bytes, so
// starting at index 6 means passing 12; GL takes it in the form of a pointer.
void GLApi::DrawElements(GfxPrimitiveType topology, uintptr_t byteOffset, int count, int baseVertex, int instances)
{
    const GLenum mode = Topology(topology);
    const void* offset = reinterpret_cast<const void*>(byteOffset);
    const bool instanced = instances > 1 && HasInstancing();
    // A base vertex of 0 uses the ordinary calls, so those draws work on contexts without the
    // base-vertex entry points. The base reaches GL only when the caps report them.
    if (baseVertex != 0 && GetGraphicsCaps().hasBaseVertexDraws)
    {
        if (instanced)
            gl.glDrawElementsInstancedBaseVertex(mode, count, GL_UNSIGNED_SHORT, offset, instances, baseVertex);
        else
            gl.glDrawElementsBaseVertex(mode, count, GL_UNSIGNED_SHORT, offset, baseVertex);
        return;
    }
    if (instanced)
        gl.glDrawElementsInstanced(mode, count, GL_UNSIGNED_SHORT, offset, instances);
    else
        gl.glDrawElements(mode, count, GL_UNSIGNED_SHORT, offset);
}

// Runs one draw from vertex 0 with transform feedback recording. The caller must have the program
// and the capture buffers bound, and the topology must map to points, lines or triangles, the
// modes glBeginTransformFeedback accepts.
void GLApi::DrawCapturedArrays(GfxPrimitiveType topology, int count)
{
    // Taken from the table rather than from Topology, which may answer GL_PATCHES; that mode is
    // valid for the draw but not for starting the capture.
    const GLenum mode = topology >= 0 && topology < kPrimitiveTypeCount ? kGLTopologies[topology] : GL_TRIANGLES;
    gl.glBeginTransformFeedback(mode);
    gl.glDrawArrays(Topology(topology), 0, count);
    gl.glEndTransformFeedback();
}

void GLApi::DrawArraysIndirect(GfxPrimitiveType topology, uint32_t buffer, uintptr_t byteOffset)
{
    // GL reads the draw's arguments from the buffer bound to this target, with the offset counted
    // in bytes from its start, so the bind must come before the draw.
    BindPlainBuffer(kGLDrawIndirectBuffer, buffer);
    gl.glDrawArraysIndirect(Topology(topology), reinterpret_cast<const void*>(byteOffset));
}

void GLApi::DrawElementsIndirect(GfxPrimitiveType topology, uint32_t buffer, uintptr_t byteOffset)
{
    BindPlainBuffer(kGLDrawIndirectBuffer, buffer);
    gl.glDrawElementsIndirect(Topology(topology), GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(byteOffset));
}

void GLApi::Dispatch(uint32_t x, uint32_t y, uint32_t z)
{
    gl.glDispatchCompute(x, y, z);
}

void GLApi::DispatchIndirect(uint32_t buffer, uintptr_t byteOffset)
{
    BindPlainBuffer(kGLDispatchIndirectBuffer, buffer);
    // Unlike the indirect draws, this call takes its byte offset as an integer, not as a pointer.
    gl.glDispatchComputeIndirect(static_cast<GLintptr>(byteOffset));
}

// Clears the bound draw framebuffer. GL applies the scissor and the write masks to a clear, so the
// caller must have depth and stencil writes on for those parts. The color array is read only when
// the mask has the colour bit.
void GLApi::Clear(GLbitfield mask, const float color[4], bool alphaOnly, int stencil, float depth)
{
    if (mask == 0)
        return;
    if (alphaOnly)
        gl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    if (mask & GL_COLOR_BUFFER_BIT)
        gl.glClearColor(color[0], color[1], color[2], color[3]);
    if (mask & GL_DEPTH_BUFFER_BIT)
    {
        // OpenGL ES has the float call, while older desktop contexts offer only the double one.
        if (GetGraphicsCaps().hasClearDepthf)
            gl.glClearDepthf(depth);
        else if (gl.glClearDepth != nullptr)
            gl.glClearDepth(static_cast<double>(depth));
    }
    if (mask & GL_STENCIL_BUFFER_BIT)
        gl.glClearStencil(stencil);
    gl.glClear(mask);
    // Opens all four channels rather than restoring an earlier mask, so after an alpha-only clear
    // colour writes are fully on.
    if (alphaOnly)
        gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Copies between framebuffers, resolving and scaling as needed, and puts the caller's draw and
// read bindings back. Rectangles are x, y, width, height. The intermediate is used only for a
// scaled multisampled source where the caps lack a scaled resolve. Depth and stencil need equal
// sizes, since GL accepts only GL_NEAREST for them.
void GLApi::BlitFramebuffer(GLContextBoundName source, uint32_t readSelector, GLContextBoundName destination,
                            GLContextBoundName intermediate, const int sourceRect[4], const int destinationRect[4],
                            GLBlitMask maskSelector)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GLContextBoundName savedDraw = m_Framebuffers[0];
    const GLContextBoundName savedRead = m_Framebuffers[1];

    // Slot 0 is the draw binding and slot 1 the read binding. GL_SAMPLES describes the draw
    // framebuffer, so the source is bound there for the query before the real destination takes
    // its place.
    BindFramebuffer(0, source);
    const bool multisampled = GetInteger(GL_SAMPLES) != 0;
    const bool scaled = sourceRect[2] != destinationRect[2] || sourceRect[3] != destinationRect[3];
    // Copying 1920 by 1080 to the same size uses GL_NEAREST. Going to 960 by 540 uses GL_LINEAR
    // from a single-sampled source, and the scaled-resolve filter from a multisampled one when the
    // caps allow it.
    const GLenum filter = !scaled ? GL_NEAREST : multisampled ? GL_SCALED_RESOLVE_NICEST_EXT : GL_LINEAR;

    // Must be read before the source is bound for reading: the read buffer is state of each
    // framebuffer, and this value belongs to the one the caller had bound.
    const int heldReadBuffer = GetInteger(GL_READ_BUFFER);
    BindFramebuffer(1, source);
    const bool setReadBuffer = readSelector != kGLReadUnchanged && readSelector < kGLReadSelectorCount;
    // The default framebuffer, name 0, has no colour attachments to select, so its back buffer is
    // read whatever the selector says.
    if (setReadBuffer)
        gl.glReadBuffer(source.name == 0 ? GLenum(GL_BACK) : kGLReadBuffers[readSelector]);

    const GLbitfield mask = kGLBlitMasks[maskSelector < kGLBlitMaskCount ? maskSelector : kGLBlitColor];
    const int sx0 = sourceRect[0], sy0 = sourceRect[1];
    // GL wants corners, not sizes: a rectangle of 10, 20, 100, 50 becomes the corners 10, 20 and
    // 110, 70.
    const int sx1 = sourceRect[0] + sourceRect[2], sy1 = sourceRect[1] + sourceRect[3];
    const int dx0 = destinationRect[0], dy0 = destinationRect[1];
    const int dx1 = destinationRect[0] + destinationRect[2], dy1 = destinationRect[1] + destinationRect[3];
    if (multisampled && scaled && !caps.hasBlitScaledResolve)
    {
        // Resolve first at the source's size, then scale from the single-sampled copy.
        BindFramebuffer(0, intermediate);
        // A resolve needs identical source and destination rectangles, so the intermediate must
        // reach at least to sx1, sy1, including the source's offset.
        gl.glBlitFramebuffer(sx0, sy0, sx1, sy1, sx0, sy0, sx1, sy1, mask, GL_NEAREST);
        BindFramebuffer(1, intermediate);
        BindFramebuffer(0, destination);
        gl.glBlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, GL_LINEAR);
    }
    else
    {
        BindFramebuffer(0, destination);
        gl.glBlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, mask, filter);
    }

    // The binding comes back first, so that the held read buffer is set on the framebuffer it was
    // read from.
    BindFramebuffer(1, savedRead);
    if (setReadBuffer)
        gl.glReadBuffer(static_cast<GLenum>(heldReadBuffer));
    BindFramebuffer(0, savedDraw);
}

void GLApi::ResolveFramebuffer(GLContextBoundName source, uint32_t readSelector, GLContextBoundName destination,
                               int width, int height, GLBlitMask mask)
{
    if (!GetGraphicsCaps().hasBlitFramebuffer)
        return;
    const int rect[4] = {0, 0, width, height};
    // One rectangle serves both sides, so nothing is scaled and the intermediate is not touched;
    // an empty name stands in for it.
    BlitFramebuffer(source, readSelector, destination, {0, kGLNoContextGiven}, rect, rect, mask);
}

// OpenGL ES has no glDrawBuffer, so it gets the list call for any count. Other levels use the list
// for two or more buffers and the single call for one; a count of 0 changes nothing there.
void GLApi::DrawBuffers(int count, const GLenum* buffers)
{
    if (count > 1 || IsGLESLevel(m_Level))
        gl.glDrawBuffers(count, buffers);
    else if (count == 1 && gl.glDrawBuffer != nullptr)
        gl.glDrawBuffer(buffers[0]);
}

void GLApi::SetObjectLabel(GLObjectKind kind, uint32_t name, const char* label)
{
    if (!GetGraphicsCaps().hasDebugLabel || kind >= kGLObjectKindCount || gl.glLabelObjectEXT == nullptr)
        return;
    // Length 0 tells GL_EXT_debug_label that the label ends at its null character. The object
    // kinds are translated by a table that Init builds.
    gl.glLabelObjectEXT(m_Tables->objectLabelIds[kind], name, 0, label);
}

// Leaves length and buffer untouched when labels are unavailable, so the caller should set them
// beforehand.
void GLApi::GetObjectLabel(GLObjectKind kind, uint32_t name, int bufferSize, int* length, char* buffer)
{
    if (!GetGraphicsCaps().hasDebugLabel || kind >= kGLObjectKindCount || gl.glGetObjectLabelEXT == nullptr)
        return;
    gl.glGetObjectLabelEXT(m_Tables->objectLabelIds[kind], name, bufferSize, length, buffer);
}

void GLApi::InsertDebugMessage(const char*)
{
    // The device's creation log calls it; GL's debug output is not fed.
}

// Answers false while no GLApi has been initialised, so it can be called at any time.
bool GLHasExtension(const char* name)
{
    return gGLApi != nullptr && gGLApi->HasExtension(name);
}
