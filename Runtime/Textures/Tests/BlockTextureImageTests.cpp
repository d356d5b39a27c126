// Texture arrays, volume textures and cube-map arrays made, filled and applied through their
// classes, uploaded to the OpenGL ES and Metal devices directly and through the threaded client,
// and sampled by small shaders: one slice of an array, one slice of a volume, and one cube map
// of a cube-map array along its six axes.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Textures/CubemapArray.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"
#include "Runtime/Textures/Texture2DArray.h"
#include "Runtime/Textures/Texture3D.h"

#include <cstring>
#include <string>

namespace
{

constexpr int kEdge = 8;

// Image i: a checker of its own colour and its half, with a white top row so the orientation
// shows.
void FillImage(uint8_t* texels, int image)
{
    const uint8_t r = uint8_t(40 + (image * 70) % 200), g = uint8_t(220 - (image * 50) % 180),
                  b = uint8_t(60 + (image * 110) % 190);
    for (int y = 0; y < kEdge; ++y)
        for (int x = 0; x < kEdge; ++x)
        {
            uint8_t* texel = texels + size_t(y * kEdge + x) * 4;
            const bool dark = ((x / 2) + (y / 2)) % 2 == 1;
            texel[0] = y == kEdge - 1 ? 255 : uint8_t(dark ? r / 2 : r);
            texel[1] = y == kEdge - 1 ? 255 : uint8_t(dark ? g / 2 : g);
            texel[2] = y == kEdge - 1 ? 255 : uint8_t(dark ? b / 2 : b);
            texel[3] = 255;
        }
}

class BlockTextureImages : public TextureImageTest
{
protected:
    void SetUp() override
    {
        CreateDevice();
        if (HasFatalFailure())
            return;
    }

    // Fills every image of kEdge x kEdge texels, point-sampled and clamped, and applies it.
    template <typename T> void FillAndApply(T& texture, int images, bool readable)
    {
        for (int i = 0; i < images; ++i)
            FillImage(texture.GetImageData() + size_t(kEdge * kEdge * 4) * size_t(i), i);
        texture.GetSettings().m_FilterMode = kTexFilterNearest;
        texture.SetWrapMode(kTexWrapClamp);
        texture.SetIsReadable(readable);
        texture.Apply(false);
    }
};
VIREL_GFX_DEVICE_MODES(BlockTextureImages);

// Readable or not, the quad shows slice 1 of three; the one that is not readable keeps no block.
TEST_P(BlockTextureImages, AnArraySliceShowsThatSlicesPixels)
{
    ASSERT_FALSE(HasFatalFailure());
    // Layer 1 of the array.
    UseProgram(QuadSamplingProgram("sampler2DArray", "vec3(uv, 1.0)"));
    ASSERT_TRUE(GetGraphicsCaps().hasTexture2DArrays);
    for (bool readable : {true, false})
    {
        SCOPED_TRACE(readable ? "readable" : "not readable");
        Texture2DArray* array =
            Keep(CreateTexture2DArrayObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        ASSERT_NE(nullptr, array);
        ConsoleCapture console;
        ASSERT_TRUE(array->InitTexture(kEdge, kEdge, 3, kTexFormatRGBA32, false));
        FillAndApply(*array, 3, readable);
        EXPECT_EQ("", console.Text());
        EXPECT_TRUE(array->IsUploaded());
        EXPECT_EQ(readable, array->GetImageData() != nullptr);
        BeginImageFrame();
        DrawQuad(array->GetTextureID(), {-1.0f, -1.0f, 1.0f, 1.0f});
        EndAndCompare(TextureReferenceImage("texture-array-slice"), ImageTolerance(),
                      readable ? ReferenceAcceptance::kAccept : ReferenceAcceptance::kCompareOnly);
    }
}

TEST_P(BlockTextureImages, AVolumeSliceShowsThatSlicesPixels)
{
    ASSERT_FALSE(HasFatalFailure());
    // Slice 2 of 4: its texel centres at z = 2.5 / 4.
    UseProgram(QuadSamplingProgram("sampler3D", "vec3(uv, 0.625)"));
    ASSERT_TRUE(GetGraphicsCaps().has3DTextures);
    Texture3D* volume = Keep(CreateTexture3DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_NE(nullptr, volume);
    ConsoleCapture console;
    ASSERT_TRUE(volume->InitTexture(kEdge, kEdge, 4, kTexFormatRGBA32, false));
    FillAndApply(*volume, 4, true);
    EXPECT_EQ("", console.Text());
    EXPECT_TRUE(volume->IsUploaded());
    BeginImageFrame();
    DrawQuad(volume->GetTextureID(), {-1.0f, -1.0f, 1.0f, 1.0f});
    EndAndCompare(TextureReferenceImage("texture-volume-slice"));
}

// A volume written in its stored form and read back into a new texture, which uploads it as the
// load finishes; each of its four slices drawn side by side, the slice's depth in the quad's
// vertex green, in both read kinds.
TEST_P(BlockTextureImages, AVolumeReadFromItsStoredFormShowsEachSlice)
{
    ASSERT_FALSE(HasFatalFailure());
    UseProgram(QuadSamplingProgram("sampler3D", "vec3(uv, select.y)"));
    ASSERT_TRUE(GetGraphicsCaps().has3DTextures);
    Texture3D* written = Keep(CreateTexture3DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_NE(nullptr, written);
    ASSERT_TRUE(written->InitTexture(kEdge, kEdge, 4, kTexFormatRGBA32, false));
    FillAndApply(*written, 4, true);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*written);
    const TypeTree tree = SettingsTransfer::Tree(*written);
    for (bool checked : {false, true})
    {
        SCOPED_TRACE(checked ? "checked read" : "streamed read");
        Texture3D* volume = Keep(CreateTexture3DObject(kDefaultAwakeFromLoad, kMemTexture));
        ASSERT_NE(nullptr, volume);
        ConsoleCapture console;
        ASSERT_TRUE(checked ? SettingsTransfer::CheckedRead(bytes, tree, *volume)
                            : SettingsTransfer::Read(bytes, *volume));
        volume->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ("", console.Text());
        EXPECT_EQ(4, volume->GetDepth());
        EXPECT_TRUE(volume->IsUploaded());
        BeginImageFrame();
        for (int slice = 0; slice < 4; ++slice)
        {
            const float x0 = -1.0f + 0.5f * float(slice);
            const uint8_t depth = uint8_t((float(slice) + 0.5f) / 4.0f * 255.0f + 0.5f);
            DrawStrip(volume->GetTextureID(), {{x0, -0.25f, 0, 0, 0, 0, depth, 0, 255},
                                               {x0, 0.25f, 0, 0, 1, 0, depth, 0, 255},
                                               {x0 + 0.5f, -0.25f, 0, 1, 0, 0, depth, 0, 255},
                                               {x0 + 0.5f, 0.25f, 0, 1, 1, 0, depth, 0, 255}});
        }
        EndAndCompare(TextureReferenceImage("texture-volume-stored-slices"), ImageTolerance(),
                      checked ? ReferenceAcceptance::kCompareOnly : ReferenceAcceptance::kAccept);
    }
}

// Element 1 of two cube maps, each face its own picture, along the six axes.
TEST_P(BlockTextureImages, ACubeMapArrayElementShowsItsSixFacesAlongTheSixAxes)
{
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(GetGraphicsCaps().hasCubemapArrays);
    UseProgram(AxisSamplingProgram("samplerCubeArray", ", 1.0"));
    CubemapArray* cubes = Keep(CreateCubemapArrayObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_NE(nullptr, cubes);
    ConsoleCapture console;
    ASSERT_TRUE(cubes->InitTexture(kEdge, kEdge, 2, kTexFormatRGBA32, false));
    FillAndApply(*cubes, 12, true);
    EXPECT_EQ("", console.Text());
    EXPECT_TRUE(cubes->IsUploaded());
    BeginImageFrame();
    DrawSixAxes(cubes->GetTextureID());
    EndAndCompare(TextureReferenceImage("texture-cube-array-element"));
}

} // namespace
