#pragma once
// ScopedGfxBuffer: a device buffer shared by counted references. Holders that may outlive each
// other (the UI canvas's batch data, the renderers drawing its batches, the render nodes drawn
// from them) each take a reference; the holder that drops the last one deletes the buffer
// through the device (when one still exists) and frees the holder with its label. Made with
// VIREL_NEW under the label it is given. The count is atomic, since node-filling jobs take their
// references on worker threads; the last release happens on the main thread, which owns the
// device.

#include "Runtime/Core/Threads/ThreadSharedObject.h"

struct GfxBuffer;
struct GfxBufferDesc;

class ScopedGfxBuffer : public ThreadSharedObject
{
public:
    // Takes the buffer over with one reference.
    ScopedGfxBuffer(GfxBuffer* buffer, MemoryLabel label) : ThreadSharedObject(label), m_Buffer(buffer) {}

    GfxBuffer* GetBuffer() const { return m_Buffer; }

    // A holder of a buffer that fits the description: the given holder when it is held by its
    // caller alone and its buffer has exactly the description (with growOnly, at least its
    // size); otherwise the given holder (or null) loses one reference and a new device buffer,
    // without initial data, comes in a new holder (label Geometry, one reference). A description
    // of a compute buffer gets its id from the real device first. Null when the device cannot
    // make the buffer. Main thread.
    static ScopedGfxBuffer* EnsureBuffer(ScopedGfxBuffer* holder, const GfxBufferDesc& desc, bool growOnly);

protected:
    ~ScopedGfxBuffer() override;

private:
    GfxBuffer* m_Buffer;
};
