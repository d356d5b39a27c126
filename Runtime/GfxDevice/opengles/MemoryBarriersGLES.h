#pragma once
// MemoryBarriersGLES: when the OpenGL ES device must call glMemoryBarrier. GL does not order
// shader writes to images, storage buffers and counters against later reads, so every such
// resource carries a write stamp and the device remembers, per barrier kind, the counter value
// at which that kind was last issued. A binding that reads a resource written after the last
// barrier of its kind makes that kind pending; the next draw or dispatch issues, in one call,
// the pending kinds its filter lets through. Kinds the operation does not need wait for a later
// one. CPU accesses that must see the GPU's writes issue their kind at once.
//
// Stamps: a shader write gives the resource Counter() + 1 (WriteStamp); a CPU upload the
// counter itself. A barrier issued at counter value c covers every write stamped c or lower.
// The counter passes the stamps handed out before the next operation begins (EndOperation), so
// a barrier issued after a write never carries the write's own value.
//
// Device thread only; one object per device, reset by Reset when the device initialises.

#include <cstdint>

class GLApi;

enum MemoryBarrierKindGLES : int
{
    kBarrierVertexAttribArray = 0,
    kBarrierElementArray,
    kBarrierUniform,
    kBarrierTextureFetch,
    kBarrierShaderImageAccess,
    kBarrierCommand,
    kBarrierPixelBuffer,
    kBarrierTextureUpdate,
    kBarrierBufferUpdate,
    kBarrierFramebuffer,
    kBarrierTransformFeedback,
    kBarrierAtomicCounter,
    kBarrierShaderStorage,
    kBarrierKindCount
};

// The kinds each operation needs.
enum : uint32_t
{
    kBarrierFilterDraw = 0x3C2Fu,
    kBarrierFilterIndirectDraw = 0x3C6Fu,
    kBarrierFilterDispatch = 0x382Cu,
};

// The GL bit of a kind.
uint32_t MemoryBarrierBitGLES(int kind);

class MemoryBarriersGLES
{
public:
    MemoryBarriersGLES() { Reset(); }

    // Counter 1, no barrier issued, nothing pending, the draw filter.
    void Reset();

    // Makes the kind pending when the last barrier of the kind is older than the stamp.
    void Require(int kind, uint64_t stamp);
    // Issues the kind now when the last barrier of the kind is older than the stamp.
    void IssueNow(GLApi& api, int kind, uint64_t stamp);
    // Issues the pending kinds the filter lets through (one call), then returns to the draw
    // filter. Kinds outside the filter stay pending.
    void IssuePending(GLApi& api);
    void SetFilter(uint32_t filter) { m_Filter = filter; }

    // The stamp of a shader write made by the operation being prepared.
    uint64_t WriteStamp();
    // The operation went to GL: the counter moves past the stamps it handed out.
    void EndOperation();

    uint64_t Counter() const { return m_Counter; }
    uint64_t LastBarrier(int kind) const { return m_Last[kind]; }
    uint32_t Pending() const { return m_Pending; }
    uint32_t Filter() const { return m_Filter; }

private:
    uint64_t m_Counter;
    uint64_t m_Last[kBarrierKindCount];
    uint64_t m_HighestWriteStamp;
    uint32_t m_Pending;
    uint32_t m_Filter;
};
