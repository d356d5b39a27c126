#pragma once
// TempRenderTexturePool: short-lived render textures (camera depth textures, grab-pass copies,
// effect buffers) handed out by description and taken back. A released texture stays in the
// pool and serves the next request with an equal description; one not asked for again during
// more frame steps than ReleaseUnused is given is destroyed. A size below 1 is relative to the
// current camera's target (-n: a n-th of it). The pool knows its textures by instance id only,
// so one destroyed by someone else simply no longer resolves. There is one pool, created with
// the engine and destroyed at its shutdown (which frees the pool's books, not the textures:
// their own shutdown destroys them).
//
// Threads: main thread. Requests that cannot be met (a cube that is not square and a power of
// two, no samples, a relative size without a camera) answer null without a message; releasing
// a texture the pool did not hand out is logged and ignored.

#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstdint>

class RenderTexture;

// A render texture's descriptor as the pool compares and applies it.
struct RenderTextureDesc
{
    int32_t width = 256;
    int32_t height = 256;
    int32_t antiAliasing = 1;
    int32_t volumeDepth = 1;
    int32_t colorFormat = 0;
    int32_t depthFormat = 2;
    int32_t dimension = 2;
    int32_t shadowSamplingMode = 2;
    int32_t eyeUsage = 0;
    uint32_t flags = 0x82;
    int32_t memoryless = 0;

    // Equal for reuse: everything but the shadow sampling mode and the flag bits other than
    // sRGB, random write, the surface hint and no-resolve.
    bool MatchesForReuse(const RenderTextureDesc& other) const;
};

// Acquire request flags.
enum TempRenderTextureRequest : uint32_t
{
    kTempRequestCube = 1 << 0,
    kTempRequestOnDemand = 1 << 1,
    kTempRequestSurfaceHint = 1 << 2,
    kTempRequestRandomWrite = 1 << 4,
    kTempRequest2DArray = 1 << 5,
};

class TempRenderTexturePool
{
public:
    TempRenderTexturePool();
    TempRenderTexturePool(const TempRenderTexturePool&) = delete;
    TempRenderTexturePool& operator=(const TempRenderTexturePool&) = delete;

    // colorSpaceMode 1: linear data; any other value asks for sRGB reads and writes.
    RenderTexture* Acquire(int width, int height, int depthFormat, int colorFormat, uint32_t requestFlags,
                           int volumeDepth, int colorSpaceMode, int antiAliasing, int memoryless);
    // A 2D texture of linear data unless asked otherwise.
    RenderTexture* AcquireSimple(int width, int height, int depthFormat, int colorFormat, uint32_t requestFlags = 0,
                                 int colorSpaceMode = 1, int antiAliasing = 1, int memoryless = 0);
    RenderTexture* AcquireDesc(const RenderTextureDesc& desc);
    // Back into the pool; null does nothing.
    void Release(RenderTexture* texture);
    // One frame step: free textures older than maxAge steps are destroyed.
    void ReleaseUnused(int maxAge);
    // Destroys every texture the pool knows, handed out or free, and empties the pool.
    void DestroyAll();

    // How many times the pool has handed out the texture, counted from its creation; 0 for a
    // texture the pool does not have in use. A user that finds the count one above the one it saw
    // at its last hand-out knows nobody else had the texture in between.
    uint32_t GetHandOutCount(const RenderTexture& texture) const;

    int GetInUseCount() const { return static_cast<int>(m_InUse.size()); }
    int GetFreeCount() const { return static_cast<int>(m_Free.size()); }
    int GetCreatedCount() const { return m_CreatedCount; }
    int GetFrame() const { return m_Frame; }

private:
    struct Entry
    {
        int32_t lastUsedFrame;
        int32_t instanceID;
        RenderTextureDesc desc;
        uint32_t handOuts;
    };

    dynamic_array<Entry> m_InUse;
    // Oldest release first.
    dynamic_array<Entry> m_Free;
    int m_CreatedCount;
    int32_t m_Frame;
};

// The pool, or null outside its lifetime.
TempRenderTexturePool* GetTempRenderTexturePool();
void CreateTempRenderTexturePool();
void DestroyTempRenderTexturePool();
// The frame loop's ageing step: ReleaseUnused(15) of the pool, when there is one.
void ReleaseUnusedTempRenderTextures();
