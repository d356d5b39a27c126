// Procedural textures on the OpenGL ES device (Mesa, headless), directly and through the render
// thread: the placeholder, baked and generated images are uploaded and read back from GL, a
// generated image of the same size goes over the texture already there, and a readable
// material's output keeps its level 0 on the CPU.
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/opengles/GLTextureReadback.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Fixture for the tests that need a GL device. Objects passed to Track are deleted in TearDown
// ahead of the base fixture's own teardown, and Query and GLName both synchronise with the device
// before a result is used.
class ProceduralTextureGLESTest : public GfxDeviceGLESModesTest
{
protected:
    void SetUp() override { Create(); }
    void TearDown() override
    {
        // Deletion runs in reverse order of creation, so a texture made after its material goes
        // first. The list holds ids, not pointers, so an object that no longer exists is simply
        // skipped.
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                Object::Delete(object);
        m_Made.clear();
        GfxDeviceGLESModesTest::TearDown();
    }
    template <typename T> T* Track(T* object)
    {
        // The object is dereferenced at once, so it must not be null.
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    GLTextureQuery Query(const ProceduralTexture& texture, std::vector<std::pair<int, int>> texels)
    {
        GLTextureQuery query;
        query.texture = texture.GetTextureID().m_ID;
        query.texels = std::move(texels);
        // The event receives the address of a local that the device thread fills in, so the Sync
        // below has to finish before this function returns.
        Gfx().IssuePluginEventAndData(&ReadTextureOnDeviceThread, 0, &query, 0);
        Sync();
        return query;
    }
    // The GL name behind the texture, read once the device has caught up.
    uint32_t GLName(const ProceduralTexture& texture)
    {
        Sync();
        // A texture without a record gives 0, which is why callers check the name against 0 before
        // comparing it.
        const GLTextureRecord* record = FindGLTextureRecord(texture.GetTextureID());
        return record != nullptr ? record->name : 0;
    }
    static uint32_t Packed(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        // Red sits in the top byte: (255, 0, 0, 255) packs to 0xFF0000FF.
        return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | a;
    }
    // width x height RGBA texels numbered from seed, level 0 only.
    static std::vector<uint8_t> Texels(int width, int height, int seed)
    {
        std::vector<uint8_t> bytes(size_t(width) * height * 4);
        // The cast wraps at 256. Seed 9 starts 9, 16, 23, 30, and because 7 and 256 share no
        // factor, no byte value repeats within the first 256 bytes, so a misplaced texel shows up.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(seed + i * 7);
        return bytes;
    }
    static uint32_t TexelAt(const std::vector<uint8_t>& bytes, int width, int x, int y)
    {
        // Rows are tightly packed at four bytes a texel: (3, 2) in an image 4 wide starts at byte
        // (2 * 4 + 3) * 4 = 44.
        const uint8_t* p = &bytes[(size_t(y) * width + x) * 4];
        return Packed(p[0], p[1], p[2], p[3]);
    }

    std::vector<int32_t> m_Made;
};

TEST_P(ProceduralTextureGLESTest, WithoutABakedImageTheOnePixelPlaceholderShows)
{
    ProceduralTexture* texture = Track(Object::Produce<ProceduralTexture>());
    texture->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(int32_t(kProceduralUploadPlaceholder), texture->GetOutputDesc().uploadState);
    const GLTextureQuery query = Query(*texture, {{0, 0}});
    ASSERT_TRUE(query.found);
    EXPECT_EQ((std::vector<uint32_t>{Packed(255, 0, 0, 255)}), query.rgba) << "opaque red";
}

TEST_P(ProceduralTextureGLESTest, ABakedImageIsUploadedAndItsBytesLetGo)
{
    ProceduralTexture* texture = Track(Object::Produce<ProceduralTexture>());
    const std::vector<uint8_t> baked = Texels(2, 2, 9);
    // The texture gets a copy, since its own bytes are emptied by the upload and the local ones
    // are still needed for the comparison.
    texture->m_BakedData = baked;
    // Width, height, level count and format: 2 * 2 * 4 = 16 bytes, exactly what Texels(2, 2, 9)
    // returns.
    texture->m_BakedParameters = {2, 2, 1, kTexFormatRGBA32};
    texture->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(int32_t(kProceduralUploadBaked), texture->GetOutputDesc().uploadState);
    EXPECT_TRUE(texture->m_BakedData.empty());
    EXPECT_EQ((TextureParameters{2, 2, 1, kTexFormatRGBA32}), texture->GetTextureParameters());
    const GLTextureQuery query = Query(*texture, {{0, 0}, {1, 1}});
    ASSERT_TRUE(query.found);
    EXPECT_EQ((std::vector<uint32_t>{TexelAt(baked, 2, 0, 0), TexelAt(baked, 2, 1, 1)}), query.rgba);

    // Baked bytes shorter than their parameters never reach the device: the placeholder shows.
    ProceduralTexture* shortBaked = Track(Object::Produce<ProceduralTexture>());
    // Two texels make 8 bytes, while the parameters below call for 16.
    shortBaked->m_BakedData = Texels(2, 1, 3);
    shortBaked->m_BakedParameters = {2, 2, 1, kTexFormatRGBA32};
    ConsoleCapture console;
    shortBaked->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(int32_t(kProceduralUploadPlaceholder), shortBaked->GetOutputDesc().uploadState);
    EXPECT_NE(std::string::npos, console.Text().find("does not match its parameters")) << console.Text();
}

TEST_P(ProceduralTextureGLESTest, GeneratedImagesOfTheSameSizeGoOverTheTextureThere)
{
    ProceduralTexture* texture = Track(Object::Produce<ProceduralTexture>());
    texture->AwakeFromLoad(kDidLoadFromDisk);
    std::vector<uint8_t> first = Texels(4, 4, 1);
    GeneratedOutput output;
    // The buffer stays owned by the vector, which must outlive the upload call. The upload does
    // not free it.
    output.buffer = first.data();
    output.width = output.height = 4;
    output.mipCount = 1;
    texture->UploadGenerated(output);
    EXPECT_TRUE(texture->HasGeneratedOutput());
    EXPECT_EQ(int32_t(kProceduralUploadGenerated), texture->GetOutputDesc().uploadState);
    EXPECT_EQ((std::vector<uint32_t>{TexelAt(first, 4, 3, 2)}), Query(*texture, {{3, 2}}).rgba);
    // The name is taken after the first generated upload, because the one-pixel placeholder before
    // it had another size.
    const uint32_t name = GLName(*texture);
    ASSERT_NE(0u, name);

    std::vector<uint8_t> second = Texels(4, 4, 100);
    // Only the pixels change. Size and level count stay as they were, which is the condition for
    // reusing the texture. Texel (3, 2) starts with 53 in the first image and 152 in the second,
    // so a stale image would be noticed.
    output.buffer = second.data();
    texture->UploadGenerated(output);
    EXPECT_EQ(name, GLName(*texture)) << "the same GL texture takes the new image";
    EXPECT_EQ((std::vector<uint32_t>{TexelAt(second, 4, 3, 2)}), Query(*texture, {{3, 2}}).rgba);

    // A format the kit is not supposed to produce is logged and taken as 32-bit RGBA.
    ConsoleCapture console;
    // The buffer still holds 4 x 4 texels of four bytes, enough for the fallback format to read.
    output.pixelFormat = 3;
    texture->UploadGenerated(output);
    EXPECT_NE(std::string::npos,
              console.Text().find("Substance output format 3 is not supposed to be generated by the Substance engine"))
        << console.Text();
    EXPECT_EQ(kTexFormatRGBA32, texture->GetTextureParameters().textureFormat);
}

TEST_P(ProceduralTextureGLESTest, AReadableMaterialsOutputKeepsItsFirstLevel)
{
    ProceduralMaterial* material = Track(Object::Produce<ProceduralMaterial>());
    // Readability belongs to the material, not the texture. The texture learns of it through
    // SetMaterialToNotify, so both must be in place before the upload.
    material->GetState().m_Flags = kSubstanceReadable;
    ProceduralTexture* texture = Track(Object::Produce<ProceduralTexture>());
    texture->GetOutputDesc().Format = 1;
    texture->SetMaterialToNotify(material->GetInstanceID());
    // Seven levels from 64 x 64 down to 1 x 1 are 5461 texels, or 21844 bytes.
    const size_t chain = TotalMipLevelsByteSize(64, 64, kTexFormatRGBA32, 7);
    std::vector<uint8_t> pixels(chain);
    for (size_t i = 0; i < chain; ++i)
        pixels[i] = uint8_t(i);
    GeneratedOutput output;
    output.buffer = pixels.data();
    output.width = output.height = 64;
    // A level count of 0 stands for the full chain, so the buffer has to hold all seven levels.
    output.mipCount = 0;
    texture->UploadGenerated(output);
    // 64 * 64 * 4 = 16384: level 0 stays on the CPU, and the other 5460 bytes go to the device
    // alone.
    EXPECT_EQ(16384u, texture->m_BakedData.size());
    EXPECT_EQ((TextureParameters{64, 64, 7, kTexFormatRGBA32}), texture->GetTextureParameters());
    EXPECT_EQ(7, texture->GetMipmapCount()) << "the full chain on the device";
    std::vector<ColorRGBA32> read(64 * 64);
    // ReadPixels32 is given no size, so the destination must already have room for width * height
    // texels.
    ASSERT_TRUE(texture->ReadPixels32(read.data()));
    EXPECT_EQ(0, std::memcmp(read.data(), pixels.data(), 16384));
    EXPECT_EQ((std::vector<uint32_t>{TexelAt(pixels, 64, 5, 9)}), Query(*texture, {{5, 9}}).rgba);
}

VIREL_GLES_DEVICE_MODES(ProceduralTextureGLESTest);

TEST(ProceduralTextureReadBack, GetPixels32WarnsForCompressedOutputsAndUnreadableMaterials)
{
    ProceduralMaterial* material = Object::Produce<ProceduralMaterial>();
    material->SetName("Pins");
    material->GetState().m_Flags = kSubstanceReadable;
    ProceduralTexture* texture = Object::Produce<ProceduralTexture>();
    texture->SetMaterialToNotify(material->GetInstanceID());
    // Read-back works from the CPU copy, so four bytes set by hand, one RGBA texel, stand in for
    // an upload and no device is created.
    texture->m_BakedData.assign(4, 7);
    texture->m_BakedParameters = {1, 1, 1, kTexFormatRGBA32};
    ColorRGBA32 pixel(1, 2, 3, 4);
    struct Row
    {
        int32_t format;
        uint32_t flags;
        const char* warning;
    };
    // Each row breaks one of the two conditions and keeps the other, so each warning can be tied
    // to its own cause.
    const Row rows[] = {
        {0, kSubstanceReadable,
         "Substance Pins should be set to RAW in order to use GetPixels32 on its texture outputs."},
        {1, 0,
         "The isReadable property of Substance Pins should be set to true in order to use GetPixels32 on its texture "
         "outputs."},
    };
    for (const Row& row : rows)
    {
        texture->GetOutputDesc().Format = row.format;
        material->GetState().m_Flags = row.flags;
        ConsoleCapture console;
        EXPECT_FALSE(texture->ReadPixels32(&pixel));
        EXPECT_NE(std::string::npos, console.Text().find(row.warning)) << console.Text();
        EXPECT_EQ(1, pixel.GetR()) << "a failed read-back leaves the destination";
    }
    // With both conditions met again the same call succeeds, and the 7 replaces the 1 that the
    // failed reads left alone.
    texture->GetOutputDesc().Format = 1;
    material->GetState().m_Flags = kSubstanceReadable;
    EXPECT_TRUE(texture->ReadPixels32(&pixel));
    EXPECT_EQ(7, pixel.GetR());
    Object::Delete(texture);
    Object::Delete(material);
}
} // namespace
