// Render and compute pipeline states: what they are made of, what they refuse, and a draw through
// a render pipeline on lavapipe that shows its vertex input, blending and write mask at work.
#include "Kits/Metal/MTLBuffer.h"
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLComputePipelineState.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/Testing/MTLTestDevice.h"
#include "Kits/Metal/VulkanContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// A vertex function reading a float2 position (attribute 0) and a vertex constant buffer, and
// fragment functions writing a constant colour, one also sampling a texture.
const char kPipelineSource[] = "layout(set = 0, binding = 2) uniform Offsets { vec4 offset; } offsets;\n"
                               "layout(set = 0, binding = 132) uniform texture2D tex;\n"
                               "layout(set = 0, binding = 164) uniform sampler texSampler;\n"
                               "#pragma virel_function vertex vertexMain\n"
                               "layout(location = 0) in vec2 position;\n"
                               "void main() { gl_Position = vec4(position, 0.0, 1.0) + offsets.offset; }\n"
                               "#pragma virel_function vertex bareVertex\n"
                               "layout(location = 0) in vec2 position;\n"
                               "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n"
                               "#pragma virel_function fragment halfGrey\n"
                               "layout(location = 0) out vec4 color;\n"
                               "void main() { color = vec4(0.5, 0.5, 0.5, 1.0); }\n"
                               "#pragma virel_function fragment textured\n"
                               "layout(location = 0) out vec4 color;\n"
                               "void main() { color = texture(sampler2D(tex, texSampler), vec2(0.5)); }\n"
                               "#pragma virel_function fragment tooMany\n"
                               "layout(set = 0, binding = 140) uniform texture2D many[40];\n"
                               "layout(location = 0) out vec4 color;\n"
                               "void main() { color = texture(sampler2D(many[39], texSampler), vec2(0.5)); }\n"
                               "#pragma virel_function kernel computeMain\n"
                               "layout(local_size_x = 64) in;\n"
                               "layout(set = 0, binding = 3) buffer Data { uint values[]; } data;\n"
                               "void main() { data.values[gl_GlobalInvocationID.x] = 7u; }\n";

// The fixture compiles the shader text above afresh for each test. Function looks up an entry
// point, Descriptor builds a valid render descriptor from two of them, and Make turns a descriptor
// into a state or a reason, so a test changes just the fields it is about.
class MTLPipelineStateTest : public testing::Test
{
public:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the tests use the device and the
        // library without checking them again.
        ASSERT_NE(nullptr, test.device);
        MTLCompileError* error = nullptr;
        // The size leaves out the array's terminating NUL, which is not part of the shader text.
        library = test.device->NewLibraryWithSource(kPipelineSource, sizeof(kPipelineSource) - 1, nullptr, &error);
        if (error != nullptr)
        {
            // Recorded as a non-fatal failure so that the error object is still released; the
            // assertion below is what stops the test.
            ADD_FAILURE() << error->localizedFailureReason;
            error->Release();
        }
        ASSERT_NE(nullptr, library);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped early, and the library may then still be null. It
        // is held as a raw pointer, so its reference has to be given back by hand.
        if (library != nullptr)
            library->Release();
    }
    // Adopt takes over the reference that the New call hands out, so the result needs no Release.
    // Each call looks the name up again and returns its own reference.
    MTLStrong<MTLFunction> Function(const char* name)
    {
        return MTLStrong<MTLFunction>::Adopt(library->NewFunctionWithName(name));
    }
    // A descriptor of the vertex function and a fragment function into one RGBA8 target.
    MTLStrong<MTLRenderPipelineDescriptor> Descriptor(const char* vertex, const char* fragment)
    {
        MTLStrong<MTLRenderPipelineDescriptor> d =
            MTLStrong<MTLRenderPipelineDescriptor>::Adopt(new MTLRenderPipelineDescriptor());
        // Both names have to be entry points in the shared text. The assignments hand over the
        // references, so the descriptor keeps the functions alive after the temporaries are gone.
        d->vertexFunction = Function(vertex);
        d->fragmentFunction = Function(fragment);
        d->vertexDescriptor = MTLStrong<MTLVertexDescriptor>::Adopt(new MTLVertexDescriptor());
        // Attribute 0 feeds the shader's location 0. The stride below is 8 because one vertex is a
        // tightly packed float2, two floats of 4 bytes.
        d->vertexDescriptor->attributes[0] = {MTLVertexFormatFloat2, 0, 0};
        d->vertexDescriptor->layouts[0].stride = 8;
        d->colorAttachments[0].pixelFormat = MTLPixelFormatRGBA8Unorm;
        return d;
    }
    // The state, or the error's reason.
    MTLRenderPipelineState* Make(const MTLRenderPipelineDescriptor* d, std::string* reason)
    {
        // The caller owns the state returned and has to release or adopt it. The reason is written
        // only when an error comes back, so after a success the string keeps whatever it held
        // before the call.
        MTLCompileError* error = nullptr;
        MTLRenderPipelineState* state = test.device->NewRenderPipelineState(d, &error);
        if (error != nullptr)
        {
            *reason = error->localizedDescription + ": " + error->localizedFailureReason;
            error->Release();
        }
        return state;
    }

    // The device holder outlives the library: TearDown releases the library before any member of
    // the fixture is destroyed.
    MTLTestDevice test;
    MTLLibrary* library = nullptr;
};

TEST_F(MTLPipelineStateTest, ARenderPipelineBindsWhatBothFunctionsUse)
{
    MTLStrong<MTLRenderPipelineDescriptor> d = Descriptor("vertexMain", "textured");
    // Attachment 1 is left without a format, so the pipeline has to cope with a gap between
    // attachments 0 and 2.
    d->colorAttachments[2].pixelFormat = MTLPixelFormatBGRA8Unorm;
    // Attachment 0 does not blend, so this pair also needs the device to blend attachments
    // independently.
    d->colorAttachments[2].blendingEnabled = true;
    d->depthAttachmentPixelFormat = MTLPixelFormatDepth32Float_Stencil8;
    d->stencilAttachmentPixelFormat = MTLPixelFormatDepth32Float_Stencil8;
    d->sampleCount = 4;
    d->alphaToCoverageEnabled = true;
    d->label = "textured pair";
    std::string reason;
    MTLRenderPipelineState* state = Make(d.Get(), &reason);
    // The lines below read through the pointer, so a null state has to end the test here, with the
    // reason as its message.
    ASSERT_NE(nullptr, state) << reason;
    EXPECT_STREQ("textured pair", state->GetLabel());
    EXPECT_NE(nullptr, state->GetVulkanPipeline());
    EXPECT_TRUE(state->GetDescriptor().colorAttachments[2].blendingEnabled);
    // The vertex stage's constant buffer, the fragment stage's texture and sampler; nothing else
    // the shared text declares.
    ASSERT_EQ(3u, state->GetBindings().size());
    // The order is checked as well as the content: the vertex stage's binding 2 comes first, then
    // the texture at 132 and the sampler at 164.
    EXPECT_EQ(2u, state->GetBindings()[0].binding);
    EXPECT_EQ(uint32_t(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER), state->GetBindings()[0].descriptorType);
    EXPECT_EQ(132u, state->GetBindings()[1].binding);
    EXPECT_EQ(164u, state->GetBindings()[2].binding);
    state->Release();
    // What lavapipe gives the pipelines: a push set of 32, and draws of any topology class.
    EXPECT_EQ(32u, test.device->GetVulkan()->maxPushDescriptors);
    EXPECT_TRUE(test.device->GetVulkan()->anyTopology);
}

// Every case starts from a descriptor that would be accepted and spoils one thing in it, so the
// refusal can be put down to that change alone.
TEST_F(MTLPipelineStateTest, WhatCannotBeMadeAnswersNullWithTheReason)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything. The
        // fixture is passed in for the cases that need another function from the library.
        void (*change)(MTLRenderPipelineDescriptor& d, MTLPipelineStateTest& test);
        const char* reason;
    };
    // The reasons quote enum values as numbers, so renumbering a pixel format or a function stage
    // changes the expected text. The last case needs 42 descriptors, namely 40 textures, one
    // sampler and the vertex stage's constant buffer, against a limit of 32.
    const Case cases[] = {
        {"no vertex function",
         [](MTLRenderPipelineDescriptor& d, MTLPipelineStateTest&) { d.vertexFunction.Set(nullptr); },
         "no vertex function"},
        {"a fragment function as the vertex function",
         [](MTLRenderPipelineDescriptor& d, MTLPipelineStateTest& t) { d.vertexFunction = t.Function("halfGrey"); },
         "the vertex function is of stage 2"},
        {"an attribute the descriptor lacks",
         [](MTLRenderPipelineDescriptor& d, MTLPipelineStateTest&) { d.vertexDescriptor.Set(nullptr); },
         "reads attribute 0, which the vertex descriptor lacks"},
        {"a compressed colour format",
         [](MTLRenderPipelineDescriptor& d, MTLPipelineStateTest&)
         { d.colorAttachments[1].pixelFormat = MTLPixelFormatBC1_RGBA; },
         "colour attachment 1 cannot render to pixel format 130"},
        {"a colour format as the depth format",
         [](MTLRenderPipelineDescriptor& d, MTLPipelineStateTest&)
         { d.depthAttachmentPixelFormat = MTLPixelFormatRGBA8Unorm; },
         "pixel format 70 cannot be a depth attachment"},
        {"three samples", [](MTLRenderPipelineDescriptor& d, MTLPipelineStateTest&) { d.sampleCount = 3; },
         "sample count 3"},
        {"more descriptors than a push set holds",
         [](MTLRenderPipelineDescriptor& d, MTLPipelineStateTest& t) { d.fragmentFunction = t.Function("tooMany"); },
         "a pipeline binds at most 32"},
    };
    for (const Case& c : cases)
    {
        // Built anew for each case, so that one case's change does not carry over into the next.
        MTLStrong<MTLRenderPipelineDescriptor> d = Descriptor("vertexMain", "halfGrey");
        c.change(*d.Get(), *this);
        // Starts empty in each round, so a call that gives no error fails the text checks below
        // instead of passing on an earlier reason.
        std::string reason;
        MTLRenderPipelineState* state = Make(d.Get(), &reason);
        EXPECT_EQ(nullptr, state) << c.what;
        if (state != nullptr)
            state->Release();
        // Make joins the description and the failure reason into one string. This check looks for
        // the specific part and the next one for the general part.
        EXPECT_NE(std::string::npos, reason.find(c.reason)) << c.what << ": " << reason;
        EXPECT_NE(std::string::npos, reason.find("Render pipeline creation failed")) << reason;
    }
}

// Attachments blended apart need the device's independent blending, which it enables where the
// device has it; a device without it refuses them rather than blend every one like the first.
TEST_F(MTLPipelineStateTest, AttachmentsBlendedApartNeedIndependentBlending)
{
    // A non-const reference, because the test edits the recorded features further down.
    VulkanContext& vulkan = *test.device->GetVulkan();
    MTLStrong<MTLRenderPipelineDescriptor> d = Descriptor("vertexMain", "halfGrey");
    d->colorAttachments[1].pixelFormat = MTLPixelFormatRGBA8Unorm;
    // Attachment 0 keeps blending off, so the two attachments now differ.
    d->colorAttachments[1].blendingEnabled = true;
    std::string reason;
    // This success shows that the descriptor itself is acceptable, which leaves the feature flag
    // as the cause of the refusal further down.
    MTLRenderPipelineState* state = Make(d.Get(), &reason);
    EXPECT_NE(nullptr, state) << reason;
    if (state != nullptr)
        state->Release();

    const VkBool32 independentBlend = vulkan.features.independentBlend;
    // This changes the context's record of the feature and not the Vulkan device, so the refusal
    // has to come from a check of that record when the pipeline is made.
    vulkan.features.independentBlend = VK_FALSE;
    state = Make(d.Get(), &reason);
    // Put back straight after the call, before the result is looked at, so the context is altered
    // for that one creation only.
    vulkan.features.independentBlend = independentBlend;
    EXPECT_EQ(nullptr, state);
    if (state != nullptr)
        state->Release();
    EXPECT_NE(std::string::npos, reason.find("colour attachment 1 blends or masks unlike attachment 0")) << reason;
}

// The pass is recorded with raw Vulkan calls instead of a render encoder, so the pixels depend on
// the pipeline state and on what is set here by hand.
TEST_F(MTLPipelineStateTest, ADrawBlendsAndMasksAsTheColourAttachmentSays)
{
    MTLDevice* device = test.device;
    const VulkanContext& vulkan = *device->GetVulkan();
    // Neither function reads a buffer, texture or sampler, so the draw needs no descriptors pushed
    // before it.
    MTLStrong<MTLRenderPipelineDescriptor> d = Descriptor("bareVertex", "halfGrey");
    MTLRenderPipelineColorAttachmentDescriptor& color = d->colorAttachments[0];
    color.blendingEnabled = true;
    // With both factors at one, the blend adds the fragment's colour to what the target holds.
    color.sourceRGBBlendFactor = color.destinationRGBBlendFactor = MTLBlendFactorOne;
    color.sourceAlphaBlendFactor = color.destinationAlphaBlendFactor = MTLBlendFactorOne;
    color.writeMask = MTLColorWriteMaskRed | MTLColorWriteMaskAlpha;
    std::string reason;
    MTLStrong<MTLRenderPipelineState> state = MTLStrong<MTLRenderPipelineState>::Adopt(Make(d.Get(), &reason));
    ASSERT_TRUE(state) << reason;

    MTLStrong<MTLTextureDescriptor> textureDescriptor = MTLStrong<MTLTextureDescriptor>::Adopt(
        MTLTextureDescriptor::Texture2DDescriptor(MTLPixelFormatRGBA8Unorm, 4, 4, false));
    textureDescriptor->usage = MTLTextureUsageRenderTarget | MTLTextureUsageShaderRead;
    MTLStrong<MTLTexture> target = MTLStrong<MTLTexture>::Adopt(device->NewTexture(textureDescriptor.Get()));
    ASSERT_TRUE(target);
    // One triangle over the whole target.
    const float triangle[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
    // The triangle's long edge runs from (3, -1) to (-1, 3) and passes through the corner (1, 1),
    // so the whole clip square lies inside it. The buffer is 24 bytes, three vertices at the
    // descriptor's stride of 8.
    MTLStrong<MTLBuffer> vertices = MTLStrong<MTLBuffer>::Adopt(device->NewBuffer(triangle, sizeof(triangle), 0));
    ASSERT_TRUE(vertices);
    MTLDepthStencilDescriptor depthDescriptor;
    MTLStrong<MTLDepthStencilState> depth =
        MTLStrong<MTLDepthStencilState>::Adopt(device->NewDepthStencilState(&depthDescriptor));

    VkImageViewCreateInfo viewInfo = VulkanInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    viewInfo.image = target->GetVulkanImage();
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    // Has to agree with the pipeline's colour format, since dynamic rendering requires the
    // attachment view and the pipeline to match.
    viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    // The view is a bare Vulkan handle that nothing else owns, so it is destroyed by hand once the
    // work has completed.
    ASSERT_EQ(VK_SUCCESS, vkCreateImageView(vulkan.device, &viewInfo, nullptr, &view));

    MTLStrong<MTLCommandQueue> queue = MTLStrong<MTLCommandQueue>::Adopt(device->NewCommandQueue());
    ASSERT_TRUE(queue);
    MTLStrong<MTLCommandBuffer> buffer = MTLStrong<MTLCommandBuffer>::Adopt(queue->CommandBuffer());
    ASSERT_TRUE(buffer);
    VkCommandBuffer commands = buffer->GetVulkanCommands();
    VkRenderingAttachmentInfo attachment =
        VulkanInfo<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    attachment.imageView = view;
    // No layout transition is recorded here, so the attachment has to name the layout that the
    // texture's image is already in.
    attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    // The load clear ignores blending and the write mask, so all four channels start at 0.25,
    // which is about 64 in 8 bits.
    attachment.clearValue.color = {{0.25f, 0.25f, 0.25f, 0.25f}};
    VkRenderingInfo rendering = VulkanInfo<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    rendering.renderArea = {{0, 0}, {4, 4}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
    vkCmdBeginRendering(commands, &rendering);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, state->GetVulkanPipeline());
    const VkViewport viewport = {0.0f, 0.0f, 4.0f, 4.0f, 0.0f, 1.0f};
    const VkRect2D scissor = {{0, 0}, {4, 4}};
    // State that a pipeline leaves dynamic has no value in a new command buffer until it is set,
    // so the calls from here on have to come before the draw.
    vkCmdSetViewport(commands, 0, 1, &viewport);
    vkCmdSetScissor(commands, 0, 1, &scissor);
    // With culling off, the front face chosen on the next line has no effect on which pixels are
    // covered.
    vkCmdSetCullMode(commands, VK_CULL_MODE_NONE);
    vkCmdSetFrontFace(commands, VK_FRONT_FACE_COUNTER_CLOCKWISE);
    vkCmdSetPrimitiveTopology(commands, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    vkCmdSetDepthBiasEnable(commands, VK_FALSE);
    vkCmdSetDepthBias(commands, 0.0f, 0.0f, 0.0f);
    // The pipeline takes its fill mode from the draw where the device lets it change.
    if (vulkan.cmdSetPolygonMode != nullptr)
        vulkan.cmdSetPolygonMode(commands, VK_POLYGON_MODE_FILL);
    depth->EncodeInto(commands, 0);
    const VkBuffer vertexBuffer = vertices->GetVulkanBuffer();
    const VkDeviceSize offset = 0;
    // Binding 0 is the one that the descriptor's layout 0 describes, so the 8-byte stride set
    // there steps through these vertices.
    vkCmdBindVertexBuffers(commands, 0, 1, &vertexBuffer, &offset);
    vkCmdDraw(commands, 3, 1, 0, 0);
    vkCmdEndRendering(commands);
    // The vertices were bound by their raw Vulkan handle, so the command buffer is told explicitly
    // to hold on to the buffer while the GPU may read it.
    buffer->KeepUntilCompleted(vertices.Get());
    buffer->Commit();
    // Both the destruction of the view and the readback below need the GPU to be done with the
    // pass.
    buffer->WaitUntilCompleted();
    EXPECT_EQ(MTLCommandBufferStatusCompleted, buffer->GetStatus());
    vkDestroyImageView(vulkan.device, view, nullptr);

    uint8_t texels[4 * 4 * 4] = {};
    // One row is 16 bytes, four texels of four bytes each.
    target->GetBytes(texels, 16, 0, MTLRegionMake2D(0, 0, 4, 4), 0, 0);
    // Red and alpha add the half grey (alpha 1, so alpha saturates) to the clear; green and
    // blue keep the clear.
    const int expected[4] = {191, 64, 64, 255};
    // Red is 0.5 + 0.25 = 0.75, or 191.25 in 8 bits; alpha is 1 + 0.25, clamped to 255; masked
    // green and blue stay at 63.75. The tolerance of 1 allows for rounding before or after the
    // addition.
    for (int texel = 0; texel < 16; ++texel)
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_NEAR(expected[channel], texels[texel * 4 + channel], 1) << texel << " " << channel;
}

TEST_F(MTLPipelineStateTest, AComputePipelineTakesOnlyKernels)
{
    MTLStrong<MTLComputePipelineDescriptor> d =
        MTLStrong<MTLComputePipelineDescriptor>::Adopt(new MTLComputePipelineDescriptor());
    d->computeFunction = Function("computeMain");
    d->label = "kernel";
    MTLCompileError* error = nullptr;
    MTLComputePipelineState* state = test.device->NewComputePipelineState(d.Get(), &error);
    // The error is read only if there is one, because the message is built just when the assertion
    // fails.
    ASSERT_NE(nullptr, state) << (error != nullptr ? error->localizedFailureReason : "");
    EXPECT_EQ(1024u, state->GetMaxTotalThreadsPerThreadgroup()); // lavapipe's
    EXPECT_STREQ("kernel", state->GetLabel());
    // The state hands back the very function object that the descriptor holds, not an equal one.
    EXPECT_EQ(d->computeFunction.Get(), state->GetFunction());
    // Only the buffer at binding 3 is listed, although the shared text also declares a uniform
    // block, a texture and a sampler that the kernel does not use.
    ASSERT_EQ(1u, state->GetBindings().size());
    EXPECT_EQ(3u, state->GetBindings()[0].binding);
    EXPECT_NE(nullptr, state->GetVulkanPipeline());
    state->Release();

    // The same descriptor is used again with just the function changed, so the stage is the one
    // thing left to refuse.
    d->computeFunction = Function("halfGrey");
    EXPECT_EQ(nullptr, test.device->NewComputePipelineState(d.Get(), &error));
    // Asserted because the next lines read through the pointer; those compare the whole texts, not
    // parts of them as the render cases do.
    ASSERT_NE(nullptr, error);
    EXPECT_EQ("Compute pipeline creation failed", error->localizedDescription);
    EXPECT_EQ("the compute function is of stage 2", error->localizedFailureReason);
    error->Release();
}

// A plain test without the fixture, since looking up a class and making a descriptor need no
// device or library.
TEST(MTLPipelineDescriptors, AreFoundByName)
{
    for (const char* name : {"MTLRenderPipelineDescriptor", "MTLVertexDescriptor", "MTLComputePipelineDescriptor"})
    {
        const MTLClass* metalClass = MTLGetFrameworkBundle()->ClassNamed(name);
        ASSERT_NE(nullptr, metalClass) << name;
        // New returns an owned object through the base type, and the Release below gives that
        // reference back.
        MTLObject* made = metalClass->New();
        EXPECT_NE(nullptr, made) << name;
        made->Release();
    }
}
} // namespace
