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

    // The stamps of a texture in use: of its current hand-out and of the one before it (0 for
    // none, and both 0 for a texture the pool does not have in use). Stamps are unique among all
    // hand-outs of every pool of the process, so a user that finds its own last stamp as the
    // previous one knows nobody else had the texture in between, whatever became of ids and pools.
    void GetHandOutStamps(const RenderTexture& texture, uint64_t& current, uint64_t& previous) const;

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
        uint64_t handOut;
        uint64_t previousHandOut;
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
