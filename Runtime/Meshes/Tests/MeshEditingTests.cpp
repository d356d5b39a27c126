/*
 * Puts meshes through their editing operations and checks what is stored, what is refused and what
 * stays as it was. MakeMesh builds a mesh whose positions tell their vertex number, and a
 * MeshState taken before an edit is compared with one taken after it when the edit should have
 * changed nothing. A ConsoleCapture has to exist before the edit whose messages it is to count.
 * IndicesOf and ChannelOf read the results back through the mesh's own accessors. Each test makes
 * its own meshes, so no state passes from one to another.
 */
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"

#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Named, not anonymous: the test sources of this library are compiled together in batches.
namespace meshediting
{
// The texts are matched as the mesh logs them, so a change of wording there has to be made here as
// well.
const char kTooSmall[] = "Mesh.vertices is too small. The supplied vertex array has less vertices than are referenced "
                         "by the triangles array.";
// The number in this text is not the limit the test below checks: 65535 vertices are still taken,
// and the message comes with 65536.
const char kTooLarge[] = "Mesh.vertices is too large. A mesh may not have more than 65000 vertices.";

// A mesh of count vertices at (i, 2i, -i).
MeshPtr MakeMesh(uint32_t count)
{
    MeshPtr mesh(Object::Produce<Mesh>());
    mesh->Reset();
    std::vector<Vector3f> positions;
    for (uint32_t i = 0; i < count; ++i)
        positions.push_back(Vector3f(float(i), float(2 * i), -float(i)));
    // With a count of zero no vertices are set at all, which gives an empty mesh to copy into.
    if (count != 0)
    {
        EXPECT_TRUE(mesh->SetVertices(positions.data(), positions.size()));
    }
    return mesh;
}

// The first line of every write: the message without where it was logged.
std::vector<std::string> Messages(const ConsoleCapture& capture)
{
    // A line without a line break is kept whole: find then gives npos, and substr runs to the end.
    std::vector<std::string> messages;
    for (const std::string& line : capture.Lines())
        messages.push_back(line.substr(0, line.find('\n')));
    return messages;
}

// Gives the indices as signed 32-bit numbers, though the mesh stores 16-bit ones, and in a
// std::vector so that a test can compare them with a literal list.
std::vector<int32_t> IndicesOf(const Mesh& mesh, size_t subMesh)
{
    dynamic_array<int32_t> out;
    mesh.GetIndices(subMesh, out);
    return std::vector<int32_t>(out.begin(), out.end());
}

// T has to be as large as the value the format describes, since the channel is copied straight
// into the vector's memory: three floats for a Vector3f, 4 bytes of colour for a uint32_t. A mesh
// without vertices gives an empty vector and is not asked for the channel.
template <typename T> std::vector<T> ChannelOf(const Mesh& mesh, int channel, ChannelFormat format)
{
    std::vector<T> values(mesh.GetVertexCount());
    EXPECT_TRUE(values.empty() || mesh.CopyChannel(channel, format, values.data())) << "channel " << channel;
    return values;
}

// Everything an edit could change, to tell that a refused one changed nothing.
struct MeshState
{
    uint32_t vertexCount, channels;
    std::vector<uint8_t> vertexBytes, indexBytes;
    std::vector<uint32_t> subMeshes;
    Vector3f boundsCenter, boundsExtent;
    uint8_t flags;

    // Copies the bytes instead of keeping a pointer to the contents, because an edit may write
    // into the same contents and the snapshot would change along with them.
    explicit MeshState(const Mesh& mesh)
    {
        const SharedMeshContents& contents = mesh.GetContents();
        vertexCount = contents.vertexData.GetVertexCount();
        channels = contents.vertexData.GetChannelMask();
        const uint8_t* data = contents.vertexData.GetDataPtr();
        // Without vertex data the pointer is null and the size is taken as zero, so the range is
        // empty.
        vertexBytes.assign(data, data + (data != nullptr ? contents.vertexData.GetDataSize() : 0));
        indexBytes.assign(contents.indexBuffer.begin(), contents.indexBuffer.end());
        // Five numbers for each sub-mesh in one flat list; comparing two such lists also tells
        // when a sub-mesh was added or removed.
        for (const SubMesh& s : contents.subMeshes)
            subMeshes.insert(subMeshes.end(),
                             {s.firstByte, s.indexCount, uint32_t(s.topology), s.firstVertex, s.vertexCount});
        boundsCenter = mesh.GetBounds().GetCenter();
        boundsExtent = mesh.GetBounds().GetExtent();
        // The flags hold the dirty bits, so a refused edit that still marked the mesh for an
        // upload would be found.
        flags = mesh.GetFlags();
    }
    bool operator==(const MeshState& o) const
    {
        // The bounds are compared exactly, without a tolerance: an edit that was refused has no
        // reason to compute them again.
        return vertexCount == o.vertexCount && channels == o.channels && vertexBytes == o.vertexBytes &&
               indexBytes == o.indexBytes && subMeshes == o.subMeshes && boundsCenter == o.boundsCenter &&
               boundsExtent == o.boundsExtent && flags == o.flags;
    }
};

// The limit is tried on both sides. With 65535 vertices the highest index is 65534, which fits the
// 16-bit indices a mesh stores.
TEST(MeshEditingTest, VerticesUpTo65535AreTakenAndMoreAreRefused)
{
    for (const size_t count : {size_t(65535), size_t(65536)})
    {
        MeshPtr mesh = MakeMesh(3);
        const MeshState before(*mesh);
        std::vector<Vector3f> positions(count, Vector3f(1, 1, 1));
        ConsoleCapture capture;
        const bool taken = mesh->SetVertices(positions.data(), count);
        EXPECT_EQ(count == 65535, taken) << count;
        EXPECT_EQ(count == 65535 ? 0 : 1, capture.Count(kTooLarge)) << count;
        if (taken)
        {
            EXPECT_EQ(65535u, mesh->GetVertexCount());
        }
        else
        {
            // The refusal comes before anything is written: the mesh still has its three vertices,
            // and its flags are the same.
            EXPECT_TRUE(before == MeshState(*mesh));
        }
    }
}

// Going from 12 to 10 vertices leaves the indices 0 to 9. A triangle that uses 10 therefore blocks
// the change, and one that uses 9 is the highest that still allows it.
TEST(MeshEditingTest, ShrinkingBelowAReferencedVertexIsRefusedAndOtherwiseRecomputesTheBounds)
{
    struct Case
    {
        uint32_t highestIndex;
        bool shrinks;
    } cases[] = {{10, false}, {9, true}};
    for (const Case& c : cases)
    {
        MeshPtr mesh = MakeMesh(12);
        const uint32_t triangle[3] = {0, 1, c.highestIndex};
        ASSERT_TRUE(mesh->SetTriangles(triangle, 3, 0, kPrimitiveTriangles, true));
        const MeshState before(*mesh);
        std::vector<Vector3f> ten(10, Vector3f(0, 0, 0));
        // Nine vertices at the origin and one at x = 4 give bounds from 0 to 4, so both the centre
        // and the extent, which is half the size, are 2.
        ten[9] = Vector3f(4, 0, 0);
        ConsoleCapture capture;
        EXPECT_EQ(c.shrinks, mesh->SetVertices(ten.data(), ten.size()));
        EXPECT_EQ(c.shrinks ? 0 : 1, capture.Count(kTooSmall)) << c.highestIndex;
        if (c.shrinks)
        {
            EXPECT_EQ(10u, mesh->GetVertexCount());
            EXPECT_EQ(Vector3f(2, 0, 0), mesh->GetBounds().GetCenter());
            EXPECT_EQ(Vector3f(2, 0, 0), mesh->GetBounds().GetExtent());
        }
        else
        {
            EXPECT_TRUE(before == MeshState(*mesh));
        }
    }
}

// Bounds are recomputed when the vertex count changes, as in the test above, but not when it stays
// the same. Whoever moves the vertices of a mesh without changing their number has to ask for new
// bounds.
TEST(MeshEditingTest, SettingAsManyVerticesAgainKeepsTheBounds)
{
    MeshPtr mesh = MakeMesh(3);
    // Chosen far from the vertices, so that bounds computed from the positions could not be equal
    // to them by chance.
    const AABB chosen(Vector3f(7, 7, 7), Vector3f(1, 1, 1));
    mesh->SetBounds(chosen);
    const Vector3f moved[3] = {Vector3f(0, 0, 0), Vector3f(50, 0, 0), Vector3f(0, 50, 0)};
    ASSERT_TRUE(mesh->SetVertices(moved, 3));
    EXPECT_EQ(chosen.GetCenter(), mesh->GetBounds().GetCenter());
    // The positions themselves were replaced; only the bounds stayed.
    EXPECT_EQ(Vector3f(50, 0, 0), ChannelOf<Vector3f>(*mesh, kShaderChannelVertex, {kChannelFormatFloat, 3})[1]);
}

// The mesh grows from 4 to 6 vertices. The channels it has keep their values for 0 to 3, and the
// new vertices 4 and 5 are filled: colours with all bits set, which is opaque white, and the
// others with zeros.
TEST(MeshEditingTest, GrownVerticesGetWhiteColoursAndZerosInTheOtherChannels)
{
    MeshPtr mesh = MakeMesh(4);
    const ColorRGBA32 red[4] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(255, 0, 0, 255), ColorRGBA32(255, 0, 0, 255),
                                ColorRGBA32(255, 0, 0, 255)};
    const Vector3f up[4] = {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)};
    // Ones, so that a texture coordinate carried over from an old vertex differs from the zeros
    // expected in the new ones.
    const float uv[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    mesh->SetColors32(red, 4);
    mesh->SetNormals(up, 4);
    mesh->SetUv(0, uv, 2, 4);
    std::vector<Vector3f> six(6, Vector3f(1, 2, 3));
    ASSERT_TRUE(mesh->SetVertices(six.data(), six.size()));
    const std::vector<uint32_t> colors = ChannelOf<uint32_t>(*mesh, kShaderChannelColor, {kChannelFormatColor, 4});
    const std::vector<Vector3f> normals = ChannelOf<Vector3f>(*mesh, kShaderChannelNormal, {kChannelFormatFloat, 3});
    const std::vector<Vector2f> uvs = ChannelOf<Vector2f>(*mesh, kShaderChannelTexCoord0, {kChannelFormatFloat, 2});
    EXPECT_EQ(red[3].rgba, colors[3]);
    EXPECT_EQ(Vector3f(0, 1, 0), normals[3]);
    for (int v : {4, 5})
    {
        EXPECT_EQ(0xFFFFFFFFu, colors[v]) << v;
        EXPECT_EQ(Vector3f(0, 0, 0), normals[v]) << v;
        EXPECT_EQ(Vector2f(0, 0), uvs[v]) << v;
    }
}

// Each attribute setter, given values for every vertex, for the wrong count and for none.
TEST(MeshEditingTest, AttributeSettersTakeOneValueAVertexRefuseOtherCountsAndRemoveOnNull)
{
    // Enough for the largest call, which passes three values of four floats starting at the second
    // float: the last one lies at index 12 of 16. The same bytes serve as colours too, as only
    // bytes are compared.
    const float values[4 * 4] = {0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct Case
    {
        const char* name;
        int channel;
        ChannelFormat format;
        // Each setter has its own element type, so the table passes the data untyped and the
        // lambda casts it back. The count is in vertices, not in floats.
        std::function<void(Mesh&, const void*, size_t)> set;
    } cases[] = {
        {"normals",
         kShaderChannelNormal,
         {kChannelFormatFloat, 3},
         [](Mesh& m, const void* v, size_t n) { m.SetNormals(static_cast<const Vector3f*>(v), n); }},
        {"tangents",
         kShaderChannelTangent,
         {kChannelFormatFloat, 4},
         [](Mesh& m, const void* v, size_t n) { m.SetTangents(static_cast<const Vector4f*>(v), n); }},
        {"colors",
         kShaderChannelColor,
         {kChannelFormatColor, 4},
         [](Mesh& m, const void* v, size_t n) { m.SetColors32(static_cast<const ColorRGBA32*>(v), n); }},
        {"colors",
         kShaderChannelColor,
         {kChannelFormatFloat, 4},
         [](Mesh& m, const void* v, size_t n) { m.SetColors(static_cast<const ColorRGBA*>(v), n); }},
        {"uv",
         kShaderChannelTexCoord0,
         {kChannelFormatFloat, 2},
         [](Mesh& m, const void* v, size_t n) { m.SetUv(0, static_cast<const float*>(v), 2, n); }},
        {"uv3",
         kShaderChannelTexCoord2,
         {kChannelFormatFloat, 1},
         [](Mesh& m, const void* v, size_t n) { m.SetUv(2, static_cast<const float*>(v), 1, n); }},
        {"uv4",
         kShaderChannelTexCoord3,
         {kChannelFormatFloat, 4},
         [](Mesh& m, const void* v, size_t n) { m.SetUv(3, static_cast<const float*>(v), 4, n); }},
    };
    for (const Case& c : cases)
    {
        // Two rows are called colors, so the format is needed to tell them apart in a failure.
        SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(c.format.format));
        MeshPtr mesh = MakeMesh(2);
        // Set beforehand so that the colour rows can show that new colours clear it.
        mesh->SetFlagBits(kMeshColorsInDeviceOrder, true);
        c.set(*mesh, values, 2);
        const ChannelInfo& channel = mesh->GetVertexData().GetChannel(c.channel);
        EXPECT_EQ(c.format.format, channel.format);
        EXPECT_EQ(c.format.dimension, channel.dimension);
        // The size of one value, such as 16 bytes for a tangent and 4 for a packed colour; two
        // vertices are read back and compared byte for byte with what was given.
        const size_t bytes = GetChannelByteSize(c.format.format, c.format.dimension);
        std::vector<uint8_t> stored(bytes * 2);
        ASSERT_TRUE(mesh->CopyChannel(c.channel, c.format, stored.data()));
        EXPECT_EQ(0, std::memcmp(values, stored.data(), stored.size()));
        if (c.channel == kShaderChannelColor)
        {
            EXPECT_EQ(0, mesh->GetFlags() & kMeshColorsInDeviceOrder);
        }

        // Taken after the channel was filled, so a refusal that dropped or overwrote the channel
        // would be seen.
        const MeshState before(*mesh);
        {
            ConsoleCapture capture;
            // Three values for two vertices. They start one float later than the stored ones, so
            // even a partial write would change the bytes.
            c.set(*mesh, values + 1, 3);
            EXPECT_EQ(1, capture.Count(std::string("Mesh.") + c.name +
                                       " is out of bounds. The supplied array needs to be the same size as the "
                                       "Mesh.vertices array."))
                << capture.Text();
        }
        EXPECT_TRUE(before == MeshState(*mesh));

        // A null pointer removes the channel, although the count given with it is right; the
        // positions stay.
        c.set(*mesh, nullptr, 2);
        EXPECT_FALSE(mesh->GetVertexData().HasChannel(c.channel));
        EXPECT_TRUE(mesh->GetVertexData().HasChannel(kShaderChannelVertex));
    }
}

TEST(MeshEditingTest, TextureCoordinatesOfAnotherSetOrDimensionAreIgnoredSilently)
{
    const float values[8] = {};
    // The pairs are set and dimension. Sets 0 to 3 and dimensions 1 to 4 are used by the setters
    // above, and each pair steps just outside one of these ends.
    for (const auto& args : {std::pair<int, int>(4, 2), {-1, 2}, {0, 0}, {0, 5}})
    {
        MeshPtr mesh = MakeMesh(2);
        const MeshState before(*mesh);
        ConsoleCapture capture;
        mesh->SetUv(args.first, values, args.second, 2);
        // Unlike a wrong count, which logs an error, these are dropped without a word.
        EXPECT_EQ(0u, capture.Size());
        EXPECT_TRUE(before == MeshState(*mesh)) << args.first << " " << args.second;
    }
}

// A refused index edit logs its reason and leaves every byte as it was.
TEST(MeshEditingTest, RefusedIndicesLogTheirReasonAndKeepThePreviousIndices)
{
    // The highest index is 3, the last vertex of a mesh of four.
    const uint32_t six[6] = {0, 1, 2, 2, 1, 3};
    // The 4 equals the vertex count, which makes it the first index out of bounds.
    const uint32_t atCount[3] = {0, 1, 4};
    struct Case
    {
        const char* message;
        const uint32_t* indices;
        size_t count;
        size_t subMesh;
        MeshTopology topology;
    } cases[] = {
        {"failed setting triangles. triangles is NULL", nullptr, 3, 0, kPrimitiveTriangles},
        {"Failed setting triangles. Submesh index is out of bounds.", six, 6, 1, kPrimitiveTriangles},
        {"Failed setting triangles. Submesh index is out of bounds.", six, 6, size_t(-1), kPrimitiveTriangles},
        {"Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.", six, 4, 0,
         kPrimitiveTriangles},
        {"Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: 3, "
         "VertexCount: 4",
         atCount, 3, 0, kPrimitiveTriangles},
    };
    // Each row starts from a mesh that already has six valid indices, so there is something a
    // refused edit could damage. Such a mesh has one sub-mesh, which makes 1 the first missing
    // one; -1 turns into the largest size_t and is caught in the same way.
    for (const Case& c : cases)
    {
        MeshPtr mesh = MakeMesh(4);
        ASSERT_TRUE(mesh->SetTriangles(six, 6, 0, kPrimitiveTriangles, true));
        const MeshState before(*mesh);
        ConsoleCapture capture;
        EXPECT_FALSE(mesh->SetTriangles(c.indices, c.count, c.subMesh, c.topology, true)) << c.message;
        // The whole list of messages is compared, so a second message would fail the test as well
        // as a wrong one.
        EXPECT_EQ(std::vector<std::string>{c.message}, Messages(capture));
        EXPECT_TRUE(before == MeshState(*mesh)) << c.message;
        EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 1, 3}), IndicesOf(*mesh, 0));
    }
    // Topologies other than triangles take any count.
    MeshPtr mesh = MakeMesh(4);
    EXPECT_TRUE(mesh->SetTriangles(six, 5, 0, kPrimitiveLineStrip, true));
    EXPECT_EQ(5u, mesh->GetSubMesh(0).indexCount);
}

// The sub-meshes lie one behind another in a single buffer. Replacing one with fewer or more
// indices shifts those after it: their first bytes change, and the indices they read must not.
TEST(MeshEditingTest, ReplacingASubMeshMovesTheFollowingOnesAndKeepsTheirIndices)
{
    MeshPtr mesh = MakeMesh(8);
    // The sub-meshes have to exist before their triangles are set, because setting a missing one
    // is refused.
    mesh->SetSubMeshCount(3);
    const uint32_t first[6] = {0, 1, 2, 2, 1, 3};
    const uint32_t second[3] = {4, 5, 6};
    const uint32_t third[3] = {7, 6, 5};
    ASSERT_TRUE(mesh->SetTriangles(first, 6, 0, kPrimitiveTriangles, true));
    ASSERT_TRUE(mesh->SetTriangles(second, 3, 1, kPrimitiveTriangles, true));
    ASSERT_TRUE(mesh->SetTriangles(third, 3, 2, kPrimitiveTriangles, true));
    // The first sub-mesh takes 6 indices of 2 bytes, so the second starts at 12.
    EXPECT_EQ(12u, mesh->GetSubMesh(1).firstByte);

    const uint32_t shorter[3] = {3, 2, 1};
    ASSERT_TRUE(mesh->SetTriangles(shorter, 3, 0, kPrimitiveTriangles, true));
    // With 3 indices in front the second now starts at 6 and the third at 6 + 6 = 12; the nine
    // indices together take 18 bytes.
    EXPECT_EQ(6u, mesh->GetSubMesh(1).firstByte);
    EXPECT_EQ(12u, mesh->GetSubMesh(2).firstByte);
    EXPECT_EQ(18u, mesh->GetContents().indexBuffer.size());
    EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), IndicesOf(*mesh, 0));
    EXPECT_EQ((std::vector<int32_t>{4, 5, 6}), IndicesOf(*mesh, 1));
    EXPECT_EQ((std::vector<int32_t>{7, 6, 5}), IndicesOf(*mesh, 2));
    // The vertex range is found anew from the indices 3, 2 and 1: it starts at the lowest, 1, and
    // covers three vertices.
    EXPECT_EQ(1u, mesh->GetSubMesh(0).firstVertex);
    EXPECT_EQ(3u, mesh->GetSubMesh(0).vertexCount);

    // Growing the middle one moves the last one behind it.
    const uint32_t longer[6] = {4, 5, 6, 6, 5, 4};
    ASSERT_TRUE(mesh->SetTriangles(longer, 6, 1, kPrimitiveTriangles, true));
    // The middle one starts at 6 and now takes 12 bytes, so the last one starts at 18.
    EXPECT_EQ(18u, mesh->GetSubMesh(2).firstByte);
    EXPECT_EQ((std::vector<int32_t>{7, 6, 5}), IndicesOf(*mesh, 2));
}

// Indices that are already 16-bit go through the same bounds check as the wider ones: on four
// vertices an index of 4 is refused.
TEST(MeshEditingTest, SixteenBitIndicesAreStoredAsTheyAre)
{
    MeshPtr mesh = MakeMesh(4);
    const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
    ASSERT_TRUE(mesh->SetIndices(quad, 6, 0, kPrimitiveTriangles, Mesh::kIndices16Bit));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 3, 0}), IndicesOf(*mesh, 0));
    const uint16_t beyond[3] = {0, 1, 4};
    ConsoleCapture capture;
    EXPECT_FALSE(mesh->SetIndices(beyond, 3, 0, kPrimitiveTriangles, Mesh::kIndices16Bit));
    EXPECT_EQ(1, capture.Count("IndexCount: 3, VertexCount: 4"));
}

// The flag governs only the bounds. The first vertex and the vertex count are found from the
// indices in both cases.
TEST(MeshEditingTest, SubMeshBoundsFollowTheirIndicesUnlessAskedToKeepThem)
{
    for (const bool recalculate : {true, false})
    {
        MeshPtr mesh = MakeMesh(6);
        const uint32_t triangle[3] = {1, 2, 3};
        ASSERT_TRUE(mesh->SetTriangles(triangle, 3, 0, kPrimitiveTriangles, recalculate));
        // Without the recalculation the bounds of this fresh sub-mesh stay at zero.
        const AABB& bounds = mesh->GetSubMesh(0).localAABB;
        // Vertices 1..3 lie from (1, 2, -1) to (3, 6, -3).
        EXPECT_EQ(recalculate ? Vector3f(2, 4, -2) : Vector3f(0, 0, 0), bounds.GetCenter());
        EXPECT_EQ(recalculate ? Vector3f(1, 2, 1) : Vector3f(0, 0, 0), bounds.GetExtent());
        EXPECT_EQ(1u, mesh->GetSubMesh(0).firstVertex);
        EXPECT_EQ(3u, mesh->GetSubMesh(0).vertexCount);
    }
}

// Asking for sub-mesh 1 of a mesh that has only sub-mesh 0 is an error in the log and an empty
// result, not a stale one.
TEST(MeshEditingTest, ReadingTheIndicesOfAMissingSubMeshLogsAndGivesNone)
{
    MeshPtr mesh = MakeMesh(3);
    const uint32_t triangle[3] = {0, 1, 2};
    ASSERT_TRUE(mesh->SetTriangles(triangle, 3, 0, kPrimitiveTriangles, true));
    dynamic_array<int32_t> out;
    // An old value in the output, to show that it is emptied even when the call fails.
    out.push_back(42);
    ConsoleCapture capture;
    mesh->GetIndices(1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(std::vector<std::string>{"Failed getting indices. Submesh index is out of bounds."}, Messages(capture));
}

// A lower count drops the last sub-meshes together with their bytes; a higher one adds sub-meshes
// without indices and leaves the buffer as it is.
TEST(MeshEditingTest, SubMeshCountCutsTheIndexBufferOrAppendsEmptySubMeshesAtItsEnd)
{
    MeshPtr mesh = MakeMesh(4);
    mesh->SetSubMeshCount(3);
    const uint32_t triangle[3] = {0, 1, 2};
    for (size_t s = 0; s < 3; ++s)
        ASSERT_TRUE(mesh->SetTriangles(triangle, 3, s, kPrimitiveTriangles, true));

    mesh->SetSubMeshCount(2);
    EXPECT_EQ(2u, mesh->GetSubMeshCount());
    // Two triangles of 6 bytes are left of the three.
    EXPECT_EQ(12u, mesh->GetContents().indexBuffer.size());

    mesh->SetSubMeshCount(4);
    ASSERT_EQ(4u, mesh->GetSubMeshCount());
    for (size_t s : {2, 3})
    {
        // An added sub-mesh starts at the buffer's end, 12, so that its empty range is still a
        // valid place in the buffer.
        EXPECT_EQ(12u, mesh->GetSubMesh(s).firstByte);
        EXPECT_EQ(0u, mesh->GetSubMesh(s).indexCount);
    }
    // Zero is a valid count and leaves no indices at all.
    mesh->SetSubMeshCount(0);
    EXPECT_EQ(0u, mesh->GetSubMeshCount());
    EXPECT_TRUE(mesh->GetContents().indexBuffer.empty());
}

TEST(MeshEditingTest, BoundsCoverEveryBlendShapeAtFullWeight)
{
    MeshPtr mesh = MakeMesh(3);
    BlendShapeData shapes;
    // Moves vertex 0, the last field, up by 5 and changes neither its normal nor its tangent.
    shapes.vertices.push_back(BlendShapeVertex{Vector3f(0, 5, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 0});
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    shapes.fullWeights.push_back(100.0f);
    shapes.channels.push_back(MeshBlendShapeChannel{core::string("lift"), 1, 0, 1});
    mesh->SetBlendShapes(shapes);
    // The positions alone reach y = 4 at vertex 2. With the shape fully applied vertex 0 reaches 0
    // + 5 = 5, which becomes the upper edge; the lower edge does not move.
    mesh->RecalculateBounds();
    // Positions run from (0, 0, 0) to (2, 4, -2); the shape lifts vertex 0 to (0, 5, 0).
    EXPECT_EQ(Vector3f(0, 0, -2), mesh->GetBounds().GetMin());
    EXPECT_EQ(Vector3f(2, 5, 0), mesh->GetBounds().GetMax());
}

// Clearing drops the vertices, the indices and every sub-mesh but one, which is left empty. Bind
// poses and bounds survive in both cases, and the argument decides only whether the channels stay
// declared.
TEST(MeshEditingTest, ClearEmptiesTheGeometryAndKeepsTheLayoutOnlyWhenAsked)
{
    for (const bool keepLayout : {true, false})
    {
        MeshPtr mesh = MakeMesh(3);
        const Vector3f normals[3] = {};
        mesh->SetNormals(normals, 3);
        const uint32_t triangle[3] = {0, 1, 2};
        ASSERT_TRUE(mesh->SetTriangles(triangle, 3, 0, kPrimitiveTriangles, true));
        mesh->SetSubMeshCount(2);
        const Matrix4x4f pose = Matrix4x4f::identity;
        mesh->SetBindPoses(&pose, 1);
        // A copy, since the bounds are compared after the mesh has been cleared.
        const AABB bounds = mesh->GetBounds();

        mesh->Clear(keepLayout);
        EXPECT_EQ(0u, mesh->GetVertexCount());
        // Positions and normals are bits 0 and 1, so a kept layout gives 0x3 even though there are
        // no vertices.
        EXPECT_EQ(keepLayout ? 0x3u : 0u, mesh->GetVertexData().GetChannelMask());
        ASSERT_EQ(1u, mesh->GetSubMeshCount());
        EXPECT_EQ(0u, mesh->GetSubMesh(0).indexCount);
        EXPECT_TRUE(mesh->GetContents().indexBuffer.empty());
        EXPECT_EQ(1u, mesh->GetBindPoses().size());
        EXPECT_EQ(bounds.GetExtent(), mesh->GetBounds().GetExtent());
        // Both dirty bits are set, so the emptied buffers are due for an upload, and the colour
        // order flag must be off.
        EXPECT_EQ(kMeshVerticesDirty | kMeshIndicesDirty,
                  mesh->GetFlags() & (kMeshVerticesDirty | kMeshIndicesDirty | kMeshColorsInDeviceOrder));
    }
}

TEST(MeshEditingTest, VertexCountAndChannelsGiveExactlyTheMaskedChannels)
{
    MeshPtr mesh = MakeMesh(3);
    const Vector3f normals[3] = {};
    mesh->SetNormals(normals, 3);
    // The mask is 0x0D, bits 0, 2 and 3. The normals, bit 1, were there before and have to go,
    // while the channels that were missing are added; the mask replaces the old set and is not
    // merged into it.
    mesh->SetVertexCountAndChannels(5, 0x0D);
    EXPECT_EQ(5u, mesh->GetVertexCount());
    EXPECT_EQ(0x0Du, mesh->GetVertexData().GetChannelMask());
    EXPECT_EQ(kChannelFormatColor, mesh->GetVertexData().GetChannel(kShaderChannelColor).format);
}

// The scale differs between the axes on purpose. Under an even scale a normal turned by the matrix
// and one turned by its inverse transpose would point the same way, and the test could not tell
// them apart.
TEST(MeshEditingTest, ATransformedCopyMovesPointsAndTurnsNormalsByTheInverseTranspose)
{
    MeshPtr source = MakeMesh(3);
    // The first normal leans between the scaled axis and an unscaled one, the second lies along an
    // unscaled axis and must not change, and the third is zero and has no length to divide by.
    const Vector3f normals[3] = {Vector3f(1, 1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, 0)};
    const Vector4f tangents[3] = {Vector4f(1, 1, 0, -1), Vector4f(0, 1, 0, 1), Vector4f(0, 0, 1, 1)};
    const float uv[6] = {0.25f, 0.5f, 1, 1, 0, 0};
    source->SetNormals(normals, 3);
    source->SetTangents(tangents, 3);
    source->SetUv(1, uv, 2, 3);
    const uint32_t triangle[3] = {2, 1, 0};
    ASSERT_TRUE(source->SetTriangles(triangle, 3, 0, kPrimitiveTriangles, true));
    const AABB sourceBounds = source->GetBounds();

    // Scale x by 2, then move by (10, 0, 0).
    Matrix4x4f matrix = Matrix4x4f::identity;
    matrix.Get(0, 0) = 2.0f;
    matrix.Get(0, 3) = 10.0f;
    MeshPtr copy = MakeMesh(0);
    copy->CopyTransformed(*source, matrix);

    EXPECT_EQ(source->GetVertexData().GetChannelMask(), copy->GetVertexData().GetChannelMask());
    const std::vector<Vector3f> points = ChannelOf<Vector3f>(*copy, kShaderChannelVertex, {kChannelFormatFloat, 3});
    // Vertex 1 is at (1, 2, -1), and its x becomes 2 * 1 + 10 = 12.
    EXPECT_EQ(Vector3f(12, 2, -1), points[1]);
    const std::vector<Vector3f> turned = ChannelOf<Vector3f>(*copy, kShaderChannelNormal, {kChannelFormatFloat, 3});
    // (1, 1, 0) through the inverse transpose is (0.5, 1, 0), normalised; a zero normal stays zero.
    EXPECT_NEAR(0.5f / std::sqrt(1.25f), turned[0].x, 1e-6f);
    EXPECT_NEAR(1.0f / std::sqrt(1.25f), turned[0].y, 1e-6f);
    EXPECT_EQ(Vector3f(0, 0, 1), turned[1]);
    EXPECT_EQ(Vector3f(0, 0, 0), turned[2]);
    const std::vector<Vector4f> along = ChannelOf<Vector4f>(*copy, kShaderChannelTangent, {kChannelFormatFloat, 4});
    // Tangents follow the matrix itself: (2, 1, 0) normalised, w kept.
    EXPECT_NEAR(2.0f / std::sqrt(5.0f), along[0].x, 1e-6f);
    // The w of a tangent is a sign and not a coordinate, so neither the matrix nor the normalising
    // touches it.
    EXPECT_EQ(-1.0f, along[0].w);
    EXPECT_EQ(0.25f, ChannelOf<Vector2f>(*copy, kShaderChannelTexCoord1, {kChannelFormatFloat, 2})[0].x);
    EXPECT_EQ((std::vector<int32_t>{2, 1, 0}), IndicesOf(*copy, 0));
    // The bounds are taken over from the source as they are, without the matrix.
    EXPECT_EQ(sourceBounds.GetCenter(), copy->GetBounds().GetCenter());

    // A mesh copied onto itself reads its old positions.
    source->CopyTransformed(*source, matrix);
    // Vertex 2 was at x = 2, which gives 2 * 2 + 10 = 14; a matrix applied twice would have given
    // 38.
    EXPECT_EQ(Vector3f(14, 4, -2), (ChannelOf<Vector3f>(*source, kShaderChannelVertex, {kChannelFormatFloat, 3})[2]));

    // A source whose vertex bytes are gone (dropped after its upload) is refused.
    source->SetName("Lane");
    // Frees only the vertex bytes; the mesh object and its name remain, and the message below
    // quotes that name.
    source->GetWritableContents().vertexData.FreeBuffer();
    const MeshState before(*copy);
    ConsoleCapture capture;
    copy->CopyTransformed(*source, matrix);
    EXPECT_EQ(std::vector<std::string>{"Mesh 'Lane' cannot be copied: its vertex data is not in memory (isReadable is "
                                       "false)"},
              Messages(capture));
    // The refused copy keeps what the earlier copy had put into the mesh.
    EXPECT_TRUE(before == MeshState(*copy));
}

// Every edit made while a render node holds the contents leaves the held contents as they were.
TEST(MeshEditingTest, EditsWhileTheContentsAreHeldLeaveTheHeldOnesUnchanged)
{
    const Vector3f positions[4] = {Vector3f(9, 9, 9), Vector3f(8, 8, 8), Vector3f(7, 7, 7), Vector3f(6, 6, 6)};
    const Vector3f normals[3] = {Vector3f(0, 1, 0), Vector3f(0, 1, 0), Vector3f(0, 1, 0)};
    const uint32_t triangle[3] = {2, 0, 1};
    MeshPtr other = MakeMesh(5);
    struct Case
    {
        const char* what;
        // Runs one edit on a mesh of three vertices. The lambdas refer to the arrays and the other
        // mesh above, which outlive the table.
        std::function<void(Mesh&)> edit;
    } cases[] = {
        {"SetVertices", [&](Mesh& m) { m.SetVertices(positions, 4); }},
        {"SetNormals", [&](Mesh& m) { m.SetNormals(normals, 3); }},
        {"SetUv", [&](Mesh& m) { m.SetUv(0, &positions[0].x, 3, 3); }},
        {"SetTriangles", [&](Mesh& m) { m.SetTriangles(triangle, 3, 0, kPrimitiveTriangles, true); }},
        {"SetSubMeshCount", [&](Mesh& m) { m.SetSubMeshCount(0); }},
        {"Clear", [&](Mesh& m) { m.Clear(true); }},
        {"RecalculateBounds", [&](Mesh& m) { m.RecalculateBounds(); }},
        {"SetVertexCountAndChannels", [&](Mesh& m) { m.SetVertexCountAndChannels(2, 0x0D); }},
        {"CopyTransformed", [&](Mesh& m) { m.CopyTransformed(*other, Matrix4x4f::identity); }},
    };
    for (const Case& c : cases)
    {
        MeshPtr mesh = MakeMesh(3);
        const uint32_t first[3] = {0, 1, 2};
        ASSERT_TRUE(mesh->SetTriangles(first, 3, 0, kPrimitiveTriangles, true));
        // The extra reference plays the part of the render node. With it the contents are shared,
        // and an edit has to give the mesh contents of its own before it writes.
        SharedMeshContents* held = mesh->RetainSharedMeshContents();
        // Copied out before the edit, because a comparison through the held pointer alone would
        // compare the contents with themselves.
        const std::vector<uint8_t> vertexBytes(held->vertexData.GetDataPtr(),
                                               held->vertexData.GetDataPtr() + held->vertexData.GetDataSize());
        const std::vector<uint8_t> indexBytes(held->indexBuffer.begin(), held->indexBuffer.end());
        const SubMesh subMesh = held->subMeshes[0];
        c.edit(*mesh);
        // The mesh has moved on to other contents; were they still the same object, the edit would
        // have been made under the holder.
        EXPECT_NE(held, &mesh->GetContents()) << c.what;
        EXPECT_EQ(3u, held->vertexData.GetVertexCount()) << c.what;
        EXPECT_EQ(0x1u, held->vertexData.GetChannelMask()) << c.what;
        EXPECT_EQ(vertexBytes, std::vector<uint8_t>(held->vertexData.GetDataPtr(),
                                                    held->vertexData.GetDataPtr() + held->vertexData.GetDataSize()))
            << c.what;
        EXPECT_EQ(indexBytes, std::vector<uint8_t>(held->indexBuffer.begin(), held->indexBuffer.end())) << c.what;
        ASSERT_EQ(1u, held->subMeshes.size()) << c.what;
        // Compares the whole sub-mesh record, its bounds included.
        EXPECT_EQ(0, std::memcmp(&subMesh, &held->subMeshes[0], sizeof(SubMesh))) << c.what;
        // The mesh has given up these contents, so this may be the last reference, and nothing may
        // read them after it.
        held->Release();
    }
}

// A stored mesh may keep sub-meshes that share one range; an edit lays the buffer out anew so
// that every sub-mesh stays inside it.
TEST(MeshEditingTest, EditingSubMeshesThatShareARangeKeepsEveryOneInsideTheBuffer)
{
    MeshPtr mesh = MakeMesh(4);
    const uint32_t six[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_TRUE(mesh->SetTriangles(six, 6, 0, kPrimitiveTriangles, true));
    mesh->SetSubMeshCount(2);
    SharedMeshContents& contents = mesh->GetWritableContents();
    // Both sub-meshes now name the same six indices, a state that the setters do not produce.
    contents.subMeshes[1] = contents.subMeshes[0];

    const uint32_t three[3] = {3, 2, 1};
    ASSERT_TRUE(mesh->SetTriangles(three, 3, 1, kPrimitiveTriangles, true));
    // Writing the new indices over the shared range would have replaced the first triangle of
    // sub-mesh 0 too; it still reads all six of its own.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 1, 3}), IndicesOf(*mesh, 0));
    EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), IndicesOf(*mesh, 1));
    const SubMesh& last = mesh->GetSubMesh(1);
    // The end of the last sub-mesh in bytes, at two bytes an index, has to lie within the buffer.
    EXPECT_LE(last.firstByte + last.indexCount * 2, mesh->GetContents().indexBuffer.size());
}
} // namespace meshediting
