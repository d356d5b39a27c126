// Runs arbitrary command streams through a command buffer's execution on a recording device. The
// input is read as records: a code byte (the codes that carry pointers, which only engine code
// writes, become an inert marker), a payload length byte and that many payload bytes, so counts,
// list indices and payload ends take any value; the last record may be cut short. The buffer has
// a few list entries that resolve to nothing. Nothing may crash or read outside the stream or the
// lists, and the matrices and the depth bias must come back as they were.

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"
#include "Runtime/Renderers/Tests/CommandStreamRecorder.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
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
    while (at + 2 <= size)
    {
        uint32_t code = input[at] % 48;
        if (code < kRenderCommandCount && RenderCommandCarriesPointer(code) && code != kRenderCommandInertMarkerA &&
            code != kRenderCommandInertMarkerB)
            code = kRenderCommandInertMarkerA;
        size_t length = input[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        AppendCommand(*buffer, code, std::vector<uint8_t>(input + at, input + at + length));
        at += length;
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
