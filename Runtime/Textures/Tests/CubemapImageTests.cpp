// Cube maps made, filled and applied through Cubemap, uploaded to the OpenGL ES device (Mesa,
// headless) and the Metal device (lavapipe) directly and through the threaded client, inline or streamed through the
// upload queue, and sampled along each of the six axes: every quad shows the whole face its axis points at.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Tests/StreamedTextureTestSupport.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"

#include <cstring>
#include <vector>

namespace
{

constexpr int kCubeEdge = 16;

// Face f: its own colour, with a darker 4 x 4 checker and a white texel row at the top so the
// face's orientation shows.
std::vector<uint8_t> CubeFaceTexels(int face)
{
    static const uint8_t kColours[6][3] = {{230, 40, 40},  {40, 200, 60},  {50, 80, 230},
                                           {230, 220, 40}, {210, 50, 210}, {40, 210, 220}};
    std::vector<uint8_t> texels(kCubeEdge * kCubeEdge * 4);
    for (int y = 0; y < kCubeEdge; ++y)
        for (int x = 0; x < kCubeEdge; ++x)
        {
            uint8_t* texel = &texels[size_t(y * kCubeEdge + x) * 4];
            const bool dark = ((x / 4) + (y / 4)) % 2 == 1;
            for (int c = 0; c < 3; ++c)
                texel[c] = y == kCubeEdge - 1 ? 255 : uint8_t(dark ? kColours[face][c] / 2 : kColours[face][c]);
            texel[3] = 255;
        }
    return texels;
}

class CubemapImages : public TextureImageTest
{
protected:
    void SetUp() override
    {
        CreateDevice();
        if (HasFatalFailure())
            return;
        UseProgram(CubeAxisProgram());
    }

    // A readable or not 16 x 16 RGBA32 cube with its whole chain rebuilt from the faces' texels.
    Cubemap* MakeCube(bool readable)
    {
        Cubemap* cube = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_NE(nullptr, cube);
        if (cube == nullptr || !cube->InitTexture(kCubeEdge, kCubeEdge, kTexFormatRGBA32, Texture2D::kMipmapMask, 6))
            return nullptr;
        uint8_t* pixels = cube->GetRawImageDataForWrite();
        for (int face = 0; face < Cubemap::kFaceCount; ++face)
        {
            const std::vector<uint8_t> texels = CubeFaceTexels(face);
            std::memcpy(pixels + cube->GetCompleteImageSize() * size_t(face), texels.data(), texels.size());
        }
        cube->GetSettings().m_FilterMode = kTexFilterNearest;
        cube->SetWrapMode(kTexWrapRepeat);
        cube->Apply(true, !readable);
        return cube;
    }
};
VIREL_GFX_DEVICE_MODES(CubemapImages);

// Readable or not, the cube draws the same six faces; the one that is not readable keeps no
// pixels once uploaded. Wrapping is clamped whatever it was set to.
TEST_P(CubemapImages, ACubeMapImageShowsItsSixFacesAlongTheSixAxes)
{
    ASSERT_FALSE(HasFatalFailure());
    for (bool readable : {true, false})
    {
        SCOPED_TRACE(readable ? "readable" : "not readable");
        ConsoleCapture console;
        Cubemap* cube = MakeCube(readable);
        ASSERT_NE(nullptr, cube);
        EXPECT_EQ("", console.Text());
        EXPECT_TRUE(cube->IsUploaded());
        EXPECT_EQ(readable, cube->GetTexturePixelData() != nullptr);
        EXPECT_EQ(kTexWrapClamp, cube->GetSettings().m_WrapU);
        EXPECT_EQ(kTexWrapClamp, cube->GetSettings().m_WrapW);
        BeginImageFrame();
        DrawSixAxes(cube->GetTextureID());
        EndAndCompare(TextureReferenceImage("cubemap-six-axes"), ImageTolerance(),
                      readable ? ReferenceAcceptance::kAccept : ReferenceAcceptance::kCompareOnly);
    }
}

// A cube whose faces (with their mips) lie in a resource file goes up through the upload queue
// and draws the same six faces as its inline copy, clamped.
TEST_P(CubemapImages, AStreamedCubeMapShowsTheSameSixFaces)
{
    ASSERT_FALSE(HasFatalFailure());
    StreamedTextureFiles files;
    ASSERT_TRUE(files.Create());
    const Cubemap* faces = MakeCube(true);
    ASSERT_NE(nullptr, faces);
    ASSERT_FALSE(
        files.folder.WriteFile("sky.resource", faces->GetRawImageData(), faces->GetRawImageDataSize()).empty());
    StoredStreamedTexture stored;
    stored.name = "Sky";
    stored.width = stored.height = kCubeEdge;
    stored.mipCount = faces->GetMipmapCount();
    stored.imageCount = Cubemap::kFaceCount;
    stored.dimension = kTexDimCube;
    stored.settings.m_FilterMode = kTexFilterNearest;
    stored.stream.path = "sky.resource";
    stored.stream.size = uint32_t(faces->GetRawImageDataSize());
    ConsoleCapture console;
    Cubemap* cube = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ReadStreamed(stored, "Cubemap", *cube);
    ASSERT_NE(nullptr, cube->GetAsyncUploadRequest());
    cube->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(cube->IsUploaded());
    EXPECT_EQ(nullptr, cube->GetTexturePixelData());
    EXPECT_EQ(kTexWrapClamp, cube->GetSettings().m_WrapU);
    BeginImageFrame();
    DrawSixAxes(cube->GetTextureID());
    EndAndCompare(TextureReferenceImage("cubemap-six-axes"), ImageTolerance(), ReferenceAcceptance::kCompareOnly);
    EXPECT_EQ("", console.Text());
}

} // namespace
