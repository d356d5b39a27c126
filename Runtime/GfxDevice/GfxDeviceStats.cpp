/*
 * Keeps running counts of a graphics device's work and the times spent on it. Draw and upload
 * calls add to the counters until a reset zeroes them, while screen sizes and render-texture
 * memory persist across resets. Both end-timer methods measure from the single start time that
 * BeginFrameTimer stores, so it has to run before either. The two copy functions each move one
 * counter group with its matching time, leaving the destination's other group untouched.
 */
#include "Runtime/GfxDevice/GfxDeviceStats.h"

#include "Runtime/Player/TimeManager.h"

GfxDeviceStats::GfxDeviceStats()
{
    ResetFrame();
    m_ScreenWidth = 64;
    m_ScreenHeight = 64;
    for (uint32_t& bytes : m_ScreenBytesPerPixel)
        bytes = 4;
    // Matches the defaults above: three sizes of 4 bytes make 12 per pixel, 49152 bytes in total.
    m_ScreenBytes = 64 * 64 * 12;
    m_RenderTextureBytes = 0;
    m_TimerStart = 0.0;
    m_FrameCPUTime = 0.0f;
    m_RenderThreadTime = 0.0f;
    m_TimerRunning = false;
}

void GfxDeviceStats::SetScreenParams(int width, int height, int secondBytes, int firstBytes, int thirdBytes)
{
    m_ScreenWidth = static_cast<uint32_t>(width);
    m_ScreenHeight = static_cast<uint32_t>(height);
    if (firstBytes >= 0)
        m_ScreenBytesPerPixel[0] = static_cast<uint32_t>(firstBytes);
    if (secondBytes >= 0)
        m_ScreenBytesPerPixel[1] = static_cast<uint32_t>(secondBytes);
    if (thirdBytes >= 0)
        m_ScreenBytesPerPixel[2] = static_cast<uint32_t>(thirdBytes);
    // Uses the stored sizes rather than the arguments, so a size kept because its argument was
    // negative still counts.
    m_ScreenBytes = m_ScreenWidth * m_ScreenHeight *
                    (m_ScreenBytesPerPixel[0] + m_ScreenBytesPerPixel[1] + m_ScreenBytesPerPixel[2]);
}

void GfxDeviceStats::ResetFrame()
{
    m_Draw = DrawCounters();
    m_Client = ClientCounters();
}

void GfxDeviceStats::ResetClientFrame()
{
    m_Client = ClientCounters();
    m_FrameCPUTime = 0.0f;
}

void GfxDeviceStats::AddUploadedBytes(uint32_t bufferTargets, uint64_t bytes)
{
    // The bits are tested independently, so a buffer with both targets counts its bytes in both
    // totals.
    if (bufferTargets & kGfxBufferTargetVertex)
    {
        ++m_Draw.vertexBufferUploads;
        m_Draw.vertexBufferBytesUploaded += bytes;
    }
    if (bufferTargets & kGfxBufferTargetIndex)
    {
        ++m_Draw.indexBufferUploads;
        m_Draw.indexBufferBytesUploaded += bytes;
    }
}

uint32_t GfxDeviceStats::PrimitiveCount(int topology, uint32_t count)
{
    switch (topology)
    {
    case kPrimitiveTriangles:
        return count / 3;
    case kPrimitiveTriangleStrip:
        // The guard stops the unsigned subtraction from wrapping to a huge count for 0 or 1
        // elements.
        return count >= 2 ? count - 2 : 0;
    case kPrimitiveQuads:
        // Each whole quad counts as two triangles: 10 elements give 2 quads, so 4.
        return (count / 4) * 2;
    case kPrimitiveLines:
        return count / 2;
    case kPrimitiveLineStrip:
        return count >= 1 ? count - 1 : 0;
    case kPrimitivePoints:
        return count;
    default:
        return 0;
    }
}

void GfxDeviceStats::AddDrawBuffers(const GfxDrawRange* ranges, int rangeCount, bool indexed)
{
    if (ranges == nullptr || rangeCount <= 0)
        return;
    ++m_Draw.drawSubmissions;
    for (int i = 0; i < rangeCount; ++i)
    {
        const GfxDrawRange& range = ranges[i];
        const uint32_t instances = range.instanceCount == 0 ? 1 : range.instanceCount;
        const uint32_t elements = indexed ? range.indexCount : range.vertexCount;
        // For example, 36 triangle indices drawn with 10 instances give 12 * 10 = 120 primitives.
        const uint32_t primitives = PrimitiveCount(range.topology, elements) * instances;
        ++m_Draw.drawCalls;
        m_Draw.primitives += primitives;
        m_Draw.primitivesSecond += primitives;
        m_Draw.vertices += range.vertexCount * instances;
    }
}

void GfxDeviceStats::BeginFrameTimer()
{
    m_TimerRunning = true;
    m_TimerStart = GetTimeSinceStartup();
}

void GfxDeviceStats::EndFrameTimer()
{
    m_TimerRunning = false;
    // Subtracts in double before narrowing, so a short interval keeps its precision however long
    // the program has run.
    m_FrameCPUTime += static_cast<float>(GetTimeSinceStartup() - m_TimerStart);
}

void GfxDeviceStats::EndRenderThreadTimer()
{
    m_TimerRunning = false;
    m_RenderThreadTime += static_cast<float>(GetTimeSinceStartup() - m_TimerStart);
}

void GfxDeviceStats::CopyDrawStats(GfxDeviceStats& destination, const GfxDeviceStats& source)
{
    destination.m_Draw = source.m_Draw;
    destination.m_RenderThreadTime = source.m_RenderThreadTime;
}

void GfxDeviceStats::CopyClientStats(GfxDeviceStats& destination, const GfxDeviceStats& source)
{
    destination.m_Client = source.m_Client;
    destination.m_FrameCPUTime = source.m_FrameCPUTime;
}
