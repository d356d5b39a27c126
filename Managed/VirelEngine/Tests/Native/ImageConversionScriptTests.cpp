// ImageConversion.LoadImage from a script, through the registered binding into the engine's
// loader: the texture made by the script's constructor takes the image, marked non-readable or
// not; a null array loads the error image and a null texture raises NullReferenceException.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Textures/ImageConversion.h"
#include "Runtime/Textures/Testing/ImageFixtures.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace virelenginetest;

class ImageConversionScriptTest : public NativeBindingsTest
{
protected:
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        // Textures upload, and non-readable ones drop their pixels, only with a device.
        m_Device.reset(new TextureTestScope());
        m_Conversion = CoreClass("VirelEngine", "ImageConversion");
        ASSERT_NE(nullptr, m_Conversion);
    }
    void TearDown() override
    {
        for (Texture2D* texture : m_Textures)
            DestroySingleObject(texture);
        m_Device.reset();
        NativeBindingsTest::TearDown();
    }

    // A texture made as a script makes one: new Texture2D(width, height).
    OzmirtObject* NewTexture(int32_t width, int32_t height)
    {
        OzmirtClass* klass = CoreClass("VirelEngine", "Texture2D");
        OzmirtObject* texture = ozmirt_object_new(klass);
        EXPECT_EQ(nullptr, Call(klass, ".ctor", texture, {&width, &height}).exception);
        Texture2D* native = Bindings::GetNativeOrNull<Texture2D>(texture);
        EXPECT_NE(nullptr, native);
        if (native != nullptr)
            m_Textures.push_back(native);
        return texture;
    }
    static OzmirtArray* Bytes(const std::vector<uint8_t>& bytes)
    {
        OzmirtArray* array = ozmirt_array_new(ozmirt::CorlibClass("System", "Byte"), uint32_t(bytes.size()));
        if (!bytes.empty())
            std::memcpy(ozmirt_array_addr(array, 1, 0), bytes.data(), bytes.size());
        return array;
    }
    CallResult LoadImage(OzmirtObject* texture, OzmirtArray* data, bool markNonReadable)
    {
        return Call(m_Conversion, "LoadImage", nullptr, {texture, data, &markNonReadable});
    }

    OzmirtClass* m_Conversion = nullptr;
    std::vector<Texture2D*> m_Textures;
    std::unique_ptr<TextureTestScope> m_Device;
};

TEST_F(ImageConversionScriptTest, APNGWithoutAlphaLoadsAsOpaqueARGB32AndCanBeMarkedNonReadable)
{
    // 4 by 2, every pixel its own colour; no alpha channel in the file.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 8; ++i)
        rgb.insert(rgb.end(), {uint8_t(30 * i), uint8_t(200 - 20 * i), uint8_t(7 * i)});
    const std::vector<uint8_t> png = imagefixtures::EncodePng8(4, 2, false, rgb);
    for (bool markNonReadable : {false, true})
    {
        OzmirtObject* texture = NewTexture(16, 16);
        const CallResult result = LoadImage(texture, Bytes(png), markNonReadable);
        ASSERT_EQ(nullptr, result.exception) << MessageOf(result.exception);
        EXPECT_TRUE(result.AsBool());
        Texture2D* native = Bindings::GetNativeOrNull<Texture2D>(texture);
        ASSERT_NE(nullptr, native);
        EXPECT_EQ(4, native->GetDataWidth());
        EXPECT_EQ(2, native->GetDataHeight());
        EXPECT_EQ(kTexFormatARGB32, native->GetTextureFormat());
        EXPECT_EQ(!markNonReadable, native->GetIsReadable());
        EXPECT_TRUE(native->IsUploaded());
        if (markNonReadable)
        {
            EXPECT_EQ(0u, native->GetRawImageDataSize());
            continue;
        }
        // A script's texture is made with mip maps, so the loaded one has a chain again: 4 x 2,
        // 2 x 1 and 1 x 1.
        EXPECT_TRUE(native->HasMipMap());
        ASSERT_EQ((8u + 2u + 1u) * 4u, native->GetRawImageDataSize());
        const uint8_t* pixels = native->GetRawImageData();
        for (int i = 0; i < 8; ++i)
        {
            // The file's first row is the texture's last.
            const int file = (i < 4 ? i + 4 : i - 4);
            EXPECT_EQ(255, pixels[i * 4]) << i;
            EXPECT_EQ(rgb[size_t(file) * 3], pixels[i * 4 + 1]) << i;
            EXPECT_EQ(rgb[size_t(file) * 3 + 2], pixels[i * 4 + 3]) << i;
        }
    }
}

TEST_F(ImageConversionScriptTest, ANullArrayLoadsTheErrorImageAndANullTextureRaises)
{
    OzmirtObject* texture = NewTexture(4, 4);
    ConsoleCapture capture;
    const CallResult loaded = LoadImage(texture, nullptr, false);
    ASSERT_EQ(nullptr, loaded.exception) << MessageOf(loaded.exception);
    EXPECT_TRUE(loaded.AsBool());
    Texture2D* native = Bindings::GetNativeOrNull<Texture2D>(texture);
    ASSERT_NE(nullptr, native);
    EXPECT_EQ(8, native->GetDataWidth());
    EXPECT_EQ(kTexFormatRGB24, native->GetTextureFormat());
    ASSERT_EQ(sizeof(kErrorImagePixels), native->GetRawImageDataSize());
    EXPECT_EQ(0, std::memcmp(kErrorImagePixels, native->GetRawImageData(), sizeof(kErrorImagePixels)));
    EXPECT_TRUE(capture.Contains("could not be loaded (no data)")) << capture.Text();

    const CallResult raised = LoadImage(nullptr, Bytes({1, 2, 3}), false);
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(raised.exception));
}
} // namespace
