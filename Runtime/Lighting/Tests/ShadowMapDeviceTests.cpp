// Shadow-map textures on each device, directly and through the render thread: whatever
// depth setting a map asks for, the device kind makes it the one it honours, and a map of that
// setting is created with a depth surface and cleared as the shadow map's target.

#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <gtest/gtest.h>

namespace
{
class ShadowMapDeviceTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        Create();
        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
    }
    void TearDown() override
    {
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        GfxDeviceModesTest::TearDown();
    }
    bool m_OwnPool = false;
};
VIREL_GFX_DEVICE_MODES(ShadowMapDeviceTest);

TEST_P(ShadowMapDeviceTest, BothDepthSettingsGiveADepthSurfaceTheDeviceCanRenderInto)
{
    GfxDevice& device = Gfx();
    for (int requested : {1, 2})
    {
        const int setting = ShadowMapDepthSetting(requested, device.GetRenderer());
        EXPECT_EQ(1, setting) << requested;
        // The format a directional or spot map takes here, and the plain depth texture.
        for (int format : {ChooseShadowMapColorFormat(kLightDirectional, GetGraphicsCaps()), int(kRTFormatDepth)})
        {
            RenderTexture* map = GetTempRenderTexturePool()->AcquireSimple(128, 128, setting, format);
            ASSERT_NE(nullptr, map);
            ASSERT_TRUE(map->IsCreated() || map->Create()) << requested << " " << format;
            ASSERT_NE(nullptr, map->GetDepthSurface());
            device.BeginFrame();
            ASSERT_TRUE(RenderTexture::SetActive(map));
            const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            device.Clear(kGfxClearAll, white, 1.0f, 0);
            device.EndFrame();
            Sync();
            EXPECT_TRUE(map->HasDepthFormat()) << requested << " " << format;
            EXPECT_EQ(1, map->GetDepthFormat()) << requested << " " << format;
            RenderTexture::SetActive(nullptr);
            GetTempRenderTexturePool()->Release(map);
        }
    }
}
} // namespace
