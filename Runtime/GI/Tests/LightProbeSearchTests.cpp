// The light-probe cell search over grid meshes (tetrahedra inside, outer cells past the hull) and
// small hand-built cells: where the walk starts, that it ends in a cell whose weights place the
// point, the outer cells' parameter, interpolated coefficients, and renderers keeping their cell.

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/GI/GISystemLookup.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightProbeSearch.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/Testing/LightProbeTestMesh.h"
#include "Runtime/GI/Tests/LightmapTestSupport.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/RenderNodes/Testing/TestRenderer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
using LightProbeTestMeshes::BlendedPoint;
using LightProbeTestMeshes::MakeGridMesh;
using LightProbeTestMeshes::Mesh;

// A small repeatable sequence of floats in [0, 1).
struct SearchTestRandom
{
    // The fixed seed makes the sequence repeat from run to run, so a failing point can be
    // reproduced.
    uint32_t state = 12345u;
    float Next()
    {
        // Relies on unsigned arithmetic wrapping at 2^32; with a signed state the overflow would
        // be undefined behaviour.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. The largest result is
        // (2^24 - 1) / 2^24, so rounding can't produce 1.0, and a cell index scaled from it stays
        // below the cell count.
        return float(state >> 8) / float(1u << 24);
    }
};

// Compares without a tolerance, so it suits points well inside a cell. A NaN weight also gives
// false.
bool AllNonNegative(const float w[4])
{
    return w[0] >= 0.0f && w[1] >= 0.0f && w[2] >= 0.0f && w[3] >= 0.0f;
}

// Two unit tetrahedra sharing the face {p0, p1, p3} in the plane z = 0: cell 0 above it, cell 1
// below; every other face is open (-1).
struct TwoCells
{
    // p3 is the origin and the others sit on the axes, so weights can be read off the coordinates:
    // x, y, z and 1 - x - y - z in cell 0, and x, y, -z and 1 - x - y + z in cell 1.
    std::vector<Vector3f> positions = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, 0),
                                       Vector3f(0, 0, -1)};
    std::vector<LightProbeTetrahedron> cells;

    TwoCells()
    {
        // Neighbour k lies across the face opposite corner k. Slot 2 holds the link in both cells
        // because p2 above and p4 below are the corners off the shared face.
        LightProbeTetrahedron above = {{0, 1, 2, 3}, {-1, -1, 1, -1}, {}};
        LightProbeTetrahedron below = {{0, 1, 4, 3}, {-1, -1, 0, -1}, {}};
        LightProbeTestMeshes::SetTetrahedronData(above, positions);
        LightProbeTestMeshes::SetTetrahedronData(below, positions);
        // The list takes copies, so the tetrahedron data has to be computed before this line. A
        // later change has to go through cells.
        cells = {above, below};
    }
    // The result is a view with raw pointers into this object's vectors. The object must outlive
    // it, and growing a vector afterwards could leave a pointer dangling.
    LightProbeData Data() const
    {
        LightProbeData data;
        data.positions = positions.data();
        data.tetrahedra = cells.data();
        data.tetrahedronCount = int32_t(cells.size());
        data.probeCount = int32_t(positions.size());
        return data;
    }
};

TEST(LightProbeSearch, AStartOutsideTheCellsStartsAtCellZeroAndNoCellsLeaveEverythingAlone)
{
    const TwoCells mesh;
    const LightProbeData data = mesh.Data();
    // A point in cell 0 only: a start at cell 0 stays there; one at cell 1 crosses to cell 0.
    const Vector3f point(0.2f, 0.2f, 0.2f);
    // -5 is below the range and 2 is one past the last of the two cells, so both restart at cell
    // 0. From cell 1 the point's weights are 0.2, 0.2, -0.2 and 0.8; the negative third one leads
    // through neighbour 2 to cell 0, where they are 0.2, 0.2, 0.2 and 0.4.
    const struct
    {
        int32_t start;
        int32_t expected;
    } cases[] = {{-5, 0}, {2, 0}, {0, 0}, {1, 0}};
    for (const auto& c : cases)
    {
        int32_t cell = c.start;
        LightProbeCellWeights found;
        FindLightProbeCell(data, point, cell, found);
        EXPECT_EQ(c.expected, cell) << "start " << c.start;
        EXPECT_TRUE(AllNonNegative(found.weights)) << "start " << c.start;
    }

    LightProbeData empty;
    // The 7 and the 3.0 below are marker values: with no cells to search, neither output may be
    // written.
    int32_t cell = 7;
    LightProbeCellWeights found;
    found.weights[0] = 3.0f;
    FindLightProbeCell(empty, point, cell, found);
    EXPECT_EQ(7, cell);
    EXPECT_EQ(3.0f, found.weights[0]);
    float weights[4] = {};
    EXPECT_FALSE(SearchLightProbeCells(empty, point, cell, weights));
}

TEST(LightProbeSearch, APointOnASharedFaceIsAcceptedByTheCellItStartsIn)
{
    const TwoCells mesh;
    const LightProbeData data = mesh.Data();
    // The face belongs to both cells, so the answer depends on the start: a weight of zero counts
    // as inside and the walk does not cross.
    for (int32_t start : {0, 1})
    {
        int32_t cell = start;
        LightProbeCellWeights found;
        FindLightProbeCell(data, Vector3f(0.25f, 0.25f, 0.0f), cell, found);
        EXPECT_EQ(start, cell);
        // With z = 0 the corner off the face gets exactly zero, and the origin corner gets the
        // rest, 1 - 0.25 - 0.25 = 0.5.
        EXPECT_EQ(0.0f, found.weights[2]);
        EXPECT_FLOAT_EQ(0.25f, found.weights[0]);
        EXPECT_FLOAT_EQ(0.5f, found.weights[3]);
    }
}

TEST(LightProbeSearch, CorruptNeighboursOrProbeIndicesEndTheWalkInsideTheCells)
{
    TwoCells mesh;
    // Cell 0's one link now points past the two cells. The point's weights there are 0.2, 0.2,
    // -0.5 and 1.1, so the walk wants to leave through this link and has to stop in cell 0
    // instead.
    mesh.cells[0].neighbors[2] = 99;
    // Corner index 1000 is past the five positions. A search that starts in cell 1 must still end
    // with that cell.
    mesh.cells[1].indices[1] = 1000;
    const LightProbeData data = mesh.Data();
    for (int32_t start : {0, 1})
    {
        int32_t cell = start;
        LightProbeCellWeights found;
        FindLightProbeCell(data, Vector3f(0.2f, 0.2f, -0.5f), cell, found);
        EXPECT_EQ(start, cell);
    }
}

TEST(LightProbeSearch, TheWalkFromAnyCellEndsInACellThatPlacesThePoint)
{
    const Mesh mesh = MakeGridMesh(3, 2, 2, 2.0f);
    const LightProbeData data = mesh.Data();
    SearchTestRandom random;
    int inner = 0;
    int outer = 0;
    for (int i = 0; i < 400; ++i)
    {
        // Inside the 6 x 4 x 4 box and up to 1.5 units past it.
        const Vector3f point(random.Next() * 9.0f - 1.5f, random.Next() * 7.0f - 1.5f, random.Next() * 7.0f - 1.5f);
        // The start may be any cell, outer ones included, so a good result can't come from a lucky
        // start. Next() stays below 1, which keeps the index in range.
        int32_t cell = int32_t(random.Next() * float(mesh.cells.size()));
        LightProbeCellWeights found;
        FindLightProbeCell(data, point, cell, found);
        ASSERT_GE(cell, 0);
        ASSERT_LT(cell, int32_t(mesh.cells.size()));
        // A negative last index marks an outer cell: it has three hull probes and no fourth.
        const bool isOuter = mesh.cells[size_t(cell)].indices[3] < 0;
        (isOuter ? outer : inner) += 1;
        // A point close to a face may come out slightly negative through rounding, hence the small
        // allowance.
        for (float w : found.weights)
            EXPECT_GE(w, -1e-4f) << "point " << point.x << " " << point.y << " " << point.z << " cell " << cell;
        const float sum = found.weights[0] + found.weights[1] + found.weights[2] + found.weights[3];
        EXPECT_NEAR(1.0f, sum, 1e-4f);
        if (isOuter)
        {
            // No probe stands behind the fourth slot, so a weight left there would ask for a probe
            // at a negative index.
            EXPECT_EQ(0.0f, found.weights[3]);
        }
        // Weights can be non-negative and sum to 1 in the wrong cell too, so the point is rebuilt
        // from them and compared. An inner cell has no use for t and passes 0.
        const Vector3f blended = BlendedPoint(mesh, cell, found.weights, isOuter ? found.t : 0.0f);
        EXPECT_NEAR(point.x, blended.x, 1e-3f);
        EXPECT_NEAR(point.y, blended.y, 1e-3f);
        EXPECT_NEAR(point.z, blended.z, 1e-3f);
    }
    // The box fills 6 * 4 * 4 = 96 of the sampled 9 * 7 * 7 = 441 units of volume, so about 87 of
    // the 400 points should fall inside. The two floors make sure that both kinds of cell are
    // really exercised.
    EXPECT_GT(inner, 50);
    EXPECT_GT(outer, 50);
}

TEST(LightProbeSearch, APointBehindAnOuterCellsHullFaceGetsTheInwardWeights)
{
    const Mesh mesh = MakeGridMesh(1, 1, 1, 1.0f);
    // Outer cells follow the inner ones in the list, so innerCount is the index of the first outer
    // cell.
    for (size_t c = size_t(mesh.innerCount); c < mesh.cells.size(); ++c)
    {
        const LightProbeTetrahedron& cell = mesh.cells[c];
        Vector3f corners[3];
        Vector3f normals[3];
        for (int k = 0; k < 3; ++k)
        {
            // Position and hull normal are looked up with the same probe index, in the cell's own
            // corner order.
            corners[k] = mesh.positions[size_t(cell.indices[k])];
            normals[k] = mesh.hullNormals[size_t(cell.indices[k])];
        }
        float weights[4];
        float t = 0.0f;
        // The centre of the unit box lies behind all of its hull faces, so t must come out
        // negative for each outer cell.
        ComputeOuterCellWeights(corners, normals, Vector3f(0.5f, 0.5f, 0.5f), cell, weights, t);
        EXPECT_EQ(0.0f, weights[0]);
        EXPECT_EQ(0.0f, weights[2]);
        // A negative weight sends the walk to the neighbour in the same slot. The -1 in slot 3
        // therefore turns it back across the hull face instead of accepting the outer cell.
        EXPECT_EQ(-1.0f, weights[3]);
        EXPECT_LT(t, 0.0f);
    }
}

TEST(LightProbeSearch, TheOuterCellParameterIsTheRootTheCellsPolynomialPicks)
{
    const struct
    {
        const char* what;
        bool cubic;
        // The cubic is t^3 + at^2 + bt + c, the other form at^2 + bt + c. For example (t - 1)(t -
        // 2)(t - 3) expands to t^3 - 6t^2 + 11t - 6, the first row. The choice of root differs:
        // the cubic takes the smallest non-negative root, or the largest if all are negative,
        // while the quadratic takes the upper of its two and gives 0 when it has none.
        double a, b, c;
        float expected;
    } cases[] = {
        {"three roots 1, 2, 3: the smallest non-negative", true, -6, 11, -6, 1.0f},
        {"roots -1, 2, 5", true, -6, 3, 10, 2.0f},
        {"three negative roots: the largest", true, 6, 11, 6, -1.0f},
        {"one real root of t^3 - 8", true, 0, 0, -8, 2.0f},
        {"a triple root at 2", true, -6, 12, -8, 2.0f},
        {"quadratic with a = 0 and b = 0", false, 0, 0, 5, 0.0f},
        {"linear: -c / b", false, 0, 2, -3, 1.5f},
        {"no real root", false, 1, 0, 1, 0.0f},
        {"roots 1 and 3: the upper branch", false, 1, -4, 3, 3.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.expected, SolveOuterCellParameter(c.cubic, c.a, c.b, c.c), 1e-4f) << c.what;
}

// The grid's coefficients are x, y, z and 1: blending the found cell's probes reproduces them.
TEST(LightProbeSearch, InterpolatedCoefficientsAreTheFoundCellsProbesWeighted)
{
    const Mesh mesh = MakeGridMesh(2, 2, 2, 1.5f);
    const LightProbeData data = mesh.Data();
    LightProbeContext context;
    LightProbeSceneInputs inputs;
    inputs.probes = &data;
    inputs.hasLightProbes = inputs.hasLightProbeTetrahedra = true;
    LightProbeContext::Init(context, inputs);
    // The last point is the grid's centre probe, a corner of several tetrahedra. Whichever of them
    // the search ends in, the coefficients must be the same.
    const Vector3f points[] = {Vector3f(0.4f, 1.1f, 2.6f), Vector3f(2.9f, 0.1f, 0.2f), Vector3f(1.5f, 1.5f, 1.5f)};
    for (const Vector3f& point : points)
    {
        LightProbeSample sample;
        // The hint -1 is outside the cells, so the search begins at cell 0.
        ASSERT_TRUE(FindProbeTetrahedron(data, point, -1, sample));
        SphericalHarmonicsL2 sh;
        InterpolateProbeCoefficients(context, sample, sh);
        // A coefficient that is linear in position survives the blend unchanged, so comparing it
        // with the point checks the weights and the choice of probes together.
        EXPECT_NEAR(point.x, sh.sh[0], 1e-4f);
        EXPECT_NEAR(point.y, sh.sh[1], 1e-4f);
        EXPECT_NEAR(point.z, sh.sh[2], 1e-4f);
        // This coefficient is 1 at the probes, so its blend is simply the sum of the weights.
        EXPECT_NEAR(1.0f, sh.sh[3], 1e-5f);
    }
}

// Counts the giDataChanged announcements and lets a test replace the render node hooks. Both are
// global, so TearDown undoes them before the base fixture goes down.
class LightProbeInstallTest : public LightmapTest::LightmapSettingsTest
{
protected:
    void SetUp() override
    {
        LightmapSettingsTest::SetUp();
        m_SavedHooks = &GetRenderNodeLightmapHooks();
        // The table keeps a pointer to this fixture. TearDown must unregister the same function
        // and pointer pair, or a later announcement would reach a destroyed object.
        GetGlobalCallbackTable().giDataChanged.Register(&CountChange, this);
    }
    void TearDown() override
    {
        GetGlobalCallbackTable().giDataChanged.Unregister(&CountChange, this);
        SetRenderNodeLightmapHooks(m_SavedHooks);
        LightmapSettingsTest::TearDown();
    }
    static void CountChange(void* self) { ++static_cast<LightProbeInstallTest*>(self)->m_Changes; }
    // Reads the active settings when it is called, so a test has to make its object active before
    // it fills a node through this hook.
    static bool Interpolate(const Vector3f& position, int32_t hint, LightProbeSample& sample)
    {
        return InterpolateSceneLightProbes(GetLightmapSettings(), position, hint, sample);
    }

    const RenderNodeLightmapHooks* m_SavedHooks = nullptr;
    int m_Changes = 0;
};

TEST_F(LightProbeInstallTest, OnlyTheExpectedDataIsInstalledAndEachInstallationIsAnnounced)
{
    const Mesh mesh = MakeGridMesh(1, 1, 1, 1.0f);
    const LightProbeData data = mesh.Data(42);
    LightmapSettings& settings = Make();
    LightProbeDataOwner& owner = settings.GetLightProbeDataOwner();

    // Expecting none: data is refused, null accepted.
    EXPECT_FALSE(SetLightProbeDataIfCurrent(owner, &data));
    EXPECT_EQ(0, m_Changes);
    EXPECT_TRUE(SetLightProbeDataIfCurrent(owner, nullptr));
    // Accepting null counts as an installation and is announced like one.
    EXPECT_EQ(1, m_Changes);

    // The data carries id 42. While 41 is expected neither it nor null is let in, so stale data
    // can't replace what is awaited and the awaited data can't be cleared early.
    owner.expectedId = 41;
    EXPECT_FALSE(SetLightProbeDataIfCurrent(owner, &data));
    EXPECT_FALSE(SetLightProbeDataIfCurrent(owner, nullptr));
    EXPECT_EQ(nullptr, settings.GetLightProbeData());
    owner.expectedId = GetLightProbeDataId(data);
    EXPECT_TRUE(SetLightProbeDataIfCurrent(owner, &data));
    // The count went from 1 to 2, so the two refusals in between announced nothing.
    EXPECT_EQ(2, m_Changes);
    EXPECT_EQ(&data, settings.GetLightProbeData());
    EXPECT_TRUE(settings.HasLightProbes());
    EXPECT_TRUE(settings.HasLightProbeTetrahedra());

    LightProbeSceneInputs inputs;
    GetLightProbeSceneInputs(&settings, inputs);
    // The inputs refer to the installed data itself, not to a copy of it.
    EXPECT_EQ(&data, inputs.probes);
    EXPECT_TRUE(inputs.hasLightProbeTetrahedra);
}

TEST_F(LightProbeInstallTest, ARendererStartsEachFrameFromTheCellItEndedInLastFrame)
{
    // Four unit cubes in a row along x. The positions 0.3, 1.4, 2.2 and 3.7 below fall into
    // different cubes, so the cell has to change on each step.
    const Mesh mesh = MakeGridMesh(4, 1, 1, 1.0f);
    const LightProbeData data = mesh.Data(5);
    LightmapSettings& settings = Make();
    // The coefficients are compared with plain coordinates below, so the output scale is held at
    // 1.
    settings.GetGISettings().m_IndirectOutputScale = 1.0f;
    // Must match the id given to Data(5) before the installation, which would otherwise be
    // refused.
    settings.GetLightProbeDataOwner().expectedId = 5;
    ASSERT_TRUE(SetLightProbeDataIfCurrent(settings.GetLightProbeDataOwner(), &data));
    InstallActive(settings);
    // Static because the hooks are set by pointer and stay in place until TearDown restores the
    // saved ones.
    static const RenderNodeLightmapHooks kInterpolating = {nullptr, &Interpolate};
    SetRenderNodeLightmapHooks(&kInterpolating);

    TestRenderer renderer(1);
    renderer.SetSetting(BaseRenderer::kLightProbeUsage, kLightProbeUsageBlendProbes);
    int32_t previousCell = -1;
    for (float x : {0.3f, 1.4f, 2.2f, 3.7f})
    {
        renderer.GetWritableTransformInfo().worldAABB = AABB(Vector3f(x, 0.5f, 0.4f), Vector3f(0.1f, 0.1f, 0.1f));
        // The node is new on each pass, so the renderer is what carries the cell from one frame to
        // the next.
        RenderNode node;
        node.settings.rendererFlags = uint32_t(kLightProbeUsageBlendProbes) << kRendererFlagLightProbeShift;
        BaseRenderer::FillRenderNodeProbes(renderer, node);
        const int32_t cell = node.lightProbeSample.tetrahedronIndex;
        ASSERT_GE(cell, 0);
        ASSERT_LT(cell, mesh.innerCount);
        EXPECT_EQ(cell, renderer.GetLightProbeTetrahedronHint());
        EXPECT_NE(previousCell, cell);
        EXPECT_NEAR(x, node.lightProbeSample.coefficients[0], 1e-4f);
        EXPECT_NEAR(0.4f, node.lightProbeSample.coefficients[2], 1e-4f);
        // The next search starts where this one ended: a stale start would have to be found again.
        int32_t fromHint = cell;
        LightProbeCellWeights found;
        FindLightProbeCell(data, Vector3f(x, 0.5f, 0.4f), fromHint, found);
        EXPECT_EQ(cell, fromHint);
        previousCell = cell;
    }

    // Without probe data the node has no cell and the renderer keeps its start.
    ASSERT_TRUE(SetLightProbeDataIfCurrent(settings.GetLightProbeDataOwner(), &data));
    // Cleared directly on the owner: with id 5 still expected, SetLightProbeDataIfCurrent would
    // refuse null.
    settings.GetLightProbeDataOwner().data = nullptr;
    RenderNode node;
    node.settings.rendererFlags = uint32_t(kLightProbeUsageBlendProbes) << kRendererFlagLightProbeShift;
    BaseRenderer::FillRenderNodeProbes(renderer, node);
    EXPECT_EQ(-1, node.lightProbeSample.tetrahedronIndex);
    EXPECT_EQ(previousCell, renderer.GetLightProbeTetrahedronHint());
}

TEST(GISystemLookup, KeysSortByTheirTwoHalvesAndLookupsFindEqualKeysOnly)
{
    GISystemLookup lookup;
    EXPECT_EQ(-1, lookup.Find(Hash128(1, 1)));

    // Stored out of order; two keys differ only in the second half, one key's first half has its
    // top bit set (unsigned order puts it last).
    const GISystemRecord records[] = {
        {Hash128(5, 2), 50, 0}, {Hash128(5, 1), 51, 0}, {Hash128(0x8000000000000000ull, 0), 52, 0},
        {Hash128(2, 9), 53, 0}, {Hash128(3, 0), 54, 0},
    };
    lookup.Rebuild(records, 5);
    ASSERT_EQ(5u, lookup.size());
    const uint32_t order[] = {53, 54, 51, 50, 52};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(order[i], lookup[i].record.index) << i;
    for (const GISystemRecord& r : records)
        EXPECT_EQ(int32_t(r.index), lookup.Find(r.id));
    // The three misses fall past the last key, right behind a run with the same first half, and
    // before the first key.
    EXPECT_EQ(-1, lookup.Find(Hash128(0xFFFFFFFFFFFFFFFFull, 0)));
    EXPECT_EQ(-1, lookup.Find(Hash128(5, 3)));
    EXPECT_EQ(-1, lookup.Find(Hash128(0, 0)));

    // A rebuild replaces the table.
    lookup.Rebuild(records, 1);
    EXPECT_EQ(1u, lookup.size());
    EXPECT_EQ(-1, lookup.Find(Hash128(5, 1)));
}

TEST(GISystemLookup, AMappingsSystemsAreFoundByTheirInputHash)
{
    EnlightenSceneMapping mapping;
    for (uint64_t i = 0; i < 4; ++i)
    {
        EnlightenSystemInformation system;
        // The keys fall as i rises, (10,0) down to (7,3), so the sorted order is the reverse of
        // the stored one. Find must return the place in the mapping: system 0 sorts last but is
        // still found as 0.
        system.inputSystemHash = Hash128(10 - i, i);
        system.atlasIndex = int32_t(i);
        mapping.GetSystems().push_back(system);
    }
    GISystemLookup lookup;
    lookup.Rebuild(mapping);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(i, lookup.Find(Hash128(uint64_t(10 - i), uint64_t(i))));
}

TEST(GISystemLookup, SceneDataEntriesAreFoundByKeyAndTheirCountsSummed)
{
    SceneDataEntry entries[3];
    for (uint32_t i = 0; i < 3; ++i)
    {
        entries[i].count = i + 2;
        entries[i].key = Hash128(i, 7);
    }
    // The result points into the caller's array, so it lives no longer than the entries do.
    EXPECT_EQ(&entries[1], FindSceneDataEntry(entries, 3, Hash128(1, 7)));
    EXPECT_EQ(nullptr, FindSceneDataEntry(entries, 3, Hash128(1, 8)));
    // The counts are 2, 3 and 4.
    EXPECT_EQ(9u, SumSceneDataEntryCounts(entries, 3));
    EXPECT_EQ(0u, SumSceneDataEntryCounts(entries, 0));
}
} // namespace
