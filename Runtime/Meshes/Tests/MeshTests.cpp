/*
 * Checks how a Mesh answers edits to its vertices, indices, skin weights and blend shapes, and how
 * its users and observers hear of them. Most tests build a mesh with MakeMesh, change it through
 * its setters and read the result back, while ConsoleCapture holds the text logged by refused
 * calls. The user tests run on a fixture that installs its own message dispatch table; its
 * handlers append an entry per message to the log behind s_UserLog. SetUp sets that pointer and
 * the table, and TearDown undoes both before it deletes the components.
 */
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Meshes/MeshFilter.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Lays the vertices out in rows of seven, so a test can tell them apart by position: vertex 3 lies
// at (3, 0, 0) and vertex 9 at (2, 1, 0).
MeshPtr MakeMesh(uint32_t vertexCount = 0)
{
    // Ownership is taken at once, so the mesh is deleted through Object::Delete even when a test
    // leaves early on a failed assertion.
    MeshPtr mesh(Object::Produce<Mesh>());
    mesh->Reset();
    std::vector<Vector3f> positions;
    for (uint32_t i = 0; i < vertexCount; ++i)
        positions.push_back(Vector3f(static_cast<float>(i % 7), static_cast<float>(i / 7), 0.0f));
    // With a count of zero no setter runs, and the mesh stays as Reset left it.
    if (vertexCount != 0)
        mesh->SetVertices(positions.data(), positions.size());
    return mesh;
}

std::vector<uint32_t> Sequence(uint32_t count)
{
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < count; ++i)
        indices.push_back(i);
    return indices;
}

TEST(MeshTest, ANewMeshHasOneEmptySubMeshBothDirtyBitsAndIsReadable)
{
    MeshPtr mesh = MakeMesh();
    // Asserted rather than expected, because the next line reads sub-mesh 0.
    ASSERT_EQ(1u, mesh->GetSubMeshCount());
    EXPECT_EQ(0u, mesh->GetSubMesh(0).indexCount);
    // The mask limits the comparison to the low five flag bits: the two dirty bits must be the
    // only ones set among them, and higher bits do not matter.
    EXPECT_EQ(kMeshVerticesDirty | kMeshIndicesDirty, mesh->GetFlags() & 0x1F);
    EXPECT_TRUE(mesh->GetIsReadable());
    EXPECT_EQ(nullptr, mesh->GetSubMeshIndexPointer(0));
}

// Incomplete primitives are dropped and quads count as two triangles each: 10 quad indices hold 2
// whole quads, hence 4. Strips share vertices, so 6 triangle-strip indices give 6 - 2 = 4 and 5
// line-strip indices give 4. A triangle strip of 2 indices must give 0 and not wrap below zero.
TEST(MeshTest, PrimitiveCountFollowsEachTopology)
{
    struct Case
    {
        MeshTopology topology;
        uint32_t indexCount;
        uint32_t primitives;
    } cases[] = {
        {kPrimitiveTriangles, 9, 3},     {kPrimitiveTriangleStrip, 6, 4}, {kPrimitiveQuads, 10, 4},
        {kPrimitiveLines, 6, 3},         {kPrimitiveLineStrip, 5, 4},     {kPrimitivePoints, 7, 7},
        {kPrimitiveTriangleStrip, 2, 0},
    };
    for (const Case& c : cases)
    {
        // Sixteen vertices cover the longest sequence, indices 0 to 9, so no case is refused for
        // its range.
        MeshPtr mesh = MakeMesh(16);
        const std::vector<uint32_t> indices = Sequence(c.indexCount);
        ASSERT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), c.topology));
        EXPECT_EQ(c.primitives, mesh->GetPrimitiveCount()) << "topology " << c.topology;
    }
}

TEST(MeshTest, ScriptedIndicesOutsideTheVerticesAreRefusedAndLeaveTheMeshAsItWas)
{
    // Each case breaks one rule. Index 3 is the first one past three vertices, and sub-mesh 2
    // skips a place, since a mesh with one sub-mesh can only grow by sub-mesh 1.
    struct Case
    {
        const char* what;
        uint32_t vertexCount;
        std::vector<uint32_t> indices;
        size_t subMesh;
    } cases[] = {
        {"an index equal to the vertex count", 3, {0, 1, 3}, 0},
        {"an index beyond 16 bits", 3, {0, 70000, 2}, 0},
        {"no vertices at all", 0, {0, 0, 0}, 0},
        {"a sub-mesh past the next one", 3, {0, 1, 2}, 2},
    };
    for (const Case& c : cases)
    {
        MeshPtr mesh = MakeMesh(c.vertexCount);
        // A degenerate triangle, but in range for any mesh that has a vertex. It gives the refused
        // call existing contents that it must not disturb.
        const uint32_t valid[3] = {0, 0, 0};
        if (c.vertexCount != 0)
        {
            ASSERT_TRUE(mesh->SetIndices(0, valid, 3, kPrimitiveTriangles));
        }
        // Three where the valid triangle was set, and zero for the mesh without vertices.
        const uint32_t before = mesh->GetIndexCount();
        // Capturing starts after the valid call, so the text found below comes from the refused
        // one.
        ConsoleCapture capture;
        EXPECT_FALSE(mesh->SetIndices(c.subMesh, c.indices.data(), c.indices.size(), kPrimitiveTriangles)) << c.what;
        EXPECT_FALSE(capture.Text().empty()) << c.what;
        EXPECT_EQ(before, mesh->GetIndexCount()) << c.what;
        EXPECT_EQ(1u, mesh->GetSubMeshCount()) << c.what;
    }
}

TEST(MeshTest, FewerVerticesThanTheIndicesReferenceAreRefused)
{
    MeshPtr mesh = MakeMesh(5);
    mesh->SetName("Pin");
    // The highest index is 4, so five vertices are the fewest this mesh can accept.
    const uint32_t triangle[3] = {0, 4, 2};
    ASSERT_TRUE(mesh->SetIndices(0, triangle, 3, kPrimitiveTriangles));
    const Vector3f four[4] = {};
    ConsoleCapture capture;
    EXPECT_FALSE(mesh->SetVertices(four, 4));
    EXPECT_TRUE(capture.Contains("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                                 "referenced by the triangles array."))
        << capture.Text();
    // The refusal leaves the old five vertices in place.
    EXPECT_EQ(5u, mesh->GetVertexCount());
    // Exactly enough: replacing the vertices is fine as long as index 4 still has one.
    const Vector3f five[5] = {};
    EXPECT_TRUE(mesh->SetVertices(five, 5));
}

// Offsets are in bytes and these indices take two bytes each, so growing sub-mesh 0 from 3 to 6
// indices puts sub-mesh 1 at 6 * 2 = 12. A vertex range runs from the lowest to the highest index
// used: 3 to 6 gives first 3 and count 4.
TEST(MeshTest, SubMeshesFollowEachOtherInTheIndexBufferWithTheirVertexRanges)
{
    MeshPtr mesh = MakeMesh(10);
    const uint32_t first[3] = {4, 5, 6};
    const uint32_t second[6] = {0, 1, 2, 2, 1, 9};
    ASSERT_TRUE(mesh->SetIndices(0, first, 3, kPrimitiveTriangles));
    ASSERT_TRUE(mesh->SetIndices(1, second, 6, kPrimitiveTriangles));
    // Growing the first moves the second behind it.
    const uint32_t longer[6] = {3, 4, 5, 5, 4, 6};
    ASSERT_TRUE(mesh->SetIndices(0, longer, 6, kPrimitiveTriangles));
    EXPECT_EQ(0u, mesh->GetSubMesh(0).firstByte);
    EXPECT_EQ(12u, mesh->GetSubMesh(1).firstByte);
    EXPECT_EQ(3u, mesh->GetSubMesh(0).firstVertex);
    EXPECT_EQ(4u, mesh->GetSubMesh(0).vertexCount);
    EXPECT_EQ(0u, mesh->GetSubMesh(1).firstVertex);
    EXPECT_EQ(10u, mesh->GetSubMesh(1).vertexCount);
    dynamic_array<uint32_t> out;
    // The last index of sub-mesh 1 must still be 9 after the move, which shows that the data moved
    // along with the offset.
    ASSERT_TRUE(mesh->GetSubMeshIndices(1, out));
    EXPECT_EQ(9u, out[5]);
}

TEST(MeshTest, ARetainedSnapshotStaysAsItWasWhileTheMeshChanges)
{
    MeshPtr mesh = MakeMesh(4);
    const uint32_t triangle[3] = {0, 1, 2};
    ASSERT_TRUE(mesh->SetIndices(0, triangle, 3, kPrimitiveTriangles));

    // Alone, the mesh edits its contents in place.
    const SharedMeshContents* own = &mesh->GetContents();
    // With a single reference there is nothing to separate from, so the contents keep their
    // address.
    mesh->UnshareMeshData();
    EXPECT_EQ(own, &mesh->GetContents());

    // The returned reference belongs to the caller and needs a matching Release; mesh and test now
    // hold one each.
    SharedMeshContents* snapshot = mesh->RetainSharedMeshContents();
    EXPECT_EQ(2, snapshot->GetRefCount());
    const Vector3f moved[3] = {Vector3f(5, 5, 5), Vector3f(6, 6, 6), Vector3f(7, 7, 7)};
    // Three vertices are enough for indices 0 to 2. As the contents are shared, the mesh moves to
    // its own before writing and gives up its reference to the snapshot, whose count falls from 2
    // to 1.
    ASSERT_TRUE(mesh->SetVertices(moved, 3));
    EXPECT_NE(snapshot, &mesh->GetContents());
    EXPECT_EQ(1, snapshot->GetRefCount());
    EXPECT_EQ(4u, snapshot->vertexData.GetVertexCount());
    EXPECT_EQ(3u, snapshot->GetIndexCount());
    EXPECT_EQ(3u, mesh->GetVertexCount());
    Vector3f kept;
    uint32_t stride = 0;
    // Reads vertex 3, which the mesh itself no longer has; MakeMesh put it at (3, 0, 0).
    std::memcpy(&kept, snapshot->vertexData.GetChannelPointer(kShaderChannelVertex, 3, stride), sizeof(Vector3f));
    EXPECT_EQ(Vector3f(3, 0, 0), kept) << "the snapshot keeps its fourth vertex";
    snapshot->Release();
}

// The two-bone form divides the first two weights by their sum: 0.6 and 0.2 add up to 0.8, which
// gives 0.75 and 0.25. Bone indices are carried over unchanged.
TEST(MeshTest, SkinInfluencesOfFewerBonesRenormaliseTheFirstTwoWeights)
{
    struct Case
    {
        BoneWeights4 skin;
        float expected[2];
    } cases[] = {
        {{{0.6f, 0.2f, 0.2f, 0.0f}, {3, 1, 2, 0}}, {0.75f, 0.25f}},
        {{{1.0f, 0.0f, 0.0f, 0.0f}, {3, 1, 2, 0}}, {1.0f, 0.0f}},
        // Nothing on the first two bones: the first takes the vertex rather than dividing by zero.
        {{{0.0f, 0.0f, 0.5f, 0.5f}, {3, 1, 2, 0}}, {1.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        MeshPtr mesh = MakeMesh(1);
        // Without bone weights there is no skin to convert.
        EXPECT_EQ(nullptr, mesh->GetSkinInfluence(2));
        ASSERT_TRUE(mesh->SetBoneWeights(&c.skin, 1));
        const BoneWeights2* two = static_cast<const BoneWeights2*>(mesh->GetSkinInfluence(2));
        ASSERT_NE(nullptr, two);
        EXPECT_FLOAT_EQ(c.expected[0], two->weight[0]);
        EXPECT_FLOAT_EQ(c.expected[1], two->weight[1]);
        EXPECT_EQ(3, two->boneIndex[0]);
        EXPECT_EQ(1, two->boneIndex[1]);
        // The one-bone form is a bare array of bone indices without weights, so it is read as
        // int32_t.
        const int32_t* one = static_cast<const int32_t*>(mesh->GetSkinInfluence(1));
        ASSERT_NE(nullptr, one);
        EXPECT_EQ(3, one[0]);
        // Four influences are the stored layout, so the mesh hands out its own array; a count of
        // three has no form and gives null.
        EXPECT_EQ(static_cast<const void*>(mesh->GetBoneWeights().data()), mesh->GetSkinInfluence(4));
        EXPECT_EQ(nullptr, mesh->GetSkinInfluence(3));
    }
}

TEST(MeshTest, SkinnedMeshesKeepTheirSkinnedChannelsInAStreamOfTheirOwn)
{
    MeshPtr mesh = MakeMesh(3);
    const uint32_t colors[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    ASSERT_TRUE(mesh->SetChannelData(kShaderChannelColor, colors, 3));
    // Before any skin is set, colours share stream 0 with the positions.
    EXPECT_NE(0u, mesh->GetVertexData().GetStream(0).channelMask & (1u << kShaderChannelColor));
    // Zero weights will do, since only the layout is checked here.
    const BoneWeights4 skin[3] = {};
    ASSERT_TRUE(mesh->SetBoneWeights(skin, 3));
    // Setting the skin splits the layout: stream 0 keeps the positions alone and the colours move
    // to stream 1. The colours read back below must survive that move.
    EXPECT_EQ(1u << kShaderChannelVertex, mesh->GetVertexData().GetStream(0).channelMask);
    EXPECT_EQ(1u << kShaderChannelColor, mesh->GetVertexData().GetStream(1).channelMask);
    uint32_t read[3] = {};
    ASSERT_TRUE(mesh->GetColors32(read));
    EXPECT_EQ(colors[2], read[2]);
}

// A shape is dropped when its range leaves the vertex list or one of its vertices names a mesh
// vertex that does not exist, and its channel goes with it. What remains is packed together, so
// the indices held by surviving channels and shapes have to be rewritten.
TEST(MeshTest, BlendShapesNamingVerticesBeyondTheMeshAreDroppedWithAnError)
{
    MeshPtr mesh = MakeMesh(4);
    mesh->SetName("Face");
    BlendShapeData shapes;
    // Index 3 is the last of the four mesh vertices; the next entry names 4, the first one beyond.
    const BlendShapeVertex inside = {Vector3f(0, 1, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 3};
    const BlendShapeVertex outside = {Vector3f(0, 1, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 4};
    shapes.vertices.push_back(inside);
    shapes.vertices.push_back(outside);
    shapes.vertices.push_back(inside);
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    shapes.shapes.push_back(MeshBlendShape{1, 1, false, false});
    shapes.shapes.push_back(MeshBlendShape{2, 5, false, false}); // past the vertex list
    shapes.shapes.push_back(MeshBlendShape{2, 1, false, false});
    // One full weight for each of the four shapes.
    shapes.fullWeights.resize_initialized(4, 100.0f);
    shapes.channels.push_back(MeshBlendShapeChannel{core::string("smile"), 1, 0, 1});
    shapes.channels.push_back(MeshBlendShapeChannel{core::string("frown"), 2, 1, 1});
    shapes.channels.push_back(MeshBlendShapeChannel{core::string("blink"), 3, 2, 1});
    shapes.channels.push_back(MeshBlendShapeChannel{core::string("wink"), 4, 3, 1});
    ConsoleCapture capture;
    mesh->SetBlendShapes(shapes);
    const BlendShapeData& kept = mesh->GetBlendShapes();
    ASSERT_EQ(2u, kept.channels.size());
    EXPECT_STREQ("smile", kept.channels[0].name.c_str());
    EXPECT_STREQ("wink", kept.channels[1].name.c_str());
    // Wink pointed at shape 3. With shapes 1 and 2 gone, that shape is now number 1, and its
    // vertex has moved from entry 2 to entry 1.
    EXPECT_EQ(1, kept.channels[1].frameIndex);
    EXPECT_EQ(2u, kept.shapes.size());
    EXPECT_EQ(1u, kept.shapes[1].firstVertex);
    EXPECT_EQ(2u, kept.vertices.size());
    EXPECT_TRUE(capture.Contains("Mesh 'Face': blend shape 'frown' is invalid")) << capture.Text();
    EXPECT_TRUE(capture.Contains("blend shape 'blink' is invalid")) << capture.Text();
}

// A component that records the mesh messages it receives; it may unlink itself on delete.
struct UserLog
{
    // Entries read receiver:kind:mesh, for example A:modify:Lane, in the order of arrival.
    std::vector<std::string> events;
    std::map<const Object*, std::string> names;
    // Unlinks itself when its owner hears of the deletion.
    MeshUserNode* unlinksItself = nullptr;
    // Taken off the list by the first user that hears of the deletion.
    MeshUserNode* unlinkedByAnother = nullptr;
};
// The handlers are plain functions without state of their own, so they reach the running test's
// log through this pointer; while it is null they ignore messages.
UserLog* s_UserLog = nullptr;

// One instance is registered per message, and Kind picks the word that is logged. Unlinking
// happens inside the handler, while the mesh is still going through its users, which is the
// situation the tests want.
template <int Kind> void RecordMessage(Virel::Component* receiver, int32_t, MessageData& data)
{
    static const char* const kKinds[3] = {"modify", "bounds", "delete"};
    if (s_UserLog == nullptr)
        return;
    const Mesh* mesh = data.GetPointer<Mesh>();
    s_UserLog->events.push_back(s_UserLog->names[receiver] + ":" + kKinds[Kind] + ":" +
                                (mesh != nullptr ? mesh->GetName() : "?"));
    if (Kind != 2)
        return;
    if (s_UserLog->unlinksItself != nullptr && s_UserLog->unlinksItself->owner == receiver)
        s_UserLog->unlinksItself->Unlink();
    // The owner of the node is passed over, so another user has to do the unlinking; clearing the
    // pointer makes it happen once.
    if (s_UserLog->unlinkedByAnother != nullptr && s_UserLog->unlinkedByAnother->owner != receiver)
    {
        s_UserLog->unlinkedByAnother->Unlink();
        s_UserLog->unlinkedByAnother = nullptr;
    }
}

// Routes the three mesh messages sent to MeshFilter components into m_Log. The components belong
// to the fixture, while the link nodes belong to each test.
class MeshUsersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Handlers are registered between Init and Build, and the table is installed once it is
        // built.
        m_Table.Init(GetTypeRegistry(), Object::GetTypeStatic());
        m_Table.RegisterHandler(MeshFilter::GetTypeStatic(), kDidModifyMesh, &RecordMessage<0>);
        m_Table.RegisterHandler(MeshFilter::GetTypeStatic(), kDidModifyMeshBounds, &RecordMessage<1>);
        m_Table.RegisterHandler(MeshFilter::GetTypeStatic(), kDidModifyMeshDelete, &RecordMessage<2>);
        m_Table.Build();
        m_Previous = SetMessageDispatchTable(&m_Table);
        s_UserLog = &m_Log;
    }
    void TearDown() override
    {
        // The log is detached and the former table restored before the filters are deleted, so
        // nothing sent during their deletion reaches m_Log.
        s_UserLog = nullptr;
        SetMessageDispatchTable(m_Previous);
        for (MeshFilter* filter : m_Filters)
            Object::Delete(filter);
    }
    // Creates a named component and makes it the owner of the given node. The node is not linked
    // here; that takes a later AddUser on a mesh.
    MeshFilter& User(const char* name, MeshUserNode& node)
    {
        MeshFilter* filter = Object::Produce<MeshFilter>();
        filter->Reset();
        m_Log.names[filter] = name;
        node.owner = filter;
        m_Filters.push_back(filter);
        return *filter;
    }

    MessageDispatchTable m_Table;
    MessageDispatchTable* m_Previous = nullptr;
    UserLog m_Log;
    std::vector<MeshFilter*> m_Filters;
};

struct CountingObserver : AssetUser
{
    void OnAssetDeleted() override { ++deleted; }
    void OnAssetBoundsChanged() override { ++boundsChanged; }
    int deleted = 0;
    int boundsChanged = 0;
};

TEST_F(MeshUsersTest, UsersHearOfEditsBoundsAndDeletionOnceEachEvenWhenOneUnlinksItself)
{
    MeshUserNode first, second, third;
    User("A", first);
    User("B", second);
    User("C", third);
    // A plain pointer, because the test deletes the mesh itself as the event under study.
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetName("Lane");
    // Users are added in reverse, as the latest one added is told first; the log then reads A, B,
    // C.
    mesh->AddUser(third);
    mesh->AddUser(second);
    mesh->AddUser(first);
    CountingObserver observer;
    AssetUserNode observerNode;
    observerNode.user = &observer;
    mesh->AddObserver(observerNode);

    const Vector3f positions[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)};
    // One edit sends two rounds: all users hear of the modification before the first hears of the
    // bounds.
    mesh->SetVertices(positions, 3);
    EXPECT_EQ((std::vector<std::string>{"A:modify:Lane", "B:modify:Lane", "C:modify:Lane", "A:bounds:Lane",
                                        "B:bounds:Lane", "C:bounds:Lane"}),
              m_Log.events);
    EXPECT_EQ(1, observer.boundsChanged);

    // Drops the entries of the edit, so the next comparison sees the deletion alone.
    m_Log.events.clear();
    // B unlinks itself while it handles the deletion; C still hears of it, nobody twice.
    m_Log.unlinksItself = &second;
    Object::Delete(mesh);
    EXPECT_EQ((std::vector<std::string>{"A:delete:Lane", "B:delete:Lane", "C:delete:Lane"}), m_Log.events);
    // Deletion unlinks the nodes of all users, not just the one that unlinked itself. The nodes
    // live on this test's stack and must not stay on a list of a deleted mesh.
    EXPECT_FALSE(first.IsLinked());
    EXPECT_FALSE(second.IsLinked());
    EXPECT_FALSE(third.IsLinked());
    EXPECT_EQ(1, observer.deleted);
    EXPECT_FALSE(observerNode.IsLinked());
}

TEST_F(MeshUsersTest, AUserThatLeavesBeforeItsTurnIsNotToldAnyMore)
{
    MeshUserNode first, second;
    User("A", first);
    User("B", second);
    // Declared after the nodes, so the mesh is deleted before they go out of scope.
    MeshPtr mesh = MakeMesh();
    mesh->SetName("Pin");
    mesh->AddUser(second);
    mesh->AddUser(first);
    // A takes B off the list while it handles the message.
    m_Log.unlinkedByAnother = &second;
    // Sends the deletion message without deleting the mesh. A was added last and hears first, and
    // B is gone from the list before its turn.
    mesh->SendMessageToUsers(kDidModifyMeshDelete);
    EXPECT_EQ((std::vector<std::string>{"A:delete:Pin"}), m_Log.events);
}

TEST(MeshTest, MeshIdsAreTakenAtTheFirstAfterLoadAndGivenBackAtCleanup)
{
    MeshPtr first = MakeMesh();
    // Zero stands for no id: Reset alone does not take one.
    EXPECT_EQ(0u, first->GetMeshID());
    first->AwakeFromLoad(kDefaultAwakeFromLoad);
    const uint32_t id = first->GetMeshID();
    EXPECT_NE(0u, id);
    // Loading again keeps the id already held.
    first->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(id, first->GetMeshID());
    MeshPtr second = MakeMesh();
    second->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_NE(id, second->GetMeshID());
    // Deleting the first mesh frees its id while the second still holds its own.
    first.reset();
    // The freed index comes back with a new generation: a stale id is never handed out again.
    MeshPtr third = MakeMesh();
    third->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_NE(id, third->GetMeshID());
    EXPECT_NE(0u, third->GetMeshID());
}

TEST(MeshTest, ScriptsGetALoadedReadableMeshWithAnId)
{
    // The caller owns the returned mesh. Unlike one from MakeMesh, it already has a mesh id
    // without a call to AwakeFromLoad.
    MeshPtr mesh(CreateMeshFromScript());
    ASSERT_NE(nullptr, mesh);
    EXPECT_NE(0, mesh->GetInstanceID());
    EXPECT_NE(0u, mesh->GetMeshID());
    EXPECT_TRUE(mesh->GetIsReadable());
    EXPECT_EQ(1u, mesh->GetSubMeshCount());
}
} // namespace
