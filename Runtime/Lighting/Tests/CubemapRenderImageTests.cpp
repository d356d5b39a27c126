// A camera rendering into the six faces of a cubemap and of a cube render texture, with a face
// mask and supersampling, and the targets that cannot take the faces refused.
#include "Runtime/Lighting/Tests/CameraSceneTestSupport.h"

using namespace camera_scene_test;

namespace
{
// A camera at the origin rendered into the six faces of a cube: a block of its own colour on
// each axis (+x red, -x dark red, +y green, -y dark green, +z blue, -z dark blue), and a white
// marker beside the +x and +z blocks that shows each face's orientation.
class CubemapRenderImageTest : public CameraSceneTest
{
protected:
    static constexpr int kEdge = 16;

    void BuildCubeScene()
    {
        Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
        const struct
        {
            Vector3f position;
            ColorRGBA32 color;
        } blocks[] = {
            {Vector3f(3, 0, 0), ColorRGBA32(230, 40, 40, 255)},
            {Vector3f(-3, 0, 0), ColorRGBA32(110, 20, 20, 255)},
            {Vector3f(0, 3, 0), ColorRGBA32(40, 220, 40, 255)},
            {Vector3f(0, -3, 0), ColorRGBA32(20, 100, 20, 255)},
            {Vector3f(0, 0, 3), ColorRGBA32(40, 60, 230, 255)},
            {Vector3f(0, 0, -3), ColorRGBA32(20, 30, 110, 255)},
            {Vector3f(2.5f, 1.2f, 1.2f), ColorRGBA32(255, 255, 255, 255)},
            {Vector3f(1.2f, -1.2f, 2.5f), ColorRGBA32(255, 255, 255, 255)},
        };
        int index = 0;
        for (const auto& block : blocks)
        {
            const ColorRGBA32 faces[6] = {block.color, block.color, block.color, block.color, block.color, block.color};
            const std::string name = "Block" + std::to_string(index++);
            MakeRenderer(name.c_str(), MakeCube(index > 6 ? 0.6f : 2.0f, faces), colours, block.position);
        }
        m_Camera = &MakeCamera("Capture", {Vector3f(0, 0, 0), 0.0f}, ColorRGBA(0.2f, 0.2f, 0.2f, 1.0f));
        m_Camera->SetNearClipPlane(0.1f);
        m_Camera->SetEnabled(false);
    }
    Cubemap* MakeCubemap(int edge, TextureFormat format = kTexFormatRGBA32)
    {
        Cubemap* cube = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(cube->InitTexture(edge, edge, format, 0, 6, 1));
        return cube;
    }
    // The six faces side by side, +X first, each with its top row up.
    static TestImage Faces(const Cubemap& cube)
    {
        TestImage image(kEdge * 6, kEdge);
        for (int f = 0; f < 6; ++f)
            for (int y = 0; y < kEdge; ++y)
                for (int x = 0; x < kEdge; ++x)
                {
                    const Pixel c = PixelOf(cube, f, x, y);
                    uint8_t* out = image.At(f * kEdge + x, kEdge - 1 - y);
                    out[0] = uint8_t(c.r);
                    out[1] = uint8_t(c.g);
                    out[2] = uint8_t(c.b);
                    out[3] = 255;
                }
        return image;
    }
    struct Pixel
    {
        int r, g, b;
    };
    static Pixel PixelOf(const Cubemap& cube, int face, int x, int y)
    {
        ColorRGBA c(0, 0, 0, 0);
        EXPECT_TRUE(cube.GetPixels(x, y, 1, 1, 0, &c, face));
        return {int(c.r * 255.0f + 0.5f), int(c.g * 255.0f + 0.5f), int(c.b * 255.0f + 0.5f)};
    }
    // Face f's centre pixel.
    static Pixel Centre(const Cubemap& cube, int face) { return PixelOf(cube, face, kEdge / 2, kEdge / 2); }
    // Renders inside a frame; the faces, not the back buffer, are what the tests compare.
    bool Render(Texture* target, uint32_t mask, int multiplier = 1)
    {
        Gfx().BeginFrame();
        const bool rendered = m_Camera->RenderToCubemap(target, mask, multiplier);
        Sync();
        Gfx().EndFrame();
        return rendered;
    }

    Camera* m_Camera = nullptr;
};
VIREL_GFX_DEVICE_MODES(CubemapRenderImageTest);

TEST_P(CubemapRenderImageTest, ASceneRendersIntoTheSixFacesOfACubemapAndTheCameraComesBack)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildCubeScene();
    Camera& camera = *m_Camera;
    camera.SetRenderingPath(2);
    camera.SetFieldOfView(40.0f);
    RenderTexture* own = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
    own->SetWidth(32);
    own->SetHeight(32);
    own->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    camera.SetTargetTexture(own);
    const float aspectBefore = camera.GetAspect();

    Cubemap* cube = MakeCubemap(kEdge);
    ConsoleCapture console;
    ASSERT_TRUE(Render(cube, 63));
    EXPECT_EQ("", console.Text());
    EXPECT_TRUE(MatchesReferenceImage(Faces(*cube), "Runtime/Lighting/Tests/fixtures/cubemap-six-faces.png"));
    // Each face looks at its own block.
    const int expectedRed[6] = {230, 110, 40, 20, 40, 20};
    const int expectedGreen[6] = {40, 20, 220, 100, 60, 30};
    for (int f = 0; f < 6; ++f)
    {
        const Pixel c = Centre(*cube, f);
        EXPECT_NEAR(expectedRed[f], c.r, 3) << "face " << f;
        EXPECT_NEAR(expectedGreen[f], c.g, 3) << "face " << f;
    }
    EXPECT_EQ(1, cube->GetStoredColorSpace());

    EXPECT_EQ(2, camera.GetRenderingPath());
    EXPECT_FLOAT_EQ(40.0f, camera.GetFieldOfView());
    EXPECT_FLOAT_EQ(aspectBefore, camera.GetAspect());
    EXPECT_TRUE(camera.IsAspectImplicit());
    EXPECT_TRUE(camera.IsWorldToCameraImplicit());
    EXPECT_EQ(own, camera.GetTargetTexture());
    EXPECT_EQ(0, GetTempRenderTexturePool()->GetInUseCount());
}

// The faces of a cube render texture, blitted from the face texture, read back face by face,
// show what the cubemap's read-back faces show; faces outside the mask keep what they had, and
// a supersampled render gives the same faces.
TEST_P(CubemapRenderImageTest, ACubeRenderTextureTheMaskAndSupersamplingGiveTheSameFaces)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildCubeScene();
    Cubemap* reference = MakeCubemap(kEdge);
    ASSERT_TRUE(Render(reference, 63));

    RenderTexture* target = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
    target->SetWidth(kEdge);
    target->SetHeight(kEdge);
    target->SetDepthFormat(0);
    target->SetDimension(kTexDimCube);
    target->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    ConsoleCapture console;
    ASSERT_TRUE(Render(target, 63));
    EXPECT_EQ("", console.Text());
    Cubemap* readBack = MakeCubemap(kEdge);
    Gfx().BeginFrame();
    for (int f = 0; f < 6; ++f)
    {
        RenderTexture::SetActive(target, 0, f, 0);
        readBack->ReadPixels(f, 0, 0, kEdge, kEdge, 0, 0, 0);
    }
    RenderTexture::SetActive(nullptr);
    Sync();
    Gfx().EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(Faces(*readBack), "Runtime/Lighting/Tests/fixtures/cubemap-six-faces.png"));

    // Faces 0 and 4 only, over a cube filled with white.
    Cubemap* masked = MakeCubemap(kEdge);
    std::vector<ColorRGBA> whiteFace(kEdge * kEdge, ColorRGBA(1, 1, 1, 1));
    for (int f = 0; f < 6; ++f)
        masked->SetPixels(0, 0, kEdge, kEdge, kEdge * kEdge, whiteFace.data(), 0, f);
    ASSERT_TRUE(Render(masked, (1u << 0) | (1u << 4)));
    for (int f = 0; f < 6; ++f)
    {
        const Pixel c = Centre(*masked, f);
        const Pixel r = Centre(*reference, f);
        if (f == 0 || f == 4)
            EXPECT_NEAR(r.r, c.r, 3) << "face " << f;
        else
            EXPECT_EQ(255, c.g) << "face " << f << " is outside the mask";
    }

    Cubemap* supersampled = MakeCubemap(kEdge);
    ASSERT_TRUE(Render(supersampled, 63, 2));
    EXPECT_TRUE(
        MatchesReferenceImage(Faces(*supersampled), "Runtime/Lighting/Tests/fixtures/cubemap-six-faces-2x.png"));
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(Centre(*reference, f).r, Centre(*supersampled, f).r, 3) << "face " << f;
    EXPECT_EQ(0, GetTempRenderTexturePool()->GetInUseCount());
}

TEST_P(CubemapRenderImageTest, TargetsThatCannotTakeTheFacesAreRefusedWithTheirMessages)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildCubeScene();
    Camera& camera = *m_Camera;
    camera.SetFieldOfView(35.0f);

    Cubemap* unreadable = MakeCubemap(kEdge);
    unreadable->SetIsReadable(false);
    Cubemap* compressed = MakeCubemap(kEdge, kTexFormatAlpha8);
    Cubemap* empty = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    RenderTexture* flat = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
    flat->SetWidth(kEdge);
    flat->SetHeight(kEdge);
    flat->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);

    struct Case
    {
        const char* name;
        Texture* target;
        const char* message;
    };
    const Case cases[] = {
        {"unreadable", unreadable, "Unable to render to cubemap, make sure it's marked as'Readable'"},
        {"alpha", compressed,
         "Unsupported texture format to render to cubemap - needs to be RGBA32, ARGB32, RGB24, RGBAFloat or RGBAHalf"},
        {"2D render texture", flat, "Render texture must be a cubemap"},
        {"no texture", nullptr, "A valid Cubemap texture or render texture must be provided"},
        {"no faces", empty, "Error while rendering to cubemap - failed to get temporary render texture"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        EXPECT_FALSE(Render(c.target, 63)) << c.name;
        EXPECT_NE(std::string::npos, console.Text().find(c.message)) << c.name << ": " << console.Text();
        EXPECT_FLOAT_EQ(35.0f, camera.GetFieldOfView()) << c.name;
        EXPECT_TRUE(camera.IsWorldToCameraImplicit()) << c.name;
        EXPECT_EQ(nullptr, camera.GetTargetTexture()) << c.name;
    }

    // A mask of 0 draws nothing, and still puts the camera back.
    Cubemap* untouched = MakeCubemap(kEdge);
    std::vector<ColorRGBA> whiteFace(kEdge * kEdge, ColorRGBA(1, 1, 1, 1));
    untouched->SetPixels(0, 0, kEdge, kEdge, kEdge * kEdge, whiteFace.data(), 0, 2);
    EXPECT_TRUE(Render(untouched, 0));
    EXPECT_EQ(255, Centre(*untouched, 2).r);
    EXPECT_FLOAT_EQ(35.0f, camera.GetFieldOfView());
    EXPECT_TRUE(camera.IsAspectImplicit());
}
} // namespace
