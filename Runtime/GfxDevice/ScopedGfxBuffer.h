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

class ScopedGfxBuffer : public ThreadSharedObject
{
public:
    // Takes the buffer over with one reference.
    ScopedGfxBuffer(GfxBuffer* buffer, MemoryLabel label) : ThreadSharedObject(label), m_Buffer(buffer) {}

    GfxBuffer* GetBuffer() const { return m_Buffer; }

protected:
    ~ScopedGfxBuffer() override;

private:
    GfxBuffer* m_Buffer;
};
