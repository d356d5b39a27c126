#include "Runtime/RealtimeGI/GIDebugView.h"

#include "Runtime/Core/Math/Half.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/RealtimeGI/GISystemTextures.h"
#include "Runtime/RealtimeGI/Tests/RealtimeGITestSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
TEST(GIDebugViewLayout, TheTextureFitsTheScreenInsideItsFrame)
{
    struct Case
    {
        int width, height, screenWidth, screenHeight;
        float scale;
        RectInt texture, frame;
        bool white;
    } cases[] = {
        {256, 128, 1034, 778, 1.0f, {5, 5, 1024, 512}, {4, 4, 1026, 514}, true},
        {256, 128, 1034, 778, 0.0f, {5, 5, 256, 128}, {4, 4, 258, 130}, false},
        {16, 16, 64, 64, 1.0f, {5, 5, 54, 54}, {4, 4, 56, 56}, true},
        {64, 32, 1034, 778, 0.5f, {5, 5, 512, 256}, {4, 4, 514, 258}, true},
    };
    for (const Case& c : cases)
    {
        const GIDebugLayout layout = ComputeGIDebugLayout(c.width, c.height, c.screenWidth, c.screenHeight, c.scale);
        EXPECT_EQ(layout.texture.width, c.texture.width) << c.width << "x" << c.height << " at " << c.scale;
        EXPECT_EQ(layout.texture.height, c.texture.height) << c.width << "x" << c.height << " at " << c.scale;
        EXPECT_EQ(layout.texture.x, 5);
        EXPECT_EQ(layout.frame.x, 4);
        EXPECT_EQ(layout.frame.width, c.frame.width);
        EXPECT_EQ(layout.frame.height, c.frame.height);
        EXPECT_EQ(layout.frameColour.g == 1.0f, c.white) << "white at a positive scale, orange otherwise";
    }
}

TEST(GIDebugViewLayout, EachKindDecodesAsItsTextureIsStored)
{
    struct Case
    {
        int kind;
        bool rgb9e5;
        int colorSpace;
        float staticUV1, decodeX, linear;
    } cases[] = {
        {kGITextureIrradiance, true, 1, 0.0f, -1.0f, 0.0f},       {kGITextureIrradiance, false, 1, 0.0f, 5.0f, 0.0f},
        {kGITextureIrradiance, false, 0, 0.0f, 5.0f, 1.0f},       {kGITextureEmissive, true, 0, 0.0f, -1.0f, 1.0f},
        {kGITextureBakedDirectional, true, 0, 1.0f, -1.0f, 0.0f}, {kGITextureAlbedo, false, 0, 0.0f, -1.0f, 0.0f},
        {kGITextureInputWorkspace, false, 1, 0.0f, -1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        const GIDebugTextureSettings settings = GetGIDebugTextureSettings(c.kind, c.rgb9e5, c.colorSpace);
        EXPECT_EQ(settings.staticUV1, c.staticUV1) << c.kind;
        EXPECT_EQ(settings.decodeHDR.x, c.decodeX) << c.kind << " rgb9e5 " << c.rgb9e5;
        EXPECT_EQ(settings.convertToLinearSpace, c.linear) << c.kind << " colour space " << c.colorSpace;
    }
}

class GIDebugViewTest : public RealtimeGIRuntimeTest
{
};

TEST_F(GIDebugViewTest, TheRendererListShowsOneRendererOfEachTerrainChunk)
{
    EnlightenSceneMapping& mapping = Mapping();
    for (int r = 0; r < 5; ++r)
    {
        EnlightenRendererInformation entry;
        entry.renderer = PPtr<Object>(100 + r);
        mapping.GetRenderers().push_back(entry);
    }
    // System 0: two plain renderers; systems 1 and 2, a terrain's chunks, with two and one.
    const uint32_t starts[3] = {0, 2, 4}, sizes[3] = {2, 2, 1};
    for (int s = 0; s < 3; ++s)
    {
        EnlightenSystemInformation system;
        system.rendererIndex = starts[s];
        system.rendererSize = sizes[s];
        system.inputSystemHash = Hash128(uint64_t(s + 1), 0);
        mapping.GetSystems().push_back(system);
    }
    EnlightenTerrainChunksInformation terrain;
    terrain.firstSystemId = 1;
    terrain.numChunksInX = 2;
    terrain.numChunksInY = 1;
    mapping.GetTerrainChunks().push_back(terrain);
    mapping.RebuildRendererLookup();
    dynamic_array<GIDebugRendererEntry> list(kMemTempAlloc);
    BuildGIDebugRendererList(mapping, list);
    ASSERT_EQ(list.size(), 4u);
    const int32_t renderers[4] = {100, 101, 102, 104};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(list[i].renderer, renderers[i]) << i;
    EXPECT_EQ(list[3].systemId, Hash128(3, 0));
}

TEST_F(GIDebugViewTest, TexturesAreRebuiltOnlyWhenTheirContentHashChanges)
{
    const Hash128 floor = AddFloorSystem(81);
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    const Hash128 id = GISampleSystemId(floor);
    const Hash128 irradiance = GetGIDebugTextureHash(Runtime(), id, kGITextureIrradiance);
    const Hash128 charting = GetGIDebugTextureHash(Runtime(), id, kGITextureCharting);
    EXPECT_NE(irradiance, charting);
    Frame(); // the new atlas textures are uploaded: the output version moves on
    EXPECT_NE(GetGIDebugTextureHash(Runtime(), id, kGITextureIrradiance), irradiance);
    EXPECT_EQ(GetGIDebugTextureHash(Runtime(), id, kGITextureCharting), charting);

    Texture2D* texture = BuildGIDebugTexture(Runtime(), id, kGITextureIrradiance);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetDataWidth(), 8);
    Object::Delete(texture);
    EXPECT_EQ(BuildGIDebugTexture(Runtime(), id, kGITextureCharting), nullptr) << "kind 0 makes no texture";
    Texture2D* points = BuildGIDebugTexture(Runtime(), id, kGITextureInputWorkspace);
    ASSERT_NE(points, nullptr);
    // 64 points: 8 wide, 64 / 8 + 1 high.
    EXPECT_EQ(points->GetDataWidth(), 8);
    EXPECT_EQ(points->GetDataHeight(), 9);
    Object::Delete(points);
}

TEST_F(GIDebugViewTest, EmissionIsShownAsFloatsWithRGB9e5OutputAndAsClampedBytesOtherwise)
{
    const Hash128 floor = AddFloorSystem(82);
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    RadiosityData* data = Runtime().GetDataStore().FindSystem(floor);
    ASSERT_NE(data, nullptr);
    uint8_t* emission = data->GetEmissiveTextureData();
    ASSERT_NE(emission, nullptr);
    BuildFloatToHalfTable();
    const uint16_t texel[4] = {FloatToHalf(2.5f), FloatToHalf(0.25f), FloatToHalf(0.0f), FloatToHalf(1.0f)};
    memcpy(emission, texel, sizeof(texel));

    GraphicsCaps& caps = GetGraphicsCaps();
    const bool savedFloat = caps.supportsTextureFormat[kTexFormatRGBAFloat];
    const int32_t savedFormat = RealtimeGIOutputFormats[0];
    caps.supportsTextureFormat[kTexFormatRGBAFloat] = true;
    struct Case
    {
        int32_t outputFormat;
        int format;
        float red, green, alpha;
    } cases[] = {
        {22, kTexFormatRGBAFloat, 2.5f, 0.25f, 1.0f},
        // Bytes: 2.5 clamps to 255, 0.25 gives 64.
        {4, kTexFormatRGBA32, 255.0f, 64.0f, 255.0f},
    };
    const Hash128 id = GISampleSystemId(floor);
    for (const Case& c : cases)
    {
        RealtimeGIOutputFormats[0] = c.outputFormat;
        Texture2D* texture = BuildGIDebugTexture(Runtime(), id, kGITextureEmissive);
        ASSERT_NE(texture, nullptr) << c.outputFormat;
        EXPECT_EQ(texture->GetTextureFormat(), c.format) << c.outputFormat;
        EXPECT_EQ(texture->GetDataWidth(), 8);
        const uint8_t* pixels = texture->GetRawImageData();
        ASSERT_NE(pixels, nullptr);
        if (c.format == kTexFormatRGBAFloat)
        {
            float first[4];
            memcpy(first, pixels, sizeof(first));
            EXPECT_EQ(first[0], c.red);
            EXPECT_EQ(first[1], c.green);
            EXPECT_EQ(first[3], c.alpha);
        }
        else
        {
            EXPECT_EQ(pixels[0], c.red);
            EXPECT_EQ(pixels[1], c.green);
            EXPECT_EQ(pixels[3], c.alpha);
            EXPECT_EQ(pixels[4 + 3], 0) << "the next texel's zero emission stays zero";
        }
        Object::Delete(texture);
    }
    RealtimeGIOutputFormats[0] = savedFormat;
    caps.supportsTextureFormat[kTexFormatRGBAFloat] = savedFloat;
}

TEST_F(GIDebugViewTest, AViewWithoutARendererDrawsNothing)
{
    for (int kind : {0, 3, 7})
    {
        GIDebugView view;
        view.m_Kind = kind;
        view.Draw();
        EXPECT_EQ(view.GetDebugTexture(), nullptr) << kind;
    }
}
} // namespace
