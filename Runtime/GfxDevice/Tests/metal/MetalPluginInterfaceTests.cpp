// The Metal interface of native plugins, read through the plugin interface registry as a plugin
// reads it: registered at start-up under its identifier, its nine functions in their order,
// answering the real device's objects directly and through the render thread.
#include "Runtime/Core/Interfaces/PluginInterfaceRegistry.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalPluginInterface.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"

#include <cstring>

namespace
{
// What a plugin sees: the table under the identifier's two words.
const PluginMetalInterface* Plugin()
{
    return static_cast<const PluginMetalInterface*>(
        GetPluginInterfaceRegistry()->GetInterfaceSplit(0x992C8EAEA95811E5ULL, 0x9A62C4B5B9876117ULL));
}

TEST(MetalPluginInterface, IsRegisteredAtStartUpWithoutADeviceAndAnswersNoneThen)
{
    const PluginMetalInterface* plugin = Plugin();
    ASSERT_NE(nullptr, plugin);
    EXPECT_EQ(&GetPluginMetalInterface(), plugin);
    // The nine functions, in the order plugins rely on.
    void* const* slots = reinterpret_cast<void* const*>(plugin);
    static_assert(sizeof(PluginMetalInterface) == 9 * sizeof(void*), "nine function pointers");
    for (int i = 0; i < 9; ++i)
        EXPECT_NE(nullptr, slots[i]) << "slot " << i;
    EXPECT_EQ(reinterpret_cast<void*>(plugin->GetMetalBundle), slots[0]);
    EXPECT_EQ(reinterpret_cast<void*>(plugin->EndCurrentCommandEncoder), slots[4]);
    EXPECT_EQ(reinterpret_cast<void*>(plugin->GetSurfaceStencilTexture), slots[8]);
    // No Metal device: nothing to hand out, and ending the encoder is harmless.
    EXPECT_EQ(nullptr, plugin->GetMetalDevice());
    EXPECT_EQ(nullptr, plugin->GetCurrentCommandBuffer());
    EXPECT_EQ(nullptr, plugin->GetCurrentCommandEncoder());
    plugin->EndCurrentCommandEncoder();
    EXPECT_NE(nullptr, plugin->GetMetalBundle()) << "the kit's framework bundle without a shell";
}

class MetalPluginInterfaceTest : public GfxDeviceMetalModesTest
{
protected:
    void SetUp() override
    {
        CreateInMode();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(nullptr, Plugin());
    }
};

TEST_P(MetalPluginInterfaceTest, AnswersTheRealDevicesCommandBufferEncoderAndSurfaceTextures)
{
    const PluginMetalInterface& plugin = *Plugin();
    Gfx().BeginFrame();
    Sync();
    EXPECT_EQ(GetMetalDevice(), plugin.GetMetalDevice());
    EXPECT_EQ(Device().GetCurrentCommandBuffer(), plugin.GetCurrentCommandBuffer());
    EXPECT_EQ(nullptr, plugin.GetCurrentCommandEncoder()) << "no pass is open";
    plugin.EndCurrentCommandEncoder();

    // A pass opened by a clear: its encoder, until the plugin ends it.
    const float black[4] = {0, 0, 0, 1};
    Gfx().Clear(1, black, 1.0f, 0);
    Sync();
    if (!Device().IsRenderPassOpen())
        Device().EnsureRenderPass();
    ASSERT_NE(nullptr, plugin.GetCurrentCommandEncoder());
    EXPECT_EQ(Device().GetCommandContext().GetRenderEncoder(), plugin.GetCurrentCommandEncoder());
    ASSERT_NE(nullptr, plugin.GetCurrentCommandBuffer());
    EXPECT_EQ(Device().GetCurrentCommandBuffer(), plugin.GetCurrentCommandBuffer());
    plugin.EndCurrentCommandEncoder();
    EXPECT_FALSE(Device().IsRenderPassOpen());
    EXPECT_EQ(nullptr, plugin.GetCurrentCommandEncoder());

    // Surfaces from the main thread's handles: a multisampled colour one has its resolve
    // texture, a single-sample one none; a depth one with stencil its stencil texture.
    RenderSurfaceBase* multisampled =
        Gfx().CreateRenderColorSurface(TextureHandle(), 8, 8, 4, 1, kTexDim2D, kRTFormatARGB32, 0);
    RenderSurfaceBase* single =
        Gfx().CreateRenderColorSurface(Gfx().CreateTextureID(), 8, 8, 1, 1, kTexDim2D, kRTFormatARGB32, 0);
    RenderSurfaceBase* depth = Gfx().CreateRenderDepthSurface(TextureHandle(), 8, 8, 1, 1, kTexDim2D, 2, 0);
    m_Surfaces.insert(m_Surfaces.end(), {multisampled, single, depth});
    Sync();
    RenderSurfaceBase* realMultisampled = plugin.GetRenderSurfaceFromHandle(multisampled);
    RenderSurfaceBase* realSingle = plugin.GetRenderSurfaceFromHandle(single);
    RenderSurfaceBase* realDepth = plugin.GetRenderSurfaceFromHandle(depth);
    ASSERT_TRUE(realMultisampled != nullptr && realSingle != nullptr && realDepth != nullptr);
    EXPECT_EQ(Gfx().GetRealRenderSurface(single), realSingle);
    EXPECT_NE(nullptr, plugin.GetSurfaceTexture(realMultisampled));
    EXPECT_EQ(MetalSurface(realMultisampled)->texture, plugin.GetSurfaceTexture(realMultisampled));
    ASSERT_NE(nullptr, plugin.GetSurfaceResolvedTexture(realMultisampled));
    EXPECT_EQ(1u, plugin.GetSurfaceResolvedTexture(realMultisampled)->GetSampleCount());
    EXPECT_EQ(nullptr, plugin.GetSurfaceResolvedTexture(realSingle));
    EXPECT_EQ(nullptr, plugin.GetSurfaceStencilTexture(realSingle)) << "none for colour surfaces";
    ASSERT_NE(nullptr, plugin.GetSurfaceStencilTexture(realDepth));
    EXPECT_EQ(MTLPixelFormatStencil8, plugin.GetSurfaceStencilTexture(realDepth)->GetPixelFormat());
    EXPECT_EQ(nullptr, plugin.GetSurfaceResolvedTexture(realDepth)) << "none for depth surfaces";
    EXPECT_EQ(nullptr, plugin.GetRenderSurfaceFromHandle(nullptr));
    Gfx().EndFrame();
}

INSTANTIATE_TEST_SUITE_P(Modes, MetalPluginInterfaceTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
