// The mesh and procedural draw operations on the OpenGL ES and Metal devices, directly and
// through the threaded client, against reference images (accepted from the OpenGL ES drawings): a mesh of three
// sub-meshes drawn whole beside the same mesh drawn a sub-mesh at a time, a mesh drawn from its CPU data beside its
// buffer draw, and a procedural draw of instanced hexagons.
#include "Runtime/Meshes/MeshDrawing.h"

#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Meshes/Tests/ThreeTopologiesMesh.h"

#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"

#include <cstdlib>

namespace
{
// Two hexagons of six triangles each, made from the vertex and instance ids alone: the first
// vertex of each triangle is the centre, the triangles wound clockwise; the colour's red grows
// with the triangle, its blue tells the instance.
constexpr char kProceduralProgramES3[] = R"(#version 300 es
#ifdef VERTEX
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out lowp vec4 color;
void main()
{
    int triangle = gl_VertexID / 3;
    int corner = gl_VertexID - 3 * triangle;
    float angle = (float(triangle) + (corner == 1 ? 1.0 : 0.0)) * 1.0471976;
    vec2 p = corner == 0 ? vec2(0.0) : 0.4 * vec2(cos(angle), sin(angle));
    p.x += gl_InstanceID == 0 ? -0.5 : 0.5;
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * vec4(p, 0.0, 1.0));
    color = vec4(float(triangle + 1) / 6.0, corner == 0 ? 1.0 : 0.0, float(gl_InstanceID), 1.0);
}
#endif
)" VIREL_COLOR_FRAGMENT_ES3;

// The same in the Metal kit's form, its constants at buffer index 0.
constexpr char kProceduralVertexMetal[] = VIREL_METAL_MATRIX_CONSTANTS
    "#pragma virel_function vertex vertexMain\n"
    "layout(location = 0) out vec4 color;\n"
    "void main()\n"
    "{\n"
    "    int triangle = gl_VertexIndex / 3;\n"
    "    int corner = gl_VertexIndex - 3 * triangle;\n"
    "    float angle = (float(triangle) + (corner == 1 ? 1.0 : 0.0)) * 1.0471976;\n"
    "    vec2 p = corner == 0 ? vec2(0.0) : 0.4 * vec2(cos(angle), sin(angle));\n"
    "    p.x += gl_InstanceIndex == 0 ? -0.5 : 0.5;\n"
    "    gl_Position = constants.virel_MatrixVP * (constants.virel_ObjectToWorld * vec4(p, 0.0, 1.0));\n"
    "    color = vec4(float(triangle + 1) / 6.0, corner == 0 ? 1.0 : 0.0, float(gl_InstanceIndex), 1.0);\n"
    "}\n";

class MeshDrawingImages : public GfxDeviceModesTest
{
protected:
    // The meshes go before the device their buffers live on.
    void TearDown() override
    {
        m_Meshes.clear();
        GfxDeviceModesTest::TearDown();
    }

    GfxTestProgram ProceduralProgram()
    {
        return ProgramOf(kProceduralProgramES3, kProceduralVertexMetal, kColorFragmentMetal);
    }

    // Half the size, moved to the left or the right half of the frame.
    static Matrix4x4f HalfAt(float x)
    {
        Matrix4x4f m = Matrix4x4f::identity;
        m.Get(0, 0) = 0.5f;
        m.Get(1, 1) = 0.5f;
        m.Get(0, 3) = x;
        return m;
    }

    // The two halves of the frame are the same picture.
    static int DifferingBetweenHalves(const TestImage& image)
    {
        int differing = 0;
        const int half = image.width / 2;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < half; ++x)
                for (int c = 0; c < 3; ++c)
                    differing += std::abs(image.At(x, y)[c] - image.At(x + half, y)[c]) > 2 ? 1 : 0;
        return differing;
    }

    std::vector<MeshPtr> m_Meshes;
};

VIREL_GFX_DEVICE_MODES(MeshDrawingImages);

TEST_P(MeshDrawingImages, AMeshDrawnWholeLooksLikeItsSubMeshesDrawnOneByOne)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    m_Meshes.emplace_back(MakeThreeTopologiesMesh());
    Mesh& mesh = *m_Meshes.back();
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
    BeginClearedFrame();
    Bind(ColorProgram());
    DrawMeshWithMatrix(channels, mesh, -1, HalfAt(-0.5f));
    for (int subMesh = 0; subMesh < 3; ++subMesh)
        DrawMeshWithMatrix(channels, mesh, subMesh, HalfAt(0.5f));
    // Past the last: the quads again, over themselves.
    DrawMeshWithMatrix(channels, mesh, 7, HalfAt(0.5f));
    EXPECT_EQ(Matrix4x4f::identity.Get(0, 3), Gfx().GetWorldMatrix().Get(0, 3)) << "the world matrix restored";
    EXPECT_EQ(Matrix4x4f::identity.Get(0, 0), Gfx().GetWorldMatrix().Get(0, 0)) << "the world matrix restored";
    Sync();
    const TestImage image = ReadBack();
    Gfx().EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Meshes/Tests/fixtures/mesh-whole-and-by-sub-mesh.png"));
    EXPECT_EQ(0, DifferingBetweenHalves(image));
}

// Here the CPU data draws through the mesh's buffers; where it streams through the dynamic VBO
// the picture is the same.
TEST_P(MeshDrawingImages, AMeshDrawnFromItsCPUDataLooksLikeItsBufferDraw)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    m_Meshes.emplace_back(MakeThreeTopologiesMesh());
    Mesh& mesh = *m_Meshes.back();
    mesh.SetSubMeshCount(1); // the square of triangles alone: every index is drawn
    const uint32_t channels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
    StaticVertexFormat layout(channels);
    BeginClearedFrame(HalfAt(-0.5f));
    Bind(ColorProgram());
    DrawMeshFromCPUData(channels, mesh, layout);
    DrawMeshWithMatrix(channels, mesh, 0, HalfAt(0.5f));
    Sync();
    const TestImage image = ReadBack();
    Gfx().EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Meshes/Tests/fixtures/mesh-from-cpu-data.png"));
    EXPECT_EQ(0, DifferingBetweenHalves(image));
    EXPECT_NE(image.At(8, 24)[0], image.At(40, 60)[0]) << "the square drew";
}

TEST_P(MeshDrawingImages, AProceduralDrawMakesItsShapesFromVertexAndInstanceIds)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    BeginClearedFrame();
    Bind(ProceduralProgram());
    DrawProcedural(kPrimitiveTriangles, 18, 2);
    Sync();
    const TestImage image = ReadBack();
    Gfx().EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Meshes/Tests/fixtures/procedural-draw.png"));
    // Both instances drew: blue on the right, none on the left; the background between them.
    EXPECT_LT(image.At(16, 32)[2], 60);
    EXPECT_GT(image.At(48, 32)[2], 200);
    EXPECT_EQ(image.At(32, 4)[0], image.At(1, 1)[0]);
}
} // namespace
