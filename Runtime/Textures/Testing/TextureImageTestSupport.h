#pragma once
// Textures drawn on the OpenGL ES and Metal devices for reference-image tests, directly and
// through the threaded client (GfxDeviceModesTest): a frame cleared to the tests' dark blue, textured
// quads placed in clip space, each showing the colour of what it samples or its alpha as grey,
// and the frame compared with a small reference image.
//
// Texture objects take their device ids from the device the fixture made, so a test makes them
// after Create() and hands them to Keep(), which deletes them before the device goes. Compressed
// formats the device samples itself can be taken away from it (DecodeInSoftware): uploads then go
// through the software decoders, and must draw the same pixels (within the tolerance: accepting
// images writes only the device's own drawing). The OpenGL ES drawings are the ones accepted; the
// Metal ones, their programs in the Metal kit's form, compare with them.

#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Textures/Texture2D.h"

#include <cstring>
#include <string>
#include <vector>

// A test program in both forms: the GLSL ES source, and the Metal kit's source of both functions
// (the vertex function "vertexMain", the fragment function "fragmentMain"; the constants at
// vertex buffer 0, the texture and its sampler at fragment index 0).
struct TextureTestProgram
{
    std::string gles;
    std::string metal;
};

// A program that samples _MainTex, a GLSL sampler of the kind ("sampler2D", "samplerCube",
// "sampler2DArray", "samplerCubeArray", "sampler3D"), with the texture coordinates in uv and
// the varying (a type and a name) the vertex lines set; the fragment lines write fragColor.
// Both forms share those lines. Both declare the three vertex inputs DrawStrip names: the
// OpenGL ES device gives the channels a draw names consecutive locations, so a program that
// left one out would read the next channel's data.
inline TextureTestProgram SamplingProgram(const std::string& sampler, const std::string& varying,
                                          const std::string& vertexLines, const std::string& fragmentLines)
{
    const std::string version = sampler == "samplerCubeArray" ? "#version 320 es\n" : "#version 300 es\n";
    const std::string vertexMain = "void main()\n{\n"
                                   "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n" +
                                   vertexLines + "}\n";
    const std::string fragmentMain = "void main()\n{\n" + fragmentLines + "}\n";
    TextureTestProgram program;
    program.gles = version +
                   "#ifdef VERTEX\n"
                   "in vec4 _glesVertex;\n"
                   "in vec4 _glesMultiTexCoord0;\n"
                   "in vec4 _glesColor;\n"
                   "uniform mat4 virel_ObjectToWorld;\n"
                   "uniform mat4 virel_MatrixVP;\n"
                   "out highp vec2 uv;\n"
                   "out highp " +
                   varying + ";\n" + vertexMain +
                   "#endif\n"
                   "#ifdef FRAGMENT\n"
                   "precision highp float;\n"
                   "precision highp " +
                   sampler + ";\nuniform " + sampler + " _MainTex;\nin highp vec2 uv;\nin highp " + varying +
                   ";\nout vec4 fragColor;\n" + fragmentMain + "#endif\n";
    // The Metal kit's texture of the sampler's kind: "texture2D" for "sampler2D" and so on.
    const std::string texture = "texture" + sampler.substr(std::strlen("sampler"));
    program.metal = "layout(set = 0, binding = 0, std430) readonly buffer VirelConstants\n"
                    "{\n"
                    "    layout(offset = 0) mat4 virel_ObjectToWorld;\n"
                    "    layout(offset = 64) mat4 virel_MatrixVP;\n"
                    "} constants;\n"
                    "#define virel_ObjectToWorld constants.virel_ObjectToWorld\n"
                    "#define virel_MatrixVP constants.virel_MatrixVP\n"
                    "layout(set = 0, binding = 132) uniform " +
                    texture +
                    " _MainTexTexture;\n"
                    "layout(set = 0, binding = 164) uniform sampler _MainTexSampler;\n"
                    "#define _MainTex " +
                    sampler +
                    "(_MainTexTexture, _MainTexSampler)\n"
                    "#pragma virel_function vertex vertexMain\n"
                    "layout(location = 0) in vec4 _glesVertex;\n"
                    "layout(location = 2) in vec4 _glesColor;\n"
                    "layout(location = 3) in vec4 _glesMultiTexCoord0;\n"
                    "layout(location = 0) out vec2 uv;\n"
                    "layout(location = 1) out " +
                    varying + ";\n" + vertexMain +
                    "#pragma virel_function fragment fragmentMain\n"
                    "layout(location = 0) in vec2 uv;\n"
                    "layout(location = 1) in " +
                    varying + ";\nlayout(location = 0) out vec4 fragColor;\n" + fragmentMain;
    return program;
}

// A quad's program: the texel at the lookup (an expression of uv and select), shown as its
// colour or, where the vertex colour's red is 255, its alpha as grey; the colour's green is
// free for the lookup (a volume's depth). Both come out opaque, so that the reference images
// show what the texture holds.
inline TextureTestProgram QuadSamplingProgram(const char* sampler, const char* lookup)
{
    return SamplingProgram(sampler, "vec2 select", "    uv = _glesMultiTexCoord0.xy;\n    select = _glesColor.rg;\n",
                           std::string("    vec4 texel = texture(_MainTex, ") + lookup +
                               ");\n"
                               "    fragColor = select.x > 0.5 ? vec4(texel.aaa, 1.0) : vec4(texel.rgb, 1.0);\n");
}

// The cube programs: the vertex colour names the axis (each of r, g, b: 0 -> -1, 128 -> 0,
// 255 -> +1); the quad's texture coordinates sweep the face across the two other axes. The
// direction is looked up as it is for a cube map, within the cube the suffix names for a cube
// array (", 1.0": element 1).
inline TextureTestProgram AxisSamplingProgram(const char* sampler, const char* elementSuffix = "")
{
    const std::string direction = "axis + uv.x * s + uv.y * t";
    const std::string coordinate = *elementSuffix != '\0' ? "vec4(" + direction + elementSuffix + ")" : direction;
    return SamplingProgram(sampler, "vec3 axis",
                           "    uv = _glesMultiTexCoord0.xy * 2.0 - 1.0;\n"
                           "    axis = floor(_glesColor.rgb * 2.0 - 0.5);\n",
                           "    vec3 a = abs(axis);\n"
                           "    vec3 s = vec3(a.y + a.z, a.x, 0.0);\n"
                           "    vec3 t = cross(a, s);\n"
                           "    fragColor = vec4(texture(_MainTex, " +
                               coordinate + ").rgb, 1.0);\n");
}

inline TextureTestProgram TexturedQuadProgram()
{
    return QuadSamplingProgram("sampler2D", "uv");
}
inline TextureTestProgram CubeAxisProgram()
{
    return AxisSamplingProgram("samplerCube");
}

// The reference image of the name under the textures' test fixtures.
inline std::string TextureReferenceImage(const char* name)
{
    return std::string("Runtime/Textures/Tests/fixtures/") + name + ".png";
}

// A rectangle of clip space and the part of the texture it shows.
struct TexturedQuad
{
    float x0, y0, x1, y1;
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
};

// The four quarters of the frame, clip space -1..1, for tests that show four things.
inline TexturedQuad TopLeftQuarter()
{
    return {-1.0f, 0.0f, 0.0f, 1.0f};
}
inline TexturedQuad TopRightQuarter()
{
    return {0.0f, 0.0f, 1.0f, 1.0f};
}
inline TexturedQuad BottomLeftQuarter()
{
    return {-1.0f, -1.0f, 0.0f, 0.0f};
}
inline TexturedQuad BottomRightQuarter()
{
    return {0.0f, -1.0f, 1.0f, 0.0f};
}

class TextureImageTest : public GfxDeviceModesTest
{
protected:
    struct QuadVertex
    {
        float x, y, z;
        float u, v;
        uint8_t r, g, b, a;
    };

    void TearDown() override
    {
        DeleteKeptObjects();
        GfxDeviceModesTest::TearDown();
    }

    // Makes the device and the textured program.
    void CreateDevice()
    {
        Create();
        if (HasFatalFailure())
            return;
        UseProgram(TexturedQuadProgram());
    }

    // The object is deleted at the test's end, before the device (its device ids go with it).
    template <typename T> T* Keep(T* object)
    {
        if (object != nullptr)
            m_Kept.push_back(object->GetInstanceID());
        return object;
    }
    // A 4 x 4 (kept) texture of four coloured quarters, sampled point by point.
    Texture2D* MakeQuarters()
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0, 1));
        static const uint8_t kColours[4][4] = {
            {220, 40, 40, 255}, {40, 200, 60, 255}, {50, 80, 230, 255}, {230, 220, 40, 255}};
        uint8_t* pixels = texture->GetRawImageDataForWrite();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(pixels + (y * 4 + x) * 4, kColours[(y / 2) * 2 + x / 2], 4);
        texture->GetSettings().m_FilterMode = kTexFilterNearest;
        texture->Apply(false, false);
        return texture;
    }
    void DeleteKeptObjects()
    {
        for (size_t i = m_Kept.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Kept[i]))
                Object::Delete(object);
        m_Kept.clear();
    }

    // The device no longer samples the compressed texture format (its linear and sRGB graphics
    // formats): uploads of it are decoded in software. Returns whether the device sampled it.
    static bool DecodeInSoftware(TextureFormat format)
    {
        bool native = false;
        for (bool sRGB : {false, true})
        {
            const GfxFormat gfx = GetGfxFormatForTextureFormat(format, sRGB);
            if (gfx == kGfxFormatNone)
                continue;
            native = native || (GetGraphicsCaps().formatUsageBits[gfx] & kGfxFormatUsageSample) != 0;
            GetGraphicsCaps().formatUsageBits[gfx] &= ~uint32_t(kGfxFormatUsageSample);
        }
        return native;
    }
    static bool SamplesNatively(TextureFormat format)
    {
        const GfxFormat gfx = GetGfxFormatForTextureFormat(format, false);
        return gfx != kGfxFormatNone && (GetGraphicsCaps().formatUsageBits[gfx] & kGfxFormatUsageSample) != 0;
    }

    // Makes the program of the device's kind the current one: the GLSL ES source, or the Metal
    // kit's source of both functions.
    void UseProgram(const TextureTestProgram& program) { UseProgram(program.gles.c_str(), program.metal.c_str()); }
    void UseProgram(const char* glesSource, const char* metalSource)
    {
        m_Program = GfxTestProgram();
        if (!IsMetal())
        {
            m_Program.stages[0] = StageProgram(kGpuProgramGLES3, glesSource, 0);
            ASSERT_NE(nullptr, m_Program.stages[0]);
            return;
        }
        ASSERT_NE(nullptr, metalSource) << "the program has no Metal form";
        m_Program.stages[1] = StageProgram(kGpuProgramMetalVS, MetalTestProgramBlob("vertexMain", metalSource), 1,
                                           &DescribeMetalColorMatrices);
        m_Program.stages[2] = StageProgram(kGpuProgramMetalFS, MetalTestProgramBlob("fragmentMain", metalSource), 2,
                                           [](GpuProgramParamLayout&) {});
        ASSERT_TRUE(m_Program.stages[1] != nullptr && m_Program.stages[2] != nullptr);
    }

    void BeginImageFrame() { BeginClearedFrame(); }

    // Draws the texture over the quad, its colour or (showAlpha) its alpha as grey, with the
    // sampler settings the texture has on the device.
    void DrawQuad(TextureHandle texture, const TexturedQuad& quad, bool showAlpha = false)
    {
        const uint8_t select = showAlpha ? 255 : 0;
        const std::vector<QuadVertex> vertices = {{quad.x0, quad.y0, 0, quad.u0, quad.v0, select, 0, 0, 255},
                                                  {quad.x0, quad.y1, 0, quad.u0, quad.v1, select, 0, 0, 255},
                                                  {quad.x1, quad.y0, 0, quad.u1, quad.v0, select, 0, 0, 255},
                                                  {quad.x1, quad.y1, 0, quad.u1, quad.v1, select, 0, 0, 255}};
        DrawStrip(texture, vertices);
    }

    // Six quads for the cube programs, whose vertex colour names the axis (each of r, g, b: 0 -1,
    // 128 0, 255 +1) and whose texture coordinates sweep the face: +X, -X, +Y on the top row, -Y,
    // +Z, -Z below.
    void DrawSixAxes(TextureHandle texture)
    {
        static const uint8_t kAxes[6][3] = {{255, 128, 128}, {0, 128, 128},   {128, 255, 128},
                                            {128, 0, 128},   {128, 128, 255}, {128, 128, 0}};
        for (int face = 0; face < 6; ++face)
        {
            const float x0 = -1.0f + float(face % 3) * (2.0f / 3.0f);
            const float y0 = face < 3 ? 0.0f : -1.0f;
            const float x1 = x0 + 2.0f / 3.0f, y1 = y0 + 1.0f;
            const uint8_t* a = kAxes[face];
            const std::vector<QuadVertex> vertices = {{x0, y0, 0, 0, 0, a[0], a[1], a[2], 255},
                                                      {x0, y1, 0, 0, 1, a[0], a[1], a[2], 255},
                                                      {x1, y0, 0, 1, 0, a[0], a[1], a[2], 255},
                                                      {x1, y1, 0, 1, 1, a[0], a[1], a[2], 255}};
            DrawStrip(texture, vertices);
        }
    }

    // Draws a triangle strip with the current program (m_Program), the texture on unit 0.
    void DrawStrip(TextureHandle texture, const std::vector<QuadVertex>& vertices)
    {
        GfxBufferDesc desc = {};
        desc.size = vertices.size() * sizeof(QuadVertex);
        desc.target = kGfxBufferTargetVertex;
        desc.stride = sizeof(QuadVertex);
        GfxBuffer* buffer = Gfx().CreateBuffer(desc, vertices.data(), 0);
        m_Buffers.push_back(buffer);
        // The program first: bound through the client, a pass binds the textures its
        // properties name (none here) with it.
        Bind(m_Program);
        const GfxTextureBinding binding = {0, 0, texture};
        const int fragmentStage = IsMetal() ? 2 : 1;
        Gfx().SetTextures(fragmentStage, 1, &binding);
        const GfxVertexStream stream = {buffer, sizeof(QuadVertex)};
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangleStrip;
        range.vertexCount = static_cast<uint32_t>(vertices.size());
        const uint32_t channels =
            (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
        Gfx().DrawBuffers(nullptr, &stream, 1, &range, 1, QuadDeclaration(), channels);
    }

    // Ends the frame and compares it with the reference image (a path from the source root).
    // A second drawing of a picture that another comparison accepts passes kCompareOnly.
    void EndAndCompare(const std::string& reference, const ImageTolerance& tolerance = ImageTolerance(),
                       ReferenceAcceptance acceptance = ReferenceAcceptance::kAccept)
    {
        Gfx().EndFrame();
        Sync();
        EXPECT_TRUE(MatchesReferenceImage(ReadBack(), reference, tolerance,
                                          IsMetal() ? ReferenceAcceptance::kCompareOnly : acceptance));
    }
    // Accepting writes the picture the device draws from the format itself; the software
    // decoders' drawing only compares with it.
    void EndAndCompare(const std::string& reference, bool decodedInSoftware)
    {
        EndAndCompare(reference, ImageTolerance(),
                      decodedInSoftware ? ReferenceAcceptance::kCompareOnly : ReferenceAcceptance::kAccept);
    }

    VertexDeclaration* QuadDeclaration()
    {
        VertexChannelLayout layout;
        std::memset(&layout, 0, sizeof(layout));
        layout.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
        layout.channels[kShaderChannelTexCoord0] = {0, 12, kChannelFormatFloat, 2};
        layout.channels[kShaderChannelColor] = {0, 20, kChannelFormatColor, 4};
        return Gfx().GetVertexDeclaration(layout);
    }

    GfxTestProgram m_Program;
    std::vector<int32_t> m_Kept;
};
