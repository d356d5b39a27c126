// The client's frame and fence slots: frames and presents, validity, flushes, CPU fences, thread
// ownership and native access, read-back and the display surface, frame statistics and plug-in
// events.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClientCommands.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"
#include "Runtime/Player/PlayerSettings.h"

#include <cstring>

namespace
{
// Null player settings count as jobs being off. EndFrame then merges the pending vertex
// declarations itself, and AdvancesDynamicVBOAtFrameEnd answers true.
bool GraphicsJobsOn()
{
    const PlayerSettings* settings = GetPlayerSettings();
    return settings != nullptr && settings->m_GraphicsJobs;
}
} // namespace

// Frames, validity, fences and thread ownership.

int GfxDeviceClient::GetPresentTiming()
{
    // A threaded client answers with a constant, so the real device is not asked from this thread.
    if (m_Threaded)
        return 1;
    return m_RealDevice->GetPresentTiming();
}

// EndFrame calls this only while graphics jobs are off. With jobs on it skips the merge, since
// jobs may still be looking declarations up when the frame ends.
void GfxDeviceClient::OnRenderJobsCompleted()
{
    // No render job looks declarations up now: the frame's new ones can be read without a lock.
    m_VertexDeclarations->MergePending();
}

void GfxDeviceClient::BeginFrame()
{
    SetInsideFrame(true);
    SetStateDirty();
    if (m_Serializing)
    {
        // The main thread runs at most one present ahead of the render thread.
        if (m_PresentPending && m_WorkerLink != nullptr && GetLiveStream() == m_CurrentStream)
        {
            // Draws written since the present may wait in a batch the render thread cannot see.
            SubmitCommands();
            // This takes the one signal that PresentFrameWithArgument asked for. Clearing the flag
            // afterwards lets the next present ask for a new one.
            m_WorkerLink->Wait(m_WorkerLink->present);
            m_PresentPending = false;
        }
        Record(kGfxCmdBeginFrame);
    }
    else
        m_RealDevice->BeginFrame();
    // The generation is read straight from the real device on both paths, even when the begin
    // itself was only recorded.
    m_ResourceGeneration = m_RealDevice->GetResourceGeneration();
}

void GfxDeviceClient::EndFrame()
{
    // Ending a frame that is not open does nothing. The caller's own EndFrame is therefore
    // harmless after HandleInvalidState has closed the frame and failed to reset the device.
    if (!IsInsideFrame())
        return;
    SetInsideFrame(false);
    SetStateDirty();
    if (m_Serializing)
        Record(kGfxCmdEndFrame);
    else
        m_RealDevice->EndFrame();
    if (!GraphicsJobsOn())
        OnRenderJobsCompleted();
}

void GfxDeviceClient::PresentToScreen()
{
    // Goes through the general present so that the pending flag and the present count are kept in
    // one place.
    PresentFrameWithArgument(-1);
}

void GfxDeviceClient::PresentFrameWithArgument(int argument)
{
    // Both paths start by clearing the back buffer's usage, so a 2 left by BeforeDrawCall does not
    // carry over into the next frame.
    ClientSurface(GfxDevice::GetBackBufferColorSurface())->usage = 0;
    ClientSurface(GfxDevice::GetBackBufferDepthSurface())->usage = 0;
    if (!m_Serializing)
    {
        m_RealDevice->PresentFrameWithArgument(argument);
        return;
    }
    // Only the first present since the last wait asks for a signal. Two presents with no wait
    // between them record signal 1 and then 0, which matches the single wait in BeginFrame; a
    // second signal would let a later wait pass too early.
    const bool wasPending = m_PresentPending;
    m_PresentPending = true;
    ++m_PresentCount;
    struct
    {
        // The explicit padding puts the argument at offset 4 and keeps stray bytes out of the
        // stream: 1 + 3 + 4 + 4 = 12.
        uint8_t signal, padding[3];
        int32_t argument;
        uint32_t count;
    } record = {wasPending ? uint8_t(0) : uint8_t(1), {}, argument, m_PresentCount};
    static_assert(sizeof(record) == 12, "the present record");
    Record(kGfxCmdPresentFrameWithArgument, Rec(record));
}

bool GfxDeviceClient::IsValidState()
{
    // Without a real device the state counts as valid, so HandleInvalidState returns before it
    // would use the null pointer.
    return m_RealDevice == nullptr || m_RealDevice->IsValidState();
}

bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    // The order matters: geometry jobs finish, an open frame is closed while its end can still be
    // recorded as usual, and only then is the device taken for the reset.
    SyncAllGeometryJobs();
    const bool frameOpen = IsInsideFrame();
    if (frameOpen)
        EndFrame();
    AcquireThreadOwnership();
    const bool reset = m_RealDevice->HandleInvalidState();
    ReleaseThreadOwnership();
    // A frame closed above is reopened only after a successful reset, so the caller's EndFrame
    // still has its partner. After a failure the frame stays closed.
    if (frameOpen && reset)
    {
        BeginFrame();
        return true;
    }
    return reset;
}

void GfxDeviceClient::RealDeviceHook()
{
    if (IsRealGfxDevicePresent())
        GetRealGfxDevice().RealDeviceHook();
}

uint32_t GfxDeviceClient::InsertCPUFence()
{
    // Zero means no fence: WaitOnCPUFence returns at once for it.
    if (!m_Threaded)
        return 0;
    // Each replay would pass one more fence than the client numbered, so a later fence would
    // read as passed before the render thread reached it.
    MarkRecordingInvalid();
    // One recorded command goes with one step of m_CPUFence. The render thread counts the fences
    // it passes, so recording without numbering, or the reverse, would put the two counters out of
    // step.
    Record(kGfxCmdInsertCPUFence);
    m_CPUFence = NextCPUFence(m_CPUFence);
    return m_CPUFence;
}

uint32_t GfxDeviceClient::GetNextCPUFence()
{
    // Names the fence that the next InsertCPUFence will return, without recording or advancing
    // anything. It can be waited on only after that insert.
    if (!m_Threaded)
        return 0;
    return NextCPUFence(m_CPUFence);
}

void GfxDeviceClient::WaitOnCPUFence(uint32_t fence)
{
    if (!m_Threaded || fence == 0)
        return;
    // A fence beyond the last one inserted has no command that would pass it, so waiting could
    // block forever. It is refused with an error instead.
    if (IsCPUFenceAfter(fence, m_CPUFence))
    {
        ErrorString("CPU fence is invalid or very old!");
        return;
    }
    // Every wake re-checks the counter: the render thread signals once per fence it passes.
    if (GetLiveStream() != nullptr && pthread_equal(CurrentThread::GetID(), m_WriterThread) != 0)
        GetLiveStream()->WriteSubmitData();
    // With the counter at 5, a wait for fence 7 goes on until the counter reaches 7. A stopped
    // worker also ends the loop, so returning does not by itself prove that the fence was passed.
    while (IsCPUFenceAfter(fence, m_WorkerLink->passedFence.load(std::memory_order_acquire)) &&
           !m_WorkerLink->IsStopped())
        m_WorkerLink->Wait(m_WorkerLink->fence);
}

void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded)
        return;
    // Calls nest: only the outermost acquire hands the device over, and inner ones just raise the
    // depth.
    if (m_OwnershipDepth++ > 0)
        return;
    // The command must reach the render thread now, so it goes into the live stream even if a
    // recording has redirected m_CurrentStream. The redirection is restored right after.
    ThreadedStreamBuffer* current = m_CurrentStream;
    m_CurrentStream = GetLiveStream();
    Record(kGfxCmdAcquireThreadOwnership);
    m_CurrentStream = current;
    m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    // From here calls go directly to the real device, unless a recording is open, in which case
    // they must still be recorded.
    m_Serializing = m_RecordingDepth > 0;
}

void GfxDeviceClient::ReleaseThreadOwnership()
{
    // A release without a matching acquire is ignored, which keeps the depth from going below
    // zero.
    if (!m_Threaded || m_OwnershipDepth == 0)
        return;
    if (--m_OwnershipDepth > 0)
        return;
    // Mirrors the acquire: this thread lets go of the device first, and only then does the command
    // tell the render thread to take it back.
    m_RealDevice->ReleaseThreadOwnership();
    // Later calls must be recorded again, because this thread no longer owns the device they would
    // otherwise reach directly.
    m_Serializing = true;
    ThreadedStreamBuffer* current = m_CurrentStream;
    m_CurrentStream = GetLiveStream();
    Record(kGfxCmdReleaseThreadOwnership);
    m_CurrentStream = current;
}

// Read-back and the display surface.

bool GfxDeviceClient::CaptureScreenshot(int x, int y, int width, int height, uint8_t* rgba)
{
    if (!m_Serializing)
        return m_RealDevice->CaptureScreenshot(x, y, width, height, rgba);
    // The record carries the addresses of this local and of the caller's pixels, so the command
    // has to be finished before the function returns.
    bool result = false;
    struct
    {
        int32_t x, y, width, height;
        uint8_t* rgba;
        bool* result;
    } record = {x, y, width, height, rgba, ResultSlot(result)};
    // Four 4-byte integers and two 8-byte pointers: 16 + 16 = 32, with no padding.
    static_assert(sizeof(record) == 32, "the screenshot record");
    Record(kGfxCmdCaptureScreenshot, Rec(record));
    return result;
}

bool GfxDeviceClient::ReadbackImage(ImageRef& image, int x, int y, int width, int height, int destinationX,
                                    int destinationY)
{
    if (!m_Serializing)
        return m_RealDevice->ReadbackImage(image, x, y, width, height, destinationX, destinationY);
    bool result = false;
    struct
    {
        ImageRef* image;
        int32_t x, y, width, height, destinationX, destinationY;
        bool* result;
    } record = {&image, x, y, width, height, destinationX, destinationY, ResultSlot(result)};
    // A pointer, six 4-byte integers and another pointer: 8 + 24 + 8 = 40. The image and the
    // result are written through their addresses, so both must outlive the command.
    static_assert(sizeof(record) == 40, "the read-back record");
    Record(kGfxCmdReadbackImage, Rec(record));
    return result;
}

void GfxDeviceClient::BeforeDrawCall()
{
    // Usage is kept only for the statistics, so without them a draw costs nothing here.
    if (!IsStatsGathering())
        return;
    for (int i = 0; i < m_ColorCount && i < 8; ++i)
        if (m_Colors[i] != nullptr)
            ClientSurface(m_Colors[i])->usage = 2;
    if (m_Depth != nullptr)
        ClientSurface(m_Depth)->usage = 2;
}

void GfxDeviceClient::SetDisplaySurface(GfxDisplaySurface* surface)
{
    // The qualified calls fetch the client's own surface objects, whose real members must follow
    // the display surface.
    RenderSurfaceBase* color = GfxDevice::GetBackBufferColorSurface();
    RenderSurfaceBase* depth = GfxDevice::GetBackBufferDepthSurface();
    if (m_Serializing)
    {
        Record(kGfxCmdSetDisplaySurface, surface, color, depth);
        return;
    }
    m_RealDevice->SetDisplaySurface(surface);
    // The real back-buffer surfaces are asked for only after the switch; earlier, the client would
    // keep those of the previous display surface.
    ClientSurface(color)->real = m_RealDevice->GetBackBufferColorSurface();
    ClientSurface(depth)->real = m_RealDevice->GetBackBufferDepthSurface();
}

// Statistics.

void GfxDeviceClient::BeginFrameStats()
{
    ClientSurface(GfxDevice::GetBackBufferColorSurface())->usage = 0;
    ClientSurface(GfxDevice::GetBackBufferDepthSurface())->usage = 0;
    GfxDevice::BeginFrameStats();
    if (m_Serializing)
    {
        // Starts the wait clock afresh so that EndFrameStats subtracts only the waits of this
        // frame.
        GetMainThreadWaitClock().Reset();
        Record(kGfxCmdBeginFrameStats);
    }
    else
        m_RealDevice->BeginFrameStats();
}

void GfxDeviceClient::EndFrameStats()
{
    GfxDevice::EndFrameStats();
    if (m_Serializing)
    {
        // The main thread's frame time leaves out the time it slept on a full stream; a wait
        // begun before the frame's statistics never makes the time negative.
        GfxDeviceStats& stats = GetFrameStats();
        const float waited = static_cast<float>(GetMainThreadWaitClock().GetSeconds());
        // A frame time of 0.016 with 0.005 waited becomes 0.011; with 0.020 waited it becomes 0.
        stats.m_FrameCPUTime = stats.m_FrameCPUTime > waited ? stats.m_FrameCPUTime - waited : 0.0f;
        Record(kGfxCmdEndFrameStats);
    }
    else
        m_RealDevice->EndFrameStats();
}

void GfxDeviceClient::SynchronizeFrameStats()
{
    if (!m_Threaded)
    {
        GfxDeviceStats::CopyDrawStats(GetFrameStats(), m_RealDevice->GetFrameStats());
        return;
    }
    // The lock keeps the snapshot from changing halfway through the copy. The command is recorded
    // afterwards, so its effect shows in a later call, not in this one.
    m_WorkerLink->statsMutex.Lock();
    GfxDeviceStats::CopyDrawStats(GetFrameStats(), m_WorkerLink->statsSnapshot);
    m_WorkerLink->statsMutex.Unlock();
    Record(kGfxCmdSynchronizeFrameStats);
}

// The native objects belong to the thread that owns the real device: take it around the call.
template <typename F> void* GfxDeviceClient::WithOwnership(F call)
{
    // On an unthreaded client both ownership calls do nothing, and inside an outer acquire they
    // only move the depth, so this can be used in either case.
    AcquireThreadOwnership();
    void* result = call();
    ReleaseThreadOwnership();
    return result;
}

void* GfxDeviceClient::GetNativeGfxDevice()
{
    return WithOwnership([this] { return m_RealDevice->GetNativeGfxDevice(); });
}

void* GfxDeviceClient::GetNativeTexturePointer(TextureHandle texture)
{
    // An invalid handle is answered before ownership is taken, which spares the render thread a
    // pointless handover.
    if (!texture.IsValid())
        return nullptr;
    return WithOwnership([this, texture] { return m_RealDevice->GetNativeTexturePointer(texture); });
}

void* GfxDeviceClient::GetNativeVertexBufferPointer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    // The client's buffer is resolved to the real one inside the call, so only once this thread
    // owns the device.
    return WithOwnership([this, buffer] { return m_RealDevice->GetNativeVertexBufferPointer(RealBuffer(buffer)); });
}

void* GfxDeviceClient::GetNativeIndexBufferPointer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    return WithOwnership([this, buffer] { return m_RealDevice->GetNativeIndexBufferPointer(RealBuffer(buffer)); });
}

void* GfxDeviceClient::GetNativeComputeBufferPointer(ComputeBufferHandle buffer)
{
    if (!buffer.IsValid())
        return nullptr;
    return WithOwnership([this, buffer] { return m_RealDevice->GetNativeComputeBufferPointer(buffer); });
}

// Plug-in events.

void GfxDeviceClient::IssuePluginEventAndData(GfxPluginEventFunc callback, int eventId, void* data, size_t dataSize)
{
    if (!m_Serializing)
    {
        m_RealDevice->IssuePluginEventAndData(callback, eventId, data, dataSize);
        return;
    }
    // Null data counts as size 0 whatever dataSize says, so the block below is never copied from
    // null.
    const uint64_t size = data != nullptr ? dataSize : 0;
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(callback)).Int(static_cast<uint32_t>(eventId)).Long(size);
    // The size tells the reader what follows. Sixteen bytes of data are copied into the command
    // after a 16; with size 0 the bare pointer travels, and what it points to must stay valid
    // until the callback runs.
    if (size != 0)
        values.Block(data, size);
    else
        values.Ptr(data);
    WriteCommand(kGfxCmdIssuePluginEventAndData, values);
}

void GfxDeviceClient::IssuePluginEvent(GfxPluginEventFunc callback, const void* parameterBlock)
{
    if (!m_Serializing)
    {
        m_RealDevice->IssuePluginEvent(callback, parameterBlock);
        return;
    }
    // Exactly 32 bytes are read, so a non-null block must be at least that long. Null travels as
    // 32 zero bytes.
    uint8_t block[32] = {};
    if (parameterBlock != nullptr)
        std::memcpy(block, parameterBlock, sizeof(block));
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(callback)).Block(block, sizeof(block));
    WriteCommand(kGfxCmdIssuePluginEvent, values);
}

void GfxDeviceClient::IssuePluginCustomTextureUpdate(GfxPluginEventFunc callback, GfxPluginTextureUpdateParams& params)
{
    if (!m_Serializing)
    {
        m_RealDevice->IssuePluginCustomTextureUpdate(callback, params);
        return;
    }
    static_assert(sizeof(GfxPluginTextureUpdateParams) == 32, "the texture-update block");
    GfxCommandValues& values = BeginCommand();
    values.Ptr(reinterpret_cast<const void*>(callback)).Record(params);
    WriteCommand(kGfxCmdIssuePluginCustomTextureUpdate, values);
}

void GfxDeviceClient::RunPluginCallback(GfxPluginCallbackFunc callback, int32_t userData)
{
    if (!m_Serializing)
    {
        m_RealDevice->RunPluginCallback(callback, userData);
        return;
    }
    GfxCommandValues& values = BeginCommand();
    // The cast keeps the bits, so -1 travels as 0xFFFFFFFF.
    values.Ptr(reinterpret_cast<const void*>(callback)).Int(static_cast<uint32_t>(userData));
    WriteCommand(kGfxCmdRunPluginCallback, values);
}

// Displays and the dynamic VBO's frame.

bool GfxDeviceClient::AdvancesDynamicVBOAtFrameEnd()
{
    // Uses the same test as the declaration merge in EndFrame, so both kinds of end-of-frame work
    // are left out together when graphics jobs are on.
    return !GraphicsJobsOn();
}
