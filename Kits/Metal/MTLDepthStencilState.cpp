/*
 * Translates depth-stencil descriptors into Vulkan's terms once, in Create, and replays the result
 * as dynamic state in EncodeInto. The state holds no Vulkan object, so nothing has to be destroyed
 * with it.
 */
#include "Kits/Metal/MTLDepthStencilState.h"

#include "Kits/Metal/VulkanContext.h"

namespace
{
MTLVulkanStencilFace FaceOf(const MTLStencilDescriptor* face)
{
    // Needed when only one face has a descriptor: the stencil test is then on for both, and this
    // face must pass and, with write mask 0, change nothing.
    if (face == nullptr)
        return MTLVulkanStencilFace{
            VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_STENCIL_OP_KEEP, VK_COMPARE_OP_ALWAYS, 0xFF, 0};
    // The values follow the struct's field order, with the pass operation before the depth failure
    // one. All are uint32_t, so a swap would compile unnoticed.
    return MTLVulkanStencilFace{uint32_t(face->stencilFailureOperation),
                                uint32_t(face->depthStencilPassOperation),
                                uint32_t(face->depthFailureOperation),
                                uint32_t(face->stencilCompareFunction),
                                face->readMask & 0xFF,
                                face->writeMask & 0xFF};
}

void SetFace(VkCommandBuffer commands, VkStencilFaceFlags which, const MTLVulkanStencilFace& face)
{
    vkCmdSetStencilOp(commands, which, VkStencilOp(face.failOp), VkStencilOp(face.passOp),
                      VkStencilOp(face.depthFailOp), VkCompareOp(face.compareOp));
    vkCmdSetStencilCompareMask(commands, which, face.compareMask);
    vkCmdSetStencilWriteMask(commands, which, face.writeMask);
}
} // namespace

MTLDepthStencilState* MTLDepthStencilState::Create(const MTLDepthStencilDescriptor& descriptor)
{
    MTLDepthStencilState* state = new MTLDepthStencilState();
    MTLVulkanDepthStencil& s = state->m_State;
    s.depthWriteEnable = descriptor.depthWriteEnabled;
    s.depthCompareOp = uint32_t(descriptor.depthCompareFunction);
    // Always without writes turns the test off; Always with writes leaves it on, or the depth
    // would not be written.
    s.depthTestEnable = descriptor.depthCompareFunction != MTLCompareFunctionAlways || descriptor.depthWriteEnabled;
    s.stencilTestEnable = descriptor.frontFaceStencil || descriptor.backFaceStencil;
    s.front = FaceOf(descriptor.frontFaceStencil.Get());
    s.back = FaceOf(descriptor.backFaceStencil.Get());
    state->m_Label = descriptor.label;
    return state;
}

void MTLDepthStencilState::EncodeInto(VkCommandBuffer_T* commands, uint32_t stencilReference) const
{
    // Everything is set even when a test is off, so no value of an earlier depth-stencil state
    // stays in force.
    vkCmdSetDepthTestEnable(commands, m_State.depthTestEnable ? VK_TRUE : VK_FALSE);
    vkCmdSetDepthWriteEnable(commands, m_State.depthWriteEnable ? VK_TRUE : VK_FALSE);
    vkCmdSetDepthCompareOp(commands, VkCompareOp(m_State.depthCompareOp));
    vkCmdSetStencilTestEnable(commands, m_State.stencilTestEnable ? VK_TRUE : VK_FALSE);
    SetFace(commands, VK_STENCIL_FACE_FRONT_BIT, m_State.front);
    SetFace(commands, VK_STENCIL_FACE_BACK_BIT, m_State.back);
    vkCmdSetStencilReference(commands, VK_STENCIL_FACE_FRONT_AND_BACK, stencilReference & 0xFF);
}
