#pragma once
// Depth-stencil states: what a render encoder's draws test depth and stencil with. Vulkan 1.3
// keeps these tests as dynamic state of the command buffer, so a state is only its settings in
// Vulkan's terms, which a render encoder sets before the draws that use it (EncodeInto). A face
// without a stencil descriptor always passes and keeps the stencil; depth is tested only where
// the compare can fail or depth is written (Vulkan writes depth only while it tests it). Made by
// MTLDevice::NewDepthStencilState, immutable; any thread.

#include "Kits/Metal/MTLObject.h"
#include "Kits/Metal/MTLTypes.h"

#include <string>

struct VkCommandBuffer_T;

class MTLStencilDescriptor : public MTLObject
{
public:
    MTLCompareFunction stencilCompareFunction = MTLCompareFunctionAlways;
    MTLStencilOperation stencilFailureOperation = MTLStencilOperationKeep;
    MTLStencilOperation depthFailureOperation = MTLStencilOperationKeep;
    MTLStencilOperation depthStencilPassOperation = MTLStencilOperationKeep;
    uint32_t readMask = 0xFF;
    uint32_t writeMask = 0xFF;
};

class MTLDepthStencilDescriptor : public MTLObject
{
public:
    MTLCompareFunction depthCompareFunction = MTLCompareFunctionAlways;
    bool depthWriteEnabled = false;
    // Null: the face's stencil test is off.
    MTLStrong<MTLStencilDescriptor> frontFaceStencil;
    MTLStrong<MTLStencilDescriptor> backFaceStencil;
    std::string label;
};

// One face's stencil test in Vulkan's numbers (VkStencilOpState's fields; Metal numbers
// compare functions and stencil operations as Vulkan does).
struct MTLVulkanStencilFace
{
    uint32_t failOp, passOp, depthFailOp, compareOp;
    uint32_t compareMask, writeMask;
};

struct MTLVulkanDepthStencil
{
    bool depthTestEnable;
    bool depthWriteEnable;
    uint32_t depthCompareOp;
    bool stencilTestEnable;
    MTLVulkanStencilFace front;
    MTLVulkanStencilFace back;
};

class MTLDepthStencilState : public MTLObject
{
public:
    static MTLDepthStencilState* Create(const MTLDepthStencilDescriptor& descriptor);

    const char* GetLabel() const { return m_Label.c_str(); }
    const MTLVulkanDepthStencil& GetVulkanState() const { return m_State; }
    // Sets the state's tests as the dynamic state of the commands, with the stencil reference.
    void EncodeInto(VkCommandBuffer_T* commands, uint32_t stencilReference) const;

private:
    MTLDepthStencilState() = default;

    MTLVulkanDepthStencil m_State = {};
    std::string m_Label;
};
