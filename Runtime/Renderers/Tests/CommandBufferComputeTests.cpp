// A command buffer's compute records executed on the devices (OpenGL ES 3.1 on Mesa, Metal on
// lavapipe), directly and through the render thread: the values, the buffers and the dispatches
// reach the compute shader the records name, and what its kernels wrote is read back.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ComputeKernels.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"
#include "Runtime/Renderers/Testing/CommandStreamRecorder.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/ComputeShaderObject.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
int PropertyIdOf(const char* name)
{
    return FastPropertyName::FromName(name);
}

class CommandBufferComputeTest : public GfxDeviceModesTest
{
protected:
    // The order matters: the platform hooks must be in place before Create makes the device, and
    // the compute check needs that device's capabilities.
    void SetUp() override
    {
        // The shell's OpenGL ES 3.1 selection gives the context its compute level.
        m_SavedPlatform = &GetGfxDevicePlatformHooks();
        // Static because the hooks are installed by address and stay in use after SetUp returns,
        // until TearDown puts the saved ones back.
        static const GfxDevicePlatformHooks kMetalSelected = {[] { return 4; }, nullptr, nullptr, nullptr, nullptr};
        SetGfxDevicePlatformHooks(&kMetalSelected);
        Create();
        // A fatal failure inside Create returns from Create alone, so it has to be checked here to
        // stop the set-up.
        ASSERT_FALSE(HasFatalFailure());
        Sync();
        ASSERT_NE(0u, GetGraphicsCaps().shaderCapabilityBits & 0x4000u) << "compute on both devices";
        m_Buffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
        m_Buffer->SetName("Compute buffer");
    }
    void TearDown() override
    {
        // Both pointers may still be null: SetUp can stop before the command buffer exists, and
        // the shader object is made only when a test asks for it.
        if (m_Buffer != nullptr)
            m_Buffer->Release();
        if (m_Object != nullptr)
            DestroyObjectImmediate(m_Object);
        // The compute buffers go before the base class tears down, and the hooks go back last,
        // once the fixture has finished with the device.
        m_Buffers.clear();
        GfxDeviceModesTest::TearDown();
        SetGfxDevicePlatformHooks(m_SavedPlatform);
    }

    // The fill kernel (0: data[i] = i * scale + bias) and the kernel that writes the dispatch
    // arguments (2, 1, 1) (1), for the running device.
    ComputeShaderObject& FillAndArgumentsShader()
    {
        // The fixture keeps the object and destroys it in TearDown. The command records name it by
        // instance ID, so it has to live until they have been executed.
        m_Object = Object::Produce<ComputeShaderObject>();
        ComputeShader& shader = m_Object->GetShader();
        shader.GetVariants().emplace_back();
        ComputeShaderVariant& variant = shader.GetVariants().back();
        // The variant is labelled with the running device's renderer and level, because one source
        // serves both devices and the kernel code added below is for this device alone.
        variant.rendererType = int(Gfx().GetRenderer());
        variant.level = IsMetal() ? 0 : GetGraphicsCaps().glContextLevel;
        variant.constantBuffers.emplace_back();
        ComputeShaderConstantBuffer& constants = variant.constantBuffers.back();
        constants.nameId = PropertyIdOf("Constants");
        constants.byteSize = 16;
        // The two floats lie at bytes 0 and 4 of the 16-byte constant buffer.
        constants.params.push_back({PropertyIdOf("scale"), 0, 0, 1, 1});
        constants.params.push_back({PropertyIdOf("bias"), 4, 0, 1, 1});
        const struct
        {
            const char* name;
            const char* gles;
            const char* metal;
            uint32_t threads;
            const char* output;
            int binding;
        } kernels[] = {
            {"Fill", ComputeKernels::kFillGLES, ComputeKernels::kFillMetal, 4, "data", 1},
            {"Arguments", ComputeKernels::kArgumentsGLES, ComputeKernels::kArgumentsMetal, 1, "arguments", 0}};
        // The array's order fixes the kernel indices the records use: 0 for Fill, 1 for Arguments.
        for (const auto& k : kernels)
        {
            variant.kernels.emplace_back();
            // Taken afresh in each pass, since emplace_back may move the kernels already in the
            // array.
            ComputeShaderKernel& kernel = variant.kernels.back();
            kernel.nameId = PropertyIdOf(k.name);
            const std::vector<uint8_t> code = ComputeKernels::Program(IsMetal(), k.gles, k.metal, k.threads);
            kernel.code.assign(code.data(), code.data() + code.size());
            kernel.randomWrites.push_back({PropertyIdOf(k.output), k.binding});
        }
        // Fill alone reads scale and bias, so the other kernel gets no constant buffer.
        variant.kernels[0].constantBuffers.push_back({PropertyIdOf("Constants"), 0});
        // Comes last because the kernels are created from the variant, which must be complete by
        // then.
        shader.CreateKernels();
        return *m_Object;
    }
    ComputeBuffer& Buffer(uint32_t count, uint32_t type)
    {
        // Each buffer is held by pointer, so a reference returned earlier stays valid when the
        // vector grows: the test still uses its data buffer after adding the arguments buffer.
        // Elements are 4 bytes wide.
        m_Buffers.emplace_back(new ComputeBuffer(count, 4, type));
        return *m_Buffers.back();
    }
    void SetValue(int32_t shader, const char* name, float value)
    {
        // This payload is sized by hand, a 12-byte head followed by the value's own four bytes,
        // where the other records take their size from the command kind.
        CommandPayload payload(12 + 4);
        payload.Put(0, shader).Put(4, PropertyIdOf(name)).Put(8, int32_t(4)).Put(12, value);
        AppendCommand(*m_Buffer, kRenderCommandSetComputeValueParam, payload);
    }
    void SetBuffer(int32_t shader, int32_t kernel, const char* name, const ComputeBuffer& buffer)
    {
        AppendCommand(*m_Buffer, kRenderCommandSetComputeBufferParam,
                      Payload(kRenderCommandSetComputeBufferParam)
                          .Put(0, shader)
                          .Put(4, kernel)
                          .Put(8, PropertyIdOf(name))
                          .Put(12, buffer.GetHandle()));
    }

    const GfxDevicePlatformHooks* m_SavedPlatform = nullptr;
    RenderingCommandBuffer* m_Buffer = nullptr;
    ComputeShaderObject* m_Object = nullptr;
    std::vector<std::unique_ptr<ComputeBuffer>> m_Buffers;
    ShaderPassState m_PassState{kMemShader};
};
VIREL_GFX_DEVICE_MODES(CommandBufferComputeTest);

// One kernel writes the dispatch arguments, the other fills eight values from its constants in the
// two groups those arguments give.
TEST_P(CommandBufferComputeTest, ComputeRecordsDispatchTheKernelsTheirShaderReferenceNames)
{
    ASSERT_FALSE(HasFatalFailure());
    const int32_t shader = FillAndArgumentsShader().GetInstanceID();
    ASSERT_EQ(2, m_Object->GetShader().GetKernelCount());
    // Eight elements are two groups of Fill's four threads, so a dispatch of one group would leave
    // the second half unwritten.
    ComputeBuffer& data = Buffer(8, kComputeBufferDefault);
    ComputeBuffer& arguments = Buffer(3, kComputeBufferIndirectArguments);

    SetBuffer(shader, 1, "arguments", arguments);
    // A direct dispatch: the group counts 1, 1, 1 stand in the record at bytes 8, 12 and 16. It is
    // recorded first because the second dispatch reads the arguments this kernel writes.
    AppendCommand(*m_Buffer, kRenderCommandDispatchCompute,
                  Payload(kRenderCommandDispatchCompute)
                      .Put(0, shader)
                      .Put(4, int32_t(1))
                      .Put(8, int32_t(1))
                      .Put(12, int32_t(1))
                      .Put(16, int32_t(1)));
    SetValue(shader, "scale", 3.0f);
    SetValue(shader, "bias", 0.5f);
    SetBuffer(shader, 0, "data", data);
    // An indirect dispatch: instead of the group counts, the record carries the handle of the
    // arguments buffer at byte 20 and a start of 0 within it at byte 24.
    AppendCommand(*m_Buffer, kRenderCommandDispatchCompute,
                  Payload(kRenderCommandDispatchCompute)
                      .Put(0, shader)
                      .Put(4, int32_t(0))
                      .Put(20, arguments.GetHandle())
                      .Put(24, uint32_t(0)));

    ConsoleCapture console;
    m_Buffer->Execute(m_PassState, nullptr);
    // Execution must print nothing, so a record that is refused with a message fails here even if
    // the values happen to match.
    EXPECT_EQ("", console.Text());
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 1}), ReadComputeBuffer<uint32_t>(arguments.GetHandle(), 3, 0));
    const std::vector<float> filled = ReadComputeBuffer<float>(data.GetHandle(), 8, 0);
    // With scale 3 and bias 0.5, element 0 is 0.5 and element 7, from the second group, is 21.5.
    for (size_t i = 0; i < filled.size(); ++i)
        EXPECT_FLOAT_EQ(float(i) * 3.0f + 0.5f, filled[i]) << "element " << i;
}
} // namespace
