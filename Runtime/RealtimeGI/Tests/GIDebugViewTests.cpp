/*
 * Checks the GI debug view, from its placement on the screen down to single texels of the textures
 * it builds. The first two tests call plain functions; the others use a fixture with a scene
 * mapping and a runtime. Most of these add sample systems, update the runtime so that its data and
 * atlas exist, write known texels there and compare the debug texture built from them. Entries
 * added straight to the mapping are followed by RebuildRendererLookup before use. Graphics caps
 * and the output format are shared by the whole process, so tests that change them put the old
 * values back.
 */
#include "Runtime/RealtimeGI/GIDebugView.h"

#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/RealtimeGI/GIMetaPass.h"
#include "Runtime/RealtimeGI/GISystemTextures.h"
#include "Runtime/RealtimeGI/Tests/RealtimeGITestSupport.h"
#include "Runtime/Renderers/MeshRenderer.h"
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
        // The area left for the texture is the screen less 5 pixels on each side: 1034 x 778
        // leaves 1024 x 768. A positive scale is a share of the largest fit that keeps the
        // proportions: 64 x 32 fits at 1024 x 512, and 0.5 of that is 512 x 256. Scale 0 keeps the
        // texture's own size. The frame lies one pixel outside the texture, so it starts at 4 and
        // is 2 larger each way.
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
        // Green alone tells the two colours apart, since only white has it at full strength.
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
        // Irradiance that isn't RGB9e5 is the only row with a decode factor of 5; the rest expect
        // -1. Conversion to linear is expected only in colour space 0, for such irradiance and for
        // emission even with RGB9e5. Only the baked directional texture is laid out by the static
        // UV1 set.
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
        // The ids 100 to 104 follow the array order, so an id in the result tells which array
        // entry it came from.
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
    // The terrain covers numChunksInX x numChunksInY systems in a row from this one, here systems
    // 1 and 2.
    terrain.firstSystemId = 1;
    terrain.numChunksInX = 2;
    terrain.numChunksInY = 1;
    mapping.GetTerrainChunks().push_back(terrain);
    // The entries above went straight into the arrays, so the lookup has to be rebuilt from them
    // before the list is made.
    mapping.RebuildRendererLookup();
    dynamic_array<GIDebugRendererEntry> list(kMemTempAlloc);
    BuildGIDebugRendererList(mapping, list);
    ASSERT_EQ(list.size(), 4u);
    // System 0 gives both of its renderers. The first chunk gives 102 and leaves out 103; the
    // second gives its only one, 104.
    const int32_t renderers[4] = {100, 101, 102, 104};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(list[i].renderer, renderers[i]) << i;
    // Each entry carries the hash of the system it came from, which for the last one is system 2
    // with hash 3.
    EXPECT_EQ(list[3].systemId, Hash128(3, 0));
}

TEST_F(GIDebugViewTest, TexturesAreRebuiltOnlyWhenTheirContentHashChanges)
{
    const Hash128 floor = AddFloorSystem(81);
    // Loads the added system into the runtime; the hashes and textures below are made from that
    // loaded data.
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    const Hash128 id = GISampleSystemId(floor);
    const Hash128 irradiance = GetGIDebugTextureHash(Runtime(), id, kGITextureIrradiance);
    const Hash128 charting = GetGIDebugTextureHash(Runtime(), id, kGITextureCharting);
    // The kind is part of the hash, so two kinds of one system never pass for the same texture.
    EXPECT_NE(irradiance, charting);
    Frame(); // the new atlas textures are uploaded: the output version moves on
    EXPECT_NE(GetGIDebugTextureHash(Runtime(), id, kGITextureIrradiance), irradiance);
    // Charting doesn't depend on the lighting output, so its hash stays and the view needn't
    // rebuild it each frame.
    EXPECT_EQ(GetGIDebugTextureHash(Runtime(), id, kGITextureCharting), charting);

    Texture2D* texture = BuildGIDebugTexture(Runtime(), id, kGITextureIrradiance);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetDataWidth(), 8);
    // The caller owns the texture that was built and has to delete it.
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
    // The conversion table must be filled before the first FloatToHalf below.
    BuildFloatToHalfTable();
    // One texel is four half floats. These values are exact in half precision, so the float case
    // can compare without a tolerance.
    const uint16_t texel[4] = {FloatToHalf(2.5f), FloatToHalf(0.25f), FloatToHalf(0.0f), FloatToHalf(1.0f)};
    memcpy(emission, texel, sizeof(texel));

    GraphicsCaps& caps = GetGraphicsCaps();
    const bool savedFloat = caps.supportsTextureFormat[kTexFormatRGBAFloat];
    const int32_t savedFormat = RealtimeGIOutputFormats[0];
    // Float textures are allowed in both cases, so the output format alone decides between floats
    // and bytes.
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
        // Set without making a new runtime: emission is converted when the debug texture is built,
        // unlike irradiance, which is read from an atlas already made in the output format.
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
            // Copied out because the pixel pointer is a byte pointer; reading floats through it
            // could break aliasing and alignment rules.
            memcpy(first, pixels, sizeof(first));
            EXPECT_EQ(first[0], c.red);
            EXPECT_EQ(first[1], c.green);
            EXPECT_EQ(first[3], c.alpha);
        }
        else
        {
            // The byte is compared as a float: 0.25 x 255 is 63.75 and rounds to 64.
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

// Irradiance texels in the atlas: 2.5, 0.25 and 0 as 320, 32 and 0 times 2^(17 - 24), and an
// 8-bit RGBM texel.
constexpr uint32_t kIrradianceRGB9e5 = 320u | (32u << 9) | (17u << 27);
// Red sits in the low byte, so on a little-endian machine the bytes in memory read 10, 20, 30, 40,
// the order the test expects back.
constexpr uint32_t kIrradianceRGBM = 10u | (20u << 8) | (30u << 16) | (40u << 24);

// Atlas texture 0's 32-bit texel at (x, y) set to the given one.
void SetAtlasTexel(Texture2D& atlas, int x, int y, uint32_t texel)
{
    // Both atlas formats used here have 4 bytes per texel, which the offset below relies on. A
    // failed ASSERT leaves only this helper; the calling test goes on and fails at its own checks.
    ASSERT_EQ(RowBytesForFormat(1, atlas.GetTextureFormat()), 4);
    uint8_t* pixels = atlas.GetRawImageDataForWrite();
    ASSERT_NE(pixels, nullptr);
    // Rows follow each other without padding, so the offset is (y x width + x) x 4. The caller
    // must keep x and y inside the atlas.
    memcpy(pixels + (size_t(y) * size_t(atlas.GetDataWidth()) + size_t(x)) * 4, &texel, 4);
}

// The debug texture's texel at (x, y): four floats, or four bytes as floats.
ColorRGBA DebugTexel(const Texture2D& texture, int x, int y)
{
    // The index counts texels; it is scaled by 16 bytes for floats and by 4 for bytes.
    const size_t index = size_t(y) * size_t(texture.GetDataWidth()) + size_t(x);
    if (texture.GetTextureFormat() == kTexFormatRGBAFloat)
    {
        ColorRGBA colour;
        memcpy(&colour, texture.GetRawImageData() + index * 16, 16);
        return colour;
    }
    const uint8_t* bytes = texture.GetRawImageData() + index * 4;
    // Bytes are not divided by 255, so expected colours for byte textures are written as 0 to 255.
    return ColorRGBA(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// The device's RGB9e5 and float support as the runtime is made (the output format follows).
struct IrradianceDevice
{
    bool rgb9e5, floats;
};

// Remembers the two caps and the output format when made and restores them when destroyed, so they
// come back even if an ASSERT leaves the test early. An instance has to exist before the first
// Set, which overwrites the shared values and keeps no copy.
class SavedIrradianceCaps
{
public:
    SavedIrradianceCaps()
        : m_RGB9e5(GetGraphicsCaps().supportsTextureFormat[kTexFormatRGB9e5Float]),
          m_Float(GetGraphicsCaps().supportsTextureFormat[kTexFormatRGBAFloat]), m_Output(RealtimeGIOutputFormats[0])
    {
    }
    ~SavedIrradianceCaps()
    {
        GetGraphicsCaps().supportsTextureFormat[kTexFormatRGB9e5Float] = m_RGB9e5;
        GetGraphicsCaps().supportsTextureFormat[kTexFormatRGBAFloat] = m_Float;
        RealtimeGIOutputFormats[0] = m_Output;
    }
    static void Set(const IrradianceDevice& device)
    {
        GetGraphicsCaps().supportsTextureFormat[kTexFormatRGB9e5Float] = device.rgb9e5;
        GetGraphicsCaps().supportsTextureFormat[kTexFormatRGBAFloat] = device.floats;
        // The output format goes with the RGB9e5 support: 22 with it, 4 without.
        RealtimeGIOutputFormats[0] = device.rgb9e5 ? 22 : 4;
    }

private:
    bool m_RGB9e5, m_Float;
    int32_t m_Output;
};

TEST_F(GIDebugViewTest, IrradianceIsShownAsDecodedFloatsWithRGB9e5OutputAndAsBytesOtherwise)
{
    SavedIrradianceCaps saved;
    // The system's 8 x 8 texels sit at (4, 2) in an atlas of 16, away from the corner, so code
    // that ignored the offset would show the wrong texel.
    const Hash128 floor = AddFloorSystem(83, 8, 510, 16, 4, 2);
    struct Case
    {
        IrradianceDevice device;
        uint32_t atlasTexel;
        int format;
        ColorRGBA shown;
    } cases[] = {
        {{true, true}, kIrradianceRGB9e5, kTexFormatRGBAFloat, ColorRGBA(2.5f, 0.25f, 0.0f, 1.0f)},
        // No float textures: the decoded colour as bytes, 2.5 clamped to 255, 0.25 giving 64.
        {{true, false}, kIrradianceRGB9e5, kTexFormatRGBA32, ColorRGBA(255, 64, 0, 255)},
        // RGBM output: the atlas bytes as they are, for the view to decode.
        {{false, true}, kIrradianceRGBM, kTexFormatRGBA32, ColorRGBA(10, 20, 30, 40)},
    };
    for (const Case& c : cases)
    {
        // The device must be set before the runtime is dropped and made again, because the atlas
        // format is fixed when the atlas is made.
        SavedIrradianceCaps::Set(c.device);
        m_Runtime.reset(); // a runtime whose atlas is made for this device
        // The new runtime starts without the system, so it has to be loaded again before its atlas
        // can be fetched.
        Runtime().UpdateSceneSystems(0, false, Folder(), false);
        Texture2D* atlas = Runtime().GetAtlasTexture(floor, 0);
        ASSERT_NE(atlas, nullptr) << c.device.rgb9e5;
        // Texel (3, 5) of the system, moved by its place in the atlas to (7, 7). The debug texture
        // holds only the system's own rectangle, so the check below reads (3, 5).
        SetAtlasTexel(*atlas, 4 + 3, 2 + 5, c.atlasTexel);
        Texture2D* texture = BuildGIDebugTexture(Runtime(), GISampleSystemId(floor), kGITextureIrradiance);
        ASSERT_NE(texture, nullptr) << c.device.rgb9e5;
        EXPECT_EQ(texture->GetTextureFormat(), c.format) << c.device.rgb9e5 << c.device.floats;
        EXPECT_EQ(texture->GetDataWidth(), 8);
        EXPECT_EQ(DebugTexel(*texture, 3, 5), c.shown) << c.device.rgb9e5 << c.device.floats;
        Object::Delete(texture);
    }
}

// A terrain lit as two chunk systems side by side, 8 x 8 texels each, in one atlas of 16 where
// they share their edge column; both list the terrain (an id no object has) as their renderer,
// as the mapping stores terrains. Chunk 0's albedo is red, chunk 1's green.
class GIDebugTerrainTest : public GIDebugViewTest
{
protected:
    void SetUp() override
    {
        GIDebugViewTest::SetUp();
        for (int c = 0; c < 2; ++c)
        {
            // Chunk 1 starts at column 7, which is also the last column of chunk 0, hence the step
            // of 7 for chunks 8 wide.
            m_Chunks[c] = AddFloorSystem(90 + uint64_t(c), 8, 600, 16, c * 7, 0);
            AddRenderer(kTerrain);
        }
        EnlightenTerrainChunksInformation terrain;
        // The terrain's systems are the two just added, so the first of them is the list's size
        // less 2.
        terrain.firstSystemId = int32_t(Mapping().GetSystems().size()) - 2;
        terrain.numChunksInX = 2;
        terrain.numChunksInY = 1;
        Mapping().GetTerrainChunks().push_back(terrain);
        Mapping().RebuildRendererLookup();
        // Comes after the mapping is complete, and before the albedo is painted, since the data
        // written to below exists only once the systems are loaded.
        Runtime().UpdateSceneSystems(0, false, Folder(), false);
        for (int c = 0; c < 2; ++c)
        {
            RadiosityData* data = Runtime().GetDataStore().FindSystem(m_Chunks[c]);
            ASSERT_NE(data, nullptr);
            const ColorRGBA32 colour = c == 0 ? ColorRGBA32(255, 0, 0, 255) : ColorRGBA32(0, 255, 0, 255);
            // 8 x 8 texels of 4 bytes each, the whole albedo of the chunk.
            for (int i = 0; i < 64; ++i)
                memcpy(data->GetAlbedoTextureData() + i * 4, &colour, 4);
        }
    }
    // A renderer entry for the system added last.
    void AddRenderer(int32_t instanceId)
    {
        EnlightenRendererInformation entry;
        entry.renderer = PPtr<Object>(instanceId);
        Mapping().GetRenderers().push_back(entry);
        // Works on the last system in the list, so it must be called right after the
        // AddFloorSystem it belongs to.
        Mapping().GetSystems().back().rendererSize = 1;
    }
    // The packed texel at (x, y). It holds only for formats with 4 bytes per texel; float textures
    // go through DebugTexel.
    static uint32_t Texel(const Texture2D& texture, int x, int y)
    {
        uint32_t texel = 0;
        memcpy(&texel, texture.GetRawImageData() + (size_t(y) * size_t(texture.GetDataWidth()) + size_t(x)) * 4, 4);
        return texel;
    }

    static constexpr int32_t kTerrain = 900;
    Hash128 m_Chunks[2];
};

TEST_F(GIDebugTerrainTest, ATerrainIsShownWholeFromItsFirstChunk)
{
    const Hash128 first = GISampleSystemId(m_Chunks[0]);
    Texture2D* albedo = BuildGIDebugTexture(Runtime(), first, kGITextureAlbedo);
    ASSERT_NE(albedo, nullptr);
    // Albedo belongs to each chunk separately, so the chunks are laid side by side without sharing
    // a column. Chunk 1 starts at column 8, and the checks at columns 7 and 8 catch a seam that is
    // off by one.
    EXPECT_EQ(albedo->GetDataWidth(), 16) << "two cells of 8";
    EXPECT_EQ(albedo->GetDataHeight(), 8);
    EXPECT_EQ(Texel(*albedo, 0, 0), ColorRGBA32(255, 0, 0, 255).rgba);
    EXPECT_EQ(Texel(*albedo, 7, 7), ColorRGBA32(255, 0, 0, 255).rgba);
    EXPECT_EQ(Texel(*albedo, 8, 0), ColorRGBA32(0, 255, 0, 255).rgba);
    EXPECT_EQ(Texel(*albedo, 15, 7), ColorRGBA32(0, 255, 0, 255).rgba);
    Object::Delete(albedo);

    // The second chunk alone is no terrain's first: its own image.
    Texture2D* second = BuildGIDebugTexture(Runtime(), GISampleSystemId(m_Chunks[1]), kGITextureAlbedo);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetDataWidth(), 8);
    EXPECT_EQ(Texel(*second, 0, 0), ColorRGBA32(0, 255, 0, 255).rgba);
    Object::Delete(second);

    // The atlas rectangle of both chunks, their shared column once: 2 x 7 + 1 by 8.
    for (int kind : {kGITextureIrradiance, kGITextureDirectionality})
    {
        Texture2D* output = BuildGIDebugTexture(Runtime(), first, kind);
        ASSERT_NE(output, nullptr) << kind;
        // The output is copied from the atlas, where the chunks overlap by a column, so it is one
        // narrower than the 16 of the albedo.
        EXPECT_EQ(output->GetDataWidth(), 15) << kind;
        EXPECT_EQ(output->GetDataHeight(), 8) << kind;
        Object::Delete(output);
    }
}

TEST_F(GIDebugTerrainTest, TheTerrainsIrradianceRectangleIsDecodedToFloatsWithRGB9e5Output)
{
    SavedIrradianceCaps saved;
    SavedIrradianceCaps::Set({true, true});
    // SetUp has already made a runtime with the earlier caps, so it is dropped and the systems are
    // loaded again for RGB9e5.
    m_Runtime.reset();
    Runtime().UpdateSceneSystems(0, false, Folder(), false);
    Texture2D* atlas = Runtime().GetAtlasTexture(m_Chunks[1], 0);
    ASSERT_NE(atlas, nullptr);
    // Chunk 1 starts at atlas column 7, so its last column is 7 + 7 = 14. The terrain's rectangle
    // starts at the atlas origin, so the same coordinates apply in the debug texture, where 14 is
    // the last of 15 columns.
    SetAtlasTexel(*atlas, 14, 7, kIrradianceRGB9e5); // chunk 1's far corner
    Texture2D* texture = BuildGIDebugTexture(Runtime(), GISampleSystemId(m_Chunks[0]), kGITextureIrradiance);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetTextureFormat(), kTexFormatRGBAFloat);
    EXPECT_EQ(texture->GetDataWidth(), 15);
    EXPECT_EQ(DebugTexel(*texture, 14, 7), ColorRGBA(2.5f, 0.25f, 0.0f, 1.0f));
    Object::Delete(texture);
}

TEST_F(GIDebugTerrainTest, AStoredGridTooLargeForATextureIsRefusedWithItsError)
{
    // With this many columns of 8 texels the width no longer fits in 32 bits, so it must be
    // checked before it is narrowed: a wrapped value could look valid.
    Mapping().GetTerrainChunks().back().numChunksInX = 0x7FFFFFFF;
    ConsoleCapture console;
    // The two kinds measure the terrain differently, one by whole cells and one by its atlas
    // rectangle, so each needs the check.
    for (int kind : {kGITextureAlbedo, kGITextureIrradiance})
        EXPECT_EQ(BuildGIDebugTexture(Runtime(), GISampleSystemId(m_Chunks[0]), kind), nullptr) << kind;
    EXPECT_TRUE(console.Contains("Texture has out of range width / height"));
}

TEST_F(GIDebugTerrainTest, EmissionIsPlacedByChunkOnlyAsBytes)
{
    RadiosityData* data = Runtime().GetDataStore().FindSystem(m_Chunks[1]);
    ASSERT_NE(data, nullptr);
    BuildFloatToHalfTable();
    const uint16_t one = FloatToHalf(1.0f);
    // 64 texels of four half floats, 2 bytes each, set to 1 in chunk 1 only. Chunk 0 keeps its
    // zero emission.
    for (int i = 0; i < 64 * 4; ++i)
        memcpy(data->GetEmissiveTextureData() + i * 2, &one, 2);
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool savedFloat = caps.supportsTextureFormat[kTexFormatRGBAFloat];
    const int32_t savedFormat = RealtimeGIOutputFormats[0];
    caps.supportsTextureFormat[kTexFormatRGBAFloat] = true;
    const Hash128 first = GISampleSystemId(m_Chunks[0]);

    RealtimeGIOutputFormats[0] = 4;
    Texture2D* bytes = BuildGIDebugTexture(Runtime(), first, kGITextureEmissive);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->GetDataWidth(), 16);
    EXPECT_EQ(Texel(*bytes, 3, 3), 0u) << "chunk 0 emits nothing";
    // Column 12 lies in the second cell, at column 4 of chunk 1. 1.0 becomes 255 in each of the
    // four channels.
    EXPECT_EQ(Texel(*bytes, 12, 3), 0xFFFFFFFFu) << "chunk 1 emits white";
    Object::Delete(bytes);

    RealtimeGIOutputFormats[0] = 22;
    Texture2D* floats = BuildGIDebugTexture(Runtime(), first, kGITextureEmissive);
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(floats->GetDataWidth(), 8) << "the float image is the first chunk's own";
    Object::Delete(floats);
    RealtimeGIOutputFormats[0] = savedFormat;
    caps.supportsTextureFormat[kTexFormatRGBAFloat] = savedFloat;
}

TEST_F(GIDebugTerrainTest, TheMetaPassEntriesOfAChunkCarryItsPlaceInTheTerrain)
{
    // Added after the terrain was recorded, so it falls outside the terrain's range of systems and
    // counts as a plain one.
    const Hash128 plain = AddFloorSystem(95, 8, 601, 8, 0, 0, false);
    AddRenderer(901);
    // SetUp built the lookup before this system and its renderer were added.
    Mapping().RebuildRendererLookup();
    struct Case
    {
        Hash128 system;
        // Scale in x and y, then offset. In a grid of 2 x 1 a chunk covers half the width and the
        // full height, and chunk 1 starts at 0.5. A system outside any terrain gets scale 1 and
        // offset 0.
        Vector4f terrain;
    } cases[] = {
        {GISampleSystemId(m_Chunks[0]), Vector4f(0.5f, 1.0f, 0.0f, 0.0f)},
        {GISampleSystemId(m_Chunks[1]), Vector4f(0.5f, 1.0f, 0.5f, 0.0f)},
        {GISampleSystemId(plain), Vector4f(1.0f, 1.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases)
    {
        dynamic_array<MetaPassRendererEntry> entries(kMemTempAlloc);
        BuildMetaPassRendererList(Mapping(), c.system, entries);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].terrainScaleOffset, c.terrain) << entries[0].instanceId;
    }
}

TEST_F(GIDebugViewTest, TheUVLayoutIsPlacedByTheLightmapTheUVSetBelongsTo)
{
    // The three placements differ in each component that matters, so a result shows which source
    // it came from.
    const Vector4f identity(1, 1, 0, 0), baked(2.0f, 0.5f, 0.25f, 0.125f), realtime(0.5f, 0.5f, 0.5f, 0.0f);
    GameObject* go = CreateGameObject("Laid out", {"Transform", "MeshFilter", "MeshRenderer"});
    m_Made.push_back(go);
    MeshRenderer& renderer = *go->QueryComponent<MeshRenderer>();
    renderer.SetMaterialCount(1);
    renderer.SetLightmapTilingOffset(baked);
    // No case expects this value: the realtime placement must come from the mapping's entry, not
    // from the renderer's own dynamic offset.
    renderer.SetLightmapTilingOffsetDynamic(Vector4f(3, 3, 1, 1));
    StaticBatchInfo batch;
    // One submesh is enough for the renderer to count as statically batched.
    batch.subMeshCount = 1;
    struct Case
    {
        int uvSet;
        bool batched, listed;
        // UV set 0 uses the renderer's baked offset, but a batched renderer gets the identity. UV
        // set 1 uses the mapping's entry, batched or not, and gets the identity when the renderer
        // isn't listed. With -1 no set is chosen, and the identity is expected even for a listed
        // renderer.
        Vector4f expected;
    } cases[] = {
        {0, false, false, baked},  {0, true, false, identity},  {0, false, true, baked},     {1, false, true, realtime},
        {1, true, true, realtime}, {1, false, false, identity}, {-1, false, true, identity},
    };
    for (const Case& c : cases)
    {
        if (c.batched)
            renderer.SetStaticBatchInfo(batch);
        else
            renderer.ClearStaticBatchInfo();
        // Cases share one mapping, so the previous entry is removed first; otherwise an unlisted
        // case would still find it.
        Mapping().GetRenderers().clear();
        Mapping().GetSystems().clear();
        if (c.listed)
        {
            EnlightenRendererInformation entry;
            entry.renderer = PPtr<Object>(renderer.GetInstanceID());
            entry.dynamicLightmapSTInSystem = realtime;
            Mapping().GetRenderers().push_back(entry);
            EnlightenSystemInformation system;
            // A system has to cover the entry, since renderers are listed in the mapping as ranges
            // held by systems.
            system.rendererSize = 1;
            Mapping().GetSystems().push_back(system);
        }
        // Runs for unlisted cases as well, or the lookup would still point to the entry just
        // cleared.
        Mapping().RebuildRendererLookup();
        const Vector4f got = GetGIDebugUVLayoutScaleOffset(renderer, c.uvSet);
        EXPECT_TRUE(got == c.expected) << "UV set " << c.uvSet << (c.batched ? ", batched" : "")
                                       << (c.listed ? ", listed" : "") << ": " << got.x << " " << got.y << " " << got.z
                                       << " " << got.w;
    }
}

TEST_F(GIDebugViewTest, AViewWithoutARendererDrawsNothing)
{
    for (int kind : {0, 3, 7})
    {
        GIDebugView view;
        view.m_Kind = kind;
        // Draw must cope with a view that was given only a kind: it builds no texture and leaves
        // the pointer null.
        view.Draw();
        EXPECT_EQ(view.GetDebugTexture(), nullptr) << kind;
    }
}
} // namespace
