/*
 * Runs a fixed series of device calls with constant values, so that two devices driven by it can
 * be compared record by record. RunScript makes the calls, and SameArguments then judges one pair
 * of logged records at a time. The compute and program-creation helpers stand apart from the
 * script and wrap calls that need more setup. No state is kept between the functions, and they are
 * inline so that several test sources can include them.
 */
#pragma once
// A scripted sequence of device calls that tests make on a real device directly and through the
// client in its modes, and the comparison of the call records the real device logged.

#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include <thread>
#include <vector>

// Binds the slots for the next dispatch through the one SetComputeResources call.
inline void SetComputeSlots(GfxDevice& device, const std::vector<ComputeTextureSlot>& textures,
                            const std::vector<uint32_t>& samplers, const std::vector<ComputeBufferSlot>& buffers,
                            const std::vector<ComputeRandomWriteSlot>& writes)
{
    // The three binding structs only point into the caller's vectors, which must stay alive and
    // unresized during the call. An empty vector gives a count of 0, and its pointer may then be
    // null.
    ComputeTextureBindings textureBindings;
    textureBindings.textureCount = static_cast<int>(textures.size());
    textureBindings.textures = textures.data();
    textureBindings.samplerCount = static_cast<int>(samplers.size());
    textureBindings.samplers = samplers.data();
    ComputeBufferBindings bufferBindings;
    bufferBindings.count = static_cast<int>(buffers.size());
    bufferBindings.buffers = buffers.data();
    ComputeRandomWriteBindings writeBindings;
    writeBindings.count = static_cast<int>(writes.size());
    writeBindings.targets = writes.data();
    device.SetComputeResources(textureBindings, bufferBindings, writeBindings);
}

// GPU programs asked of a device by count threads of their own at once, in thread order.
inline std::vector<GpuProgram*> CreateGpuProgramsOnOtherThreads(GfxDevice& device, int count)
{
    // Sized in full before any thread starts: each thread keeps a reference to its own element,
    // which a later growth of the vector would leave dangling. The count must not be negative, as
    // the cast would turn it into a huge size.
    std::vector<GpuProgram*> results(static_cast<size_t>(count), nullptr);
    std::vector<std::thread> threads;
    for (GpuProgram*& result : results)
        threads.emplace_back(
            [&device, &result]
            {
                GpuProgramCreationOutput output;
                result = device.CreateGpuProgram(3, core::string("other thread"), output);
            });
    // Joined before the return, because the threads write into the local results.
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

// One scripted sequence of device calls, made on any device.
inline void RunScript(GfxDevice& device, const void* callbackIdentity)
{
    // These fractions are exact in binary, so they survive the exact float comparison in
    // SameArguments.
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    Matrix4x4f matrix = Matrix4x4f::identity;
    // One entry off the diagonal makes the matrix differ from both the identity and its own
    // transpose.
    matrix.Get(0, 3) = 2.0f;
    const RectInt viewport = {1, 2, 300, 200};
    const GfxTextureBinding textures[2] = {{0, 0, TextureHandle(11)}, {1, 1, TextureHandle(12)}};
    GfxTextureParams params;
    params.filter = 2;
    const uint8_t image[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    BlendStateDesc blend = {};
    blend.renderTargets[0].writeMask = 7;

    device.InvalidateState();
    device.SetMaxBufferedFrames(2);
    device.BeginFrame();
    device.Clear(kGfxClearColor | kGfxClearDepth, color, 1.0f, 3);
    device.SetInvertProjectionMatrix(true);
    device.SetBlendState(device.CreateBlendState(blend));
    device.SetWorldMatrix(matrix);
    device.SetViewMatrix(matrix);
    device.SetProjectionMatrix(matrix);
    device.SetViewport(viewport);
    device.SetScissorRect(viewport);
    device.DisableScissor();
    device.SetInvertWinding(true);
    device.SetUserBackfaceMode(true);
    device.SetForceCullMode(1);
    device.SetSRGBWrite(true);
    device.SetWireframe(true);
    device.SetTextures(1, 2, textures);
    device.SetTextureParams(TextureHandle(11), params);
    device.UploadTexture2D(TextureHandle(11), 2, image, sizeof(image), 2, 2, 4, 1, 0, 0);
    device.SetGlobalDepthBias(1.5f, 2.5f);
    device.BeginImmediate(kPrimitiveTriangles, 1);
    device.AddImmediateVertex(1.0f, 2.0f, 3.0f);
    device.EndImmediate();
    device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    device.IssuePluginEventToAllPlugins(5);
    // The const has to be cast away first, since reinterpret_cast cannot drop it. Nothing here
    // checks that the address is a function.
    device.RunPluginCallback(reinterpret_cast<GfxPluginCallbackFunc>(const_cast<void*>(callbackIdentity)), 9);
    device.SetTextureDebugName(TextureHandle(11), "lane");
    // Comes after the last use of handle 11. The script creates neither 11 nor 12, so the device
    // must accept handles it did not hand out.
    device.DeleteTexture(TextureHandle(11));
    device.EndFrame();
    device.PresentFrameWithArgument(-1);
}

// Compares the arguments alone; the caller has to match the call names. Two different non-null
// addresses count as equal, while null against non-null does not.
inline bool SameArguments(const GfxCallRecord& a, const GfxCallRecord& b)
{
    // Also keeps the index into b within range below.
    if (a.arguments.size() != b.arguments.size())
        return false;
    for (size_t i = 0; i < a.arguments.size(); ++i)
    {
        const GfxCallArgument& x = a.arguments[i];
        const GfxCallArgument& y = b.arguments[i];
        // Every value field counts whatever the kind, so fields a kind leaves unused must match
        // too. A NaN never equals itself here.
        if (x.kind != y.kind || x.integer != y.integer || x.unsignedValue != y.unsignedValue ||
            x.floatValue != y.floatValue || x.bytes != y.bytes)
            return false;
        // Arrays and records the caller passes by address are compared by what they hold.
        if (x.kind == GfxCallArgument::kPointer && x.pointer != y.pointer &&
            (x.pointer == nullptr || y.pointer == nullptr))
            return false;
    }
    return true;
}
