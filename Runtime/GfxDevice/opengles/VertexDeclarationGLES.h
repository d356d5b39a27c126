#pragma once
// Vertex declarations on OpenGL ES. GL has no object for a vertex layout: a declaration keeps
// the channel layout it was made for, and each draw binds the vertex attributes from it. The
// device owns one cache; declarations live until the device clears it at destruction. Device
// thread for creation and destruction; lookups follow VertexDeclarationCache's rules.

#include "Runtime/GfxDevice/VertexDeclarationCache.h"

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
