/*
 * Checks emission from meshes: which triangle a particle lands on, where on it, and what normal,
 * colour and pose it takes. The fixture sets the order of calls: MakeMesh builds a mesh and
 * records its id, Use points the shape at it, reseeds and acquires the mesh data, and Emit clears
 * the storage and places the particles. A test that moves on to another mesh calls ReleaseMeshData
 * before Use, and TearDown makes the last release before destroying the meshes. Results are judged
 * by shares of particles, by known geometry or by the generator's state.
 */
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Skinning/SkinningKernels.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Particles/Modules/ShapeModule.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleRandom.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Player/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// A mesh shape over a mesh made in the test, its data held as for an update; particles start
// white at the origin.
class ShapeMeshEmissionTest : public testing::Test
{
protected:
    // The shape points into a mesh's contents, so it lets go before the meshes are destroyed.
    // Objects are looked up by id, and one that is already gone is skipped.
    void TearDown() override
    {
        m_Shape.ReleaseMeshData();
        for (int32_t id : m_Objects)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectImmediate(object);
    }

    // Takes one triangle index list per sub-mesh. The caller does not destroy the result: the
    // recorded id lets TearDown do it, so meshes from earlier cases live until the test ends. A
    // fatal assertion cannot be used in a function that returns a value, hence EXPECT_TRUE.
    Mesh& MakeMesh(const std::vector<Vector3f>& positions, const std::vector<std::vector<uint32_t>>& subMeshes)
    {
        Mesh* mesh = Object::Produce<Mesh>();
        m_Objects.push_back(mesh->GetInstanceID());
        mesh->Reset();
        mesh->SetName("Pins");
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetSubMeshCount(subMeshes.size());
        for (size_t i = 0; i < subMeshes.size(); ++i)
            EXPECT_TRUE(mesh->SetIndices(i, subMeshes[i].data(), subMeshes[i].size(), kPrimitiveTriangles));
        return *mesh;
    }

    // Reseeding makes the draws independent of earlier emissions, so the cases of a loop do not
    // affect one another. A failed assertion here leaves this function but not the calling test.
    void Use(Mesh& mesh, int32_t placement)
    {
        m_Shape.type = kShapeMesh;
        m_Shape.placementMode = placement;
        m_Shape.m_Mesh = PPtr<Mesh>(mesh.GetInstanceID());
        SeedRandom4(m_Shape.m_Random, 4321u);
        m_Shape.AcquireMeshData(Matrix4x4f::identity);
        ASSERT_EQ(&mesh.GetContents(), m_Shape.m_MeshData);
    }

    void Emit(size_t count, uint32_t startColor = 0xFFFFFFFFu)
    {
        const size_t padded = RoundUpToMultipleOf(count, 4);
        m_Storage.Reserve(padded);
        m_Storage.Resize(count);
        for (ParticleFloatTriple* t : {&m_Storage.position, &m_Storage.velocity})
            for (ParticleFloatArray* a : {&t->x, &t->y, &t->z})
                std::fill(a->data(), a->data() + padded, 0.0f);
        // Refilled for each emission because placement multiplies into the stored colour; white
        // lets the mesh colour through as it is.
        std::fill(m_Storage.color.data(), m_Storage.color.data() + padded, startColor);
        m_Shape.PlaceNewParticles(m_Main, m_State, m_Storage, {0.0f, 0.0f}, Matrix4x4f::identity, 0, false, count);
    }

    Vector3f Position(size_t i) const
    {
        return Vector3f(m_Storage.position.x[i], m_Storage.position.y[i], m_Storage.position.z[i]);
    }
    Vector3f Velocity(size_t i) const
    {
        return Vector3f(m_Storage.velocity.x[i], m_Storage.velocity.y[i], m_Storage.velocity.z[i]);
    }
    size_t CountWhere(size_t count, bool (*f)(const Vector3f&)) const
    {
        size_t n = 0;
        for (size_t i = 0; i < count; ++i)
            n += f(Position(i)) ? 1 : 0;
        return n;
    }

    ShapeModule m_Shape;
    ParticleMainSettings m_Main;
    ParticlePlaybackState m_State;
    ParticleStorage m_Storage;
    std::vector<int32_t> m_Objects;
};

// A big triangle (area 50) at z = 0 and a tiny one (area 0.005) at z = 5; and two of areas 1 and
// 3 at z = 0 and z = 1.
const std::vector<Vector3f> kBigAndTiny = {Vector3f(0, 0, 0), Vector3f(10, 0, 0),   Vector3f(0, 10, 0),
                                           Vector3f(0, 0, 5), Vector3f(0.1f, 0, 5), Vector3f(0, 0.1f, 5)};
const std::vector<Vector3f> kOneAndThree = {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(0, 1, 0),
                                            Vector3f(0, 0, 1), Vector3f(3, 0, 1), Vector3f(0, 2, 1)};

bool Raised(const Vector3f& p)
{
    return p.z > 0.5f;
}

TEST_F(ShapeMeshEmissionTest, VerticesPickTrianglesEquallyAndSurfacesByArea)
{
    struct Case
    {
        const std::vector<Vector3f>* positions;
        int32_t placement;
        float raisedShare;
        float tolerance;
    };
    // Vertex placement ignores size, so each triangle gets half. Edge and triangle placement weigh
    // by area: 0.005 / 50.005 is about 0.0001, less than one particle in 4000, and 3 / (1 + 3) is
    // 0.75.
    const Case cases[] = {
        {&kBigAndTiny, kPlacementVertex, 0.5f, 0.03f},   {&kBigAndTiny, kPlacementTriangle, 0.0001f, 0.002f},
        {&kBigAndTiny, kPlacementEdge, 0.0001f, 0.002f}, {&kOneAndThree, kPlacementTriangle, 0.75f, 0.03f},
        {&kOneAndThree, kPlacementEdge, 0.75f, 0.03f},   {&kOneAndThree, kPlacementVertex, 0.5f, 0.03f},
    };
    for (const Case& c : cases)
    {
        m_Shape.ReleaseMeshData();
        Mesh& mesh = MakeMesh(*c.positions, {{0, 1, 2, 3, 4, 5}});
        Use(mesh, c.placement);
        Emit(4000);
        EXPECT_NEAR(c.raisedShare, CountWhere(4000, Raised) / 4000.0f, c.tolerance) << c.placement;
    }
}

TEST_F(ShapeMeshEmissionTest, SurfacePointsAreUniformAndEdgePointsShareTheEdgesEqually)
{
    Mesh& right = MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {{0, 1, 2}});
    Use(right, kPlacementTriangle);
    Emit(4000);
    size_t nearCorner = 0;
    for (size_t i = 0; i < 4000; ++i)
    {
        const Vector3f p = Position(i);
        EXPECT_GE(p.x, -1e-6f);
        EXPECT_GE(p.y, -1e-6f);
        EXPECT_LE(p.x + p.y, 1.0f + 1e-5f);
        // The part with x + y below 0.5 is the same triangle at half size, so it holds a quarter
        // of the area. Points crowding towards the origin would raise this share.
        nearCorner += p.x + p.y < 0.5f ? 1 : 0;
    }
    EXPECT_NEAR(0.25f, nearCorner / 4000.0f, 0.025f);

    // A long thin triangle: its short edge gets as many points as each long one.
    m_Shape.ReleaseMeshData();
    // Sharing by length would give the short edge 0.1 of about 20.1, some 30 of the 6000 points,
    // where equal sharing gives it 2000.
    Mesh& thin = MakeMesh({Vector3f(0, 0, 0), Vector3f(10, 0, 0), Vector3f(0, 0.1f, 0)}, {{0, 1, 2}});
    Use(thin, kPlacementEdge);
    Emit(6000);
    size_t onEdge[3] = {0, 0, 0};
    for (size_t i = 0; i < 6000; ++i)
    {
        const Vector3f p = Position(i);
        if (std::fabs(p.y) < 1e-6f)
            ++onEdge[0];
        else if (std::fabs(p.x) < 1e-6f)
            ++onEdge[2];
        else
        {
            EXPECT_NEAR(1.0f, p.x / 10.0f + p.y / 0.1f, 1e-3f);
            ++onEdge[1];
        }
    }
    for (size_t e : onEdge)
        EXPECT_NEAR(2000.0f, static_cast<float>(e), 150.0f);
}

TEST_F(ShapeMeshEmissionTest, TheNormalOffsetMovesAlongTheNormalAndAMissingNormalLeavesAlongZ)
{
    // An octahedron of unit vertices with unit normals.
    const std::vector<Vector3f> corners = {Vector3f(1, 0, 0),  Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                                           Vector3f(0, -1, 0), Vector3f(0, 0, 1),  Vector3f(0, 0, -1)};
    const std::vector<uint32_t> faces = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    Mesh& withNormals = MakeMesh(corners, {faces});
    // The corners lie at distance 1 from the centre, so the same array serves as their unit
    // normals.
    withNormals.SetNormals(corners.data(), corners.size());
    m_Shape.m_MeshNormalOffset = 0.1f;
    Use(withNormals, kPlacementVertex);
    Emit(200);
    for (size_t i = 0; i < 200; ++i)
    {
        EXPECT_NEAR(1.1f, Magnitude(Position(i)), 1e-5f);
        EXPECT_NEAR(1.0f, Dot(Position(i) / 1.1f, Velocity(i)), 1e-5f);
    }

    m_Shape.ReleaseMeshData();
    // The normal offset of 0.1 is still set on the shape, yet without normals the corners stay at
    // distance 1 and the velocity falls back to +z.
    Mesh& bare = MakeMesh(corners, {faces});
    Use(bare, kPlacementVertex);
    Emit(40);
    for (size_t i = 0; i < 40; ++i)
    {
        EXPECT_NEAR(1.0f, Magnitude(Position(i)), 1e-6f);
        EXPECT_NEAR(1.0f, Velocity(i).z, 1e-6f);
    }
}

TEST_F(ShapeMeshEmissionTest, ColoursMultiplyTheParticlesExactly)
{
    const std::vector<Vector3f> tri = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    struct Case
    {
        const char* name;
        bool floats;
        bool useMeshColors;
        uint32_t start;
        uint32_t expected;
    };
    // Channels multiply as fractions of 255, so 128 * 255 / 255 stays 128. The floats 2, -1 and
    // 0.5 become 255, 0 and 128, as 0.5 * 255 = 127.5 rounds up. With mesh colours off the start
    // colour must come through unchanged.
    const Case cases[] = {
        {"bytes on white", false, true, 0xFFFFFFFFu, ColorRGBA32(255, 0, 0, 255).rgba},
        {"bytes on grey", false, true, ColorRGBA32(128, 128, 128, 255).rgba, ColorRGBA32(128, 0, 0, 255).rgba},
        {"floats clamped and rounded", true, true, 0xFFFFFFFFu, ColorRGBA32(255, 0, 128, 255).rgba},
        {"mesh colours off", false, false, ColorRGBA32(10, 20, 30, 40).rgba, ColorRGBA32(10, 20, 30, 40).rgba},
    };
    for (const Case& c : cases)
    {
        for (int32_t placement : {kPlacementVertex, kPlacementEdge, kPlacementTriangle})
        {
            m_Shape.ReleaseMeshData();
            Mesh& mesh = MakeMesh(tri, {{0, 1, 2}});
            if (c.floats)
            {
                const std::vector<ColorRGBA> colors(3, ColorRGBA(2.0f, -1.0f, 0.5f, 1.0f));
                mesh.SetColors(colors.data(), colors.size());
            }
            else
            {
                const std::vector<ColorRGBA32> colors(3, ColorRGBA32(255, 0, 0, 255));
                mesh.SetColors32(colors.data(), colors.size());
            }
            m_Shape.m_UseMeshColors = c.useMeshColors;
            Use(mesh, placement);
            Emit(12, c.start);
            for (size_t i = 0; i < 12; ++i)
            {
                // Blended corners of one colour may fall a step short where the byte weights
                // truncate; a vertex is exact.
                const uint32_t got = m_Storage.color[i];
                // The packed colour is compared byte by byte, since a tolerance on the whole word
                // would mean nothing: one step in the highest channel changes it by 16777216.
                for (int shift = 0; shift < 32; shift += 8)
                {
                    const int e = static_cast<int>((c.expected >> shift) & 0xFF);
                    const int g = static_cast<int>((got >> shift) & 0xFF);
                    if (placement == kPlacementVertex || !c.useMeshColors)
                        EXPECT_EQ(e, g) << c.name << " channel " << shift / 8;
                    else
                        EXPECT_NEAR(e, g, 3) << c.name << " placement " << placement << " channel " << shift / 8;
                }
            }
        }
    }

    // Without a colour channel each particle takes its triangle's sub-mesh colour.
    m_Shape.ReleaseMeshData();
    // The last case above left this off, so it has to be set again.
    m_Shape.m_UseMeshColors = true;
    Mesh& twoParts = MakeMesh(kOneAndThree, {{0, 1, 2}, {3, 4, 5}});
    Use(twoParts, kPlacementTriangle);
    // The resize leaves the entries unset, so both are written before Emit reads them. Index 1
    // belongs to the second sub-mesh, the triangle at z = 1.
    m_Shape.m_SubMeshColors.resize_uninitialized(2);
    m_Shape.m_SubMeshColors[0] = ColorRGBA32(255, 0, 0, 255);
    m_Shape.m_SubMeshColors[1] = ColorRGBA32(0, 0, 255, 255);
    Emit(200);
    for (size_t i = 0; i < 200; ++i)
        EXPECT_EQ(Position(i).z > 0.5f ? ColorRGBA32(0, 0, 255, 255).rgba : ColorRGBA32(255, 0, 0, 255).rgba,
                  m_Storage.color[i]);
}

TEST_F(ShapeMeshEmissionTest, APoseMovesTheCornersByItsBlendShapesAndBones)
{
    const std::vector<Vector3f> tri = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    Matrix4x4f right = Matrix4x4f::identity, up = Matrix4x4f::identity;
    // Column 3 holds the translation: the first bone moves by 2 along x and the second by 4 along
    // y.
    right.Get(0, 3) = 2.0f;
    up.Get(1, 3) = 4.0f;
    const int32_t oneBone[3] = {1, 1, 1};
    const BoneInfluence2 twoBones[3] = {{{0.5f, 0.5f}, {0, 1}}, {{0.5f, 0.5f}, {0, 1}}, {{0.5f, 0.5f}, {0, 1}}};
    // Bone 0 appears twice, for a total weight of 0.75 against 0.25 for bone 1, which gives the
    // shift (1.5, 1, 0). The fourth entry names bone 7 in a palette of 2, with weight 0.
    const BoneInfluence4 fourBones[3] = {{{0.25f, 0.25f, 0.5f, 0.0f}, {0, 1, 0, 7}},
                                         {{0.25f, 0.25f, 0.5f, 0.0f}, {0, 1, 0, 7}},
                                         {{0.25f, 0.25f, 0.5f, 0.0f}, {0, 1, 0, 7}}};
    struct Case
    {
        // The number of influences per vertex, which decides how the untyped pointer below is to
        // be read.
        int32_t quality;
        const void* influences;
        Vector3f moved;
    };
    // Halfway between the two bones' transforms; a fourth influence past the palette is skipped.
    const Case cases[] = {
        {1, oneBone, Vector3f(0, 4, 0)}, {2, twoBones, Vector3f(1, 2, 0)}, {4, fourBones, Vector3f(1.5f, 1, 0)}};
    for (const Case& c : cases)
    {
        m_Shape.ReleaseMeshData();
        Mesh& mesh = MakeMesh(tri, {{0, 1, 2}});
        Use(mesh, kPlacementVertex);
        SkinningJobRecord* skin = SkinningJobRecord::Create(2, 0, false);
        skin->quality = c.quality;
        skin->skinData = c.influences;
        skin->boneCount = 2;
        skin->vertexCount = 3;
        skin->boneMatrices[0] = right;
        skin->boneMatrices[1] = up;
        m_Shape.m_BakedSkin = skin;
        Emit(40);
        for (size_t i = 0; i < 40; ++i)
        {
            // Taking away the expected shift must leave one of the rest corners; the bare
            // magnitude stands for the first corner, which is the origin.
            const Vector3f rest = Position(i) - c.moved;
            const bool onCorner =
                Magnitude(rest) < 1e-5f || Magnitude(rest - tri[1]) < 1e-5f || Magnitude(rest - tri[2]) < 1e-5f;
            EXPECT_TRUE(onCorner) << c.quality << ": " << Position(i).x << ", " << Position(i).y;
        }
    }

    // Half a blend shape's weight moves vertex 2 by half its delta.
    m_Shape.ReleaseMeshData();
    BlendShapeData shapes;
    shapes.vertices.push_back(BlendShapeVertex{Vector3f(0, 0, 2), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 2});
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    MeshBlendShapeChannel channel;
    channel.nameHash = 1;
    channel.frameIndex = 0;
    channel.frameCount = 1;
    shapes.channels.push_back(channel);
    shapes.fullWeights.push_back(100.0f);
    Mesh& mesh = MakeMesh(tri, {{0, 1, 2}});
    Use(mesh, kPlacementVertex);
    SkinningJobRecord* skin = SkinningJobRecord::Create(0, 1, false);
    skin->blendShapeCount = 1;
    // A weight of 50 against a full weight of 100 is a half, so the delta (0, 0, 2) raises vertex
    // 2 from (0, 1, 0) to (0, 1, 1) and the other two corners stay at z = 0.
    skin->blendShapeWeights[0] = 50.0f;
    skin->blendShapeData = &shapes;
    skin->vertexCount = 3;
    m_Shape.m_BakedSkin = skin;
    Emit(200);
    size_t raised = 0;
    for (size_t i = 0; i < 200; ++i)
    {
        const Vector3f p = Position(i);
        if (p.z != 0.0f)
        {
            EXPECT_EQ(Vector3f(0, 1, 1), p);
            ++raised;
        }
    }
    // The three corners are equally likely, so about 67 of the 200 particles should land on the
    // raised one; the margin of 25 allows for the small sample.
    EXPECT_NEAR(200.0f / 3.0f, static_cast<float>(raised), 25.0f);
}

TEST_F(ShapeMeshEmissionTest, EachPlacementDrawsItsCountAndAnUnknownOneNothing)
{
    const std::pair<int32_t, int> cases[] = {
        {kPlacementVertex, 2}, {kPlacementEdge, 2}, {kPlacementTriangle, 3}, {3, 0}, {-1, 0}};
    for (const auto& c : cases)
    {
        m_Shape.ReleaseMeshData();
        Mesh& mesh = MakeMesh(kOneAndThree, {{0, 1, 2, 3, 4, 5}});
        Use(mesh, c.first);
        m_Shape.randomPositionAmount = 0.5f;
        RandomState4 expected = m_Shape.m_Random;
        const RandomState4 start = expected;
        uint32_t word[4];
        const int finishing = c.second > 0 ? 2 : 0;
        // Seven particles make two groups, and the random position adds 2 draws to each: vertex
        // placement takes 2 * (2 + 2) = 8 and triangle placement 2 * (3 + 2) = 10. An unknown
        // placement skips the finishing draws as well.
        for (int i = 0; i < 2 * (c.second + finishing); ++i)
            RandomNext4(expected, word);
        Emit(7);
        EXPECT_EQ(expected.w[1], m_Shape.m_Random.w[1]) << c.first;
        std::vector<Vector3f> first;
        for (size_t i = 0; i < 7; ++i)
            first.push_back(Position(i));
        // The same seed, the same particles.
        m_Shape.m_Random = start;
        Emit(7);
        for (size_t i = 0; i < 7; ++i)
            EXPECT_EQ(first[i], Position(i)) << c.first;
        // Even with a random position of 0.5 set, an unknown placement must leave the particle at
        // the origin.
        if (c.second == 0)
        {
            EXPECT_EQ(0.0f, Magnitude(first[0])) << c.first;
        }
        m_Shape.randomPositionAmount = 0.0f;
    }
}
} // namespace
