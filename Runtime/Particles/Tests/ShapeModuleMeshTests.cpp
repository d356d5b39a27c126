/*
 * Checks how a particle shape turns a mesh into a triangle cache sorted by area, and how it
 * borrows mesh data for an update. A fixture builds small meshes with known areas, points a
 * ShapeModule at one, and reads the module's fields directly after it resolves its source. Tests
 * set the placement, colour and sub-mesh options first, because building the cache reads them.
 * Acquire calls then take a reference on the mesh contents, which a release call must give back.
 * Later tests reach the module through its particle system, a mesh renderer or a skinned pose, and
 * the last one runs the area sort on bare records.
 */
#include "Runtime/Particles/Modules/ShapeModule.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/BlendShapeVertices.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Particles/ParticleModuleSet.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"
#include "Runtime/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/ScriptComponents/ComponentRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Triangle
{
    uint16_t a, b, c;
    bool operator==(const Triangle& o) const { return a == o.a && b == o.b && c == o.c; }
};

// Drops area and sub-mesh ordinal so that only the corner indices are compared. Their order is
// kept: (0, 1, 2) and (1, 0, 2) count as different triangles, which is how the strip test sees the
// winding.
std::vector<Triangle> Triangles(const ShapeModule& shape)
{
    std::vector<Triangle> out;
    for (const ShapeTriangle& t : shape.m_Triangles)
        out.push_back(Triangle{t.index0, t.index1, t.index2});
    return out;
}

class ShapeMeshCacheTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Walks backwards so that the latest object goes first. Some tests destroy a mesh or game
        // object themselves, so the id is looked up again and one that no longer resolves is
        // skipped.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                DestroyObjectImmediate(object);
    }

    // A mesh of the positions and one sub-mesh per index list, of the given topologies.
    Mesh& MakeMesh(const std::vector<Vector3f>& positions, const std::vector<std::vector<uint32_t>>& subMeshes,
                   const std::vector<MeshTopology>& topologies = {})
    {
        // Each index list becomes the sub-mesh at the same position, and the count must be set
        // before the lists are filled in. A topology list shorter than the index lists leaves the
        // remaining sub-meshes as triangles. The name set here is the one the error test looks for
        // in the log.
        Mesh* mesh = Object::Produce<Mesh>();
        m_Objects.push_back(mesh->GetInstanceID());
        mesh->Reset();
        mesh->SetName("Lane");
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetSubMeshCount(subMeshes.size());
        for (size_t i = 0; i < subMeshes.size(); ++i)
        {
            const MeshTopology topology = i < topologies.size() ? topologies[i] : kPrimitiveTriangles;
            EXPECT_TRUE(mesh->SetIndices(i, subMeshes[i].data(), subMeshes[i].size(), topology));
        }
        return *mesh;
    }

    // Triangle k of a fan around the origin has area (k + 1) / 2: (0,0,0), (k+1,0,0), (0,1,0).
    Mesh& FanMesh(uint32_t triangles, bool equalAreas = false)
    {
        // Vertices 0 and 1 are shared and triangle k adds vertex k + 2, so its indices are (0, k +
        // 2, 1). With equalAreas the added vertex sits at x = 2 each time and each triangle has
        // area 1. Otherwise n triangles total n(n + 1) / 4: 1.5 for two, 10050 for 200.
        std::vector<Vector3f> positions{Vector3f(0, 0, 0), Vector3f(0, 1, 0)};
        std::vector<uint32_t> indices;
        for (uint32_t k = 0; k < triangles; ++k)
        {
            positions.push_back(Vector3f(equalAreas ? 2.0f : static_cast<float>(k + 1), 0, 0));
            indices.insert(indices.end(), {0u, k + 2, 1u});
        }
        return MakeMesh(positions, {indices});
    }

    // Resolves the source and builds the cache without acquiring mesh data, so no release is
    // needed afterwards. Options that affect the build, such as placementMode or
    // m_UseMeshMaterialIndex, must be set on the shape before this call.
    static void Cache(ShapeModule& shape, Mesh& mesh, int32_t type = kShapeMesh)
    {
        shape.type = type;
        shape.m_Mesh = PPtr<Mesh>(mesh.GetInstanceID());
        shape.UpdateMeshSource();
    }

    GameObject& MakeObject(const char* name, std::initializer_list<const char*> components)
    {
        GameObject* go = CreateGameObject(name, components);
        m_Objects.push_back(go->GetInstanceID());
        return *go;
    }

    // Instance ids rather than pointers, because an object may be destroyed before TearDown and a
    // stored pointer would then dangle.
    std::vector<int32_t> m_Objects;
};

// Six points of a 2 by 1 grid. The triangles the tests draw on it each have two legs of length 1,
// hence area 0.5, so any total is half the triangle count.
const std::vector<Vector3f> kSquare = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0),
                                       Vector3f(1, 1, 0), Vector3f(2, 0, 0), Vector3f(2, 1, 0)};

TEST_F(ShapeMeshCacheTest, TrianglesAreSortedByAreaAndKeepTheOrdinalOfTheirUsedSubMesh)
{
    // Sub-mesh 0: four triangles of areas 0.5, 1, 1.5, 2; sub-mesh 1: two of areas 0.5 and 1.
    std::vector<uint32_t> second = {0, 2, 1, 0, 3, 1};
    std::vector<uint32_t> first = {0, 2, 1, 0, 3, 1, 0, 4, 1, 0, 5, 1};
    Mesh& mesh = MakeMesh(std::vector<Vector3f>{Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 0, 0),
                                                Vector3f(2, 0, 0), Vector3f(3, 0, 0), Vector3f(4, 0, 0)},
                          {first, second});

    ShapeModule shape;
    shape.m_UseMeshColors = false;
    Cache(shape, mesh);
    ASSERT_EQ(&mesh, shape.m_CachedMesh);
    ASSERT_EQ(6u, shape.m_Triangles.size());
    // Largest first across both sub-meshes: 2, 1.5, 1 and 0.5 from the first merge with 1 and 0.5
    // from the second, 6.5 in all.
    const float areas[6] = {2.0f, 1.5f, 1.0f, 1.0f, 0.5f, 0.5f};
    // Equal areas occur in both sub-meshes and their relative order is not fixed, so the test
    // counts triangles per ordinal instead of expecting an ordinal at each position.
    int perOrdinal[2] = {0, 0};
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_FLOAT_EQ(areas[i], shape.m_Triangles[i].area) << i;
        ASSERT_LT(shape.m_Triangles[i].subMeshOrdinal, 2);
        ++perOrdinal[shape.m_Triangles[i].subMeshOrdinal];
    }
    EXPECT_EQ(4, perOrdinal[0]);
    EXPECT_EQ(2, perOrdinal[1]);
    EXPECT_FLOAT_EQ(6.5f, shape.m_TotalTriangleArea);
    ASSERT_EQ(2u, shape.m_SubMeshColors.size());
    EXPECT_EQ(0xFFFFFFFFu, shape.m_SubMeshColors[1].rgba) << "white without mesh colours";

    // Restricts the cache to sub-mesh 1. The ordinal numbers the sub-meshes in use, not those of
    // the mesh, so its triangles now carry 0 and the colour array shrinks to one entry. Code that
    // indexes m_SubMeshColors must therefore use the ordinal. The total becomes 0.5 + 1 = 1.5.
    shape.m_UseMeshMaterialIndex = true;
    shape.m_MeshMaterialIndex = 1;
    shape.BuildTriangleCache();
    ASSERT_EQ(2u, shape.m_Triangles.size());
    EXPECT_EQ(0, shape.m_Triangles[0].subMeshOrdinal);
    EXPECT_EQ(0, shape.m_Triangles[1].subMeshOrdinal);
    EXPECT_EQ(1u, shape.m_SubMeshColors.size());
    EXPECT_FLOAT_EQ(1.5f, shape.m_TotalTriangleArea);
}

TEST_F(ShapeMeshCacheTest, StripsAreExpandedWithTheOddWindowsFirstTwoIndicesExchanged)
{
    // A strip and the triangles expected from it, with their corner order.
    struct Case
    {
        std::vector<uint32_t> strip;
        std::vector<Triangle> triangles;
    };
    // In the first strip, window 1 is (1, 2, 3) and comes out as (2, 1, 3). In the second, window
    // 0 is (0, 0, 1), which repeats a vertex and is dropped; window 1 is (0, 1, 2) and still comes
    // out exchanged as (1, 0, 2). Parity thus follows the window's position in the strip, not the
    // number of triangles emitted so far. Two indices form no window at all.
    const Case cases[] = {
        {{0, 1, 2, 3}, {{0, 1, 2}, {2, 1, 3}}},
        {{0, 0, 1, 2}, {{1, 0, 2}}},
        {{0, 1}, {}},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = MakeMesh(kSquare, {c.strip}, {kPrimitiveTriangleStrip});
        ShapeModule shape;
        Cache(shape, mesh);
        // Holds for the two-index strip too: a mesh that yields no triangles stays cached with an
        // empty list, unlike one that is refused.
        ASSERT_EQ(&mesh, shape.m_CachedMesh);
        // Both triangles of the square have area 0.5: compare as sets in strip order.
        std::vector<Triangle> got = Triangles(shape);
        ASSERT_EQ(c.triangles.size(), got.size());
        for (const Triangle& t : c.triangles)
            EXPECT_NE(got.end(), std::find(got.begin(), got.end(), t)) << t.a << " " << t.b << " " << t.c;
        for (const ShapeTriangle& t : shape.m_Triangles)
            EXPECT_FLOAT_EQ(0.5f, t.area);
    }
}

TEST_F(ShapeMeshCacheTest, TheAreaLookupSplitsTheTotalAreaInAtMostFiftySteps)
{
    ShapeModule shape;
    // Edge and triangle placement both build the lookup, so each of the two modes is used once
    // here.
    shape.placementMode = kPlacementEdge;
    Cache(shape, FanMesh(10, true));
    // With fewer than fifty triangles there is one entry per triangle. Ten of area 1 give a step
    // of 1, so entry b starts at triangle b with exactly b of area before it.
    ASSERT_EQ(10u, shape.m_AreaLookup.size());
    for (uint32_t b = 0; b < 10; ++b)
    {
        EXPECT_FLOAT_EQ(static_cast<float>(b), shape.m_AreaLookup[b].cumulativeArea) << b;
        EXPECT_EQ(b, shape.m_AreaLookup[b].firstTriangle) << b;
    }

    ShapeModule many;
    many.placementMode = kPlacementTriangle;
    Cache(many, FanMesh(200));
    ASSERT_EQ(50u, many.m_AreaLookup.size());
    EXPECT_EQ(0u, many.m_AreaLookup[0].firstTriangle);
    EXPECT_EQ(0.0f, many.m_AreaLookup[0].cumulativeArea);
    // Every entry starts where the triangles before it stay within its share of the area.
    const float step = many.m_TotalTriangleArea / 50.0f;
    // Together the two bounds pin the entry to the triangle that contains the area step * b. The
    // total is 10050 and the step 201: the two largest triangles, 100 and 99.5, sum to 199.5, so
    // entry 1 starts at triangle 2, whose area of 99 carries the sum past 201. A lookup that
    // started later would skip triangles.
    for (uint32_t b = 1; b < 50; ++b)
    {
        const AreaLookupEntry& e = many.m_AreaLookup[b];
        EXPECT_LE(e.cumulativeArea, step * b);
        ASSERT_LT(e.firstTriangle, 200u);
        EXPECT_GT(e.cumulativeArea + many.m_Triangles[e.firstTriangle].area, step * b) << b;
    }

    ShapeModule vertices;
    // A marker entry put in before caching. If vertex placement cleared or rebuilt the lookup, the
    // size would no longer be 1.
    vertices.m_AreaLookup.push_back(AreaLookupEntry{7.0f, 7u});
    vertices.placementMode = kPlacementVertex;
    Cache(vertices, FanMesh(10));
    ASSERT_EQ(1u, vertices.m_AreaLookup.size()) << "vertex placement leaves the lookup alone";
}

TEST_F(ShapeMeshCacheTest, AMeshTheCacheCannotUseIsDroppedAndOnlyTheUnreadableOnesAreLogged)
{
    // One way to alter a good mesh before it is cached, and the outcome expected. The lambdas
    // capture nothing, which lets them convert to the plain function pointer.
    struct Case
    {
        const char* name;
        void (*spoil)(Mesh&);
        bool usable;
        const char* logged; // part of the error, or null for none
    };
    // Lines and missing indices are refused silently, while a bad index or an unsupported position
    // format is reported. The second and third cases alter the mesh identically; only whether the
    // shape uses sub-mesh 1 decides the result. The bad index is written straight into the index
    // data: entry 4 belongs to sub-mesh 0, and with six vertices the highest valid index is 5.
    const Case cases[] = {
        {"a usable mesh", [](Mesh&) {}, true, nullptr},
        {"a used sub-mesh of lines",
         [](Mesh& m)
         {
             const uint32_t line[2] = {0, 1};
             m.SetIndices(1, line, 2, kPrimitiveLines);
         },
         false, nullptr},
        {"a sub-mesh of lines left out",
         [](Mesh& m)
         {
             const uint32_t line[2] = {0, 1};
             m.SetIndices(1, line, 2, kPrimitiveLines);
         },
         true, nullptr},
        {"an index past the vertex count", [](Mesh& m) { m.GetWritableContents().GetIndices()[4] = 6; }, false,
         "sub-mesh 0 has index 6 at or past its vertex count 6"},
        {"positions that are not floats",
         [](Mesh& m) { m.SetChannelFormat(kShaderChannelVertex, kChannelFormatFloat16, 3); }, false,
         "no vertex positions of three floats"},
        {"no index data", [](Mesh& m) { m.GetWritableContents().indexBuffer.clear(); }, false, nullptr},
    };
    // The position in the table matters as well: the body compares i with 2 to restrict the shape
    // to one sub-mesh, so a case inserted ahead of that one needs the comparison changed too.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& c = cases[i];
        Mesh& mesh = MakeMesh(kSquare, {{0, 1, 2, 2, 1, 3}, {1, 4, 3, 3, 4, 5}});
        c.spoil(mesh);
        ShapeModule shape;
        // The third case keeps only sub-mesh 0.
        shape.m_UseMeshMaterialIndex = i == 2;
        // Starts after the mesh has been altered, so the captured text covers only what caching
        // and the acquires below write.
        ConsoleCapture capture;
        Cache(shape, mesh);
        if (c.usable)
        {
            EXPECT_EQ(&mesh, shape.m_CachedMesh) << c.name;
            EXPECT_FALSE(shape.m_Triangles.empty()) << c.name;
        }
        else
        {
            EXPECT_EQ(nullptr, shape.m_CachedMesh) << c.name;
            EXPECT_TRUE(shape.m_Triangles.empty()) << c.name;
            EXPECT_EQ(0.0f, shape.m_TotalTriangleArea) << c.name;
        }
        const std::string text = capture.Text();
        if (c.logged == nullptr)
            EXPECT_EQ("", text) << c.name;
        else
        {
            EXPECT_NE(std::string::npos, text.find(c.logged)) << c.name << ": " << text;
            EXPECT_NE(std::string::npos, text.find("Mesh 'Lane'")) << c.name << ": " << text;
        }

        // Every update finds the refused mesh again and rebuilds; it takes no data and logs no more.
        const std::string before = capture.Text();
        shape.AcquireMeshData(Matrix4x4f::identity);
        shape.AcquireMeshData(Matrix4x4f::identity);
        EXPECT_EQ(c.usable, shape.m_MeshData != nullptr) << c.name;
        EXPECT_EQ(before, capture.Text()) << c.name << ": logged once";
        // Runs for refused meshes too, so a release with nothing held has to be harmless.
        shape.ReleaseMeshData();
    }
}

TEST_F(ShapeMeshCacheTest, AcquireHoldsOneReferenceOnTheMeshDataUntilRelease)
{
    Mesh& mesh = FanMesh(3);
    ShapeModule shape;
    shape.type = kShapeMesh;
    shape.m_Mesh = PPtr<Mesh>(mesh.GetInstanceID());
    // Measured relative to the current count, since the mesh may hold references to its own
    // contents.
    const int before = mesh.GetContents().GetRefCount();
    // There is no Cache call before this one, so the acquire itself must resolve the mesh, build
    // the triangles and take the reference.
    shape.AcquireMeshData(Matrix4x4f::identity);
    ASSERT_EQ(&mesh, shape.m_CachedMesh) << "the first acquire resolves the source";
    ASSERT_EQ(&mesh.GetContents(), shape.m_MeshData);
    EXPECT_EQ(3u, shape.m_Triangles.size());
    // Repeated acquires within one update do not nest. The count stays at before + 1, and the
    // single release below returns it to before.
    shape.AcquireMeshData(Matrix4x4f::identity);
    EXPECT_EQ(before + 1, mesh.GetContents().GetRefCount()) << "a second acquire takes nothing more";
    shape.ReleaseMeshData();
    EXPECT_EQ(nullptr, shape.m_MeshData);
    EXPECT_EQ(before, mesh.GetContents().GetRefCount());

    // A non-mesh shape holds nothing; a skinned renderer source resolves nothing here.
    for (int32_t type : {static_cast<int32_t>(kShapeCone), static_cast<int32_t>(kShapeSkinnedMeshRenderer)})
    {
        shape.type = type;
        shape.AcquireMeshData(Matrix4x4f::identity);
        EXPECT_EQ(nullptr, shape.m_MeshData) << type;
        EXPECT_EQ(nullptr, shape.m_BakedSkin) << type;
        shape.ReleaseMeshData();
    }
}

TEST_F(ShapeMeshCacheTest, TheSystemRebuildsTheCacheWhenTheMeshChangesAndDropsItWhenTheMeshGoes)
{
    Mesh& mesh = FanMesh(2);
    GameObject& go = MakeObject("Emitter", {"Transform", "ParticleSystem"});
    ParticleSystem& system = *go.QueryComponent<ParticleSystem>();
    ShapeModule& shape = system.GetModules().shape;
    shape.type = kShapeMesh;
    shape.m_Mesh = PPtr<Mesh>(mesh.GetInstanceID());
    // Loading is what resolves the mesh and registers the system as its user; the fields set above
    // have no effect on the cache until then.
    system.AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(&mesh, shape.m_CachedMesh);
    EXPECT_EQ(&system, shape.m_MeshUserNode.owner);
    EXPECT_FLOAT_EQ(1.5f, shape.m_TotalTriangleArea);

    // Doubling every position quadruples the area; the mesh tells its users.
    std::vector<Vector3f> positions(mesh.GetVertexCount());
    ASSERT_TRUE(mesh.ExtractPositions(positions.data()));
    for (Vector3f& p : positions)
        p = p * 2.0f;
    // Nothing is called on the shape or the system between this and the check, so the new total
    // can only come from the mesh's own notification. Scaling by 2 turns 1.5 into 1.5 * 4 = 6.
    mesh.SetVertices(positions.data(), positions.size());
    EXPECT_FLOAT_EQ(6.0f, shape.m_TotalTriangleArea);

    DestroyObjectImmediate(&mesh);
    EXPECT_EQ(nullptr, shape.m_CachedMesh);
    // The node has to leave the mesh's user list together with the cached pointer, because both
    // refer to an object that is gone.
    EXPECT_FALSE(shape.m_MeshUserNode.IsLinked());
    shape.AcquireMeshData(Matrix4x4f::identity);
    EXPECT_EQ(nullptr, shape.m_MeshData) << "the next update finds no mesh";
}

TEST_F(ShapeMeshCacheTest, AMeshRendererSourceFollowsItsFiltersMeshAndItsMaterialsColours)
{
    // The meshes have two and three triangles, so the triangle count also shows which of them is
    // cached.
    Mesh& first = FanMesh(2);
    Mesh& second = MakeMesh(kSquare, {{0, 1, 2}, {1, 4, 3}, {3, 4, 5}});
    GameObject& go = MakeObject("Pins", {"Transform", "MeshFilter", "MeshRenderer"});
    MeshFilter& filter = *go.QueryComponent<MeshFilter>();
    MeshRenderer& renderer = *go.QueryComponent<MeshRenderer>();
    filter.SetMesh(&first);

    ShapeModule shape;
    shape.type = kShapeMeshRenderer;
    shape.m_MeshRenderer = PPtr<MeshRenderer>(renderer.GetInstanceID());
    shape.AcquireMeshData(Matrix4x4f::identity);
    ASSERT_EQ(&first, shape.m_CachedMesh);
    // Gives back the first mesh's data before the filter changes, so that the next acquire starts
    // with nothing held.
    shape.ReleaseMeshData();

    filter.SetMesh(&second);
    shape.AcquireMeshData(Matrix4x4f::identity);
    ASSERT_EQ(&second, shape.m_CachedMesh) << "the next update follows the filter";
    EXPECT_EQ(3u, shape.m_Triangles.size());

    // Slot 0 has "_Color", slot 1 only "_TintColor"; sub-mesh 2 has no slot.
    Material* color = Material::NewForShader(TestStandardShader());
    Material* tint = Material::NewForShader(TestStandardShader());
    m_Objects.push_back(color->GetInstanceID());
    m_Objects.push_back(tint->GetInstanceID());
    FastPropertyName colorName, tintName;
    colorName.SetFromName("_Color");
    tintName.SetFromName("_TintColor");
    color->SetColor(colorName.index, ColorRGBA(1.0f, 0.5f, 0.0f, 1.0f));
    tint->SetColor(tintName.index, ColorRGBA(0.0f, 0.25f, 2.0f, 0.5f));
    // The slots must exist before materials are assigned to them. Two slots for three sub-meshes
    // leave the last one without a material, which falls back to white.
    renderer.SetMaterialCount(2);
    renderer.SetMaterial(color->GetInstanceID(), 0);
    renderer.SetMaterial(tint->GetInstanceID(), 1);
    // Colours are refreshed on their own, without rebuilding the triangles, so a material change
    // needs only this call.
    shape.UpdateSubMeshColors();
    ASSERT_EQ(3u, shape.m_SubMeshColors.size());
    // Channels are rounded to the nearest byte: 0.5 * 255 = 127.5 becomes 128. In the next check
    // 0.25 * 255 = 63.75 becomes 64, and the 2.0 is limited to 1 and gives 255 rather than
    // overflowing the byte.
    EXPECT_EQ(ColorRGBA32(255, 128, 0, 255).rgba, shape.m_SubMeshColors[0].rgba);
    EXPECT_EQ(ColorRGBA32(0, 64, 255, 128).rgba, shape.m_SubMeshColors[1].rgba) << "clamped to 0..1";
    EXPECT_EQ(0xFFFFFFFFu, shape.m_SubMeshColors[2].rgba);

    // Without mesh colours, or from a mesh asset, every sub-mesh is white.
    shape.m_UseMeshColors = false;
    // The rebuild comes first and the colour update second, to show that the update does not bring
    // the material colours back while the option is off.
    shape.BuildTriangleCache();
    shape.UpdateSubMeshColors();
    EXPECT_EQ(0xFFFFFFFFu, shape.m_SubMeshColors[0].rgba);
    shape.ReleaseMeshData();

    ShapeModule asset;
    Cache(asset, second);
    asset.UpdateSubMeshColors();
    ASSERT_EQ(3u, asset.m_SubMeshColors.size());
    EXPECT_EQ(0xFFFFFFFFu, asset.m_SubMeshColors[0].rgba);

    // Losing the renderer drops its mesh at the next update.
    DestroyObjectImmediate(&go);
    // The second mesh is still alive, so it is the lost renderer that empties the cache, not a
    // lost mesh.
    shape.AcquireMeshData(Matrix4x4f::identity);
    EXPECT_EQ(nullptr, shape.m_CachedMesh);
    EXPECT_EQ(nullptr, shape.m_MeshData);
}
} // namespace

namespace
{
TEST_F(ShapeMeshCacheTest, ASkinnedRendererSourceCachesItsMeshAndTakesItsPoseForEachUpdate)
{
    Mesh& mesh = MakeMesh(kSquare, {{0, 1, 2, 2, 1, 3}});
    // Zero-initialised, so all four bone indices are 0 and the weights 0.5 + 0.25 + 0.25 add up to
    // 1 on the only bone. That matches the single bind pose set below.
    BoneWeights4 weights[6] = {};
    for (size_t i = 0; i < 6; ++i)
    {
        weights[i].weight[0] = 0.5f;
        weights[i].weight[1] = 0.25f;
        weights[i].weight[2] = 0.25f;
    }
    ASSERT_TRUE(mesh.SetBoneWeights(weights, 6));
    const Matrix4x4f bindPose = Matrix4x4f::identity;
    mesh.SetBindPoses(&bindPose, 1);
    BlendShapeData shapes;
    // One delta of 2 along z for vertex 3, with zero normal and tangent deltas. The frame's full
    // weight is 100 and the renderer's weight is 50, so the pose applies 50 / 100 of it, a shift
    // of 1.
    shapes.vertices.push_back(BlendShapeVertex{Vector3f(0, 0, 2), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 3});
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    MeshBlendShapeChannel channel;
    channel.nameHash = 7;
    channel.frameIndex = 0;
    channel.frameCount = 1;
    shapes.channels.push_back(channel);
    shapes.fullWeights.push_back(100.0f);
    mesh.SetBlendShapes(shapes);

    GameObject& go = MakeObject("Bowler", {"Transform", "MeshRenderer"});
    GameObject& bone = MakeObject("Hand", {"Transform"});
    bone.QueryComponent<Transform>()->SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
    // A local record filled in by hand and passed straight to AcquireSkinnedMeshData, so the test
    // does not depend on the shape finding a skinned renderer by reference.
    SkinnedMeshRendererData renderer(*go.QueryComponent<Renderer>());
    renderer.mesh = PPtr<Mesh>(mesh.GetInstanceID());
    renderer.bones.push_back(bone.QueryComponent<Transform>()->GetInstanceID());
    renderer.blendShapeWeights.push_back(50.0f);
    renderer.blendShapeCount = 1;

    Matrix4x4f worldToLocal = Matrix4x4f::identity;
    // Moves the system's origin to z = 10 in the world. The bone at (1, 2, 3) must then appear at
    // (1, 2, -7) in local space; the identity bind pose adds nothing.
    worldToLocal.Get(2, 3) = -10.0f;
    const int before = mesh.GetContents().GetRefCount();
    for (int32_t quality : {1, 2, 4})
    {
        renderer.quality = quality;
        // A new module for each quality, so no cached triangles or pose carry over from the
        // previous pass.
        ShapeModule shape;
        shape.type = kShapeSkinnedMeshRenderer;
        shape.AcquireSkinnedMeshData(&renderer, worldToLocal);
        ASSERT_EQ(&mesh, shape.m_CachedMesh) << quality;
        EXPECT_EQ(2u, shape.m_Triangles.size());
        ASSERT_EQ(&mesh.GetContents(), shape.m_MeshData);
        ASSERT_NE(nullptr, shape.m_BakedSkin) << quality;
        const SkinningJobRecord& skin = *shape.m_BakedSkin;
        EXPECT_EQ(quality, skin.quality);
        EXPECT_EQ(mesh.GetSkinInfluence(quality), skin.skinData);
        ASSERT_EQ(1u, skin.boneCount);
        // The bone's world matrix, brought into the system's local space.
        EXPECT_NEAR(1.0f, skin.boneMatrices[0].Get(0, 3), 1e-5f);
        EXPECT_NEAR(2.0f, skin.boneMatrices[0].Get(1, 3), 1e-5f);
        EXPECT_NEAR(-7.0f, skin.boneMatrices[0].Get(2, 3), 1e-5f);
        ASSERT_EQ(1u, skin.blendShapeCount);

        // The pose's blend shape moves vertex 3 by half its delta.
        const uint32_t lanes[4] = {3, 0, 1, 3};
        // Starting from zero makes the results the bare deltas. Vertex 3 fills two of the four
        // lanes and each must receive the full shift, while vertices 0 and 1 are not in the shape
        // and stay exactly 0.
        float x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0}, z[4] = {0, 0, 0, 0};
        ApplyBlendShapesToVertices(skin, lanes, x, y, z, nullptr, nullptr, nullptr, false);
        EXPECT_FLOAT_EQ(1.0f, z[0]);
        EXPECT_EQ(0.0f, z[1]);
        EXPECT_FLOAT_EQ(1.0f, z[3]);

        // Compares the record's address: a second acquire in the same update must keep the pose
        // already taken, since work may refer to it until the release.
        shape.AcquireSkinnedMeshData(&renderer, worldToLocal);
        EXPECT_EQ(&skin, shape.m_BakedSkin) << "one pose an update";
        shape.ReleaseMeshData();
        EXPECT_EQ(nullptr, shape.m_BakedSkin);
        EXPECT_EQ(nullptr, shape.m_MeshData);
        EXPECT_EQ(before, mesh.GetContents().GetRefCount());

        // The player resolves no skinned renderer: the source drops the mesh and takes nothing.
        shape.AcquireMeshData(worldToLocal);
        EXPECT_EQ(nullptr, shape.m_CachedMesh);
        EXPECT_EQ(nullptr, shape.m_MeshData);
        EXPECT_EQ(nullptr, shape.m_BakedSkin);
        EXPECT_TRUE(shape.m_Triangles.empty());
    }
    SkinnedMeshRenderer::UnbindFromAnimator(renderer);
}
} // namespace

namespace
{
TEST_F(ShapeMeshCacheTest, ATriangleWhosePositionsAreNotNumbersHasNoArea)
{
    const float nan = std::nanf("");
    std::vector<Vector3f> positions = kSquare;
    // Triangles that use this vertex compute an area that is not a number. Such a value compares
    // false with everything, so leaving it in the records would break the sort's ordering and make
    // the total not a number as well.
    positions[3] = Vector3f(nan, 0.0f, nan);
    std::vector<uint32_t> indices;
    // Alternate triangles through the bad vertex, enough of them for the sort to partition.
    for (uint32_t k = 0; k < 40; ++k)
        indices.insert(indices.end(), {0u, 1u, k % 2 == 0 ? 2u : 3u});
    Mesh& mesh = MakeMesh(positions, {indices});
    ShapeModule shape;
    shape.placementMode = kPlacementTriangle;
    Cache(shape, mesh);
    ASSERT_EQ(40u, shape.m_Triangles.size());
    // Odd k uses the bad vertex, so 20 triangles keep 0.5 and 20 are stored as 0 and sink to the
    // end. They stay in the list, since the mesh itself is not refused, but add nothing to the
    // total of 20 * 0.5 = 10.
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(i < 20 ? 0.5f : 0.0f, shape.m_Triangles[i].area) << i;
    EXPECT_FLOAT_EQ(10.0f, shape.m_TotalTriangleArea);
}
} // namespace

namespace
{
TEST_F(ShapeMeshCacheTest, TheSystemReseedsItsShapeWhenItLoadsAndWhenPlaybackRestarts)
{
    GameObject& go = MakeObject("Emitter", {"Transform", "ParticleSystem"});
    ParticleSystem& system = *go.QueryComponent<ParticleSystem>();
    ParticleMainSettings& settings = system.GetMainSettings();
    ShapeModule& shape = system.GetModules().shape;
    // Seeds a separate generator and compares the whole state byte by byte. A match shows both the
    // right seed and that no number has been drawn from the shape's generator since.
    auto seededFrom = [&](uint32_t seed)
    {
        RandomState4 expected;
        SeedRandom4(expected, seed);
        return std::memcmp(&expected, &shape.m_Random, sizeof(expected)) == 0;
    };

    // The automatic seed must be off, or the fixed value below would not be the one to compare
    // with.
    settings.autoRandomSeed = false;
    settings.randomSeed = 4321u;
    // Set to a non-zero value so that the reset is visible; m_RadiusPhase gets the same treatment
    // before the restart.
    shape.m_ArcPhase = 5.0f;
    system.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(seededFrom(4321u));
    EXPECT_EQ(0.0f, shape.m_ArcPhase);

    settings.randomSeed = 99u;
    shape.m_RadiusPhase = 2.0f;
    system.Stop(false);
    // Set by hand after the stop and before the play call, so that Play takes the restart path
    // instead of merely resuming.
    system.GetPlaybackState().restartOnPlay = true;
    system.Play(true);
    EXPECT_TRUE(seededFrom(99u)) << "a restart reseeds the shape";
    EXPECT_EQ(0.0f, shape.m_RadiusPhase);
}
} // namespace

namespace
{
TEST(ShapeTriangleSort, EveryInputComesOutLargestFirstWithTheSameRecords)
{
    // The function gives the area of record i out of n, so that one pattern serves all lengths.
    struct Case
    {
        const char* name;
        float (*area)(size_t i, size_t n);
    };
    // Already ordered, reversed and heavily repeated inputs are the usual hard cases for a
    // partitioning sort. The organ pipe rises and then falls: for n = 4 the areas are 0, 1, 2, 1.
    const Case cases[] = {
        {"ascending", [](size_t i, size_t) { return static_cast<float>(i); }},
        {"descending", [](size_t i, size_t n) { return static_cast<float>(n - i); }},
        {"all equal", [](size_t, size_t) { return 1.0f; }},
        {"three values", [](size_t i, size_t) { return static_cast<float>((i * 7) % 3); }},
        {"organ pipe", [](size_t i, size_t n) { return static_cast<float>(i < n / 2 ? i : n - i); }},
        {"scrambled", [](size_t i, size_t) { return static_cast<float>((i * 2654435761u) % 1009u); }},
    };
    for (const Case& c : cases)
    {
        for (size_t n : {size_t(0), size_t(1), size_t(31), size_t(32), size_t(1000)})
        {
            std::vector<ShapeTriangle> records;
            // index0 stores the record's original position, which identifies it after sorting. It
            // is 16 bits wide, so a length above 65536 would make identities repeat.
            for (size_t i = 0; i < n; ++i)
                records.push_back(ShapeTriangle{c.area(i, n), static_cast<uint16_t>(i), 0, 0, 0});
            std::vector<ShapeTriangle> sorted = records;
            ShapeModule::SortTrianglesByArea(sorted.data(), sorted.size());
            std::vector<bool> seen(n, false);
            // Ties may come out in any order. With n results, each position in range and none seen
            // twice, the output is a permutation of the input. The last check catches a sort that
            // moves areas without the rest of their records.
            for (size_t i = 0; i < n; ++i)
            {
                EXPECT_TRUE(i == 0 || sorted[i - 1].area >= sorted[i].area) << c.name << " " << n << " at " << i;
                ASSERT_LT(sorted[i].index0, n);
                EXPECT_FALSE(seen[sorted[i].index0]) << c.name << " " << n << ": a record twice";
                seen[sorted[i].index0] = true;
                EXPECT_EQ(records[sorted[i].index0].area, sorted[i].area);
            }
        }
    }
}
} // namespace
