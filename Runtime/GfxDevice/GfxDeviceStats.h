#pragma once
// GfxDeviceStats: what the graphics device did in the current frame. Every device holds two:
// the current frame's and a saved copy. The counters fall into two groups: the draw group,
// filled where draws execute (the render thread when there is one), and the client group,
// filled on the main thread; each group is copied as a whole. A statistics object is written
// only by the thread that owns its device.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class GfxDeviceStats
{
public:
    GfxDeviceStats();
    virtual ~GfxDeviceStats() {}

    // Stores width and height; each byte size that is not negative replaces its field. The
    // third argument is the second size and the fourth the first. Then recomputes the screen
    // byte count.
    virtual void SetScreenParams(int width, int height, int secondBytes, int firstBytes, int thirdBytes);
    // Called on the real device's statistics just before they are copied for the front end.
    virtual void PrepareForCopy() {}

    // Clears both counter groups; screen fields, render-texture memory, the timer and the two
    // float times are kept.
    void ResetFrame();
    // Clears the client group only.
    void ResetClientFrame();

    // Bit 0: one vertex-buffer upload of the bytes; bit 1: one index-buffer upload.
    void AddUploadedBytes(uint32_t bufferTargets, uint64_t bytes);
    // One DrawBuffers call: one submission, one draw call per range, and each range's primitives
    // and vertices times its instance count (0 counts as 1). indexed says the ranges index an
    // index buffer, which makes a range's index count its element count.
    void AddDrawBuffers(const GfxDrawRange* ranges, int rangeCount, bool indexed);
    void AddSetPassCall() { ++m_Draw.setPassCalls; }
    void AddShadowCasters(uint32_t count) { m_Draw.shadowCasters += count; }
    void AddRenderPreparation(uint32_t count) { m_Client.renderPreparations += count; }

    void BeginFrameTimer();
    void EndFrameTimer();
    void EndRenderThreadTimer();

    static void CopyDrawStats(GfxDeviceStats& destination, const GfxDeviceStats& source);
    static void CopyClientStats(GfxDeviceStats& destination, const GfxDeviceStats& source);

    // Primitives drawn by count elements of a topology.
    static uint32_t PrimitiveCount(int topology, uint32_t count);

    // Filled where draws execute.
    struct DrawCounters
    {
        uint64_t vertexBufferBytesUploaded;
        uint64_t indexBufferBytesUploaded;
        uint32_t vertexBufferUploads;
        uint32_t indexBufferUploads;
        // One per render-target change and one per grab of the target into a render texture.
        uint32_t renderTargetSwitches;
        uint32_t drawSubmissions;
        uint32_t drawCalls;
        uint32_t primitives;
        uint32_t primitivesSecond;
        uint32_t vertices;
        uint32_t dynamicBatches;
        uint32_t dynamicBatchedMeshes;
        uint32_t dynamicBatchedPrimitives;
        uint32_t dynamicBatchedVertices;
        uint32_t platformCounters[4];
        uint32_t furtherCounters[4];
        uint32_t setPassCalls;
        // Shadow-caster draws handed to the batcher.
        uint32_t shadowCasters;
        uint64_t platformCounter64;
        uint64_t dynamicBatchingTicks;
        uint32_t spareCounter;
        uint64_t spareCounter64;
        uint64_t frameCounters64[8];
    };
    // Filled on the main thread.
    struct ClientCounters
    {
        uint32_t renderPreparations;
        uint64_t platformCounter64;
        uint64_t cameraRenderTicks;
    };

    DrawCounters m_Draw;
    ClientCounters m_Client;
    uint32_t m_ScreenWidth;
    uint32_t m_ScreenHeight;
    uint32_t m_ScreenBytesPerPixel[3];
    uint32_t m_ScreenBytes;
    // Added when a render texture's surfaces are created, taken off when they are released.
    int64_t m_RenderTextureBytes;
    double m_TimerStart;      // seconds since start-up
    float m_FrameCPUTime;     // copied with the client counters
    float m_RenderThreadTime; // copied with the draw counters
    bool m_TimerRunning;
};
