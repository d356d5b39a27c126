#pragma once
// Reads back a GL texture the device made for an engine texture: a few texels through a read
// framebuffer, the magnification filter, the horizontal wrap and the debug label. Runs on the
// thread that owns the device (a plugin event under the render thread).
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"

#include <string>
#include <utility>
#include <vector>

// What the device thread reads of one GL texture.
struct GLTextureQuery
{
    uint32_t texture = 0;
    std::vector<std::pair<int, int>> texels;
    // Filled on the device thread.
    bool found = false;
    std::vector<uint32_t> rgba;
    int magFilter = 0;
    int wrapS = 0;
    std::string label;
};

inline void ReadTextureOnDeviceThread(int, void* data)
{
    GLTextureQuery& query = *static_cast<GLTextureQuery*>(data);
    GfxDeviceGLES& device = static_cast<GfxDeviceGLES&>(GetRealGfxDevice());
    GLApi& api = device.GetApi();
    GLEntryPoints& gl = api.gl;
    const GLTextureRecord* record = FindGLTextureRecord(TextureHandle(query.texture));
    query.found = record != nullptr && record->name != 0;
    if (!query.found)
        return;
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, record->name, 0);
    for (const std::pair<int, int>& texel : query.texels)
    {
        uint8_t rgba[4] = {};
        gl.glReadPixels(texel.first, texel.second, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        query.rgba.push_back(uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3]);
    }
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, api.GetFramebufferBinding(1).name);
    gl.glDeleteFramebuffers(1, &framebuffer);

    GLint bound = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    gl.glBindTexture(GL_TEXTURE_2D, record->name);
    gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &query.magFilter);
    gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &query.wrapS);
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    if (GetGraphicsCaps().hasDebugLabel)
    {
        char label[64] = {};
        int length = 0;
        api.GetObjectLabel(kGLObjectTexture, record->name, sizeof(label), &length, label);
        query.label = label;
    }
}
