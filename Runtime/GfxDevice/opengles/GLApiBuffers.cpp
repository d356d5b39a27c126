// The buffer write wrappers of GLApi: the write target each usage goes through, and the GL
// buffer calls made through it with the cached binding.
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <cstring>

namespace
{
GLintptr Offset(uint64_t offset)
{
    return static_cast<GLintptr>(offset);
}

GLsizeiptr Length(uint64_t length)
{
    return static_cast<GLsizeiptr>(length);
}

// Without uploads through the buffer's own target every write goes through the one fallback
// target, index buffers included.
GLBufferTarget BindableTarget(GLBufferTarget target)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // This replaces whatever BufferWriteTarget chose, the element-array target included.
    // DetectCapabilities sets bufferCopyTarget to 2 where the copy targets exist, otherwise to 1,
    // which leads to the array-buffer target.
    if (!caps.uploadThroughBufferTarget)
        return caps.bufferCopyTarget == 2 ? kGLCopyWriteBuffer : kGLArrayBuffer;
    return target;
}
} // namespace

// Both range tests are inclusive and rely on the static to streamed enumerators of each kind being
// consecutive. A usage outside both ranges gets the copy-write target, or the array target without
// copy buffers.
GLBufferTarget GLApi::BufferWriteTarget(int usage) const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const GLBufferTarget copyOr = caps.hasCopyBuffer ? kGLCopyWriteBuffer : kGLArrayBuffer;
    if (usage >= kGLBufferVertexStatic && usage <= kGLBufferVertexStreamed)
        return caps.uploadThroughBufferTarget ? kGLArrayBuffer : copyOr;
    if (usage >= kGLBufferIndexStatic && usage <= kGLBufferIndexStreamed)
        return caps.uploadThroughBufferTarget ? kGLElementArrayBuffer
                                              : (caps.hasCopyBuffer ? kGLCopyWriteBuffer : kGLElementArrayBuffer);
    return copyOr;
}

// GL buffer calls act on whatever is bound to a target, not on a name, so the wrappers below must
// pass on exactly the target returned here, before anything else is bound to it.
GLenum GLApi::BindBufferForWrite(uint32_t name, int usage)
{
    return BindBuffer(name, BindableTarget(BufferWriteTarget(usage)));
}

uint32_t GLApi::CreateBuffer(int usage, uint64_t size, const void* data, GLenum hint)
{
    GLuint name = 0;
    gl.glGenBuffers(1, &name);
    BufferData(name, usage, size, data, hint);
    return name;
}

// Replaces the whole store of the buffer, so its old contents are gone; BufferSubData writes into
// the existing store instead.
void GLApi::BufferData(uint32_t name, int usage, uint64_t size, const void* data, GLenum hint)
{
    const GLenum target = BindBufferForWrite(name, usage);
    gl.glBufferData(target, Length(size), data, hint);
}

void GLApi::BufferSubData(uint32_t name, int usage, uint64_t offset, uint64_t size, const void* data)
{
    const GLenum target = BindBufferForWrite(name, usage);
    gl.glBufferSubData(target, Offset(offset), Length(size), data);
}

// The pointer is null when the driver cannot map, and is valid until UnmapBuffer is called for the
// same buffer.
void* GLApi::MapBufferRange(uint32_t name, int usage, uint64_t offset, uint64_t length, GLbitfield access)
{
    const GLenum target = BindBufferForWrite(name, usage);
    return gl.glMapBufferRange(target, Offset(offset), Length(length), access);
}

void GLApi::UnmapBuffer(uint32_t name, int usage)
{
    const GLenum target = BindBufferForWrite(name, usage);
    gl.glUnmapBuffer(target);
}

// The offset counts from the start of the mapped range, not of the buffer, and GL accepts the call
// only for a mapping made with GL_MAP_FLUSH_EXPLICIT_BIT.
void GLApi::FlushMappedBufferRange(uint32_t name, int usage, uint64_t offset, uint64_t length)
{
    const GLenum target = BindBufferForWrite(name, usage);
    gl.glFlushMappedBufferRange(target, Offset(offset), Length(length));
}

void GLApi::CopyBufferSubData(uint32_t source, uint32_t destination, uint64_t sourceOffset, uint64_t destinationOffset,
                              uint64_t size)
{
    // Source and destination sit on two different targets, so binding the source does not displace
    // the destination.
    const GLenum destinationTarget = BindBuffer(destination, BindableTarget(kGLCopyWriteBuffer));
    BindBuffer(source, kGLCopyReadBuffer);
    gl.glCopyBufferSubData(GL_COPY_READ_BUFFER, destinationTarget, Offset(sourceOffset), Offset(destinationOffset),
                           Length(size));
}

void GLApi::ClearBufferRange(uint32_t name, int usage, uint64_t offset, uint64_t length)
{
    // Invalidating the range lets the driver skip keeping the old bytes, which is fine because the
    // memset overwrites the full length.
    void* bytes = MapBufferRange(name, usage, offset, length, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
    if (bytes != nullptr)
        std::memset(bytes, 0, static_cast<size_t>(length));
    UnmapBuffer(name, usage);
}
