#pragma once
// RenderEventCommandBuffers: the command buffers attached to the numbered events of a camera (25
// events) or a light (6), each with a 32-bit mask. Execute runs, in list order, the buffers of one
// event whose masks share a bit with the caller's (a mask of 0 never runs). The lists hold one
// reference on each buffer. Copying hands the copy the very buffers the source held and leaves
// the source private deep copies, so that later changes through a reference to a buffer reach the
// copy (which light data does when it is copied before a change). Main thread.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstdint>

class RenderingCommandBuffer;
class RenderNodeQueue;
class ShaderPassState;

class RenderEventCommandBuffers
{
public:
    explicit RenderEventCommandBuffers(int eventCount);
    // Not const: the source's entries become private copies.
    RenderEventCommandBuffers(RenderEventCommandBuffers& source);
    ~RenderEventCommandBuffers();
    RenderEventCommandBuffers(const RenderEventCommandBuffers&) = delete;
    RenderEventCommandBuffers& operator=(const RenderEventCommandBuffers&) = delete;

    // Takes a reference on the buffer for the list; false for an event out of range.
    bool Add(int event, RenderingCommandBuffer* buffer, uint32_t mask);
    void Execute(int event, uint32_t mask, ShaderPassState& passState, RenderNodeQueue* queue);
    void ClearEvent(int event);
    void ClearAll();
    size_t GetCommandBufferCount() const;
    void ReleaseFrameResources();

    int GetEventCount() const { return m_EventCount; }
    const dynamic_array<RenderingCommandBuffer*>& GetBuffers(int event) const { return m_Buffers[event]; }

private:
    int m_EventCount;
    dynamic_array<RenderingCommandBuffer*>* m_Buffers;
    dynamic_array<uint32_t>* m_Masks;
};
