/*
 * Drives the device's render-target and render-pass calls and checks what the emulation passes on
 * to its back end. The test device records each setup and clear, so a test can begin a pass, step
 * through its sub-passes and compare the recorded calls with the attachments it described. Errors
 * are read from the captured console, and a refused call must leave neither a recorded setup nor
 * an open pass. Sub-pass inputs travel through global shader properties, which outlive a device,
 * so the fixture cleans them up after each test.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Testing/PassAttachment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Keeps copies of the render-target setups and clears the emulation hands to the back end.
class PassTestDevice : public TestDevice
{
public:
    // Holds the colour by value, because Clear receives a pointer whose target need not outlive
    // the call.
    struct ClearCall
    {
        uint32_t flags;
        float color[4];
        float depth;
        int stencil;
    };

    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        TestDevice::SetRenderTargetsImpl(setup);
        // The setup is copied, but its colour and depth entries are pointers. Tests compare them
        // with the addresses of the fixture's surfaces, which therefore have to stay in place.
        setups.push_back(setup);
    }
    void Clear(uint32_t flags, const float color[4], float depth, int stencil) override
    {
        TestDevice::Clear(flags, color, depth, stencil);
        ClearCall call = {flags, {color[0], color[1], color[2], color[3]}, depth, stencil};
        clears.push_back(call);
    }

    std::vector<RenderTargetSetup> setups;
    std::vector<ClearCall> clears;
};

// Colour and depth surfaces made here differ in nothing but colorSurface and the handle, so a
// refusal of the wrong kind can come from that flag alone. Fields not set are zero.
RenderSurfaceBase MakeSurface(bool color, TextureHandle texture, int width = 64, int height = 64, int samples = 1)
{
    RenderSurfaceBase surface = {};
    surface.textureID = texture;
    surface.width = width;
    surface.height = height;
    surface.depth = 1;
    surface.samples = samples;
    surface.dim = 2;
    surface.colorSurface = color ? 1 : 0;
    return surface;
}

// The numbers in colors and inputs are indices into the attachments of the setup that the sub-pass
// joins, and their order matters: it gives the colour slot and the input number.
RenderSubPass SubPass(std::vector<int32_t> colors, std::vector<int32_t> inputs = {}, bool readsDepth = false)
{
    RenderSubPass subPass;
    for (int32_t index : colors)
        subPass.colors.push_back(index);
    for (int32_t index : inputs)
        subPass.inputs.push_back(index);
    subPass.readsDepth = readsDepth ? 1 : 0;
    return subPass;
}

class RenderPass : public ::testing::Test
{
protected:
    RenderPass()
        : m_Color0(MakeSurface(true, TextureHandle(21))), m_Color1(MakeSurface(true, TextureHandle(22))),
          m_Color2(MakeSurface(true, TextureHandle(23))), m_Depth(MakeSurface(false, TextureHandle(24)))
    {
    }
    // Runs before the members are destroyed, so the global properties go while the device still
    // exists. Without it, a texture bound as input in one test could be found by the next.
    ~RenderPass() override { CleanupGlobalShaderProperties(); }

    const ShaderPropertyTexture* GlobalTexture(const char* name)
    {
        return GetGlobalShaderProperties().GetTextureValue(FastPropertyName::FromName(name));
    }

    GfxDeviceTestScope m_Scope;
    // Declared after the scope, so it is constructed later and destroyed earlier.
    PassTestDevice m_Device;
    RenderSurfaceBase m_Color0, m_Color1, m_Color2, m_Depth;
};

TEST_F(RenderPass, SetRenderTargetsRefusesSurfacesOfTheWrongKindAndKeepsThePlacementOtherwise)
{
    RenderTargetSetup wrongColor = {};
    wrongColor.color[0] = &m_Color0;
    wrongColor.color[1] = &m_Depth;
    // The count of 2 brings the depth surface in slot 1 into the check; the good setup below holds
    // the same surface there with a count of 1 and passes.
    wrongColor.colorCount = 2;
    RenderTargetSetup wrongDepth = {};
    wrongDepth.color[0] = &m_Color0;
    wrongDepth.colorCount = 1;
    wrongDepth.depth = &m_Color1;
    // A surface past the colour count is not looked at.
    RenderTargetSetup good = {};
    good.color[0] = &m_Color0;
    good.color[1] = &m_Depth;
    good.colorCount = 1;
    good.depth = &m_Depth;
    good.mipLevel = 2;
    good.cubemapFace = 3;
    good.depthSlice = 5;

    ConsoleCapture console;
    m_Device.SetRenderTargets(wrongColor);
    m_Device.SetRenderTargets(wrongDepth);
    EXPECT_TRUE(console.Contains("SetRenderTargets: Cannot set a depth surface as a color render target"));
    EXPECT_TRUE(console.Contains("SetRenderTargets: Cannot set a color surface as a depth render target"));
    // Both refusals happen before the back end is called, and the placement getters keep their
    // initial state.
    EXPECT_TRUE(m_Device.setups.empty());
    EXPECT_EQ(m_Device.GetRenderTargetCubeFace(), -1);

    // Resets the flag, so that the dirty state seen at the end comes from the accepted call.
    m_Device.ClearStateDirty();
    m_Device.SetRenderTargets(good);
    ASSERT_EQ(m_Device.setups.size(), 1u);
    EXPECT_EQ(m_Device.GetLog().Last().slot, 246);
    EXPECT_EQ(m_Device.GetRenderTargetMipLevel(), 2);
    EXPECT_EQ(m_Device.GetRenderTargetCubeFace(), 3);
    EXPECT_EQ(m_Device.GetRenderTargetDepthSlice(), 5);
    EXPECT_TRUE(m_Device.IsStateDirty());
}

TEST_F(RenderPass, BeginRenderPassChecksInOrderAndStaysOutsideAPassOnFailure)
{
    // Each of these three surfaces departs from the fixture's 64 by 64, single-sample surfaces in
    // one respect: no size, half the width, or four samples.
    RenderSurfaceBase empty = MakeSurface(true, TextureHandle(30), 0, 0);
    RenderSurfaceBase small = MakeSurface(true, TextureHandle(31), 32, 64);
    RenderSurfaceBase multisampled = MakeSurface(true, TextureHandle(32), 64, 64, 4);
    // One row of the table: the inner lists of subPassColors are one sub-pass each, and a depth of
    // -1 means the pass has no depth attachment.
    struct Case
    {
        const char* message;
        std::vector<RenderSurfaceBase*> surfaces;
        std::vector<std::vector<int32_t>> subPassColors;
        int32_t depth;
    };
    // Several rows break more than one rule to show the order of the checks. The first has no
    // attachments, so its sub-pass index 0 is out of range too, yet the missing attachments are
    // what gets reported.
    const std::vector<Case> cases = {
        {"BeginRenderPass: No attachments specified", {}, {{0}}, -1},
        {"BeginRenderPass: No subpasses specified", {&m_Color0}, {}, -1},
        {"BeginRenderPass: Attachment surface == NULL", {&m_Color0, nullptr}, {{0}}, -1},
        // The 0x0 attachment is skipped, and the reference comes from the next one.
        {"BeginRenderPass: Attachment resolutions must match: (64x64) vs (32x64) in attachment 2",
         {&empty, &m_Color0, &small},
         {{1}},
         -1},
        {"BeginRenderPass: Attachment AA sample counts must match", {&m_Color0, &multisampled}, {{0}}, -1},
        {"BeginRenderPass: Cannot use color surface as depth attachment", {&m_Color0, &m_Color1}, {{0}}, 1},
        {"BeginRenderPass: Cannot use depth surface as color attachment", {&m_Color0, &m_Depth}, {{0}, {0, 1}}, 1},
        {"BeginRenderPass: Attachment index 3 is out of range in subpass 0", {&m_Color0}, {{3}}, -1},
        {"BeginRenderPass: Depth attachment index 2 is out of range", {&m_Color0, &m_Depth}, {{0}}, 2},
    };
    for (const Case& c : cases)
    {
        RenderPassSetup setup;
        for (RenderSurfaceBase* surface : c.surfaces)
            setup.attachments.push_back(PassAttachment(surface, kRenderLoadActionLoad, kRenderStoreActionStore));
        for (const std::vector<int32_t>& colors : c.subPassColors)
            setup.subPasses.push_back(SubPass(colors));
        setup.depthAttachment = c.depth;

        ConsoleCapture console;
        // Emptied per case, so the count below concerns this case alone.
        m_Device.GetLog().Clear();
        m_Device.BeginRenderPass(setup);
        // Exactly one line means that the first failed check ends the call, with no further
        // messages for the same setup.
        EXPECT_EQ(console.Lines().size(), 1u) << c.message;
        EXPECT_TRUE(console.Contains(c.message)) << console.Text();
        EXPECT_EQ(m_Device.GetCurrentSubPass(), -1) << c.message;
        EXPECT_EQ(m_Device.GetLog().Count(247), 0) << c.message;
    }
    EXPECT_TRUE(m_Device.setups.empty());
}

TEST_F(RenderPass, SubPassIndexMovesThroughThePassAndMisuseIsLogged)
{
    RenderPassSetup setup;
    setup.attachments.push_back(PassAttachment(&m_Color0, kRenderLoadActionLoad, kRenderStoreActionStore));
    setup.subPasses.push_back(SubPass({0}));
    setup.subPasses.push_back(SubPass({0}));

    ConsoleCapture console;
    // Called with no pass open: both calls must log and return without an entry in the device log.
    m_Device.NextSubPass();
    m_Device.EndRenderPass();
    EXPECT_TRUE(console.Contains("NextSubPass: Not inside a renderpass"));
    EXPECT_TRUE(console.Contains("EndRenderPass: Not inside a renderpass"));
    EXPECT_EQ(m_Device.GetLog().Count(248) + m_Device.GetLog().Count(249), 0);

    m_Device.BeginRenderPass(setup);
    EXPECT_EQ(m_Device.GetCurrentSubPass(), 0);
    m_Device.NextSubPass();
    EXPECT_EQ(m_Device.GetCurrentSubPass(), 1);
    // Starting a sub-pass sets the render targets, even though both sub-passes draw to the same
    // attachment: one setup from BeginRenderPass and one from NextSubPass.
    EXPECT_EQ(m_Device.setups.size(), 2u);
    m_Device.NextSubPass();
    EXPECT_TRUE(console.Contains("NextSubPass: Already at the last subpass"));
    EXPECT_EQ(m_Device.GetCurrentSubPass(), 1) << "the pass stays open";
    EXPECT_EQ(m_Device.setups.size(), 2u);

    // Drops the entries of the calls so far, so the comparison below sees what EndRenderPass alone
    // records.
    m_Device.GetLog().Clear();
    m_Device.EndRenderPass();
    EXPECT_EQ(m_Device.GetLog().Slots(), std::vector<int>({249}));
    EXPECT_EQ(m_Device.GetCurrentSubPass(), -1);
    // The single message is the one from the call before the pass began; the proper end added
    // none.
    EXPECT_EQ(console.Count("EndRenderPass: Not inside a renderpass"), 1);
}

// A deferred-style pass: sub-pass 0 draws two colour targets and depth, sub-pass 1 reads them
// as inputs and draws into a third.
TEST_F(RenderPass, EmulationClearsOnlyFirstUseStoresInputsAndHandsInputsToShaders)
{
    RenderPassSetup setup;
    // The two colours differ, 0.25 against 0.75, so the recorded clear reveals which attachment
    // supplied it.
    setup.attachments.push_back(PassAttachment(&m_Color0, kRenderLoadActionClear, 1, 0.25f));
    setup.attachments.push_back(PassAttachment(&m_Color1, kRenderLoadActionClear, 1, 0.75f));
    setup.attachments.push_back(PassAttachment(&m_Color2, kRenderLoadActionDontCare, 1));
    RenderPassAttachment depth = PassAttachment(&m_Depth, kRenderLoadActionClear, 1);
    depth.clearDepth = 0.5f;
    depth.clearStencil = 7;
    setup.attachments.push_back(depth);
    // Placement is given to attachment 0 alone: slice 4, mip 1, face 2. The first setup must carry
    // it, while the second, whose first colour is attachment 2, must not.
    setup.attachments[0].position = PackAttachmentPosition(4, 1, 2);
    setup.depthAttachment = 3;
    setup.subPasses.push_back(SubPass({0, 1}));
    // Attachment 0 is both a colour target and an input here, and attachment 3 is the depth
    // surface, read while bound as read-only depth.
    setup.subPasses.push_back(SubPass({2, 0}, {0, 1, 3}, true));

    m_Device.BeginRenderPass(setup);
    ASSERT_EQ(m_Device.setups.size(), 1u);
    // This reference is good until NextSubPass, which appends to the vector and may move its
    // elements, so the checks on it come first.
    const RenderTargetSetup& first = m_Device.setups[0];
    EXPECT_EQ(first.colorCount, 2);
    EXPECT_EQ(first.color[0], &m_Color0);
    EXPECT_EQ(first.color[1], &m_Color1);
    EXPECT_EQ(first.depth, &m_Depth);
    EXPECT_EQ(first.colorLoadAction[0], kRenderLoadActionClear);
    EXPECT_EQ(first.colorLoadAction[1], kRenderLoadActionClear);
    // Read as input later, so stored although their own action says otherwise.
    EXPECT_EQ(first.colorStoreAction[0], kRenderStoreActionStore);
    EXPECT_EQ(first.colorStoreAction[1], kRenderStoreActionStore);
    EXPECT_EQ(first.depthLoadAction, kRenderLoadActionClear);
    EXPECT_EQ(first.depthStoreAction, kRenderStoreActionStore);
    EXPECT_EQ(first.flags & kRenderTargetReadOnlyDepth, 0u);
    EXPECT_EQ(first.depthSlice, 4);
    EXPECT_EQ(first.mipLevel, 1);
    EXPECT_EQ(first.cubemapFace, 2);
    // One clear for both colour targets, in the later one's colour, with the depth values.
    ASSERT_EQ(m_Device.clears.size(), 1u);
    EXPECT_EQ(m_Device.clears[0].flags, kGfxClearAll);
    EXPECT_EQ(m_Device.clears[0].color[0], 0.75f);
    EXPECT_EQ(m_Device.clears[0].depth, 0.5f);
    EXPECT_EQ(m_Device.clears[0].stencil, 7);
    // Inputs are published when the sub-pass that reads them starts, not at the beginning of the
    // pass.
    EXPECT_EQ(GlobalTexture("_VirelFBInput0"), nullptr);

    m_Device.NextSubPass();
    ASSERT_EQ(m_Device.setups.size(), 2u);
    const RenderTargetSetup& second = m_Device.setups[1];
    EXPECT_EQ(second.colorCount, 2);
    EXPECT_EQ(second.color[0], &m_Color2);
    EXPECT_EQ(second.color[1], &m_Color0);
    EXPECT_EQ(second.colorLoadAction[0], kRenderLoadActionDontCare);
    EXPECT_EQ(second.colorLoadAction[1], kRenderLoadActionLoad) << "cleared by the first sub-pass already";
    // No later sub-pass reads attachment 2, so its own store action, 1, passes through unchanged.
    EXPECT_EQ(second.colorStoreAction[0], 1);
    // The first sub-pass cleared depth to 0.5; clearing or discarding it now would lose what was
    // drawn since.
    EXPECT_EQ(second.depthLoadAction, kRenderLoadActionLoad);
    EXPECT_EQ(second.flags & kRenderTargetReadOnlyDepth, kRenderTargetReadOnlyDepth);
    EXPECT_EQ(second.cubemapFace, -1);
    EXPECT_EQ(m_Device.clears.size(), 1u) << "nothing clears in the second sub-pass";

    // The number in the name is the place in the sub-pass's input list, not the attachment index:
    // attachment 3, the depth surface with handle 24, is third in the list and becomes input 2.
    const struct
    {
        const char* name;
        TextureHandle texture;
    } inputs[] = {{"_VirelFBInput0", TextureHandle(21)},
                  {"_VirelFBInput1", TextureHandle(22)},
                  {"_VirelFBInput2", TextureHandle(24)}};
    for (const auto& input : inputs)
    {
        const ShaderPropertyTexture* value = GlobalTexture(input.name);
        ASSERT_NE(value, nullptr) << input.name;
        EXPECT_EQ(value->texture, input.texture) << input.name;
        EXPECT_EQ(value->dimension, 2) << input.name;
    }
    // Three inputs were listed, so numbering stops at 2.
    EXPECT_EQ(GlobalTexture("_VirelFBInput3"), nullptr);
    m_Device.EndRenderPass();
}

// Slice, mip and face share one 32-bit word. The last case fills twenty bits with the slice and
// eight with the mip, leaving four for the face, so a field spilling into its neighbour would
// show. The first case checks that a face of -1 comes back negative.
TEST_F(RenderPass, AttachmentPositionWordRoundTrips)
{
    const struct
    {
        int slice, mip, face;
    } cases[] = {{0, 0, -1}, {5, 3, 0}, {0xFFFFF, 255, 5}};
    for (const auto& c : cases)
    {
        const uint32_t word = PackAttachmentPosition(c.slice, c.mip, c.face);
        EXPECT_EQ(AttachmentDepthSlice(word), c.slice);
        EXPECT_EQ(AttachmentMipLevel(word), c.mip);
        EXPECT_EQ(AttachmentCubeFace(word), c.face);
    }
}
} // namespace
