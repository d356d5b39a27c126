/*
 * Exercises VertexHelper, which gathers vertices and indices in managed lists and moves them to
 * and from meshes, with the native side replaced by C++ fakes. Calls on a script Mesh land in a
 * FakeMesh found by the object's address, while the canvas renderer fakes split vertex records
 * into one list per attribute and join them again. Tests build a helper, feed it vertices, quads
 * or streams, then read back its lists or the fake mesh. The fixture installs the fakes before
 * each test, empties the mesh table and holds handles on the managed objects that tests create.
 * Vertices are generated from a seed, so a misplaced one shows up in a comparison.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/Tests/ScriptLogRecorder.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

using namespace virelenginetest;
using VirelEngine::Color32;
using VirelEngine::Mesh;
using VirelEngine::UIVertex;
using VirelEngine::Vector2;
using VirelEngine::Vector3;
using VirelEngine::Vector4;
using VirelEngine::Events::ManagedList;
using VirelEngineUI::VertexHelper;

namespace
{
// The native mesh behind the script Mesh, stood in: each channel's bytes and element count, the
// indices of sub-mesh 0, and how often it was cleared and had its bounds recalculated.
struct FakeMesh
{
    // Both maps are keyed by channel number. The bytes are kept untyped because the element type
    // differs by channel; the count is stored separately, so a test can mark a channel as present
    // without giving it data.
    std::map<int32_t, std::vector<unsigned char>> channels;
    std::map<int32_t, int32_t> counts;
    std::vector<int32_t> indices;
    int clears = 0;
    int boundsRecalculations = 0;
};
// Indexing with an unknown mesh adds an empty entry, so the fakes need no registration step. The
// table outlives a single test, which is why SetUp clears it.
std::map<Mesh*, FakeMesh> s_Meshes;

// The colour type is tested first, since it decides the element whatever the channel is. Otherwise
// the channel decides, and one that is not position, normal or tangent is read as Vector2. Set and
// get both go through here, so they agree on the element size.
OzmirtClass* ChannelElement(int32_t channel, int32_t type)
{
    if (type == Mesh::kColor32)
        return Color32::s_Class;
    if (channel == Mesh::kPosition || channel == Mesh::kNormal)
        return Vector3::s_Class;
    if (channel == Mesh::kTangent)
        return Vector4::s_Class;
    return Vector2::s_Class;
}

// The size comes from the runtime's one-dimensional array class for the element, so it matches the
// stride of the arrays these fakes copy from.
int32_t ElementSize(OzmirtClass* element)
{
    return ozmirt_array_element_size(ozmirt_array_class_get(element, 1));
}

// Elements start right after the array header. Callers must cast to the true element type and keep
// within the array's length, as nothing is checked here.
void* ArrayData(OzmirtArray* array)
{
    return reinterpret_cast<char*>(array) + kOzmirtArrayHeaderSize;
}

// There is nothing to create: the mesh's state lives in s_Meshes under its address.
void MeshCreate(Mesh*) {}
bool MeshCanAccess(Mesh*)
{
    return true;
}
int32_t MeshSubMeshCount(Mesh*)
{
    return 1;
}
// Presence means a count above zero. Asking about a channel that was not set inserts a zero count,
// so the query itself leaves an entry in counts.
bool MeshHasChannel(Mesh* mesh, int32_t channel)
{
    return s_Meshes[mesh].counts[channel] > 0;
}
// Returns a new array, so changes made to it do not reach the fake. The copy length is that of the
// stored bytes, which fits the array only if the channel is read with the same element type it was
// set with.
OzmirtArray* MeshGetChannel(Mesh* mesh, int32_t channel, int32_t type, int32_t)
{
    FakeMesh& fake = s_Meshes[mesh];
    OzmirtArray* array = ozmirt_array_new(ChannelElement(channel, type), uint32_t(fake.counts[channel]));
    std::memcpy(ArrayData(array), fake.channels[channel].data(), fake.channels[channel].size());
    return array;
}
// Hands out the list's own backing array without copying. It may be longer than the list's size,
// so the setters below rely on the count passed along with it.
OzmirtArray* MeshExtractArray(OzmirtObject* list)
{
    return reinterpret_cast<ManagedList*>(list)->items;
}
void MeshSetChannel(Mesh* mesh, int32_t channel, int32_t type, int32_t, OzmirtArray* values, int32_t count)
{
    FakeMesh& fake = s_Meshes[mesh];
    // The length comes from count and not from the array, whose tail may hold spare or stale
    // elements. Three Vector3 values of three floats each give 3 * 12 = 36 bytes.
    const size_t bytes = size_t(count) * size_t(ElementSize(ChannelElement(channel, type)));
    fake.channels[channel].assign(static_cast<unsigned char*>(ArrayData(values)),
                                  static_cast<unsigned char*>(ArrayData(values)) + bytes);
    fake.counts[channel] = count;
}
OzmirtArray* MeshGetIndices(Mesh* mesh, int32_t)
{
    const std::vector<int32_t>& indices = s_Meshes[mesh].indices;
    OzmirtArray* array = ozmirt_array_new(ozmirt::CorlibClass("System", "Int32"), uint32_t(indices.size()));
    std::memcpy(ArrayData(array), indices.data(), indices.size() * sizeof(int32_t));
    return array;
}
void MeshSetTriangles(Mesh* mesh, int32_t, OzmirtArray* values, int32_t count, bool)
{
    const int32_t* data = static_cast<const int32_t*>(ArrayData(values));
    s_Meshes[mesh].indices.assign(data, data + count);
}
// Everything is reset except the number of clears, which is carried over and raised by one. The
// bounds counter therefore counts recalculations since the last clear: a fill that clears and then
// recalculates once leaves it at 1.
void MeshClear(Mesh* mesh, bool)
{
    FakeMesh& fake = s_Meshes[mesh];
    const int clears = fake.clears;
    fake = FakeMesh();
    fake.clears = clears + 1;
}
void MeshRecalculateBounds(Mesh* mesh)
{
    ++s_Meshes[mesh].boundsRecalculations;
}

// The canvas renderer's stream calls, as the engine does them: every list is refilled.
template <typename T> void Refill(OzmirtObject* listObject, const std::vector<T>& values)
{
    // Overwrites the list from its start; it does not append. The backing array is reused when it
    // is long enough, otherwise replaced by one of exactly the needed length. The element class is
    // read from the current array, so even an empty list must have one, and T must have that
    // element's layout.
    ManagedList* list = reinterpret_cast<ManagedList*>(listObject);
    OzmirtClass* element = ozmirt_class_get_element_class(list->items->header.klass);
    if (int32_t(ozmirt_array_length(list->items)) < int32_t(values.size()))
        list->items = ozmirt_array_new(element, uint32_t(values.size()));
    std::memcpy(ArrayData(list->items), values.data(), values.size() * sizeof(T));
    list->size = int32_t(values.size());
}
// Copies only the first size elements, leaving out the spare capacity behind them.
template <typename T> std::vector<T> ValuesOf(OzmirtObject* listObject)
{
    ManagedList* list = reinterpret_cast<ManagedList*>(listObject);
    const T* data = static_cast<const T*>(ArrayData(list->items));
    return std::vector<T>(data, data + list->size);
}
// Pulls one attribute out of each vertex, keeping the order, so index i means the same vertex in
// every resulting list.
template <typename T, typename F> std::vector<T> Field(const std::vector<UIVertex>& vertices, F field)
{
    std::vector<T> values;
    for (const UIVertex& v : vertices)
        values.push_back(field(v));
    return values;
}
void SplitStreams(OzmirtObject* vertices, OzmirtObject* positions, OzmirtObject* colors, OzmirtObject* uv0,
                  OzmirtObject* uv1, OzmirtObject* uv2, OzmirtObject* uv3, OzmirtObject* normals,
                  OzmirtObject* tangents)
{
    // The input is copied out before any list is refilled, and all eight attributes are written,
    // so the lists end up equally long.
    const std::vector<UIVertex> v = ValuesOf<UIVertex>(vertices);
    Refill(positions, Field<Vector3>(v, [](const UIVertex& x) { return x.position; }));
    Refill(colors, Field<Color32>(v, [](const UIVertex& x) { return x.color; }));
    Refill(uv0, Field<Vector2>(v, [](const UIVertex& x) { return x.uv0; }));
    Refill(uv1, Field<Vector2>(v, [](const UIVertex& x) { return x.uv1; }));
    Refill(uv2, Field<Vector2>(v, [](const UIVertex& x) { return x.uv2; }));
    Refill(uv3, Field<Vector2>(v, [](const UIVertex& x) { return x.uv3; }));
    Refill(normals, Field<Vector3>(v, [](const UIVertex& x) { return x.normal; }));
    Refill(tangents, Field<Vector4>(v, [](const UIVertex& x) { return x.tangent; }));
}
// Gives each vertex its own index in order: three vertices yield 0, 1, 2. This is what makes a
// triangle stream unindexed, with every three vertices forming one triangle.
void SplitIndices(OzmirtObject* vertices, OzmirtObject* indices)
{
    std::vector<int32_t> values(size_t(reinterpret_cast<ManagedList*>(vertices)->size));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = int32_t(i);
    Refill(indices, values);
}
// The reverse of the split: one full vertex is written per index, so a shared vertex is repeated.
// Indices 0, 1, 2, 2, 3, 0 over four vertices give six. Each attribute list must reach past the
// highest index, as the element access is unchecked.
void CreateStream(OzmirtObject* output, OzmirtObject* positions, OzmirtObject* colors, OzmirtObject* uv0,
                  OzmirtObject* uv1, OzmirtObject* uv2, OzmirtObject* uv3, OzmirtObject* normals,
                  OzmirtObject* tangents, OzmirtObject* indices)
{
    std::vector<UIVertex> vertices;
    for (int32_t i : ValuesOf<int32_t>(indices))
    {
        UIVertex v = {};
        v.position = ValuesOf<Vector3>(positions)[size_t(i)];
        v.color = ValuesOf<Color32>(colors)[size_t(i)];
        v.uv0 = ValuesOf<Vector2>(uv0)[size_t(i)];
        v.uv1 = ValuesOf<Vector2>(uv1)[size_t(i)];
        v.uv2 = ValuesOf<Vector2>(uv2)[size_t(i)];
        v.uv3 = ValuesOf<Vector2>(uv3)[size_t(i)];
        v.normal = ValuesOf<Vector3>(normals)[size_t(i)];
        v.tangent = ValuesOf<Vector4>(tangents)[size_t(i)];
        vertices.push_back(v);
    }
    Refill(output, vertices);
}

// The seed goes into every attribute, while constants such as 0.5, 1.5, 2.5 and 3.5 tell the four
// uv sets apart, so swapped streams are noticed. Seeds have to stay within 0 to 255 because the
// red byte is converted from the seed.
UIVertex Vertex(float seed)
{
    UIVertex v = {};
    v.position = Vector3(seed, seed + 1.0f, seed + 2.0f);
    v.normal = Vector3(0.0f, seed, 1.0f);
    v.color = Color32(uint8_t(seed), 2, 3, 4);
    v.uv0 = Vector2(seed, 0.5f);
    v.uv1 = Vector2(seed, 1.5f);
    v.uv2 = Vector2(seed, 2.5f);
    v.uv3 = Vector2(seed, 3.5f);
    v.tangent = Vector4(seed, 0.0f, 0.0f, 1.0f);
    return v;
}

// Compares raw bytes, so it is stricter than EqualsValue: there is no tolerance, and 0.0 differs
// from -0.0. It suits values that are merely copied, not ones that are computed.
bool SameVertex(const UIVertex& a, const UIVertex& b)
{
    return std::memcmp(&a, &b, sizeof(UIVertex)) == 0;
}

class VertexHelperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The keys are full script signatures where a method's parameters matter, with nested
        // types written after a slash. They have to match the script declaration exactly for the
        // fake to be found.
        AddStandIns({
            {"VirelEngine.Mesh::Internal_Create(VirelEngine.Mesh)", StandInFunction<&MeshCreate>()},
            {"VirelEngine.Mesh::get_canAccess()", StandInFunction<&MeshCanAccess>()},
            {"VirelEngine.Mesh::get_subMeshCount()", StandInFunction<&MeshSubMeshCount>()},
            {"VirelEngine.Mesh::HasChannel(VirelEngine.Mesh/InternalShaderChannel)",
             StandInFunction<&MeshHasChannel>()},
            {"VirelEngine.Mesh::GetAllocArrayFromChannelImpl(VirelEngine.Mesh/InternalShaderChannel,"
             "VirelEngine.Mesh/InternalVertexChannelType,System.Int32)",
             StandInFunction<&MeshGetChannel>()},
            {"VirelEngine.Mesh::ExtractArrayFromList(System.Object)", StandInFunction<&MeshExtractArray>()},
            {"VirelEngine.Mesh::SetArrayForChannelImpl(VirelEngine.Mesh/InternalShaderChannel,"
             "VirelEngine.Mesh/InternalVertexChannelType,System.Int32,System.Array,System.Int32)",
             StandInFunction<&MeshSetChannel>()},
            {"VirelEngine.Mesh::GetIndicesImpl(System.Int32)", StandInFunction<&MeshGetIndices>()},
            {"VirelEngine.Mesh::SetTrianglesImpl(System.Int32,System.Array,System.Int32,System.Boolean)",
             StandInFunction<&MeshSetTriangles>()},
            {"VirelEngine.Mesh::ClearImpl(System.Boolean)", StandInFunction<&MeshClear>()},
            {"VirelEngine.Mesh::RecalculateBoundsImpl()", StandInFunction<&MeshRecalculateBounds>()},
            {"VirelEngine.CanvasRenderer::SplitUIVertexStreamsInternal", StandInFunction<&SplitStreams>()},
            {"VirelEngine.CanvasRenderer::SplitIndicesStreamsInternal", StandInFunction<&SplitIndices>()},
            {"VirelEngine.CanvasRenderer::CreateUIVertexStreamInternal", StandInFunction<&CreateStream>()},
        });
        uitest::StartLogRecording();
        s_Meshes.clear();
    }
    void TearDown() override
    {
        for (uint32_t handle : m_Handles)
            ozmirt_gchandle_free(handle);
    }
    // Takes a handle on the object that TearDown releases, and returns the object so that a
    // creation can be wrapped in the call.
    template <typename T> T* Keep(T* object)
    {
        m_Handles.push_back(ozmirt_gchandle_new(reinterpret_cast<OzmirtObject*>(object), 0));
        return object;
    }
    VertexHelper* NewHelper()
    {
        VertexHelper* helper = reinterpret_cast<VertexHelper*>(ozmirt_object_new(VertexHelper::s_Class));
        // The handle is taken before the constructor runs, so the new object is already held while
        // managed code executes.
        Keep(helper);
        EXPECT_EQ(nullptr, Call(VertexHelper::s_Class, ".ctor", helper).exception);
        return helper;
    }
    Mesh* NewMesh()
    {
        Mesh* mesh = Keep(reinterpret_cast<Mesh*>(ozmirt_object_new(Mesh::s_Class)));
        // Indexing alone creates the empty FakeMesh. The script constructor is not run for these
        // meshes.
        s_Meshes[mesh];
        return mesh;
    }
    ManagedList* VertexList(const std::vector<UIVertex>& vertices)
    {
        ManagedList* list =
            Keep(VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(UIVertex::s_Class)));
        Refill(&list->header, vertices);
        return list;
    }
    ManagedList* IndexList(const std::vector<int32_t>& indices)
    {
        ManagedList* list = Keep(VirelEngine::Events::NewManagedList(
            VirelEngine::Events::ManagedListClassOf(ozmirt::CorlibClass("System", "Int32"))));
        Refill(&list->header, indices);
        return list;
    }
    // ASSERT macros return from the enclosing function, which must be void. A failure here leaves
    // Add but does not stop the test that called it.
    void Add(VertexHelper* helper, UIVertex v)
    {
        ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "AddVertex", helper, {&v}).exception);
    }
    // ReadVertex fills the record through the address passed as its first argument. EXPECT is used
    // because this function returns a value; after a failed call the caller gets whatever v holds,
    // initially zeros.
    UIVertex Read(VertexHelper* helper, int32_t index)
    {
        UIVertex v = {};
        EXPECT_EQ(nullptr, Call(VertexHelper::s_Class, "ReadVertex", helper, {&v, &index}).exception);
        return v;
    }
    std::vector<int32_t> Indices(VertexHelper* helper) { return ValuesOf<int32_t>(&helper->m_Indices->header); }

    std::vector<uint32_t> m_Handles;
};

TEST_F(VertexHelperTest, EachAddVertexFormFillsEveryStream)
{
    VertexHelper* helper = NewHelper();
    // By record: uv2 and uv3 are not kept.
    const UIVertex full = Vertex(7.0f);
    // Passing one argument selects the record form of AddVertex; the three arguments further down
    // select the short form.
    Add(helper, full);
    UIVertex expected = full;
    expected.uv2 = Vector2();
    expected.uv3 = Vector2();
    EXPECT_TRUE(SameVertex(expected, Read(helper, 0)));

    // The short form: no uv1, the default normal and tangent.
    Vector3 position(1.0f, 2.0f, 3.0f);
    Color32 color(10, 20, 30, 40);
    Vector2 uv0(0.25f, 0.75f);
    ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "AddVertex", helper, {&position, &color, &uv0}).exception);
    const UIVertex basic = Read(helper, 1);
    EXPECT_TRUE(basic.position.EqualsValue(position));
    EXPECT_TRUE(basic.uv0.EqualsValue(uv0));
    EXPECT_TRUE(basic.uv1.EqualsValue(Vector2()));
    EXPECT_TRUE(basic.normal.EqualsValue(Vector3(0.0f, 0.0f, -1.0f)));
    EXPECT_TRUE(basic.tangent.EqualsValue(Vector4(1.0f, 0.0f, 0.0f, -1.0f)));
    EXPECT_EQ(40, basic.color.a);

    // Written back by record, every attribute (uv2 and uv3 too) lands.
    int32_t index = 1;
    // Call takes pointers to mutable arguments, hence the const_cast on full.
    ASSERT_EQ(nullptr,
              Call(VertexHelper::s_Class, "WriteVertex", helper, {const_cast<UIVertex*>(&full), &index}).exception);
    EXPECT_TRUE(SameVertex(full, Read(helper, 1)));
    EXPECT_EQ(2, Call(VertexHelper::s_Class, "get_vertexCount", helper).AsInt32());
    // Adding vertices does not create indices; those come from triangles, quads or streams.
    EXPECT_EQ(0, Call(VertexHelper::s_Class, "get_indexCount", helper).AsInt32());
}

TEST_F(VertexHelperTest, AQuadAfterThreeVerticesIndexesFromThree)
{
    VertexHelper* helper = NewHelper();
    for (int i = 0; i < 3; ++i)
        Add(helper, Vertex(float(i)));
    OzmirtArray* quad = Keep(ozmirt_array_new(UIVertex::s_Class, 4));
    for (uint32_t i = 0; i < 4; ++i)
        static_cast<UIVertex*>(ArrayData(quad))[i] = Vertex(10.0f + float(i));
    ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "AddQuadVertices", helper, {quad}).exception);
    // The helper already holds vertices 0 to 2, so the quad's corners become 3 to 6. Its two
    // triangles are 3, 4, 5 and 5, 6, 3, sharing the diagonal between 3 and 5.
    EXPECT_EQ((std::vector<int32_t>{3, 4, 5, 5, 6, 3}), Indices(helper));
    EXPECT_EQ(7, Call(VertexHelper::s_Class, "get_vertexCount", helper).AsInt32());
    // Vertex 6 is the quad's last corner, made from seed 10 + 3 = 13.
    EXPECT_TRUE(Read(helper, 6).position.EqualsValue(Vertex(13.0f).position));
}

TEST_F(VertexHelperTest, StreamsReplaceTheVerticesAndTriangleStreamsTheIndicesToo)
{
    const std::vector<UIVertex> stream = {Vertex(20.0f), Vertex(21.0f), Vertex(22.0f)};
    struct Case
    {
        const char* name;
        bool triangleStream;
        std::vector<int32_t> indices;
    };
    // Both cases start with the triangle 0, 1, 2. The vertex stream keeps it and adds the given 2,
    // 1, 0, while the triangle stream drops it and numbers its own three vertices; had it
    // appended, there would be six indices.
    const Case cases[] = {
        {"vertex stream appends its indices", false, {0, 1, 2, 2, 1, 0}},
        {"triangle stream replaces the indices", true, {0, 1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VertexHelper* helper = NewHelper();
        // Five vertices are more than the stream's three, so the count of 3 below proves
        // replacement: appending would give 8, and overwriting only the front would leave 5.
        for (int i = 0; i < 5; ++i)
            Add(helper, Vertex(float(i)));
        int32_t a = 0, b = 1, d = 2;
        ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "AddTriangle", helper, {&a, &b, &d}).exception);
        ManagedList* vertices = VertexList(stream);
        if (c.triangleStream)
            ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "AddTriangleStream", helper, {vertices}).exception);
        else
            ASSERT_EQ(
                nullptr,
                Call(VertexHelper::s_Class, "AddVertexStream", helper, {vertices, IndexList({2, 1, 0})}).exception);
        EXPECT_EQ(3, Call(VertexHelper::s_Class, "get_vertexCount", helper).AsInt32());
        EXPECT_EQ(c.indices, Indices(helper));
        // The comparison covers whole records, so streams are expected to carry uv2 and uv3,
        // unlike AddVertex.
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_TRUE(SameVertex(stream[size_t(i)], Read(helper, i))) << "vertex " << i;
    }
}

TEST_F(VertexHelperTest, ATriangleStreamExpandsSharedVertices)
{
    VertexHelper* helper = NewHelper();
    OzmirtArray* quad = Keep(ozmirt_array_new(UIVertex::s_Class, 4));
    for (uint32_t i = 0; i < 4; ++i)
        static_cast<UIVertex*>(ArrayData(quad))[i] = Vertex(float(i));
    ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "AddQuadVertices", helper, {quad}).exception);
    // The output list starts with one unrelated vertex. Finding exactly six afterwards shows that
    // its old content is replaced and not added to.
    ManagedList* output = VertexList({Vertex(99.0f)});
    ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "ReadTriangleStream", helper, {output}).exception);
    const std::vector<UIVertex> triangles = ValuesOf<UIVertex>(&output->header);
    ASSERT_EQ(6u, triangles.size());
    // The quad's four vertices are written out once per index, so corners 0 and 2 appear twice.
    const int expected[] = {0, 1, 2, 2, 3, 0};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(SameVertex(Read(helper, expected[i]), triangles[i])) << "vertex " << i;
}

TEST_F(VertexHelperTest, FillMeshStopsAtTheVertexLimitAfterClearingTheMesh)
{
    struct Case
    {
        int32_t vertices;
        bool filled;
    };
    // The two counts sit on either side of the limit: 64999 is the largest that fits, and 65000
    // itself is already refused.
    const Case cases[] = {{64999, true}, {65000, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.vertices);
        VertexHelper* helper = NewHelper();
        // Filling the position list directly avoids tens of thousands of managed calls. The other
        // attribute lists stay empty, so the limit is reached through positions alone.
        Refill(&helper->m_Positions->header, std::vector<Vector3>(size_t(c.vertices), Vector3(1.0f, 2.0f, 3.0f)));
        Mesh* mesh = NewMesh();
        // Gives the mesh earlier content, so that the refused case can show it was cleared. Only
        // the count is needed, as no bytes are read back.
        s_Meshes[mesh].counts[Mesh::kPosition] = 3;
        s_Meshes[mesh].indices = {0, 1, 2};
        OzmirtObject* raised = Call(VertexHelper::s_Class, "FillMesh", helper, {mesh}).exception;
        const FakeMesh& fake = s_Meshes[mesh];
        // The clear is expected in both cases: a refused fill leaves the mesh empty instead of
        // restoring what it held.
        EXPECT_EQ(1, fake.clears);
        if (c.filled)
        {
            EXPECT_EQ(nullptr, raised);
            EXPECT_EQ(c.vertices, fake.counts.at(Mesh::kPosition));
            EXPECT_EQ(1, fake.boundsRecalculations);
        }
        else
        {
            EXPECT_EQ("System.ArgumentException", ClassNameOf(raised));
            // The maps must have no entries at all, so after the clear the refused fill may
            // neither set a channel nor ask whether one is present.
            EXPECT_TRUE(fake.counts.empty());
            EXPECT_TRUE(fake.indices.empty());
            EXPECT_EQ(0, fake.boundsRecalculations);
        }
    }
}

TEST_F(VertexHelperTest, AHelperFromAMeshCarriesEveryAttributeIntoAnotherMesh)
{
    VertexHelper* source = NewHelper();
    // Each round appends a vertex and then overwrites it in place. The append has to come first,
    // because WriteVertex accepts only an index that already exists, here i.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(nullptr, RunAsManaged(
                               [&]
                               {
                                   // WriteVertex keeps uv2 and uv3, which AddVertex drops.
                                   VertexHelper::AddUIVertex(source, Vertex(0.0f));
                                   VertexHelper::WriteVertex(source, Vertex(float(i)), i);
                               }));
    // These are direct C++ calls, run inside RunAsManaged so that a managed exception comes back
    // as a result to be checked.
    ASSERT_EQ(nullptr, RunAsManaged(
                           [&]
                           {
                               VertexHelper::AddTriangle(source, 0, 1, 2);
                               VertexHelper::AddTriangle(source, 2, 3, 0);
                           }));
    Mesh* first = NewMesh();
    ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "FillMesh", source, {first}).exception);

    VertexHelper* copy = reinterpret_cast<VertexHelper*>(Keep(ozmirt_object_new(VertexHelper::s_Class)));
    // The constructor is looked up by its parameter count, since the class also has one without
    // parameters, which NewHelper uses.
    ASSERT_EQ(nullptr, Call(FindMethod(VertexHelper::s_Class, ".ctor", 1), copy, {first}).exception);
    Mesh* second = NewMesh();
    ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "FillMesh", copy, {second}).exception);
    // Map equality covers the channel numbers as well as the bytes, so a channel that was lost or
    // added on the way would fail too.
    EXPECT_EQ(s_Meshes[first].channels, s_Meshes[second].channels);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 3, 0}), s_Meshes[second].indices);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(SameVertex(Vertex(float(i)), Read(copy, i))) << "vertex " << i;
}

TEST_F(VertexHelperTest, MisuseRaisesTheRuntimesErrors)
{
    VertexHelper* helper = NewHelper();
    Add(helper, Vertex(1.0f));
    UIVertex v = {};
    // With one vertex only index 0 is valid, so -1 and 1 test the nearest values outside both
    // ends.
    for (int32_t index : {-1, 1})
    {
        EXPECT_EQ("System.ArgumentOutOfRangeException",
                  ClassNameOf(Call(VertexHelper::s_Class, "ReadVertex", helper, {&v, &index}).exception));
        EXPECT_EQ("System.ArgumentOutOfRangeException",
                  ClassNameOf(Call(VertexHelper::s_Class, "WriteVertex", helper, {&v, &index}).exception));
    }

    // Clear keeps the lists and their storage.
    OzmirtArray* storage = helper->m_Positions->items;
    ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "Clear", helper).exception);
    EXPECT_EQ(0, Call(VertexHelper::s_Class, "get_vertexCount", helper).AsInt32());
    EXPECT_EQ(storage, helper->m_Positions->items);

    // Dispose gives the lists back to their pools; the helper is then unusable.
    VirelEngineUI::RecyclingPool* pool =
        VirelEngineUI::PooledLists::PoolOf(VirelEngineUI::PooledLists::ClassFor(Vector3::s_Class));
    // Read just before Dispose, so that the difference is due to this helper. Positions and
    // normals are both Vector3 lists, which is why this one pool gains two.
    const int32_t freeBefore = VirelEngineUI::RecyclingPool::GetFreeCount(pool);
    ASSERT_EQ(nullptr, Call(VertexHelper::s_Class, "Dispose", helper).exception);
    EXPECT_EQ(freeBefore + 2, VirelEngineUI::RecyclingPool::GetFreeCount(pool));
    EXPECT_EQ(nullptr, helper->m_Indices);
    EXPECT_EQ("System.NullReferenceException",
              ClassNameOf(Call(VertexHelper::s_Class, "get_vertexCount", helper).exception));
    EXPECT_EQ("System.NullReferenceException",
              ClassNameOf(Call(VertexHelper::s_Class, "AddVertex", helper, {&v}).exception));
    EXPECT_EQ(0, uitest::CountLogged(0));
}
} // namespace
