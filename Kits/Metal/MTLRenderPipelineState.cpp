/*
 * Builds a Vulkan graphics pipeline from a Metal render pipeline descriptor, and owns it together
 * with its layouts until the state object dies. Create runs as a chain of steps guarded by one ok
 * flag: check the descriptor, translate the vertex input, gather both stages' bindings, translate
 * the attachments, then make the layout, the shader modules and the pipeline. The first step to
 * fail records its reason in a shared MTLPipelineFailure, the later steps are skipped, and one
 * cleanup path at the end serves success and failure alike. Small table and bit helpers do the
 * enum translation. The pipeline is made for dynamic rendering, so it names attachment formats
 * instead of a render pass, and much of its state is left for the encoder to set before drawing.
 */
#include "Kits/Metal/MTLRenderPipelineState.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLPipelineLayout.h"
#include "Kits/Metal/MTLTexture.h"
#include "Kits/Metal/VulkanContext.h"

#include <cstdio>
#include <cstring>

namespace
{
// Indexed directly by MTLBlendFactor, so the position of an entry is the mapping: source alpha is
// 4 and finds VK_BLEND_FACTOR_SRC_ALPHA at index 4. Inserting or reordering entries would silently
// change the blending of existing descriptors.
const VkBlendFactor kBlendFactors[] = {
    VK_BLEND_FACTOR_ZERO,
    VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
};

// Looks the factor up in kBlendFactors; a value past the table does not fail the pipeline but
// becomes ZERO.
VkBlendFactor BlendFactor(MTLBlendFactor factor)
{
    // The cast turns a negative value into a huge one, so a single comparison guards both ends of
    // the table. With 11 entries, 10 is the last index accepted and 11 gives ZERO.
    return unsigned(factor) < sizeof(kBlendFactors) / sizeof(kBlendFactors[0]) ? kBlendFactors[factor]
                                                                               : VK_BLEND_FACTOR_ZERO;
}

// Metal and Vulkan number Add, Subtract, ReverseSubtract, Min and Max alike.
VkBlendOp BlendOperation(MTLBlendOperation operation)
{
    // Because the numbering agrees, a range check and a cast are enough; an operation above Max,
    // or a negative one made large by the cast, falls back to add.
    return unsigned(operation) <= MTLBlendOperationMax ? VkBlendOp(operation) : VK_BLEND_OP_ADD;
}

// Metal's mask bits run red 8 down to alpha 1; Vulkan's red 1 up to alpha 8.
VkColorComponentFlags WriteMask(uint32_t mask)
{
    // The bits are moved one by one because the two orders are mirrored and a plain cast would
    // swap channels: red and green are 8 | 4 = 12 in Metal but 1 | 2 = 3 in Vulkan.
    VkColorComponentFlags flags = 0;
    if ((mask & MTLColorWriteMaskRed) != 0)
        flags |= VK_COLOR_COMPONENT_R_BIT;
    if ((mask & MTLColorWriteMaskGreen) != 0)
        flags |= VK_COLOR_COMPONENT_G_BIT;
    if ((mask & MTLColorWriteMaskBlue) != 0)
        flags |= VK_COLOR_COMPONENT_B_BIT;
    if ((mask & MTLColorWriteMaskAlpha) != 0)
        flags |= VK_COLOR_COMPONENT_A_BIT;
    return flags;
}

// By MTLVertexFormat.
const VkFormat kVertexFormats[] = {
    VK_FORMAT_UNDEFINED,          VK_FORMAT_R8G8_UINT,
    VK_FORMAT_R8G8B8_UINT,        VK_FORMAT_R8G8B8A8_UINT,
    VK_FORMAT_R8G8_SINT,          VK_FORMAT_R8G8B8_SINT,
    VK_FORMAT_R8G8B8A8_SINT,      VK_FORMAT_R8G8_UNORM,
    VK_FORMAT_R8G8B8_UNORM,       VK_FORMAT_R8G8B8A8_UNORM,
    VK_FORMAT_R8G8_SNORM,         VK_FORMAT_R8G8B8_SNORM,
    VK_FORMAT_R8G8B8A8_SNORM,     VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16B16_UINT,     VK_FORMAT_R16G16B16A16_UINT,
    VK_FORMAT_R16G16_SINT,        VK_FORMAT_R16G16B16_SINT,
    VK_FORMAT_R16G16B16A16_SINT,  VK_FORMAT_R16G16_UNORM,
    VK_FORMAT_R16G16B16_UNORM,    VK_FORMAT_R16G16B16A16_UNORM,
    VK_FORMAT_R16G16_SNORM,       VK_FORMAT_R16G16B16_SNORM,
    VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16_SFLOAT,
    VK_FORMAT_R16G16B16_SFLOAT,   VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R32_SFLOAT,         VK_FORMAT_R32G32_SFLOAT,
    VK_FORMAT_R32G32B32_SFLOAT,   VK_FORMAT_R32G32B32A32_SFLOAT,
    VK_FORMAT_R32_SINT,           VK_FORMAT_R32G32_SINT,
    VK_FORMAT_R32G32B32_SINT,     VK_FORMAT_R32G32B32A32_SINT,
    VK_FORMAT_R32_UINT,           VK_FORMAT_R32G32_UINT,
    VK_FORMAT_R32G32B32_UINT,     VK_FORMAT_R32G32B32A32_UINT,
};

// Maps through kVertexFormats, whose index is the Metal value: 28 gives VK_FORMAT_R32_SFLOAT, and
// 40 lies just past the table. Values outside it give VK_FORMAT_UNDEFINED, which BuildVertexInput
// reports as an error.
VkFormat VertexFormat(MTLVertexFormat format)
{
    return unsigned(format) < sizeof(kVertexFormats) / sizeof(kVertexFormats[0]) ? kVertexFormats[format]
                                                                                 : VK_FORMAT_UNDEFINED;
}

// Asks the physical device whether the format supports every bit in features, not just one of
// them. The buffer flag picks buffer features, used for vertex fetch; otherwise the features for
// optimally tiled images are tested, as needed for attachments.
bool HasFeatures(const VulkanContext& vulkan, VkFormat format, VkFormatFeatureFlags features, bool buffer)
{
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(vulkan.physicalDevice, format, &properties);
    // Masking and comparing with the full request is what demands all bits: if rendering and
    // blending are asked for and the device offers just rendering, the masked value differs from
    // features and the result is false.
    return ((buffer ? properties.bufferFeatures : properties.optimalTilingFeatures) & features) == features;
}

// The vertex-input bindings and attributes the descriptor gives for the attributes the vertex
// function reads and the others it lists.
bool BuildVertexInput(const VulkanContext& vulkan, const MTLRenderPipelineSettings& s,
                      std::vector<VkVertexInputBindingDescription>* bindings,
                      std::vector<VkVertexInputAttributeDescription>* attributes, MTLPipelineFailure* failure)
{
    // One bit per attribute location the shader reads. The vertex function is dereferenced here
    // without a test, so Create must have checked it before calling.
    const uint32_t read = s.vertexFunction->GetReflection().inputLocations;
    const MTLVertexDescriptor* vertex = s.vertexDescriptor.Get();
    for (uint32_t location = 0; location < MTLVertexDescriptor::kMaxAttributes; ++location)
    {
        // The vertex descriptor is optional: without one, each slot counts as missing, which is
        // fine for a function that reads no attributes.
        const MTLVertexAttributeDescriptor* attribute = vertex != nullptr ? &vertex->attributes[location] : nullptr;
        if (attribute == nullptr || attribute->format == MTLVertexFormatInvalid)
        {
            // A missing attribute matters just when the shader reads it. If location 3 is absent,
            // bit 3 (value 8) in read makes this an error; with the bit clear the slot is skipped.
            if ((read & (1u << location)) != 0)
                return failure->Set("the vertex function reads attribute %u, which the vertex descriptor lacks",
                                    location);
            continue;
        }
        const VkFormat format = VertexFormat(attribute->format);
        // Undefined is tested first, so the device is not asked about a format that has no Vulkan
        // counterpart. Attributes the shader does not read are checked here as well, since they
        // too go into the pipeline.
        if (format == VK_FORMAT_UNDEFINED || !HasFeatures(vulkan, format, VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT, true))
            return failure->Set("attribute %u has vertex format %u, which cannot be read", location,
                                unsigned(attribute->format));
        // Must come before the index is used on vertex->layouts below, which has one entry per
        // buffer.
        if (attribute->bufferIndex >= MTLVertexDescriptor::kMaxBufferLayouts)
            return failure->Set("attribute %u reads buffer %u; buffers go up to 30", location,
                                unsigned(attribute->bufferIndex));
        // The Metal buffer index is used unchanged as the Vulkan binding number, so vertex buffers
        // have to be bound under that same number at draw time.
        attributes->push_back(
            VkVertexInputAttributeDescription{location, attribute->bufferIndex, format, attribute->offset});
        // Vulkan requires binding numbers to be unique, while several attributes may share one
        // interleaved buffer. Attributes 0 and 1 both reading buffer 2 give two attribute entries
        // but one binding entry, made when attribute 0 is met.
        bool known = false;
        for (const VkVertexInputBindingDescription& binding : *bindings)
            known = known || binding.binding == attribute->bufferIndex;
        if (known)
            continue;
        const MTLVertexBufferLayoutDescriptor& layout = vertex->layouts[attribute->bufferIndex];
        // Per-vertex stepping is the starting point, and it stays for step functions not handled
        // below.
        VkVertexInputBindingDescription binding = {attribute->bufferIndex, layout.stride, VK_VERTEX_INPUT_RATE_VERTEX};
        if (layout.stepFunction == MTLVertexStepFunctionConstant)
            binding.stride = 0; // every vertex reads the first element
        else if (layout.stepFunction == MTLVertexStepFunctionPerInstance)
        {
            // A plain Vulkan instance-rate binding advances once per instance, so another step
            // rate is turned down rather than drawn with the wrong data.
            if (layout.stepRate != 1)
                return failure->Set("buffer %u steps every %u instances; only every instance is read",
                                    attribute->bufferIndex, layout.stepRate);
            binding.inputRate = VK_VERTEX_INPUT_RATE_INSTANCE;
        }
        bindings->push_back(binding);
    }
    return true;
}

bool IsPowerOfTwo(uint32_t value)
{
    // Clearing the lowest set bit leaves zero for a single-bit value: 4 & 3 is 0, but 6 & 5 is 4.
    // Zero has to be excluded by itself because it would pass the mask test.
    return value != 0 && (value & (value - 1)) == 0;
}
} // namespace

// Holds a reference to the device, given back in the destructor. The Vulkan handles are not made
// here; Create fills them in once everything has succeeded.
MTLRenderPipelineState::MTLRenderPipelineState(MTLDevice* device, const MTLRenderPipelineSettings& settings)
    : m_Device(device), m_Settings(settings)
{
    m_Device->Retain();
}

MTLRenderPipelineState::~MTLRenderPipelineState()
{
    // Destruction needs the device's Vulkan context, so it has to come before the Release below,
    // which may drop the last reference to the device.
    DestroyPipelineObjects(*m_Device->GetVulkan(), m_Pipeline, m_SetLayout, m_Layout);
    m_Device->Release();
}

// Returns a new state, or null on failure. If error is given, it is cleared at the start and
// receives a new MTLCompileError holding the failure text when creation fails; a null error just
// loses that text.
MTLRenderPipelineState* MTLRenderPipelineState::Create(MTLDevice* device, const MTLRenderPipelineDescriptor& d,
                                                       MTLCompileError** error)
{
    if (error != nullptr)
        *error = nullptr;
    const VulkanContext& vulkan = *device->GetVulkan();
    MTLPipelineFailure failure;
    std::vector<VkVertexInputBindingDescription> vertexBindings;
    std::vector<VkVertexInputAttributeDescription> vertexAttributes;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // Zero is VK_FORMAT_UNDEFINED, so slots the descriptor leaves empty already hold the value
    // Vulkan expects for an unused attachment. The zeroed blend states likewise mean no blending,
    // and give the byte comparison further down defined contents.
    VkFormat colorFormats[MTLRenderPipelineSettings::kColorAttachments] = {};
    VkPipelineColorBlendAttachmentState blends[MTLRenderPipelineSettings::kColorAttachments] = {};
    uint32_t colorCount = 0;
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    VkFormat stencilFormat = VK_FORMAT_UNDEFINED;
    bool ok = true;

    // The order matters: the vertex function is tested for null before its type is read, and the
    // steps below dereference it. A missing fragment function is allowed and gives a pipeline with
    // a vertex stage alone.
    if (!d.vertexFunction)
        ok = failure.Set("no vertex function");
    else if (d.vertexFunction->GetFunctionType() != MTLFunctionTypeVertex)
        ok = failure.Set("the vertex function is of stage %u", unsigned(d.vertexFunction->GetFunctionType()));
    else if (d.fragmentFunction && d.fragmentFunction->GetFunctionType() != MTLFunctionTypeFragment)
        ok = failure.Set("the fragment function is of stage %u", unsigned(d.fragmentFunction->GetFunctionType()));
    else if (!IsPowerOfTwo(d.sampleCount) || d.sampleCount > 64)
        ok = failure.Set("sample count %u", d.sampleCount);
    // Each step from here on runs under ok, so failure.text keeps the message of the first thing
    // that went wrong.
    if (ok)
        ok = BuildVertexInput(vulkan, d, &vertexBindings, &vertexAttributes, &failure);
    // Both stages append to the same list, as the pipeline gets a single layout that has to cover
    // them together.
    if (ok)
        ok = AddFunctionBindings(*d.vertexFunction.Get(), VK_SHADER_STAGE_VERTEX_BIT, &bindings, &failure.text) &&
             (!d.fragmentFunction ||
              AddFunctionBindings(*d.fragmentFunction.Get(), VK_SHADER_STAGE_FRAGMENT_BIT, &bindings, &failure.text));
    for (uint32_t i = 0; ok && i < MTLRenderPipelineSettings::kColorAttachments; ++i)
    {
        const MTLRenderPipelineColorAttachmentDescriptor& color = d.colorAttachments[i];
        blends[i].colorWriteMask = WriteMask(color.writeMask);
        // Metal leaves an attachment the fragment function writes nothing to as it was; Vulkan
        // would leave it undefined, so nothing is written to it.
        if (!d.fragmentFunction || (d.fragmentFunction->GetReflection().outputLocations & (1u << i)) == 0)
            blends[i].colorWriteMask = 0;
        if (color.pixelFormat == MTLPixelFormatInvalid)
            continue;
        colorFormats[i] = VkFormat(MTLGetVulkanStorageFormat(color.pixelFormat));
        // Counts up to the highest slot in use, not the number of slots in use, because shader
        // output locations index the array. With formats in slots 0 and 2 the count is 3, and slot
        // 1 stays in between as undefined.
        colorCount = i + 1;
        // Blending is a separate format capability in Vulkan: some formats can be rendered to but
        // not blended, so that bit is asked for just when the attachment blends.
        VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
        if (color.blendingEnabled)
            needed |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
        if (colorFormats[i] == VK_FORMAT_UNDEFINED || !HasFeatures(vulkan, colorFormats[i], needed, false))
        {
            ok = failure.Set(color.blendingEnabled ? "colour attachment %u cannot blend into pixel format %u"
                                                   : "colour attachment %u cannot render to pixel format %u",
                             i, unsigned(color.pixelFormat));
            break;
        }
        // The factors and operations are filled in even with blending off. Vulkan then ignores
        // them for drawing, but they still take part in the comparison below.
        blends[i].blendEnable = color.blendingEnabled ? VK_TRUE : VK_FALSE;
        blends[i].srcColorBlendFactor = BlendFactor(color.sourceRGBBlendFactor);
        blends[i].dstColorBlendFactor = BlendFactor(color.destinationRGBBlendFactor);
        blends[i].colorBlendOp = BlendOperation(color.rgbBlendOperation);
        blends[i].srcAlphaBlendFactor = BlendFactor(color.sourceAlphaBlendFactor);
        blends[i].dstAlphaBlendFactor = BlendFactor(color.destinationAlphaBlendFactor);
        blends[i].alphaBlendOp = BlendOperation(color.alphaBlendOperation);
    }
    // Without independent blending Vulkan wants every attachment blended and masked alike.
    for (uint32_t i = 1; ok && vulkan.features.independentBlend != VK_TRUE && i < colorCount; ++i)
        if (std::memcmp(&blends[i], &blends[0], sizeof(blends[0])) != 0)
            ok = failure.Set("colour attachment %u blends or masks unlike attachment 0, which the device cannot", i);
    // Pass 0 handles the depth format and pass 1 the stencil format, sharing the device check and
    // the error path.
    for (int plane = 0; ok && plane < 2; ++plane)
    {
        const MTLPixelFormat format = plane == 0 ? d.depthAttachmentPixelFormat : d.stencilAttachmentPixelFormat;
        if (format == MTLPixelFormatInvalid)
            continue;
        const VkFormat vulkanFormat = VkFormat(MTLGetVulkanStorageFormat(format));
        // A combined depth and stencil format fits in either role, while the single-purpose ones
        // fit just their own: Depth32Float as the stencil format is refused even where the device
        // can render to it.
        const bool fits = plane == 0
                              ? format == MTLPixelFormatDepth32Float || format == MTLPixelFormatDepth32Float_Stencil8
                              : format == MTLPixelFormatStencil8 || format == MTLPixelFormatDepth32Float_Stencil8;
        if (!fits || !HasFeatures(vulkan, vulkanFormat, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, false))
            ok = failure.Set(plane == 0 ? "pixel format %u cannot be a depth attachment"
                                        : "pixel format %u cannot be a stencil attachment",
                             unsigned(format));
        (plane == 0 ? depthFormat : stencilFormat) = vulkanFormat;
    }
    // Separate depth and stencil textures are drawn through one combined image
    // (MTLRenderCommandEncoder), so a pipeline drawing both has that image's format for both.
    if (ok && depthFormat == VK_FORMAT_D32_SFLOAT && stencilFormat == VK_FORMAT_S8_UINT)
        depthFormat = stencilFormat = VK_FORMAT_D32_SFLOAT_S8_UINT;

    MTLRenderPipelineState* state = nullptr;
    MTLPipelineLayout layout;
    if (ok)
        ok = CreatePipelineLayout(vulkan, bindings, &layout, &failure.text);
    // Both start as null handles so that the cleanup loop can tell which were made, wherever the
    // chain stopped.
    VkShaderModule modules[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    if (ok)
    {
        modules[0] = CreateShaderModule(vulkan, *d.vertexFunction.Get(), &failure.text);
        ok = modules[0] != VK_NULL_HANDLE;
    }
    if (ok && d.fragmentFunction)
    {
        modules[1] = CreateShaderModule(vulkan, *d.fragmentFunction.Get(), &failure.text);
        ok = modules[1] != VK_NULL_HANDLE;
    }
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (ok)
    {
        VkPipelineShaderStageCreateInfo stages[2];
        // Both entries are filled even without a fragment function; the second then has a null
        // module, and stageCount below keeps Vulkan from looking at it.
        for (int i = 0; i < 2; ++i)
        {
            stages[i] =
                VulkanInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
            stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
            stages[i].module = modules[i];
            stages[i].pName = "main";
        }
        VkPipelineVertexInputStateCreateInfo vertexInput =
            VulkanInfo<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
        vertexInput.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
        vertexInput.pVertexBindingDescriptions = vertexBindings.data();
        vertexInput.vertexAttributeDescriptionCount = uint32_t(vertexAttributes.size());
        vertexInput.pVertexAttributeDescriptions = vertexAttributes.data();
        // The draws give the topology, of any class where the device allows it (anyTopology);
        // elsewhere they keep to triangles.
        VkPipelineInputAssemblyStateCreateInfo assembly = VulkanInfo<VkPipelineInputAssemblyStateCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineViewportStateCreateInfo viewport =
            VulkanInfo<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
        // The viewport and scissor values are dynamic, but their counts are not and have to be
        // fixed here.
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo raster = VulkanInfo<VkPipelineRasterizationStateCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        // Line width is not among the dynamic states, and 1.0 is the one width that needs no
        // wide-lines feature.
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample =
            VulkanInfo<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
        // Vulkan's sample bits have the value of the count itself, 4 samples being bit 0x4, so the
        // cast holds for the powers of two up to 64 let through at the top.
        multisample.rasterizationSamples = VkSampleCountFlagBits(d.sampleCount);
        multisample.alphaToCoverageEnable = d.alphaToCoverageEnabled ? VK_TRUE : VK_FALSE;
        VkPipelineDepthStencilStateCreateInfo depthStencil = VulkanInfo<VkPipelineDepthStencilStateCreateInfo>(
            VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
        VkPipelineColorBlendStateCreateInfo blend =
            VulkanInfo<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
        blend.attachmentCount = colorCount;
        blend.pAttachments = blends;
        // State listed here is ignored in the create info and has to be set on the command buffer
        // before a draw. Polygon mode must stay last, since it is dropped by shortening the count:
        // 16 entries with cmdSetPolygonMode, 15 without it, when the fill mode set above applies.
        const VkDynamicState dynamicStates[] = {
            VK_DYNAMIC_STATE_VIEWPORT,
            VK_DYNAMIC_STATE_SCISSOR,
            VK_DYNAMIC_STATE_CULL_MODE,
            VK_DYNAMIC_STATE_FRONT_FACE,
            VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
            VK_DYNAMIC_STATE_DEPTH_BIAS,
            VK_DYNAMIC_STATE_DEPTH_BIAS_ENABLE,
            VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE,
            VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE,
            VK_DYNAMIC_STATE_DEPTH_COMPARE_OP,
            VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE,
            VK_DYNAMIC_STATE_STENCIL_OP,
            VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
            VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
            VK_DYNAMIC_STATE_STENCIL_REFERENCE,
            VK_DYNAMIC_STATE_POLYGON_MODE_EXT,
        };
        VkPipelineDynamicStateCreateInfo dynamic =
            VulkanInfo<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
        // The fill mode is the encoder's where the device lets it change (the last entry).
        dynamic.dynamicStateCount =
            uint32_t(sizeof(dynamicStates) / sizeof(dynamicStates[0])) - (vulkan.cmdSetPolygonMode != nullptr ? 0 : 1);
        dynamic.pDynamicStates = dynamicStates;
        // Takes the place of a render pass: chained through pNext, it tells Vulkan the attachment
        // formats. Rendering with this pipeline has to use attachments of matching formats, and
        // the colour count has to agree with the blend state's.
        VkPipelineRenderingCreateInfo rendering =
            VulkanInfo<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
        rendering.colorAttachmentCount = colorCount;
        rendering.pColorAttachmentFormats = colorFormats;
        rendering.depthAttachmentFormat = depthFormat;
        rendering.stencilAttachmentFormat = stencilFormat;

        VkGraphicsPipelineCreateInfo info =
            VulkanInfo<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
        info.pNext = &rendering;
        info.stageCount = d.fragmentFunction ? 2 : 1;
        info.pStages = stages;
        info.pVertexInputState = &vertexInput;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pDepthStencilState = &depthStencil;
        info.pColorBlendState = &blend;
        info.pDynamicState = &dynamic;
        info.layout = layout.layout;
        // Made without a pipeline cache. If creation fails, Vulkan leaves the handle null, so the
        // failure path below has no pipeline to destroy.
        const VkResult result = vkCreateGraphicsPipelines(vulkan.device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        if (result != VK_SUCCESS)
            ok = failure.Set("Vulkan refused the pipeline (VkResult %d)", int(result));
    }
    // Vulkan lets shader modules go once the pipeline has been created, so they are destroyed on
    // success as well as failure.
    for (VkShaderModule module : modules)
        if (module != VK_NULL_HANDLE)
            vkDestroyShaderModule(vulkan.device, module, nullptr);
    if (!ok)
    {
        // Also reached when an early check failed and CreatePipelineLayout never ran, so
        // DestroyPipelineLayout has to cope with a layout still in its initial state.
        DestroyPipelineLayout(vulkan, &layout);
        if (error != nullptr)
            *error =
                new MTLCompileError(MTLLibraryErrorCompileFailure, "Render pipeline creation failed", failure.text);
        return nullptr;
    }
    // Ownership of the handles passes from the locals to the object here, and its destructor
    // destroys them from now on. Nothing after this point can fail, so no partly built state is
    // handed out.
    state = new MTLRenderPipelineState(device, d);
    state->m_Bindings = layout.bindings;
    state->m_SetLayout = layout.setLayout;
    state->m_Layout = layout.layout;
    state->m_Pipeline = pipeline;
    return state;
}
