/*
 * Checks that a depth-stencil state turns a Metal descriptor into the values Vulkan takes, and
 * that it can be encoded into a command buffer. Descriptors are filled in, given to the device,
 * and the resulting Vulkan state is compared field by field. The last test makes the descriptors
 * through the framework bundle's class lookup instead of naming their types. States, queues and
 * command buffers are released by hand before the test device goes out of scope.
 */
#include "Kits/Metal/MTLCommandQueue.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRuntime.h"
#include "Kits/Metal/Testing/MTLTestDevice.h"

#include <gtest/gtest.h>

namespace
{
// Builds a stencil face whose fields all differ from those of a face that always passes and keeps,
// so a field that is dropped or mixed up shows. The read mask has a ninth bit set on purpose:
// 0x1F3 must come out as 0xF3, its low eight bits.
MTLStrong<MTLStencilDescriptor> Face(MTLCompareFunction compare, MTLStencilOperation pass)
{
    MTLStrong<MTLStencilDescriptor> face = MTLStrong<MTLStencilDescriptor>::Adopt(new MTLStencilDescriptor());
    face->stencilCompareFunction = compare;
    face->depthStencilPassOperation = pass;
    face->stencilFailureOperation = MTLStencilOperationZero;
    face->depthFailureOperation = MTLStencilOperationInvert;
    face->readMask = 0x1F3;
    face->writeMask = 0x0C;
    return face;
}

TEST(MTLDepthStencilState, HoldsItsTestsInVulkansTerms)
{
    MTLTestDevice test;
    ASSERT_NE(nullptr, test.device);
    // The compare function and write flag go in; depthTest is the Vulkan flag expected to come
    // out.
    struct Case
    {
        MTLCompareFunction compare;
        bool write;
        bool depthTest;
    };
    // Vulkan writes depth only where it tests it; an Always compare without writes tests nothing.
    for (const Case& c : {Case{MTLCompareFunctionAlways, false, false}, Case{MTLCompareFunctionAlways, true, true},
                          Case{MTLCompareFunctionGreater, false, true}, Case{MTLCompareFunctionNever, false, true}})
    {
        MTLDepthStencilDescriptor descriptor;
        descriptor.depthCompareFunction = c.compare;
        descriptor.depthWriteEnabled = c.write;
        MTLDepthStencilState* state = test.device->NewDepthStencilState(&descriptor);
        ASSERT_NE(nullptr, state);
        EXPECT_EQ(c.depthTest, state->GetVulkanState().depthTestEnable) << c.compare << c.write;
        EXPECT_EQ(c.write, state->GetVulkanState().depthWriteEnable);
        // The compare functions are expected to carry over with the same number in Vulkan, so a
        // plain cast is the whole check.
        EXPECT_EQ(uint32_t(c.compare), state->GetVulkanState().depthCompareOp);
        // No face was given, so the stencil test stays off.
        EXPECT_FALSE(state->GetVulkanState().stencilTestEnable);
        state->Release();
    }

    MTLDepthStencilDescriptor descriptor;
    // Only the back face is set. One face is enough to turn the stencil test on, which then
    // applies to the front as well, so the front needs values that change nothing.
    descriptor.backFaceStencil = Face(MTLCompareFunctionLessEqual, MTLStencilOperationIncrementWrap);
    descriptor.label = "stencilled";
    MTLDepthStencilState* state = test.device->NewDepthStencilState(&descriptor);
    ASSERT_NE(nullptr, state);
    EXPECT_STREQ("stencilled", state->GetLabel());
    const MTLVulkanDepthStencil& s = state->GetVulkanState();
    EXPECT_TRUE(s.stencilTestEnable);
    // The face without a descriptor always passes and keeps what is there.
    EXPECT_EQ(uint32_t(MTLCompareFunctionAlways), s.front.compareOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationKeep), s.front.passOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationKeep), s.front.failOp);
    // A write mask of 0 keeps the front face from altering the stencil whatever its operations
    // are.
    EXPECT_EQ(0u, s.front.writeMask);
    EXPECT_EQ(uint32_t(MTLCompareFunctionLessEqual), s.back.compareOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationIncrementWrap), s.back.passOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationZero), s.back.failOp);
    EXPECT_EQ(uint32_t(MTLStencilOperationInvert), s.back.depthFailOp);
    EXPECT_EQ(0xF3u, s.back.compareMask); // stencils are eight bits
    EXPECT_EQ(0x0Cu, s.back.writeMask);

    // As dynamic state it goes into any command buffer, which still runs.
    MTLCommandQueue* queue = test.device->NewCommandQueue();
    ASSERT_NE(nullptr, queue);
    MTLCommandBuffer* commands = queue->CommandBuffer();
    ASSERT_NE(nullptr, commands);
    // Encoded straight into the Vulkan command buffer, with no render encoder open.
    state->EncodeInto(commands->GetVulkanCommands(), 3);
    commands->Commit();
    // The wait comes before the releases below, so nothing is let go while the commands may still
    // be running.
    commands->WaitUntilCompleted();
    EXPECT_EQ(MTLCommandBufferStatusCompleted, commands->GetStatus());
    commands->Release();
    state->Release();
    queue->Release();
}

TEST(MTLDepthStencilState, DescriptorsAreFoundByName)
{
    const MTLBundle* bundle = MTLGetFrameworkBundle();
    for (const char* name : {"MTLDepthStencilDescriptor", "MTLStencilDescriptor"})
    {
        const MTLClass* metalClass = bundle->ClassNamed(name);
        ASSERT_NE(nullptr, metalClass) << name;
        // The object comes back as the common base type and is owned by the caller, so it is
        // released through that base.
        MTLObject* made = metalClass->New();
        EXPECT_NE(nullptr, made);
        made->Release();
    }
}
} // namespace
