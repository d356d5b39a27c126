// Render and compute pipelines on the Metal device: the 48-byte key with its hits and misses,
// failures kept as null and reported once, the purge of a destroyed program's pipelines, the
// blending, vertex layout and remapping a pipeline is made with, and the table's growth.
#include "Kits/Metal/MTLComputePipelineState.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"
#include "Runtime/GfxDevice/metal/MetalPipelines.h"

#include <cstring>

namespace
{
const char kPipelineProgramSource[] = "#pragma virel_function vertex positionAndColor\n"
                                      "layout(location = 0) in vec2 position;\n"
                                      "layout(location = 1) in vec4 color;\n"
                                      "layout(location = 0) out vec4 outColor;\n"
                                      "void main() { gl_Position = vec4(position, 0.0, 1.0); outColor = color; }\n"
                                      "#pragma virel_function vertex positionOnly\n"
                                      "layout(location = 0) in vec2 position;\n"
                                      "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n"
                                      "#pragma virel_function fragment flat\n"
                                      "layout(location = 0) out vec4 color0;\n"
                                      "layout(location = 1) out vec4 color1;\n"
                                      "void main() { color0 = vec4(1.0); color1 = vec4(0.5); }\n"
                                      "#pragma virel_function kernel computeMain\n"
                                      "layout(local_size_x = 1) in;\n"
                                      "void main() {}\n";

// The baseline the blend tests start from: source factor 1, destination factor 0 and write mask 15
// on each target, which the pipeline treats as pass-through and renders with blending off. Blend
// changes single fields of it.
BlendStateDesc PipelineBlend()
{
    BlendStateDesc desc;
    // Zeroing first leaves the destination factors, separateMRTBlend and alphaToMask at 0, so a
    // test has to set just what it varies.
    std::memset(&desc, 0, sizeof(desc));
    for (BlendTargetDesc& target : desc.renderTargets)
    {
        target.writeMask = 15;
        target.srcBlend = target.srcBlendAlpha = 1;
    }
    return desc;
}

// Fixture with a device, two vertex programs, a fragment program, a vertex declaration and two
// colour targets. Key combines them into a pipeline key; a test then changes the fields it is
// about and asks the device for the pipeline.
class MetalPipelinesTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override
    {
        Create();
        // A fatal assertion leaves just the function it stands in, so a failure inside Create has
        // to be checked here before the device is used.
        if (HasFatalFailure())
            return;
        m_Vertex = Program(1, "positionAndColor");
        m_VertexPositionOnly = Program(1, "positionOnly");
        m_Fragment = Program(2, "flat");
        ASSERT_TRUE(m_Vertex != nullptr && m_VertexPositionOnly != nullptr && m_Fragment != nullptr);
        // The labels differ so that tests can tell which program names what: the pipeline object
        // carries the fragment program's label, the creation error the vertex program's.
        m_Fragment->SetLabel("Tests/Flat");
        m_Vertex->SetLabel("Tests/PositionAndColor");
        m_Declaration = Declaration();
        // The two formats differ, so a pipeline that mixed up its attachments would show. This
        // also sets m_FormatIndex, which Key needs.
        SetTargets(MTLPixelFormatRGBA8Unorm, MTLPixelFormatBGRA8Unorm, 1);
    }
    // Runs after a failed SetUp too, so both the device and each program may be null. Programs go
    // back through the device, and so before the base class's TearDown.
    void TearDown() override
    {
        if (m_Device != nullptr)
        {
            Log().SetRecording(false);
            for (GpuProgramMetal* program : {m_Vertex, m_VertexPositionOnly, m_Fragment})
                if (program != nullptr)
                    Device().DestroyGpuProgram(program);
        }
        m_Targets.clear();
        GfxDeviceMetalTest::TearDown();
    }
    MTLCallLog& Log() { return Provider().GetDevice()->GetCallLog(); }
    // Compiles one entry of the shared source; stage 1 is vertex, 2 is fragment. The check is
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value, so a
    // program that failed to compile is still returned. The size leaves out the string's
    // terminating zero.
    GpuProgramMetal* Program(int stage, const char* entry)
    {
        GpuProgramMetal* program = new GpuProgramMetal();
        EXPECT_TRUE(
            program->CreateFromMetalSource(stage, kPipelineProgramSource, sizeof(kPipelineProgramSource) - 1, entry))
            << entry;
        return program;
    }
    // Position float2 on stream 0; colour missing (dimension 0), read from the default stream.
    const VertexDeclarationMetal* Declaration()
    {
        VertexChannelLayout layout;
        // Every channel not set below keeps dimension 0, which means the mesh lacks it; that is
        // how channel 1, the colour, comes to be missing.
        std::memset(&layout, 0, sizeof(layout));
        layout.channels[0] = ChannelInfo{0, 0, 0, 2};
        // Channel 2 is in the mesh, on stream 1, but neither vertex program reads it.
        // ChannelsComeFromTheDeclarationOrTheDefaultStream uses it to show that an unread channel
        // gets no attribute.
        layout.channels[2] = ChannelInfo{1, 4, 2, 4};
        return static_cast<const VertexDeclarationMetal*>(Device().GetVertexDeclaration(layout));
    }
    // Makes two new targets and hands their formats to the device. Textures of earlier calls stay
    // in m_Targets until TearDown.
    void SetTargets(MTLPixelFormat first, MTLPixelFormat second, uint32_t samples)
    {
        MetalRenderTargetFormats targets = {};
        targets.colorCount = 2;
        targets.colors[0] = Target(first, samples);
        targets.colors[1] = Target(second, samples);
        Device().SetRenderTargetFormats(targets);
        // Key copies this index into the layout word, so keys must be built after the SetTargets
        // call they are meant for; an older key still names the earlier formats.
        m_FormatIndex = uint32_t(Device().FindRenderPassFormat());
    }
    MTLTexture* Target(MTLPixelFormat format, uint32_t samples)
    {
        MTLTextureDescriptor descriptor;
        descriptor.pixelFormat = format;
        descriptor.width = descriptor.height = 4;
        descriptor.sampleCount = samples;
        // The sample count decides both type and storage: with 4 samples the texture is
        // 2DMultisample in private storage, with 1 sample a plain 2D texture in shared storage.
        descriptor.textureType = samples > 1 ? MTLTextureType2DMultisample : MTLTextureType2D;
        descriptor.storageMode = samples > 1 ? MTLStorageModePrivate : MTLStorageModeShared;
        descriptor.usage = MTLTextureUsageRenderTarget;
        // Adopt takes over the reference NewTexture returns, and the vector keeps it. The caller
        // gets a borrowed pointer.
        m_Targets.push_back(MTLStrong<MTLTexture>::Adopt(Provider().GetDevice()->NewTexture(&descriptor)));
        return m_Targets.back().Get();
    }
    // Both channels read, vertex buffers from index 2, stream 0 of stride 8.
    MetalRenderPipelineKey Key(const CachedBlendState* blend, const GpuProgramMetal* vertex = nullptr)
    {
        // A null vertex program stands for m_Vertex. The fragment program is m_Fragment in each
        // key made here, so destroying it affects all pipelines made from such keys.
        MetalRenderPipelineKey key =
            MakeMetalRenderPipelineKey(vertex != nullptr ? vertex : m_Vertex, m_Fragment, m_Declaration, blend);
        // With format index 0, for example, the word is 1 + (2 << 1) + (3 << 6) = 197.
        key.layout = MakeMetalPipelineLayoutWord(true, 2, 0x3, m_FormatIndex);
        key.strides[0] = 8;
        return key;
    }
    // Applies the change to the baseline and has the device make the state. The parameter is a
    // plain function pointer, so the lambdas passed in cannot capture anything.
    const CachedBlendState* Blend(void (*change)(BlendStateDesc&))
    {
        BlendStateDesc desc = PipelineBlend();
        change(desc);
        return Device().CreateBlendState(desc);
    }

    // The fixture gives these three programs back in TearDown. A test that destroys one earlier
    // must set its pointer to null, or it would be destroyed twice.
    GpuProgramMetal* m_Vertex = nullptr;
    GpuProgramMetal* m_VertexPositionOnly = nullptr;
    GpuProgramMetal* m_Fragment = nullptr;
    const VertexDeclarationMetal* m_Declaration = nullptr;
    uint32_t m_FormatIndex = 0;
    std::vector<MTLStrong<MTLTexture>> m_Targets;
};

// Bit 0 says whether the default stream is used, bits 1 to 5 hold the first vertex buffer, bits 6
// to 13 the channel mask and bits 14 to 21 the render pass format index.
TEST(MetalPipelineKey, PacksItsLayoutWord)
{
    struct Case
    {
        bool defaultStream;
        uint32_t firstBuffer, channels, format, word;
    };
    // Most rows fill one field to its largest value to find its edges. The mixed row gives 1 + 6 +
    // 8256 + 32768 = 41031.
    const Case cases[] = {
        {false, 0, 0, 0, 0u},           {true, 0, 0, 0, 1u},
        {false, 31, 0, 0, 31u << 1},    {false, 0, 0xFF, 0, 0xFFu << 6},
        {false, 0, 0, 255, 255u << 14}, {true, 3, 0x81, 2, 1u | (3u << 1) | (0x81u << 6) | (2u << 14)},
        {false, 32, 0x100, 256, 0u}, // what does not fit its field is cut, never spills over
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.word, MakeMetalPipelineLayoutWord(c.defaultStream, c.firstBuffer, c.channels, c.format))
            << c.firstBuffer << " " << c.channels << " " << c.format;
    // A new key starts with both remappings at identity, so code that needs no remapping can leave
    // those two words alone.
    const MetalRenderPipelineKey key = MakeMetalRenderPipelineKey(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(kMetalIdentityRemapWord, key.inputRemap);
    EXPECT_EQ(kMetalIdentityRemapWord, key.outputRemap);
}

TEST_F(MetalPipelinesTest, EachKeyIsMadeOnceAndFoundAgain)
{
    // Recording has to start before the first request, because the counts below include that
    // pipeline's creation.
    Log().SetRecording(true);
    const CachedBlendState* opaque = Blend([](BlendStateDesc&) {});
    const CachedBlendState* additive = Blend([](BlendStateDesc& d) { d.renderTargets[0].dstBlend = 1; });
    MTLRenderPipelineState* first = Device().GetRenderPipeline(Key(opaque));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Device().GetRenderPipeline(Key(opaque)));
    // Two requests with equal keys but one creation: the second was answered from the cache.
    EXPECT_EQ(1, Log().Count("newRenderPipelineStateWithDescriptor:error: "));
    MTLRenderPipelineState* second = Device().GetRenderPipeline(Key(additive));
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    // Any byte of the key tells pipelines apart, the strides' too.
    MetalRenderPipelineKey wider = Key(opaque);
    // The declaration and the programs are unchanged; 12 bytes instead of 8 is the sole difference
    // from the first key.
    wider.strides[0] = 12;
    EXPECT_NE(first, Device().GetRenderPipeline(wider));
    // Four requests so far, but three different keys: opaque, additive and the wider stride.
    EXPECT_EQ(3, Log().Count("newRenderPipelineStateWithDescriptor:error: "));
    EXPECT_EQ(3u, Device().GetRenderPipelineCount());
    EXPECT_STREQ("Tests/Flat", first->GetLabel()); // the fragment program's label
}

TEST_F(MetalPipelinesTest, AFailedPipelineIsKeptAsNullAndReportedOnce)
{
    // The vertex program reads its colour, but the key says only the position channel is read.
    MetalRenderPipelineKey key = Key(nullptr);
    // Channel mask 0x1 leaves out channel 1 and the default stream is off, so nothing supplies the
    // colour at attribute 1 and creation has to fail.
    key.layout = MakeMetalPipelineLayoutWord(false, 2, 0x1, m_FormatIndex);
    ConsoleCapture console;
    EXPECT_EQ(nullptr, Device().GetRenderPipeline(key));
    EXPECT_EQ(1, console.Count("Metal: Error creating pipeline state (Tests/PositionAndColor): Render pipeline "
                               "creation failed\nthe vertex function reads attribute 1, which the vertex "
                               "descriptor lacks"));
    // The null kept from the first attempt answers this request, so the message count stays at 1.
    EXPECT_EQ(nullptr, Device().GetRenderPipeline(key));
    EXPECT_EQ(1, console.Count("Metal: Error creating pipeline state"));
    // The failed pipeline takes up an entry like any other.
    EXPECT_EQ(1u, Device().GetRenderPipelineCount());

    // Without one of its programs a draw has no pipeline, says nothing and keeps nothing.
    MetalRenderPipelineKey noFragment = Key(nullptr);
    noFragment.fragmentProgram = nullptr;
    EXPECT_EQ(nullptr, Device().GetRenderPipeline(noFragment));
    // The capture has run since the first failure, so this 1 is the earlier message and the
    // request without a fragment program added none.
    EXPECT_EQ(1, console.Count("Metal: "));
    EXPECT_EQ(1u, Device().GetRenderPipelineCount());
}

TEST_F(MetalPipelinesTest, DestroyingAProgramTakesOutItsPipelinesOnly)
{
    const CachedBlendState* opaque = Blend([](BlendStateDesc&) {});
    MTLRenderPipelineState* kept = Device().GetRenderPipeline(Key(opaque));
    ASSERT_NE(nullptr, kept);
    MetalRenderPipelineKey other = Key(opaque, m_VertexPositionOnly);
    // positionOnly reads no colour, so the position channel is enough and the default stream can
    // stay off.
    other.layout = MakeMetalPipelineLayoutWord(false, 2, 0x1, m_FormatIndex);
    ASSERT_NE(nullptr, Device().GetRenderPipeline(other));
    // A second pipeline of the same vertex program, so that destroying the program has to remove
    // more than one entry.
    other.strides[0] = 16;
    ASSERT_NE(nullptr, Device().GetRenderPipeline(other));
    EXPECT_EQ(3u, Device().GetRenderPipelineCount());

    Device().DestroyGpuProgram(m_VertexPositionOnly);
    // Keeps TearDown from destroying the program a second time.
    m_VertexPositionOnly = nullptr;
    EXPECT_EQ(1u, Device().GetRenderPipelineCount());
    Log().SetRecording(true);
    // The survivor must still be found after its neighbours were removed. Recording began just
    // above, so the zero count below is about this lookup.
    EXPECT_EQ(kept, Device().GetRenderPipeline(Key(opaque)));
    EXPECT_EQ(0, Log().Count("newRenderPipelineStateWithDescriptor:error: "));

    // Destroying the fragment program empties the cache.
    Device().DestroyGpuProgram(m_Fragment);
    m_Fragment = nullptr;
    // The one pipeline left used m_Fragment, so a program's pipelines are purged whether it is
    // their vertex or their fragment program.
    EXPECT_EQ(0u, Device().GetRenderPipelineCount());
}

TEST_F(MetalPipelinesTest, TargetsBlendWhereTheirEntryIsNotPassThrough)
{
    // One change to the baseline, then what each of the two attachments should show: whether it
    // blends, its write mask, and the destination factor of attachment 0.
    struct Case
    {
        const char* what;
        void (*change)(BlendStateDesc&);
        bool blends0, blends1;
        uint32_t mask0, mask1;
        MTLBlendFactor destination0;
    };
    const Case cases[] = {
        {"pass-through", [](BlendStateDesc&) {}, false, false, 15, 15, MTLBlendFactorZero},
        // A write mask alone turns blending on, with factors One and Zero.
        {"a write mask", [](BlendStateDesc& d) { d.renderTargets[0].writeMask = 7; }, true, true, 7, 7,
         MTLBlendFactorZero},
        {"entry 0 for every target", [](BlendStateDesc& d) { d.renderTargets[0].dstBlend = 10; }, true, true, 15, 15,
         MTLBlendFactorOneMinusSourceAlpha},
        {"a target of its own",
         [](BlendStateDesc& d)
         {
             // With this flag, target 1 uses entry 1, so the mask of 8 turns on blending there
             // while target 0 stays pass-through. Without it, as in the cases above, entry 0
             // governs both targets.
             d.separateMRTBlend = 1;
             d.renderTargets[1].writeMask = 8;
         },
         false, true, 15, 8, MTLBlendFactorZero},
    };
    for (const Case& c : cases)
    {
        MTLRenderPipelineState* state = Device().GetRenderPipeline(Key(Blend(c.change)));
        ASSERT_NE(nullptr, state) << c.what;
        const MTLRenderPipelineSettings& made = state->GetDescriptor();
        EXPECT_EQ(c.blends0, made.colorAttachments[0].blendingEnabled) << c.what;
        EXPECT_EQ(c.blends1, made.colorAttachments[1].blendingEnabled) << c.what;
        EXPECT_EQ(c.mask0, made.colorAttachments[0].writeMask) << c.what;
        EXPECT_EQ(c.mask1, made.colorAttachments[1].writeMask) << c.what;
        EXPECT_EQ(c.destination0, made.colorAttachments[0].destinationRGBBlendFactor) << c.what;
        // No case changes the source factor, so it stays One from the baseline, whether the target
        // blends or not.
        EXPECT_EQ(MTLBlendFactorOne, made.colorAttachments[0].sourceRGBBlendFactor) << c.what;
        EXPECT_EQ(MTLPixelFormatRGBA8Unorm, made.colorAttachments[0].pixelFormat);
        EXPECT_EQ(MTLPixelFormatBGRA8Unorm, made.colorAttachments[1].pixelFormat);
        EXPECT_FALSE(made.alphaToCoverageEnabled);
    }

    // A format that cannot blend renders unblended, reported at the pipeline's creation.
    SetTargets(MTLPixelFormatRGBA32Float, MTLPixelFormatRGBA8Unorm, 1);
    ConsoleCapture console;
    // Key has to be called after SetTargets here, so that its layout word names the floating-point
    // target.
    MTLRenderPipelineState* state =
        Device().GetRenderPipeline(Key(Blend([](BlendStateDesc& d) { d.renderTargets[0].dstBlend = 1; })));
    ASSERT_NE(nullptr, state);
    // 125 is the value of MTLPixelFormatRGBA32Float. Just that attachment loses its blending;
    // target 1 uses the same entry 0 and still blends.
    EXPECT_EQ(1, console.Count("Metal: Blending not supported for format 125\n"));
    EXPECT_FALSE(state->GetDescriptor().colorAttachments[0].blendingEnabled);
    EXPECT_TRUE(state->GetDescriptor().colorAttachments[1].blendingEnabled);

    // Alpha to coverage needs samples.
    const CachedBlendState* coverage = Blend([](BlendStateDesc& d) { d.alphaToMask = 1; });
    // The targets still have one sample each, so the state's alphaToMask has no effect on the
    // pipeline.
    EXPECT_FALSE(Device().GetRenderPipeline(Key(coverage))->GetDescriptor().alphaToCoverageEnabled);
    SetTargets(MTLPixelFormatRGBA8Unorm, MTLPixelFormatRGBA8Unorm, 4);
    // The blend state is the same as before; the new targets change the format index in the key,
    // and so a different pipeline is made.
    MTLRenderPipelineState* multisampled = Device().GetRenderPipeline(Key(coverage));
    ASSERT_NE(nullptr, multisampled);
    EXPECT_TRUE(multisampled->GetDescriptor().alphaToCoverageEnabled);
    EXPECT_EQ(4u, multisampled->GetDescriptor().sampleCount);
}

TEST_F(MetalPipelinesTest, ChannelsComeFromTheDeclarationOrTheDefaultStream)
{
    MetalRenderPipelineKey key = Key(nullptr);
    // The mask 0x7 adds channel 2 to what Key asks for, to check that a channel the program does
    // not read is left out.
    key.layout = MakeMetalPipelineLayoutWord(true, 2, 0x7, m_FormatIndex);
    key.strides[1] = 20; // stream 1 carries only channel 2, which the program does not read
    MTLRenderPipelineState* state = Device().GetRenderPipeline(key);
    ASSERT_NE(nullptr, state);
    const MTLVertexDescriptor& vertex = *state->GetDescriptor().vertexDescriptor.Get();
    EXPECT_EQ(MTLVertexFormatFloat2, vertex.attributes[0].format);
    // Stream 0 is bound at the first vertex buffer the layout word names, which is 2.
    EXPECT_EQ(2u, vertex.attributes[0].bufferIndex);
    EXPECT_EQ(MTLVertexFormatFloat4, vertex.attributes[1].format); // the mesh lacks it
    // The default stream comes four places after the first vertex buffer: 2 + 4 = 6.
    EXPECT_EQ(6u, vertex.attributes[1].bufferIndex);
    EXPECT_EQ(0u, vertex.attributes[1].offset);
    EXPECT_EQ(MTLVertexFormatInvalid, vertex.attributes[2].format);
    EXPECT_EQ(8u, vertex.layouts[2].stride);
    EXPECT_EQ(MTLVertexStepFunctionPerVertex, vertex.layouts[2].stepFunction);
    // Buffer 3 would be stream 1. Since no attribute is read from it, its layout stays empty
    // although the key gives a stride of 20.
    EXPECT_EQ(0u, vertex.layouts[3].stride);
    // One float4 is 16 bytes. The constant step function with rate 0 makes every vertex read that
    // same value.
    EXPECT_EQ(16u, vertex.layouts[6].stride);
    EXPECT_EQ(MTLVertexStepFunctionConstant, vertex.layouts[6].stepFunction);
    EXPECT_EQ(0u, vertex.layouts[6].stepRate);
}

TEST_F(MetalPipelinesTest, TheFragmentProgramIsAskedForTheSubpassRemapping)
{
    ASSERT_NE(nullptr, Device().GetRenderPipeline(Key(nullptr)));
    EXPECT_EQ(1u, m_Fragment->GetCompiledFunctionCount());
    MetalRenderPipelineKey remapped = Key(nullptr);
    remapped.outputRemap = 0x01234510u; // outputs 0 and 1 swapped
    ASSERT_NE(nullptr, Device().GetRenderPipeline(remapped));
    // The fragment program keeps a compiled function for each output remapping, so the new one
    // adds a second. The vertex program is not affected by outputRemap and stays at one.
    EXPECT_EQ(2u, m_Fragment->GetCompiledFunctionCount());
    EXPECT_EQ(1u, m_Vertex->GetCompiledFunctionCount());
}

TEST_F(MetalPipelinesTest, AFragmentProgramThatCannotCompileTheRemappingHasNoPipeline)
{
    // Only the remapped compile defines the output table, and fails on it.
    const char source[] = "#pragma virel_function fragment remapless\n"
                          "#ifdef XLT_REMAP_O\n#error no remapping here\n#endif\n"
                          "layout(location = 0) out vec4 color0;\n"
                          "void main() { color0 = vec4(1.0); }\n";
    // Not one of the fixture's programs, so this test has to destroy it itself, as it does at the
    // end.
    GpuProgramMetal* fragment = new GpuProgramMetal();
    ASSERT_TRUE(fragment->CreateFromMetalSource(2, source, sizeof(source) - 1, "remapless"));
    // Built by hand, because Key would put m_Fragment in it.
    MetalRenderPipelineKey key = MakeMetalRenderPipelineKey(m_Vertex, fragment, m_Declaration, nullptr);
    key.layout = MakeMetalPipelineLayoutWord(true, 2, 0x3, m_FormatIndex);
    key.outputRemap = 0x01234510u;
    ConsoleCapture console;
    EXPECT_EQ(nullptr, Device().GetRenderPipeline(key));
    EXPECT_TRUE(console.Contains("no remapping here")) << console.Text();
    // The compiler's message is printed, but without a fragment function no pipeline creation is
    // tried, so its error must not appear.
    EXPECT_FALSE(console.Contains("Metal: Error creating pipeline state")) << console.Text();
    // Kept as null: the draws that follow neither compile again nor print.
    const std::string printed = console.Text();
    EXPECT_EQ(nullptr, Device().GetRenderPipeline(key));
    EXPECT_EQ(printed, console.Text());
    // The identity word compiles without the table, so the same program gets a pipeline: the
    // failure belonged to that key and not to the program.
    key.outputRemap = kMetalIdentityRemapWord;
    EXPECT_NE(nullptr, Device().GetRenderPipeline(key));
    Device().DestroyGpuProgram(fragment);
    // Both entries go with the program, the null one as well as the real one.
    EXPECT_EQ(0u, Device().GetRenderPipelineCount());
}

TEST_F(MetalPipelinesTest, AKernelHasOnePipelineAndARefusedOneIsReportedOnce)
{
    MTLCompileError* error = nullptr;
    MTLLibrary* library = Provider().GetDevice()->NewLibraryWithSource(
        kPipelineProgramSource, sizeof(kPipelineProgramSource) - 1, nullptr, &error);
    ASSERT_NE(nullptr, library);
    // The error object is released here even though the library was made.
    if (error != nullptr)
        error->Release();
    MTLStrong<MTLFunction> kernel = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("computeMain"));
    MTLStrong<MTLFunction> vertex = MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName("positionOnly"));
    // The two functions are held by their own references, so the library's can be given up before
    // they are used.
    library->Release();
    MTLComputePipelineState* state = Device().GetComputePipeline(kernel.Get());
    ASSERT_NE(nullptr, state);
    EXPECT_EQ(state, Device().GetComputePipeline(kernel.Get()));
    EXPECT_EQ(1024u, state->GetMaxTotalThreadsPerThreadgroup());

    ConsoleCapture console;
    // positionOnly is a vertex function, stage 1, and is refused as a kernel. The second request
    // finds the kept null and prints nothing.
    EXPECT_EQ(nullptr, Device().GetComputePipeline(vertex.Get()));
    EXPECT_EQ(nullptr, Device().GetComputePipeline(vertex.Get()));
    EXPECT_EQ(1, console.Count("Metal: Error creating compute pipeline state: Compute pipeline creation failed\nthe "
                               "compute function is of stage 1\n"));
    // One entry for the kernel and one for the refused function.
    EXPECT_EQ(2u, Device().GetComputePipelineCount());
}

TEST(MetalRenderPipelineCache, StartsAt32BucketsGrowsPastHalfAndShrinksAfterPurges)
{
    MetalRenderPipelineCache cache;
    EXPECT_EQ(32u, cache.GetBucketCount());
    // Stand-in programs: the cache only compares their addresses.
    alignas(8) static char programs[2][8];
    // These point to plain bytes, not to program objects, so nothing in this test may dereference
    // them.
    const GpuProgramMetal* a = reinterpret_cast<const GpuProgramMetal*>(programs[0]);
    const GpuProgramMetal* b = reinterpret_cast<const GpuProgramMetal*>(programs[1]);
    for (uint32_t i = 0; i < 40; ++i)
    {
        // Each fourth key, 10 of the 40, has a as its vertex program; b is the fragment program of
        // all 40.
        MetalRenderPipelineKey key = MakeMetalRenderPipelineKey(i % 4 == 0 ? a : b, b, nullptr, nullptr);
        // The layout word alone makes the 40 keys distinct.
        key.layout = i;
        cache.Insert(key, nullptr);
        if (i == 15)
        {
            EXPECT_EQ(32u, cache.GetBucketCount());
        }
        // 16 entries are exactly half of 32 and still fit; the 17th passes half and doubles the
        // table. In the same way the 33rd takes it from 64 to 128.
        if (i == 16)
        {
            EXPECT_EQ(64u, cache.GetBucketCount());
        }
    }
    EXPECT_EQ(128u, cache.GetBucketCount());
    // A value that is not null, so that the null Find writes can be told from a variable it never
    // touched.
    MTLRenderPipelineState* state = reinterpret_cast<MTLRenderPipelineState*>(1);
    // 10 % 4 is 2, so the loop inserted this key with b as both programs.
    MetalRenderPipelineKey tenth = MakeMetalRenderPipelineKey(b, b, nullptr, nullptr);
    tenth.layout = 10;
    EXPECT_TRUE(cache.Find(tenth, &state));
    EXPECT_EQ(nullptr, state);

    // Takes out all 40: 30 match by both programs, and the 10 with a as vertex program match by
    // their fragment program alone.
    cache.Purge(b);
    EXPECT_EQ(0u, cache.GetCount());
    // A false result means the key is absent, whereas a kept failure returns true with a null
    // state.
    EXPECT_FALSE(cache.Find(tenth, &state));
    // The next insertion halves the table down to 32 first.
    MetalRenderPipelineKey next = MakeMetalRenderPipelineKey(a, a, nullptr, nullptr);
    cache.Insert(next, nullptr);
    // From 128 buckets that is two halvings, 128 to 64 to 32, within a single insertion.
    EXPECT_EQ(32u, cache.GetBucketCount());
    EXPECT_EQ(1u, cache.GetCount());
}
} // namespace
