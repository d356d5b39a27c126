// Runs arbitrary command streams through a command buffer's execution on a recording device. The
// input is read as records: a code byte (the codes that carry pointers, which only engine code
// writes, become an inert marker) and the code's own payload size in bytes, then, for the codes
// that end in counted values, the values the payload's count asks for. Each record has exactly the
// length its code gives it, as engine code writes them, so the values inside a payload (indices,
// counts, sizes) take any value while the executor never reads a code out of payload bytes. The
// last record may be cut short, and a count may pass the stream's end there; codes past the last
// known one are written bare. The buffer has a few list entries that resolve to nothing. Nothing
// may crash or read outside the stream or the lists, and the matrices and the depth bias must come
// back as they were.

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"
#include "Runtime/Renderers/Testing/CommandStreamRecorder.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
RecordingGfxDevice* s_Device = nullptr;

Matrix4x4f Scaled(float s)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.m_Data[0] = m.m_Data[5] = m.m_Data[10] = s;
    return m;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_Device = new RecordingGfxDevice();
    for (int slot : {28, 29, 30, 31, 32, 43, 44, 45, 178, 179})
        s_Device->SetPassThrough(slot, true);
    SetGfxDevice(s_Device);
    SetRealGfxDevice(s_Device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    s_Device->GetLog().Clear();
    RenderingCommandBuffer* buffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
    buffer->SetName("fuzz");
    const size_t listSize = size > 0 ? input[0] % 3 : 0;
    for (size_t i = 0; i < listSize; ++i)
    {
        buffer->textureIds.push_back(0);
        buffer->materialIds.push_back(0);
        buffer->renderTextureIds.push_back(0);
    }
    size_t at = size > 0 ? 1 : 0;
    while (at < size)
    {
        uint32_t code = input[at] % 48;
        ++at;
        if (code >= kRenderCommandCount)
        {
            AppendCommand(*buffer, code, std::vector<uint8_t>());
            continue;
        }
        if (RenderCommandCarriesPointer(code) && code != kRenderCommandInertMarkerA &&
            code != kRenderCommandInertMarkerB)
            code = kRenderCommandInertMarkerA;
        // Payload bytes past the input's end stay zero.
        std::vector<uint8_t> payload(kRenderCommandPayloadSizes[code], 0);
        const size_t fixed = std::min(payload.size(), size - at);
        std::copy(input + at, input + at + fixed, payload.begin());
        at += fixed;
        size_t countOffset = 0, elementBytes = 0;
        if (RenderCommandCountedPayload(code, countOffset, elementBytes))
        {
            int32_t count = 0;
            std::memcpy(&count, payload.data() + countOffset, sizeof(count));
            if (count > 0)
            {
                // A count the input cannot fill ends the stream, one past its end.
                const size_t wanted = size_t(count) * elementBytes;
                const size_t values = std::min(wanted, size - at);
                payload.insert(payload.end(), input + at, input + at + values);
                at += values;
            }
        }
        AppendCommand(*buffer, code, payload);
    }

    GfxDevice& device = *s_Device;
    device.SetGlobalDepthBias(0.5f, 0.25f);
    // Setting the view resets the world matrix, so the world comes last, as execution restores them.
    device.SetViewMatrix(Scaled(2.0f));
    device.SetProjectionMatrix(Scaled(3.0f));
    device.SetWorldMatrix(Scaled(1.5f));
    ShaderPassState passState(kMemShader);
    buffer->Execute(passState, nullptr);
    float bias = 0.0f, slope = 0.0f;
    device.GetGlobalDepthBias(bias, slope);
    FuzzCheck(bias == 0.5f && slope == 0.25f);
    FuzzCheck(device.GetWorldMatrix().m_Data[0] == 1.5f);
    FuzzCheck(device.GetViewMatrix().m_Data[0] == 2.0f);
    FuzzCheck(device.GetProjectionMatrix().m_Data[0] == 3.0f);
    buffer->ReleaseFrameResources();
    buffer->Release();
    return 0;
}
