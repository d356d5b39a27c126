// Cube maps made, filled and applied through Cubemap, uploaded to the OpenGL ES device (Mesa,
// headless) and the Metal device (lavapipe) directly and through the threaded client, inline or streamed through the
// upload queue, and sampled along each of the six axes: every quad shows the whole face its axis points at.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Tests/StreamedTextureTestSupport.h"
#include "Runtime/Textures/Testing/TextureImageTestSupport.h"

#include <cstring>
#include <string>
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

namespace
{
// A cube sampler declared before two 2D ones, each showing in its own third of the frame: the
// cube on the left, _First in the middle, _Second on the right. The textures reach the draw by
// name, through the properties the pass binds, as a material's do.
const char kCubeBeforeTwoTexturesFragment[] =
    "void main()\n{\n"
    "    vec3 cube = textureLod(_Cube, vec3(1.0, 0.0, 0.0), 0.0).rgb;\n"
    "    vec3 first = textureLod(_First, uv, 0.0).rgb;\n"
    "    vec3 second = textureLod(_Second, uv, 0.0).rgb;\n"
    "    fragColor = vec4(uv.x < 0.333 ? cube : uv.x < 0.667 ? first : second, "
    "1.0);\n"
    "}\n";

TextureTestProgram CubeBeforeTwoTexturesProgram()
{
    const std::string vertexMain = "void main()\n{\n"
                                   "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"
                                   "    uv = _glesMultiTexCoord0.xy;\n"
                                   "}\n";
    TextureTestProgram program;
    program.gles = std::string("#version 300 es\n"
                               "#ifdef VERTEX\n"
                               "in vec4 _glesVertex;\n"
                               "in vec4 _glesMultiTexCoord0;\n"
                               "in vec4 _glesColor;\n"
                               "uniform mat4 virel_ObjectToWorld;\n"
                               "uniform mat4 virel_MatrixVP;\n"
                               "out highp vec2 uv;\n") +
                   vertexMain +
                   "#endif\n"
                   "#ifdef FRAGMENT\n"
                   "precision highp float;\n"
                   "uniform highp samplerCube _Cube;\n"
                   "uniform highp sampler2D _First;\n"
                   "uniform highp sampler2D _Second;\n"
                   "in highp vec2 uv;\n"
                   "out vec4 fragColor;\n" +
                   kCubeBeforeTwoTexturesFragment + "#endif\n";
    std::string textures;
    const char* const kNames[] = {"_Cube", "_First", "_Second"};
    const char* const kKinds[] = {"textureCube", "texture2D", "texture2D"};
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = kNames[i];
        const std::string kind = kKinds[i];
        textures += "layout(set = 0, binding = " + std::to_string(132 + i) + ") uniform " + kind + " " + name +
                    "Texture;\nlayout(set = 0, binding = " + std::to_string(164 + i) + ") uniform sampler " + name +
                    "Sampler;\n#define " + name + " sampler" + kind.substr(std::strlen("texture")) + "(" + name +
                    "Texture, " + name + "Sampler)\n";
    }
    program.metal = "layout(set = 0, binding = 0, std430) readonly buffer VirelConstants\n"
                    "{\n"
                    "    layout(offset = 0) mat4 virel_ObjectToWorld;\n"
                    "    layout(offset = 64) mat4 virel_MatrixVP;\n"
                    "} constants;\n"
                    "#define virel_ObjectToWorld constants.virel_ObjectToWorld\n"
                    "#define virel_MatrixVP constants.virel_MatrixVP\n" +
                    textures +
                    "#pragma virel_function vertex vertexMain\n"
                    "layout(location = 0) in vec4 _glesVertex;\n"
                    "layout(location = 2) in vec4 _glesColor;\n"
                    "layout(location = 3) in vec4 _glesMultiTexCoord0;\n"
                    "layout(location = 0) out vec2 uv;\n" +
                    vertexMain +
                    "#pragma virel_function fragment fragmentMain\n"
                    "layout(location = 0) in vec2 uv;\n"
                    "layout(location = 0) out vec4 fragColor;\n" +
                    kCubeBeforeTwoTexturesFragment;
    return program;
}

class CubeBeforeTexturesImages : public TextureImageTest
{
protected:
    void SetUp() override { CreateDevice(); }

    Texture2D* SolidTexture(const uint8_t colour[4])
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageDataForWrite();
        for (int i = 0; i < 16; ++i)
            std::memcpy(pixels + i * 4, colour, 4);
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->Apply(false, false);
        return texture;
    }
    Cubemap* SolidCube(const uint8_t colour[4])
    {
        Cubemap* cube = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, 0, 6, 1));
        uint8_t* pixels = cube->GetRawImageDataForWrite();
        for (int i = 0; i < 16 * Cubemap::kFaceCount; ++i)
            std::memcpy(pixels + i * 4, colour, 4);
        cube->GetSettings().m_FilterMode = kTexFilterNearest;
        cube->Apply(false, false);
        return cube;
    }
    // The program as a pass binds it, its textures named by the properties; a full-frame quad.
    void DrawThirds(const ShaderPropertySheet& properties)
    {
        const std::vector<QuadVertex> vertices = {{-1, -1, 0, 0, 0, 0, 0, 0, 255},
                                                  {-1, 1, 0, 0, 1, 0, 0, 0, 255},
                                                  {1, -1, 0, 1, 0, 0, 0, 0, 255},
                                                  {1, 1, 0, 1, 1, 0, 0, 0, 255}};
        GfxBufferDesc desc = {};
        desc.size = vertices.size() * sizeof(QuadVertex);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = sizeof(QuadVertex);
        GfxBuffer* buffer = Gfx().CreateBuffer(desc, vertices.data(), 0);
        m_Buffers.push_back(buffer);
        Bind(m_Program, &properties);
        const GfxVertexStream stream = {buffer, sizeof(QuadVertex)};
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangleStrip;
        range.vertexCount = static_cast<uint32_t>(vertices.size());
        const uint32_t channels =
            (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
        Gfx().DrawBuffers(nullptr, &stream, 1, &range, 1, QuadDeclaration(), channels);
    }
};
VIREL_GFX_DEVICE_MODES(CubeBeforeTexturesImages);

// Each sampler shows its own texture: the cube, declared first, takes none of the 2D textures'
// units, and a cube the device does not know samples as none (black), not as the cube the
// uploads left on the first unit under the 2D textures bound there since.
TEST_P(CubeBeforeTexturesImages, ACubeSamplerDeclaredFirstAndTwoTexturesEachShowTheirOwnColour)
{
    ASSERT_FALSE(HasFatalFailure());
    static const uint8_t kRed[4] = {230, 30, 30, 255};
    static const uint8_t kGreen[4] = {30, 210, 40, 255};
    static const uint8_t kBlue[4] = {40, 50, 230, 255};
    static const uint8_t kYellow[4] = {220, 220, 30, 255};
    ConsoleCapture console;
    Cubemap* cube = SolidCube(kRed);
    Texture2D* first = SolidTexture(kGreen);
    Texture2D* second = SolidTexture(kBlue);
    Texture2D* earlier = SolidTexture(kYellow);
    ShaderPropertySheet* properties = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    properties->SetTextureFromID(FastPropertyName::FromName("_First"), first->GetTextureID(), kTexDim2D, 0);
    properties->SetTextureFromID(FastPropertyName::FromName("_Second"), second->GetTextureID(), kTexDim2D, 0);

    const TextureTestProgram program = CubeBeforeTwoTexturesProgram();
    const GfxTestProgram single = m_Program;
    m_Program = GfxTestProgram();
    if (!IsMetal())
        m_Program.stages[0] = StageProgram(kGpuProgramGLES3, program.gles, 0);
    else
    {
        m_Program.stages[1] =
            StageProgram(kGpuProgramMetalVS, MetalTestProgramBlob("vertexMain", program.metal.c_str()), 1,
                         &DescribeMetalColorMatrices);
        m_Program.stages[2] =
            StageProgram(kGpuProgramMetalFS, MetalTestProgramBlob("fragmentMain", program.metal.c_str()), 2,
                         [](GpuProgramParamLayout& layout)
                         {
                             layout.AddTextureParam("_Cube", 0, 0, kTexDimCube, nullptr);
                             layout.AddTextureParam("_First", 1, 1, kTexDim2D, nullptr);
                             layout.AddTextureParam("_Second", 2, 2, kTexDim2D, nullptr);
                         });
    }
    const GfxTestProgram thirds = m_Program;

    struct Case
    {
        const char* name;
        TextureHandle cube;
        const uint8_t* colour;
    };
    static const uint8_t kBlack[4] = {0, 0, 0, 255};
    const Case cases[] = {{"the cube", cube->GetTextureID(), kRed},
                          {"a cube the device does not know", TextureHandle(999999), kBlack}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        properties->SetTextureFromID(FastPropertyName::FromName("_Cube"), c.cube, kTexDimCube, 0);
        BeginImageFrame();
        // A one-texture draw first, which leaves a 2D texture on the first unit.
        m_Program = single;
        DrawQuad(earlier->GetTextureID(), {-1.0f, -1.0f, 1.0f, 1.0f});
        m_Program = thirds;
        DrawThirds(*properties);
        Gfx().EndFrame();
        Sync();
        const TestImage image = ReadBack();
        struct Third
        {
            const char* name;
            int x;
            const uint8_t* colour;
        };
        const Third thirdsSeen[] = {
            {"_Cube", kSize / 6, c.colour}, {"_First", kSize / 2, kGreen}, {"_Second", kSize * 5 / 6, kBlue}};
        for (const Third& third : thirdsSeen)
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(int(third.colour[channel]), int(image.At(third.x, kSize / 2)[channel]), 3)
                    << third.name << ", channel " << channel;
    }
    properties->Release();
    EXPECT_EQ("", console.Text());
}
} // namespace
