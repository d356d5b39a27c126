#pragma once
// Vertex declarations on OpenGL ES. GL has no object for a vertex layout: a declaration keeps
// the channel layout it was made for, and each draw binds the vertex attributes from it. The
// device owns one cache; declarations live until the device clears it at destruction. Device
// thread for creation and destruction; lookups follow VertexDeclarationCache's rules.

#include "Runtime/GfxDevice/VertexDeclarationCache.h"

#include <cstdint>

class VertexDeclarationGLES : public VertexDeclaration
{
public:
    explicit VertexDeclarationGLES(const VertexChannelLayout& layout) : m_Layout(layout) {}

    const VertexChannelLayout& GetLayout() const { return m_Layout; }

private:
    VertexChannelLayout m_Layout;
};

class VertexDeclarationCacheGLES : public VertexDeclarationCache
{
protected:
    VertexDeclaration* CreateVertexDecl(const VertexChannelLayout& layout) override;
    void DestroyVertexDecl(VertexDeclaration* declaration) override;
};

class GfxDevice;

// One vertex stream as a draw binds it: its GL buffer and stride.
struct GLVertexStreamSource
{
    uint32_t buffer;
    uint32_t stride;
};

// Binds the attributes of the channels in the mask from the layout, each channel in the mask
// taking the next location (the order the GLSL programs bind their attribute names in). A
// channel whose stream index equals the stream count reads the device's default values, sized
// for vertexCount (skipped when it is 0 or no device is given); a channel with dimension 0 or
// a stream beyond the count is skipped. Locations 1 up to the maximum that were not bound are
// disabled. Device thread, through gGLApi.
void SetupVertexAttributes(uint32_t channelMask, const VertexChannelLayout& layout, const GLVertexStreamSource* streams,
                           int streamCount, uint32_t baseVertex, int vertexCount, GfxDevice* device);
