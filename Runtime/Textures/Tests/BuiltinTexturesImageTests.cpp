// The builtin textures made on the OpenGL ES and Metal devices, directly and through the
// threaded client, each drawn on a quad of a grid: the two-dimensional ones by their colour, and
// their alpha where it says more, then the cube maps, volumes and arrays through samplers of
// their kind.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"

#include <string>
#include <vector>

namespace
{

// Cell (column, row) of a grid over the frame, row 0 at the top.
TexturedQuad Cell(int column, int row, int columns, int rows)
{
    const float w = 2.0f / float(columns), h = 2.0f / float(rows);
    const float x0 = -1.0f + float(column) * w, y1 = 1.0f - float(row) * h;
    return {x0, y1 - h, x0 + w, y1};
}

class BuiltinTextureImages : public TextureImageTest
{
protected:
    // The set start-up made goes; one is made again as start-up does once the suite is done.
    static void SetUpTestSuite() { DeleteBuiltinTextures(); }
    static void TearDownTestSuite() { InitializeBuiltinTextures(); }

    void SetUp() override
    {
        CreateDevice();
        if (HasFatalFailure())
            return;
        InitializeBuiltinTextures();
    }
    void TearDown() override
    {
        // The set's device textures go before the device.
        DeleteBuiltinTextures();
        TextureImageTest::TearDown();
    }

    static TextureHandle IdOf(const char* name)
    {
        const Texture* texture = FindBuiltinTexture(name);
        EXPECT_NE(nullptr, texture) << name;
        return texture != nullptr ? texture->GetTextureID() : TextureHandle();
    }
    // Draws the quad with the program.
    void DrawWith(const GfxTestProgram& program, TextureHandle texture, const TexturedQuad& quad, bool showAlpha,
                  float depth = 0.0f)
    {
        m_Program = program;
        const uint8_t a = showAlpha ? 255 : 0;
        const uint8_t z = uint8_t(depth * 255.0f + 0.5f);
        DrawStrip(texture, {{quad.x0, quad.y0, 0, quad.u0, quad.v0, a, z, 0, 255},
                            {quad.x0, quad.y1, 0, quad.u0, quad.v1, a, z, 0, 255},
                            {quad.x1, quad.y0, 0, quad.u1, quad.v0, a, z, 0, 255},
                            {quad.x1, quad.y1, 0, quad.u1, quad.v1, a, z, 0, 255}});
    }
};
VIREL_GFX_DEVICE_MODES(BuiltinTextureImages);

TEST_P(BuiltinTextureImages, EachTwoDimensionalTextureDrawsWhatItHolds)
{
    ASSERT_FALSE(HasFatalFailure());
    const GfxTestProgram textured = m_Program;
    struct Shown
    {
        const char* name;
        bool alpha;
    };
    // The single-channel textures (8- or 16-bit) keep their values in alpha on both devices, where
    // the same program reads them.
    const Shown grid[4][4] = {
        {{"VirelNormalMap", false}, {"VirelWhite", false}, {"VirelBlack", false}, {"VirelRandomRotation", false}},
        {{"VirelRed", false}, {"VirelGrey", false}, {"VirelGrayscaleRamp", false}, {"VirelHalo", true}},
        {{"VirelAttenuation", true},
         {"VirelDefault2D", false},
         {"VirelDitherMask2D", true},
         {"VirelNHxRoughness", true}},
        {{"VirelWhite", true}, {"VirelBlack", true}, {"VirelGrey", true}, {"VirelRed", true}},
    };
    ConsoleCapture console;
    BeginImageFrame();
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            const Shown& shown = grid[row][column];
            DrawWith(textured, IdOf(shown.name), Cell(column, row, 4, 4), shown.alpha);
        }
    EndAndCompare(TextureReferenceImage("builtin-textures-2d"));
    EXPECT_EQ("", console.Text());
}

TEST_P(BuiltinTextureImages, CubeVolumeAndArrayTexturesDrawWhatTheyHold)
{
    ASSERT_FALSE(HasFatalFailure());
    for (int dimension : {kTexDim3D, kTexDimCube, kTexDim2DArray, kTexDimCubeArray})
        ASSERT_TRUE(GetDefaultTextureId(dimension).IsValid()) << "the device has dimension " << dimension;
    // The cubes are looked at along +Z; the volume's depth is the vertex colour's green.
    const TextureTestProgram sources[] = {
        QuadSamplingProgram("samplerCube", "vec3(uv * 2.0 - 1.0, 1.0)"),
        QuadSamplingProgram("sampler3D", "vec3(uv, select.y)"),
        QuadSamplingProgram("sampler2DArray", "vec3(uv, 0.0)"),
        QuadSamplingProgram("samplerCubeArray", "vec4(uv * 2.0 - 1.0, 1.0, 0.0)"),
    };
    GfxTestProgram programs[4];
    for (int i = 0; i < 4; ++i)
    {
        UseProgram(sources[i]);
        ASSERT_FALSE(HasFatalFailure());
        programs[i] = m_Program;
    }
    const GfxTestProgram &cube = programs[0], &volume = programs[1], &array = programs[2], &cubeArray = programs[3];
    ConsoleCapture console;
    BeginImageFrame();
    // Top: the black cube's colour and its alpha, the default cube, the default volume.
    DrawWith(cube, IdOf("VirelBlackCube"), Cell(0, 0, 4, 2), false);
    DrawWith(cube, IdOf("VirelBlackCube"), Cell(1, 0, 4, 2), true);
    DrawWith(cube, IdOf("VirelDefaultCube"), Cell(2, 0, 4, 2), false);
    DrawWith(volume, IdOf("VirelDefault3D"), Cell(3, 0, 4, 2), false, 0.5f);
    // Bottom: the volume dither mask's patterns 3 and 12 (slice centres), the default array and
    // the default cube array.
    DrawWith(volume, IdOf("VirelDitherMask3D"), Cell(0, 1, 4, 2), true, 3.5f / 16.0f);
    DrawWith(volume, IdOf("VirelDitherMask3D"), Cell(1, 1, 4, 2), true, 12.5f / 16.0f);
    DrawWith(array, IdOf("VirelDefault2DArray"), Cell(2, 1, 4, 2), false);
    DrawWith(cubeArray, IdOf("VirelDefaultCubeArray"), Cell(3, 1, 4, 2), false);
    EndAndCompare(TextureReferenceImage("builtin-textures-other-dimensions"));
    EXPECT_EQ("", console.Text());
}

} // namespace
