#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"

VertexDeclaration* VertexDeclarationCacheGLES::CreateVertexDecl(const VertexChannelLayout& layout)
{
    return VIREL_NEW(VertexDeclarationGLES, kMemGfxDevice)(layout);
}

void VertexDeclarationCacheGLES::DestroyVertexDecl(VertexDeclaration* declaration)
{
    VIREL_DELETE(declaration, kMemGfxDevice);
}
