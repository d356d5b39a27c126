/*
 * Ties renderbuffers to drawables and shows their frames. RenderbufferStorageFromDrawable sizes
 * the bound renderbuffer from a drawable and records the pair in m_Storages; PresentRenderbuffer
 * finds the pair again by the bound name and either has the window drawn directly or reads the
 * pixels back for the drawable. Both act through the current GL context, so this context must be
 * current and the renderbuffer bound before either call. The table holds plain pointers, so a
 * drawable must outlive its entry.
 */
#include "Kits/GLES/EAGLContext.h"

#include "Kits/GLES/EAGLDrawable.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

namespace
{
GLuint BoundRenderbuffer()
{
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    return GLuint(bound);
}
} // namespace

bool EAGLContext::RenderbufferStorageFromDrawable(unsigned target, EAGLDrawable* drawable)
{
    const GLuint renderbuffer = BoundRenderbuffer();
    if (target != GL_RENDERBUFFER || renderbuffer == 0)
        return false;
    // Ends as the entry already holding this renderbuffer, else the first free one (name 0), else
    // null when other names fill the table. A repeated call therefore reuses its entry.
    DrawableStorage* slot = nullptr;
    for (DrawableStorage& storage : m_Storages)
    {
        if (storage.renderbuffer == renderbuffer || (slot == nullptr && storage.renderbuffer == 0))
            slot = &storage;
        if (storage.renderbuffer == renderbuffer)
            break;
    }
    if (drawable == nullptr)
    {
        if (slot != nullptr && slot->renderbuffer == renderbuffer)
            *slot = DrawableStorage{};
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, 0, 0);
        return true;
    }
    const int width = drawable->GetDrawablePixelWidth();
    const int height = drawable->GetDrawablePixelHeight();
    // Tested before GL is touched, so a failure leaves the earlier storage and entry as they were.
    if (width <= 0 || height <= 0 || slot == nullptr)
        return false;
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, width, height);
    *slot = DrawableStorage{renderbuffer, drawable};
    return true;
}

bool EAGLContext::PresentRenderbuffer(unsigned target)
{
    const GLuint renderbuffer = BoundRenderbuffer();
    if (target != GL_RENDERBUFFER || renderbuffer == 0)
        return false;
    EAGLDrawable* drawable = nullptr;
    for (const DrawableStorage& storage : m_Storages)
        if (storage.renderbuffer == renderbuffer)
            drawable = storage.drawable;
    if (drawable == nullptr)
        return false;
    GLint width = 0;
    GLint height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    if (width <= 0 || height <= 0)
        return false;
    // Read through a framebuffer of our own, leaving the caller's bindings as they were.
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    // Straight into the window where it can: no read back and no copy of the pixels.
    const unsigned long window = drawable->GetDrawableWindow();
    if (window != 0)
    {
        // The caller's binding goes back first, because PresentFramebufferToWindow leaves in place
        // the bindings it finds.
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
        const bool shown = PresentFramebufferToWindow(framebuffer, width, height, window);
        glDeleteFramebuffers(1, &framebuffer);
        if (shown)
        {
            drawable->DrawableShownInWindow(width, height);
            return true;
        }
        // The window was refused and the first framebuffer is already deleted, so the read back
        // needs a new one.
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    }
    dynamic_array<uint8_t> pixels(kMemTempAlloc);
    pixels.resize_uninitialized(size_t(width) * size_t(height) * 4);
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    // Rows must be packed without padding to fit the buffer: at 3 x 2 it holds 24 bytes, but a
    // caller's alignment of 8 would start the second row at byte 16 and end it at 28.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);
    drawable->DrawablePresented(pixels.data(), width, height);
    return true;
}
