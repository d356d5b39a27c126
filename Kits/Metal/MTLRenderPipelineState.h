#pragma once
// Render pipeline states: Vulkan graphics pipelines for dynamic rendering, made from a render
// pipeline descriptor: the colour attachments' pixel formats with their blending and write
// masks, the depth and stencil formats, the sample count and alpha-to-coverage, the vertex and
// fragment functions (MTLFunction.h) and the vertex descriptor. Viewport, scissor, culling,
// winding, depth bias, topology and every depth and stencil test are the command buffer's
// dynamic state (MTLDepthStencilState.h), so one pipeline serves them all; the topology may
// change class (points, lines, triangles) where the device allows it, as lavapipe does.
//
// The layout is one push-descriptor set 0 holding only the bindings the functions' SPIR-V uses,
// at the fixed numbers of the kit's source form (MTLLibrary.h); Vulkan's push set holds at most
// 32 (lavapipe's limit). Vertex buffer index i is vertex-input binding i and attribute a is
// location a; a constant step function reads one element for every vertex (stride 0).
//
// What cannot be made (no vertex function, a function of another stage, an attribute the vertex
// function reads that the descriptor lacks, a pixel format that cannot be rendered to, too many
// bindings, Vulkan refusing the pipeline) answers null with an error object. Made by
// MTLDevice::NewRenderPipelineState; immutable; any thread.

#include "Kits/Metal/MTLFunction.h"
#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"

#include <string>

class MTLCompileError;
class MTLDevice;
struct VkPipeline_T;
struct VkPipelineLayout_T;
struct VkDescriptorSetLayout_T;

struct MTLRenderPipelineColorAttachmentDescriptor
{
    MTLPixelFormat pixelFormat = MTLPixelFormatInvalid;
    bool blendingEnabled = false;
    MTLBlendFactor sourceRGBBlendFactor = MTLBlendFactorOne;
    MTLBlendFactor destinationRGBBlendFactor = MTLBlendFactorZero;
    MTLBlendOperation rgbBlendOperation = MTLBlendOperationAdd;
    MTLBlendFactor sourceAlphaBlendFactor = MTLBlendFactorOne;
    MTLBlendFactor destinationAlphaBlendFactor = MTLBlendFactorZero;
    MTLBlendOperation alphaBlendOperation = MTLBlendOperationAdd;
    uint32_t writeMask = MTLColorWriteMaskAll;
};

// An attribute of format Invalid is not read.
struct MTLVertexAttributeDescriptor
{
    MTLVertexFormat format = MTLVertexFormatInvalid;
    uint32_t offset = 0;
    uint32_t bufferIndex = 0;
};

struct MTLVertexBufferLayoutDescriptor
{
    uint32_t stride = 0;
    MTLVertexStepFunction stepFunction = MTLVertexStepFunctionPerVertex;
    uint32_t stepRate = 1;
};

class MTLVertexDescriptor : public MTLObject
{
public:
    enum
    {
        kMaxAttributes = 31,
        kMaxBufferLayouts = 31,
    };
    MTLVertexAttributeDescriptor attributes[kMaxAttributes];
    MTLVertexBufferLayoutDescriptor layouts[kMaxBufferLayouts];
};

// What a render pipeline is made with; the descriptor's fields, which the state keeps.
struct MTLRenderPipelineSettings
{
    enum
    {
        kColorAttachments = 8,
    };
    MTLStrong<MTLFunction> vertexFunction;
    MTLStrong<MTLFunction> fragmentFunction;
    MTLStrong<MTLVertexDescriptor> vertexDescriptor; // null: the vertex function reads no attributes
    MTLRenderPipelineColorAttachmentDescriptor colorAttachments[kColorAttachments];
    MTLPixelFormat depthAttachmentPixelFormat = MTLPixelFormatInvalid;
    MTLPixelFormat stencilAttachmentPixelFormat = MTLPixelFormatInvalid;
    uint32_t sampleCount = 1;
    bool alphaToCoverageEnabled = false;
    std::string label;
};

class MTLRenderPipelineDescriptor : public MTLObject, public MTLRenderPipelineSettings
{
};

class MTLRenderPipelineState : public MTLObject
{
public:
    // Null with an error (owned by the caller) when it cannot be made.
    static MTLRenderPipelineState* Create(MTLDevice* device, const MTLRenderPipelineDescriptor& descriptor,
                                          MTLCompileError** error);

    const char* GetLabel() const { return m_Settings.label.c_str(); }
    // What it was made with.
    const MTLRenderPipelineSettings& GetDescriptor() const { return m_Settings; }
    // The bindings of set 0, both stages', ascending.
    const std::vector<MTLFunctionBinding>& GetBindings() const { return m_Bindings; }
    VkPipeline_T* GetVulkanPipeline() const { return m_Pipeline; }
    VkPipelineLayout_T* GetVulkanPipelineLayout() const { return m_Layout; }

private:
    MTLRenderPipelineState(MTLDevice* device, const MTLRenderPipelineSettings& settings);
    ~MTLRenderPipelineState() override;

    MTLDevice* m_Device;
    MTLRenderPipelineSettings m_Settings;
    std::vector<MTLFunctionBinding> m_Bindings;
    VkDescriptorSetLayout_T* m_SetLayout = nullptr;
    VkPipelineLayout_T* m_Layout = nullptr;
    VkPipeline_T* m_Pipeline = nullptr;
};
