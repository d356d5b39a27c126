#include "Runtime/Textures/RenderTexture.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

namespace
{
class RenderTextureTest : public ::testing::Test
{
protected:
    RenderTextureTest() { SetGfxDevice(&m_Device); }
    ~RenderTextureTest() override
    {
        RenderTexture::SetActive(nullptr);
        if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
            pool->DestroyAll();
        DestroyTempRenderTexturePool();
        for (RenderTexture* texture : m_Made)
            Object::Delete(texture);
        SetGfxDevice(nullptr);
    }

    RenderTexture* Make(int width, int height, int depthFormat)
    {
        RenderTexture* texture = Object::Produce<RenderTexture>();
        texture->SetWidth(width);
        texture->SetHeight(height);
        texture->SetDepthFormat(depthFormat);
        m_Made.push_back(texture);
        return texture;
    }

    RenderTextureTestDevice m_Device;
    std::vector<RenderTexture*> m_Made;
};

TEST_F(RenderTextureTest, CreateMakesTheSurfacesOnceAndRefusesSizeChangesAfterwards)
{
    RenderTexture* texture = Make(40, 20, 2);
    EXPECT_FALSE(texture->IsCreated());
    ASSERT_TRUE(texture->Create());
    ASSERT_NE(texture->GetColorSurface(), nullptr);
    ASSERT_NE(texture->GetDepthSurface(), nullptr);
    EXPECT_EQ(texture->GetColorSurface()->width, 40);
    EXPECT_EQ(texture->GetColorSurface()->height, 20);
    EXPECT_TRUE(texture->GetStoredTextureID().IsValid());
    EXPECT_EQ(texture->GetColorSurface()->textureID, texture->GetStoredTextureID());
    EXPECT_TRUE(texture->Create());
    EXPECT_EQ(m_Device.GetLog().Count(93), 1);

    {
        ConsoleCapture console;
        EXPECT_FALSE(texture->SetWidth(41));
        EXPECT_FALSE(texture->SetColorFormat(2));
        EXPECT_TRUE(console.Contains("Setting width of already created render texture is not supported!"));
    }
    EXPECT_EQ(texture->GetDataWidth(), 40);
    texture->Release();
    EXPECT_FALSE(texture->IsCreated());
    EXPECT_EQ(m_Device.GetLog().Count(95), 2);
    EXPECT_TRUE(texture->SetWidth(41));
}

TEST_F(RenderTextureTest, ASurfaceTheDeviceCannotBackLeavesTheTextureWithoutSurfaces)
{
    m_Device.SetBackingsMade(false);
    RenderTexture* texture = Make(8, 8, 0);
    {
        ConsoleCapture console;
        EXPECT_FALSE(texture->Create());
        EXPECT_TRUE(console.Contains("RenderTexture.Create failed"));
    }
    EXPECT_FALSE(texture->IsCreated());
    // A texture of no size is refused before the device is asked.
    RenderTexture* empty = Make(0, 8, 0);
    ConsoleCapture console;
    EXPECT_FALSE(empty->Create());
    EXPECT_EQ(m_Device.GetLog().Count(93), 1);
}

TEST_F(RenderTextureTest, TheActiveTextureIsTheTargetUntilTheBackBufferReturnsOrItGoes)
{
    RenderTexture* texture = Make(16, 16, 0);
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    EXPECT_EQ(RenderTexture::GetActive(), texture);
    EXPECT_TRUE(texture->IsCreated());
    const GfxCallRecord& set = m_Device.GetLog().Last();
    ASSERT_EQ(set.slot, 246);

    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);

    // Releasing the active texture makes the back buffer the target first.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    {
        ConsoleCapture console;
        texture->Release();
        EXPECT_TRUE(console.Contains("Releasing render texture that is set to be RenderTexture.active!"));
    }
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);

    // A destroyed active texture no longer answers.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    m_Made.clear();
    {
        ConsoleCapture console;
        Object::Delete(texture);
    }
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
}

TEST_F(RenderTextureTest, CopyFromCurrentTargetGrabsIntoTheTexturesSurfaces)
{
    RenderTexture* texture = Make(10, 6, 0);
    RenderTexture::CopyFromCurrentTarget(*texture, 1, 2, 3, 4);
    std::vector<const GfxCallRecord*> grabs = m_Device.GetLog().Calls(168);
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0]->arguments[0].pointer, texture->GetColorSurface());
    EXPECT_EQ(grabs[0]->arguments[1].pointer, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(grabs[0]->arguments[2 + i].integer, i + 1);
}

TEST_F(RenderTextureTest, ThePoolReusesAReleasedTextureOfTheSameSizeAndFormats)
{
    CreateTempRenderTexturePool();
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    RenderTexture* first = pool.AcquireSimple(32, 16, 0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "TempBuffer 1 32x16");
    EXPECT_EQ(first->GetDataWidth(), 32);
    EXPECT_EQ(first->GetDepthFormat(), 0);
    RenderTexture* other = pool.AcquireSimple(32, 16, 0, 0);
    EXPECT_NE(other, first);
    pool.Release(first);
    EXPECT_EQ(pool.GetFreeCount(), 1);

    struct Request
    {
        int width, height, depth, color;
        bool reuses;
    };
    for (const Request& r : {Request{16, 16, 0, 0, false}, Request{32, 16, 2, 0, false}, Request{32, 16, 0, 2, false},
                             Request{32, 16, 0, 0, true}})
    {
        RenderTexture* texture = pool.AcquireSimple(r.width, r.height, r.depth, r.color);
        EXPECT_EQ(texture == first, r.reuses) << r.width << "x" << r.height << " " << r.depth << " " << r.color;
    }
    EXPECT_EQ(pool.GetCreatedCount(), 5);
    EXPECT_EQ(pool.GetInUseCount(), 5);

    ConsoleCapture console;
    EXPECT_EQ(pool.AcquireSimple(0, 16, 0, 0), nullptr);
    RenderTexture* stranger = Make(4, 4, 0);
    pool.Release(stranger);
    pool.Release(nullptr);
    EXPECT_TRUE(console.Contains("Attempting to release RenderTexture that were not gotten as a temp buffer"));
    EXPECT_EQ(pool.GetInUseCount(), 5);

    // A free texture destroyed elsewhere is not handed out again.
    pool.Release(other);
    Object::Delete(other);
    RenderTexture* fresh = pool.AcquireSimple(32, 16, 0, 0);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(pool.GetCreatedCount(), 6);
    const int32_t firstID = first->GetInstanceID();
    pool.DestroyAll();
    EXPECT_EQ(pool.GetInUseCount() + pool.GetFreeCount(), 0);
    EXPECT_EQ(Object::IDToPointer(firstID), nullptr);
}

TEST(DefaultTexEnvTest, AParameterWithoutATextureBindsTheRegisteredDefaultOfItsDimension)
{
    Texture2D* white = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    ASSERT_NE(white, nullptr);
    white->SetStoredTextureID(TextureHandle(321));
    Texture::SetDefaultTexture(kTexDim2D, white);

    const GfxDeviceHooks& hooks = GetGfxDeviceHooks();
    ASSERT_NE(hooks.getDefaultTexEnv, nullptr) << "the textures library installs the hooks at start-up";
    struct Case
    {
        int dimension;
        uint32_t texture;
        int boundDimension;
    };
    for (const Case& c : {Case{kTexDim2D, 321, kTexDim2D}, Case{kTexDimAny, 321, kTexDim2D},
                          Case{kTexDimCube, 0, kTexDimCube}, Case{99, 0, 99}})
    {
        const ShaderPropertyTexture* env =
            static_cast<const ShaderPropertyTexture*>(hooks.getDefaultTexEnv(c.dimension));
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(env->texture, TextureHandle(c.texture)) << c.dimension;
        EXPECT_EQ(env->dimension, c.boundDimension) << c.dimension;
        EXPECT_EQ(hooks.getDefaultTextureForDimension(c.dimension), TextureHandle(c.texture)) << c.dimension;
    }

    // A destroyed default reads as none.
    Object::Delete(white);
    EXPECT_EQ(GetDefaultTexEnv(kTexDim2D)->texture, TextureHandle());
    Texture::SetDefaultTexture(kTexDim2D, nullptr);
}
} // namespace
