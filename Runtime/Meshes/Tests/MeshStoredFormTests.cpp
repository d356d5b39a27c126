/*
 * Pins the stored form of a mesh: which fields are written, in what order, and what a read makes
 * of current, older, other-byte-order and damaged bytes. Most tests build a mesh or a plain
 * record, turn it into bytes (with a type tree where a checked read needs one), read them into
 * another mesh and compare geometry, skin, bounds and console text. A streamed read takes the
 * bytes alone, while a checked read also follows the tree they were written with, so forms laid
 * out differently from the current one are read only that way. The helpers at the top build the
 * shared mesh and take results out as standard vectors.
 */
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Bounded on both sides by MakeFullMesh: its strip names index 5, so fewer than 6 vertices would
// leave that index without a vertex, and its colours use 40 * i, which fits a byte up to i = 6
// (240) but not at 7 (280).
const uint32_t kVertexCount = 6;

// The mesh is Reset before it is handed out. Tests use it both as the target of a read and as the
// empty mesh whose type tree must equal that of a full one.
MeshPtr NewMesh()
{
    MeshPtr mesh(Object::Produce<Mesh>());
    mesh->Reset();
    return mesh;
}

// Six vertices with normals, texture coordinates and colours; two sub-meshes (triangles and a
// strip), a skin over two bones with their bind poses, bone hashes and one blend shape.
MeshPtr MakeFullMesh(uint8_t compression = 0)
{
    MeshPtr mesh = NewMesh();
    mesh->SetName("Pin");
    std::vector<Vector3f> positions, normals;
    std::vector<float> uv;
    std::vector<uint8_t> colors;
    // Every vertex gets different values, so a swapped or shifted element shows up in a
    // comparison. Vertex 5, for example, has position (1.25, 0.375, 0.5), texture coordinate (1,
    // 0) and colour bytes 200, 55, 7, 255.
    for (uint32_t i = 0; i < kVertexCount; ++i)
    {
        positions.push_back(Vector3f(0.25f * i, 1.0f - 0.125f * i, 0.5f * (i % 2)));
        normals.push_back(i % 2 == 0 ? Vector3f(0, 0, 1) : Vector3f(0, 1, 0));
        uv.push_back(0.2f * i);
        uv.push_back(1.0f - 0.2f * i);
        for (uint8_t c : {uint8_t(40 * i), uint8_t(255 - 40 * i), uint8_t(7), uint8_t(255)})
            colors.push_back(c);
    }
    EXPECT_TRUE(mesh->SetVertices(positions.data(), positions.size()));
    EXPECT_TRUE(mesh->SetChannelData(kShaderChannelNormal, normals.data(), kVertexCount));
    EXPECT_TRUE(mesh->SetChannelData(kShaderChannelTexCoord0, uv.data(), kVertexCount));
    EXPECT_TRUE(mesh->SetChannelData(kShaderChannelColor, colors.data(), kVertexCount));
    // The two sub-meshes share vertex 2 and hold 3 + 4 = 7 indices together; tests rely on that
    // total, as 14 bytes in the plain index buffer and as 7 items in the compressed record.
    const uint32_t triangles[3] = {0, 1, 2};
    const uint32_t strip[4] = {2, 3, 4, 5};
    EXPECT_TRUE(mesh->SetIndices(0, triangles, 3, kPrimitiveTriangles));
    EXPECT_TRUE(mesh->SetIndices(1, strip, 4, kPrimitiveTriangleStrip));
    Matrix4x4f poses[2];
    poses[0] = Matrix4x4f::identity;
    poses[1] = Matrix4x4f::identity;
    // The only entry in which the second pose differs from the first: a translation of 2 along x.
    // Tests look at this one value to see that the pose was stored, read and, where needed,
    // byte-swapped.
    poses[1].Get(0, 3) = 2.0f;
    mesh->SetBindPoses(poses, 2);
    std::vector<BoneWeights4> skin;
    // Each vertex hangs fully on one bone, even vertices on bone 0 and odd ones on bone 1, so
    // vertices 1 and 5 must come back with bone index 1.
    for (uint32_t i = 0; i < kVertexCount; ++i)
        skin.push_back(BoneWeights4{{1.0f, 0, 0, 0}, {int32_t(i % 2), 0, 0, 0}});
    EXPECT_TRUE(mesh->SetBoneWeights(skin.data(), skin.size()));
    BlendShapeData shapes;
    shapes.vertices.push_back(BlendShapeVertex{Vector3f(0, 0.5f, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), 2});
    shapes.shapes.push_back(MeshBlendShape{0, 1, false, false});
    shapes.channels.push_back(MeshBlendShapeChannel{core::string("smile"), 77, 0, 1});
    shapes.fullWeights.push_back(100.0f);
    mesh->SetBlendShapes(shapes);
    mesh->SetRootBoneNameHash(0x01020304u);
    // Sets only the level. The arrays filled above stay exact in this mesh, which is why it can
    // serve as the lossless reference after a compressed write.
    mesh->SetMeshCompression(compression);
    return mesh;
}

// The flags are set on the transfer before the mesh writes itself, because the mesh chooses which
// fields to fill while it is writing.
std::vector<uint8_t> WriteWithFlags(Mesh& mesh, uint32_t flags)
{
    return SettingsTransfer::WriteWith(
        [&](BinaryWriteTransfer& transfer)
        {
            transfer.SetFlags(flags);
            mesh.VirtualTransferWrite(transfer);
        });
}

// The bytes read streamed, or checked against the tree they were written with.
bool ReadEitherWay(const std::vector<uint8_t>& bytes, const TypeTree& tree, Mesh& mesh, bool checkedRead)
{
    // The streamed branch never looks at the tree, so its bytes must already be laid out the way
    // the mesh reads them. Callers that expect a refused or repaired read may ignore the result
    // and judge by the console and the mesh instead.
    return checkedRead ? SettingsTransfer::CheckedRead(bytes, tree, mesh, 0) : SettingsTransfer::Read(bytes, mesh);
}

// Reads written mesh bytes into the plain record, to look at what each field holds.
void ReadRecord(const std::vector<uint8_t>& bytes, StoredMeshRecord& record)
{
    // A failed read marks the test as failed but does not stop it, so the checks on the record's
    // fields still run afterwards.
    EXPECT_TRUE(SettingsTransfer::ReadStoredRecord(bytes, record));
}

// Turns the values of stored bytes into the other byte order, walking the tree that describes
// them; single bytes, and so raw byte blocks, stay as they are.
bool SwapByTree(std::vector<uint8_t>& data, size_t& position, TypeTreeIterator it)
{
    // The walk recurses with one shared position, so every branch has to move it by exactly the
    // bytes its node takes up; one wrong step would misplace all values after it. It returns false
    // as soon as a count or value would run past the end of the data.
    const TypeTreeNode* node = it.GetNode();
    if (node->m_IsArray != 0)
    {
        if (data.size() - position < 4)
            return false;
        // The count is copied out while it is still in this machine's order, and only then
        // reversed in place. Read after the reversal, a count of 6 would come out as 0x06000000
        // and the loop would run off the data.
        uint32_t count = 0;
        std::memcpy(&count, data.data() + position, 4);
        std::reverse(data.begin() + position, data.begin() + position + 4);
        position += 4;
        // The first child of an array node describes its count, which is already handled, so
        // Next() picks the second child, the element. That one node is walked again for each
        // element.
        for (uint32_t i = 0; i < count; ++i)
            if (!SwapByTree(data, position, it.Children().Next()))
                return false;
    }
    else if (it.Children().IsNull())
    {
        // A leaf without a positive size counts as zero bytes wide: nothing is reversed and the
        // position stays put.
        const size_t width = node->m_ByteSize > 0 ? static_cast<size_t>(node->m_ByteSize) : 0;
        if (data.size() - position < width)
            return false;
        if (width > 1)
            std::reverse(data.begin() + position, data.begin() + position + width);
        position += width;
    }
    else
    {
        for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
            if (!SwapByTree(data, position, child))
                return false;
    }
    // Alignment padding follows the node's own bytes and belongs to no value, so it is skipped
    // without swapping. The position goes up to the next multiple of 4: 13 becomes 16, while 16
    // stays 16.
    if ((node->m_MetaFlag & kTypeTreeAlignBytes) != 0)
        position = (position + 3) & ~size_t(3);
    return true;
}

// The vector is sized first because the positions are written through a bare pointer that carries
// no length. A mesh without vertices gives an empty vector and skips the extraction, as there is
// no storage to point at.
std::vector<Vector3f> Positions(const Mesh& mesh)
{
    std::vector<Vector3f> out(mesh.GetVertexCount());
    if (!out.empty())
    {
        EXPECT_TRUE(mesh.ExtractPositions(out.data()));
    }
    return out;
}

// Copied into a standard vector so that a test can compare the result with a literal list and have
// both printed when they differ.
std::vector<uint32_t> Indices(const Mesh& mesh, size_t subMesh)
{
    dynamic_array<uint32_t> read;
    mesh.GetSubMeshIndices(subMesh, read);
    return std::vector<uint32_t>(read.begin(), read.end());
}

// The list of names is the stored layout itself. Streamed bytes carry no names, so moving, adding
// or removing a field changes what existing bytes mean, and the comparison with an empty and a
// compressed mesh shows that the tree does not depend on the contents.
TEST(MeshStoredFormTest, TheTreeListsTheFieldsInOrderWhateverTheContentsOrCompression)
{
    MeshPtr plain = MakeFullMesh();
    const TypeTree tree = SettingsTransfer::Tree(*plain);
    EXPECT_EQ(8, tree.Root().GetNode()->m_Version);
    EXPECT_EQ((std::vector<std::string>{
                  "m_Name:string", "m_SubMeshes:vector", "m_Shapes:BlendShapeData", "m_BindPose:vector",
                  "m_BoneNameHashes:vector", "m_RootBoneNameHash:unsigned int", "m_MeshCompression:UInt8",
                  "m_IsReadable:bool", "m_KeepVertices:bool", "m_KeepIndices:bool", "m_IndexBuffer:vector",
                  "m_Skin:vector", "m_VertexData:VertexData", "m_CompressedMesh:CompressedMesh", "m_LocalAABB:AABB",
                  "m_MeshUsageFlags:int", "m_BakedConvexCollisionMesh:vector", "m_BakedTriangleCollisionMesh:vector"}),
              SettingsTransfer::RootFields(tree));
    // The four flag bytes end on a boundary: the index buffer's count starts aligned.
    EXPECT_FALSE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "m_KeepVertices")));
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "m_KeepIndices")));
    // A vector's node holds an Array node, whose children are the count and then the element;
    // Next() steps over the count to reach the SubMesh node.
    const TypeTreeIterator subMesh =
        SettingsTransfer::Child(SettingsTransfer::Child(tree.Root(), "m_SubMeshes"), "Array").Children().Next();
    EXPECT_STREQ("SubMesh", subMesh.Type());
    EXPECT_EQ(2, subMesh.GetNode()->m_Version);

    MeshPtr empty = NewMesh();
    MeshPtr compressed = MakeFullMesh(2);
    EXPECT_TRUE(TypeTree::IsEqual(tree.Root(), SettingsTransfer::Tree(*empty).Root()));
    EXPECT_TRUE(TypeTree::IsEqual(tree.Root(), SettingsTransfer::Tree(*compressed).Root()));
}

TEST(MeshStoredFormTest, APlainMeshReadsBackWholeThroughTheStreamedAndTheCheckedRead)
{
    MeshPtr mesh = MakeFullMesh();
    // Colours marked as in device order are stored in stored order and keep the mark.
    const std::vector<uint8_t> unmarked = SettingsTransfer::Write(*mesh);
    mesh->SetFlagBits(kMeshColorsInDeviceOrder, true);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*mesh);
    EXPECT_EQ(unmarked, bytes);
    EXPECT_NE(0, mesh->GetFlags() & kMeshColorsInDeviceOrder);

    // Read into the plain record rather than a mesh, so the fields can be seen as stored, before a
    // mesh has unpacked or repaired anything.
    StoredMeshRecord record;
    ReadRecord(bytes, record);
    EXPECT_EQ(0u, record.compressed.m_Vertices.m_NumItems);
    EXPECT_EQ(0u, record.compressed.m_Triangles.m_NumItems);
    EXPECT_EQ(0u, record.compressed.m_UVInfo);
    // Seven indices (3 of the triangle, 4 of the strip) at two bytes each.
    EXPECT_EQ(14u, record.indexBuffer.size());
    EXPECT_EQ(kVertexCount, record.skin.size());
    EXPECT_EQ(kVertexCount, record.vertexData.GetVertexCount());
    EXPECT_TRUE(record.bakedConvex.empty());
    EXPECT_TRUE(record.bakedTriangles.empty());

    MeshPtr streamed = NewMesh();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *streamed));
    // Writing the read mesh again and comparing all bytes covers every stored field at once; the
    // checks below then name single values, which makes a failure easier to place.
    EXPECT_EQ(bytes, SettingsTransfer::Write(*streamed));
    EXPECT_EQ(Positions(*mesh), Positions(*streamed));
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 5}), Indices(*streamed, 1));
    EXPECT_EQ(kPrimitiveTriangleStrip, streamed->GetSubMesh(1).topology);
    EXPECT_EQ(0x01020304u, streamed->GetRootBoneNameHash());
    ASSERT_EQ(1u, streamed->GetBlendShapes().channels.size());
    EXPECT_STREQ("smile", streamed->GetBlendShapes().channels[0].name.c_str());
    EXPECT_EQ(2.0f, streamed->GetBindPoses()[1].Get(0, 3));

    MeshPtr checked = NewMesh();
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, SettingsTransfer::Tree(*mesh), *checked, 0));
    EXPECT_EQ(bytes, SettingsTransfer::Write(*checked));
}

// A compressed mesh leaves its plain index, skin and vertex fields empty and relies on the packed
// record, so both kinds of read have to rebuild geometry, skin and colours from that record. The
// plain-fields flag turns this round and stores the exact arrays.
TEST(MeshStoredFormTest, ACompressedMeshStoresOnlyItsRecordUnlessThePlainFieldsAreAskedFor)
{
    MeshPtr mesh = MakeFullMesh(2);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*mesh);
    StoredMeshRecord record;
    ReadRecord(bytes, record);
    EXPECT_EQ(2, record.compression);
    EXPECT_TRUE(record.indexBuffer.empty());
    EXPECT_TRUE(record.skin.empty());
    EXPECT_EQ(0u, record.vertexData.GetVertexCount());
    EXPECT_EQ(0u, record.vertexData.GetChannelMask());
    // Positions are packed as separate components, so six vertices give 6 * 3 = 18 items.
    EXPECT_EQ(kVertexCount * 3, record.compressed.m_Vertices.m_NumItems);
    EXPECT_EQ(16, record.compressed.m_Vertices.m_BitSize);
    EXPECT_EQ(8, record.compressed.m_Normals.m_BitSize);
    EXPECT_EQ(7u, record.compressed.m_Triangles.m_NumItems);

    for (bool checkedRead : {false, true})
    {
        MeshPtr read = NewMesh();
        ASSERT_TRUE(ReadEitherWay(bytes, SettingsTransfer::Tree(*mesh), *read, checkedRead));
        ASSERT_EQ(kVertexCount, read->GetVertexCount()) << checkedRead;
        // Packed positions are rounded and cannot be compared exactly. The coordinates span at
        // most 1.25, and 16 bits over that span make steps of about 0.00002, well inside the
        // tolerance of 0.0001.
        const std::vector<Vector3f> want = Positions(*mesh), got = Positions(*read);
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(0.0f, Magnitude(want[i] - got[i]), 1e-4f) << checkedRead << " vertex " << i;
        EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Indices(*read, 0)) << checkedRead;
        EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 5}), Indices(*read, 1)) << checkedRead;
        ASSERT_EQ(kVertexCount, read->GetBoneWeights().size()) << checkedRead;
        EXPECT_EQ(1, read->GetBoneWeights()[5].boneIndex[0]) << checkedRead;
        EXPECT_TRUE(read->GetVertexData().HasChannel(kShaderChannelColor)) << checkedRead;
    }

    // With the plain-fields option the compressed mesh stores what a plain one does (but its
    // level), and reads back without loss.
    const std::vector<uint8_t> plainFields = WriteWithFlags(*mesh, kTransferPlainMeshFields);
    MeshPtr plain = MakeFullMesh(0);
    std::vector<uint8_t> expected = SettingsTransfer::Write(*plain);
    // The sizes must agree before the loop below, which indexes both arrays by the length of the
    // first.
    ASSERT_EQ(expected.size(), plainFields.size());
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        differing += expected[i] != plainFields[i] ? 1 : 0;
    // The one differing byte is the compression level, 0 in the plain mesh and 2 in the other.
    EXPECT_EQ(1u, differing);
    MeshPtr read = NewMesh();
    // The reader gets the same flag as the writer. The positions can then be compared exactly,
    // since they never went through packing, and the level still reads back as 2.
    ASSERT_TRUE(SettingsTransfer::Read(plainFields, *read, kTransferPlainMeshFields));
    EXPECT_EQ(Positions(*mesh), Positions(*read));
    EXPECT_EQ(2, read->GetMeshCompression());
}

TEST(MeshStoredFormTest, ACheckedReadOfACompressedMeshWithoutItsRecordKeepsTheGeometry)
{
    MeshPtr mesh = MakeFullMesh(1);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*mesh);
    TypeTree tree = SettingsTransfer::Tree(*mesh);
    // Only the name in the tree changes; the bytes stay as written. A checked read finds fields by
    // name, so to the reader the compressed record is absent although the level still says 1.
    tree.SetNameString(SettingsTransfer::Child(tree.Root(), "m_CompressedMesh"), "m_SomethingElse");
    // The target already holds the same geometry, so there is something to keep. The exact
    // comparison below shows that these are its own positions and not rounded ones from a record.
    MeshPtr read = MakeFullMesh();
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read, 0));
    EXPECT_EQ(Positions(*mesh), Positions(*read));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Indices(*read, 0));
}

TEST(MeshStoredFormTest, TheOtherByteOrderIsTurnedBackInIndicesHashesAndVertices)
{
    for (uint8_t compression : {uint8_t(0), uint8_t(1)})
    {
        MeshPtr mesh = MakeFullMesh(compression);
        // Taken before any swapping, since the vertex bytes of the mesh are turned round in place
        // below and would no longer give the right positions.
        const std::vector<Vector3f> want = Positions(*mesh);
        // A writer of the other byte order stores its indices and vertex bytes in that order.
        if (compression == 0)
        {
            // SwapByTree leaves raw byte blocks alone, and the index buffer and vertex data are
            // stored as such blocks. Their contents therefore have to be swapped here, before the
            // write, or the bytes would be in mixed order.
            mesh->SwapIndexBytes();
            mesh->GetWritableContents().vertexData.SwapEndianness();
        }
        std::vector<uint8_t> bytes = SettingsTransfer::Write(*mesh);
        const TypeTree tree = SettingsTransfer::Tree(*mesh);
        size_t position = 0;
        ASSERT_TRUE(SwapByTree(bytes, position, tree.Root()));
        // The walk must end exactly at the last byte; anything else means the tree and the bytes
        // disagree and the swap went wrong somewhere.
        ASSERT_EQ(bytes.size(), position);

        MeshPtr read = NewMesh();
        ConsoleCapture console;
        ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read, kTransferOtherByteOrder)) << console.Text();
        // The unary plus turns the byte into an int, so a failure message shows the level as a
        // number and not as a character.
        EXPECT_EQ(0x01020304u, read->GetRootBoneNameHash()) << +compression;
        EXPECT_EQ(2.0f, read->GetBindPoses()[1].Get(0, 3)) << +compression;
        ASSERT_EQ(2u, read->GetSubMeshCount()) << +compression << console.Text();
        EXPECT_EQ(kPrimitiveTriangleStrip, read->GetSubMesh(1).topology) << +compression;
        ASSERT_EQ(kVertexCount, read->GetBoneWeights().size()) << +compression;
        EXPECT_EQ(1, read->GetBoneWeights()[1].boneIndex[0]) << +compression;
        EXPECT_EQ(1.0f, read->GetBoneWeights()[1].weight[0]) << +compression;
        // Uncompressed positions must match exactly, hence the tolerance of zero below; only the
        // packed form may differ by rounding.
        const std::vector<Vector3f> got = Positions(*read);
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(0.0f, Magnitude(want[i] - got[i]), compression != 0 ? 1e-4f : 0.0f) << "vertex " << i;
        EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 5}), Indices(*read, 1)) << +compression;
    }
}

// The stored form of versions up to 5: vertices in separate arrays, sub-meshes of version 1.
struct OlderMesh
{
    core::string name = core::string("Old");
    dynamic_array<SubMeshVersion1> subMeshes;
    dynamic_array<uint8_t> indexBuffer;
    dynamic_array<Vector3f> vertices;
    dynamic_array<Vector2f> uv;
    dynamic_array<Vector3f> normals;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // The version and the order of these calls make up the old layout, so they must stay as
        // they are even when the current mesh form changes.
        transfer.SetVersion(5);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(subMeshes, "m_SubMeshes");
        transfer.Transfer(indexBuffer, "m_IndexBuffer");
        // The index bytes may end off a four-byte boundary: three 16-bit indices take 6 bytes, so
        // 2 bytes of padding come before the count of the vertices.
        transfer.Align();
        transfer.Transfer(vertices, "m_Vertices");
        transfer.Transfer(uv, "m_UV");
        transfer.Transfer(normals, "m_Normals");
    }
};

// Version 1 sub-meshes say only whether they are a strip, so the same three indices are stored
// with the mark off and on and must come back as triangles and as a strip.
TEST(MeshStoredFormTest, OlderTreesReadSeparateVertexArraysAndTriStripSubMeshes)
{
    for (uint32_t isTriStrip : {0u, 1u})
    {
        OlderMesh stored;
        for (int i = 0; i < 3; ++i)
        {
            // Normals are left empty on purpose: the mesh read back must have only the position
            // and texture coordinate channels, with no channel made for an empty array.
            stored.vertices.push_back(Vector3f(float(i), 2.0f, 0.0f));
            stored.uv.push_back(Vector2f(0.5f * i, 1.0f));
        }
        for (uint16_t index : {uint16_t(0), uint16_t(1), uint16_t(2)})
        {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&index);
            stored.indexBuffer.insert(stored.indexBuffer.end(), bytes, bytes + 2);
        }
        SubMeshVersion1 entry;
        entry.firstByte = 0;
        entry.indexCount = 3;
        entry.firstVertex = 0;
        entry.vertexCount = 3;
        entry.isTriStrip = isTriStrip;
        stored.subMeshes.push_back(entry);
        std::vector<uint8_t> bytes;
        TypeTree tree;
        SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);

        MeshPtr read = NewMesh();
        ConsoleCapture console;
        ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read, 0)) << console.Text();
        ASSERT_EQ(3u, read->GetVertexCount()) << console.Text();
        const VertexData& vertices = read->GetVertexData();
        EXPECT_EQ((1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0), vertices.GetChannelMask());
        EXPECT_EQ(Vector3f(2, 2, 0), Positions(*read)[2]);
        uint32_t stride = 0;
        // Asks for the address of element 2 in the mesh's vertex data. Its value was stored as
        // (0.5 * 2, 1), that is (1, 1), and it is copied out with memcpy because the pointer is to
        // plain bytes.
        const uint8_t* uv = vertices.GetChannelPointer(kShaderChannelTexCoord0, 2, stride);
        ASSERT_NE(nullptr, uv);
        Vector2f third;
        std::memcpy(&third, uv, sizeof(third));
        EXPECT_EQ(Vector2f(1.0f, 1.0f), third);
        ASSERT_EQ(1u, read->GetSubMeshCount());
        EXPECT_EQ(isTriStrip != 0 ? kPrimitiveTriangleStrip : kPrimitiveTriangles, read->GetSubMesh(0).topology);
        EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Indices(*read, 0));
    }
}

// This engine's first stored form: version 1, positions alone, 32-bit indices where flagged.
struct FirstMeshForm
{
    core::string name = core::string("Pin");
    dynamic_array<SubMesh> subMeshes;
    int32_t indexFormat = kMeshIndexFormat32;
    dynamic_array<uint8_t> indexBuffer;
    dynamic_array<Vector3f> vertices;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // As with the other old form, the version, names and order here are the layout being
        // tested and do not follow the current mesh.
        transfer.SetVersion(1);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(subMeshes, "m_SubMeshes");
        transfer.Transfer(indexFormat, "m_IndexFormat");
        transfer.Transfer(indexBuffer, "m_IndexBuffer");
        transfer.Align();
        transfer.Transfer(vertices, "m_Vertices");
    }
};

TEST(MeshStoredFormTest, TheFirstFormsThirtyTwoBitIndicesAreNarrowedOrTheirSubMeshDropped)
{
    FirstMeshForm stored;
    for (int i = 0; i < 3; ++i)
        stored.vertices.push_back(Vector3f(float(i), 0.0f, 0.0f));
    // The first list fits 16 bits. In the second, 70000 is above 65535 and cannot be narrowed, so
    // the whole sub-mesh goes while the first one stays usable.
    for (const std::vector<uint32_t>& indices : {std::vector<uint32_t>{0, 2, 1}, std::vector<uint32_t>{0, 1, 70000}})
    {
        SubMesh entry;
        // The start is taken before the indices are appended. At four bytes per index the second
        // sub-mesh starts at byte 12.
        entry.firstByte = static_cast<uint32_t>(stored.indexBuffer.size());
        entry.indexCount = 3;
        for (uint32_t index : indices)
        {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&index);
            stored.indexBuffer.insert(stored.indexBuffer.end(), bytes, bytes + 4);
        }
        stored.subMeshes.push_back(entry);
    }
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);
    MeshPtr read = NewMesh();
    ConsoleCapture console;
    ASSERT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *read, 0));
    ASSERT_EQ(1u, read->GetSubMeshCount());
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 1}), Indices(*read, 0));
    EXPECT_TRUE(console.Contains("Mesh 'Pin': sub-mesh 1 has indices that do not fit 16 bits")) << console.Text();
}

// Each case damages one thing in an otherwise sound record and lists what must remain. Bad indices
// cost only their own sub-mesh, a bad vertex range is worked out again from the indices, and a bad
// skin is dropped while the geometry stays.
TEST(MeshStoredFormTest, StoredCountsAndRangesAreRefusedOrRepairedWithAnError)
{
    struct Case
    {
        const char* what;
        void (*edit)(StoredMeshRecord&);
        const char* message;
        size_t subMeshes;      // left after the read
        size_t skinEntries;    // left after the read
        uint32_t firstVertex1; // of sub-mesh 1 after the read (when it stays)
    } cases[] = {
        {"a sub-mesh past the index buffer", [](StoredMeshRecord& r) { r.subMeshes[1].indexCount = 200; },
         "Mesh 'Pin': sub-mesh 1 reaches beyond the index buffer", 1, 4, 0},
        {"an index at the vertex count",
         [](StoredMeshRecord& r)
         {
             // With four vertices the valid indices are 0 to 3, so 4 is the smallest one that must
             // be refused. It overwrites the first index of sub-mesh 1.
             const uint16_t four = 4;
             std::memcpy(r.indexBuffer.data() + r.subMeshes[1].firstByte, &four, 2);
         },
         "Mesh 'Pin': sub-mesh 1 has indices beyond the vertex count 4", 1, 4, 0},
        {"a vertex range beyond the vertices", [](StoredMeshRecord& r) { r.subMeshes[1].vertexCount = 9; },
         "Mesh 'Pin': sub-mesh 1 has a vertex range that does not match its indices", 2, 4, 1},
        {"a vertex range missing its indices", [](StoredMeshRecord& r) { r.subMeshes[1].firstVertex = 2; },
         "sub-mesh 1 has a vertex range that does not match its indices", 2, 4, 1},
        {"a skin of another count", [](StoredMeshRecord& r) { r.skin.resize_initialized(3); },
         "Mesh 'Pin': its skin does not have one entry per vertex; the skin is dropped", 2, 0, 1},
        {"a bone past the bind poses", [](StoredMeshRecord& r) { r.skin[2].boneIndex[1] = 2; },
         "its skin names bones it has no bind pose for", 2, 0, 1},
        {"a negative bone", [](StoredMeshRecord& r) { r.skin[0].boneIndex[0] = -1; },
         "its skin names bones it has no bind pose for", 2, 0, 1},
        {"an unknown compression level",
         [](StoredMeshRecord& r)
         {
             // The record is packed with the settings of level 1 while the level says 9, so both a
             // packed and a plain copy of the geometry are stored. Whichever the reader uses, both
             // sub-meshes and all four skin entries must survive.
             r.compression = 9;
             CompressedMeshSource source;
             source.vertexData = &r.vertexData;
             source.indices = reinterpret_cast<const uint16_t*>(r.indexBuffer.data());
             source.indexCount = r.indexBuffer.size() / 2;
             source.skin = r.skin.data();
             source.skinCount = r.skin.size();
             r.compressed.Compress(source, kMeshCompressionBits[1]);
         },
         "Mesh 'Pin': compression level 9 is unknown", 2, 4, 1},
        {"an odd index byte count", [](StoredMeshRecord& r) { r.indexBuffer.push_back(0); },
         "the index buffer holds an odd number of bytes", 2, 4, 1},
    };
    for (const Case& c : cases)
    {
        StoredMeshRecord stored;
        // Sub-mesh 1 uses vertices 1, 2 and 3, so its right range is first vertex 1 and count 3.
        // The range cases store a count of 9 or a first vertex of 2, and both must come back as 1
        // and 3.
        stored.SetPositions({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0)});
        stored.AddSubMesh({0, 1, 2});
        stored.AddSubMesh({1, 2, 3});
        stored.bindPoses.resize_initialized(2);
        // All entries put their full weight on bone 1 and name bone 0 in the unused slots. Two
        // bind poses allow bones 0 and 1 only, so the case that writes bone 2 into a slot of
        // weight 0 is still refused.
        stored.skin.resize_initialized(4, BoneWeights4{{1, 0, 0, 0}, {1, 0, 0, 0}});
        c.edit(stored);
        std::vector<uint8_t> bytes;
        TypeTree tree;
        SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);
        for (bool checkedRead : {false, true})
        {
            MeshPtr read = NewMesh();
            ConsoleCapture console;
            // The result is not checked, as the cases differ in how serious the damage is; the
            // message and the state of the mesh decide.
            ReadEitherWay(bytes, tree, *read, checkedRead);
            EXPECT_TRUE(console.Contains(c.message)) << c.what << ": " << console.Text();
            ASSERT_EQ(c.subMeshes, read->GetSubMeshCount()) << c.what;
            EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), Indices(*read, 0)) << c.what;
            EXPECT_EQ(c.skinEntries, read->GetBoneWeights().size()) << c.what;
            EXPECT_LT(read->GetMeshCompression(), kMeshCompressionLevelCount) << c.what;
            if (c.subMeshes == 2)
            {
                EXPECT_EQ(c.firstVertex1, read->GetSubMesh(1).firstVertex) << c.what;
                EXPECT_EQ(3u, read->GetSubMesh(1).vertexCount) << c.what;
            }
        }
    }
}

// Culling reads the stored boxes: an inside-out or non-finite one is made again from the
// vertices, with a warning naming the mesh; a sound one is kept as stored even when it is not
// the vertices' own.
TEST(MeshStoredFormTest, StoredBoundsThatAreInsideOutOrNotFiniteAreRecomputedFromTheVertices)
{
    const float inf = HUGE_VALF;
    const float nan = std::nanf("");
    // The vertices' own boxes: all four points, and the second sub-mesh's three.
    const AABB mesh(Vector3f(1.0f, 1.0f, 0.5f), Vector3f(1.0f, 1.0f, 0.5f));
    // Equal to the whole mesh's box although vertex 0 is not part of it: the points (2, 0, 1), (0,
    // 2, 0) and (2, 2, 1) already reach from (0, 0, 0) to (2, 2, 1), which gives centre (1, 1,
    // 0.5) and extent (1, 1, 0.5).
    const AABB second(Vector3f(1.0f, 1.0f, 0.5f), Vector3f(1.0f, 1.0f, 0.5f));
    // Reaches from 4 to 6 on each axis and so touches none of the vertices. If a sound box were
    // recomputed by mistake, the result could not be taken for this one.
    const AABB sound(Vector3f(5.0f, 5.0f, 5.0f), Vector3f(1.0f, 1.0f, 1.0f));
    struct Case
    {
        const char* what;
        AABB stored;   // of the mesh
        AABB subMesh1; // as stored
        const char* message;
        AABB meshAfter;
        AABB subMesh1After;
    } cases[] = {
        {"a negative extent", AABB(Vector3f(1, 1, 0.5f), Vector3f(-1, 1, 0.5f)), sound,
         "Mesh 'Pin': its stored bounds (centre (1, 1, 0.5), extent (-1, 1, 0.5)) have a negative or non-finite "
         "extent or centre; they are recomputed from its vertices as centre (1, 1, 0.5), extent (1, 1, 0.5)",
         mesh, sound},
        {"an infinite extent", AABB(Vector3f(0, 0, 0), Vector3f(inf, 1, 1)), sound, "Mesh 'Pin': its stored bounds",
         mesh, sound},
        {"a centre that is not a number", AABB(Vector3f(nan, 0, 0), Vector3f(1, 1, 1)), sound,
         "Mesh 'Pin': its stored bounds", mesh, sound},
        {"a sub-mesh's negative extent", sound, AABB(Vector3f(0, 0, 0), Vector3f(0, 0, -2)),
         "Mesh 'Pin': the stored bounds of sub-mesh 1 (centre (0, 0, 0), extent (0, 0, -2)) have a negative or "
         "non-finite extent or centre; they are recomputed from its vertices as centre (1, 1, 0.5), extent (1, 1, "
         "0.5)",
         sound, second},
        {"a sub-mesh's extent that is not a number", sound, AABB(Vector3f(0, 0, 0), Vector3f(nan, 1, 1)),
         "the stored bounds of sub-mesh 1", sound, second},
        {"sound boxes that are not the vertices' own", sound, sound, nullptr, sound, sound},
    };
    // Compares exactly, without a tolerance. A value that is not a number never equals anything,
    // so a box that kept one would fail here.
    const auto same = [](const AABB& a, const AABB& b)
    { return a.GetCenter() == b.GetCenter() && a.GetExtent() == b.GetExtent(); };
    for (const Case& c : cases)
    {
        StoredMeshRecord stored;
        stored.SetPositions({Vector3f(0, 0, 0), Vector3f(2, 0, 1), Vector3f(0, 2, 0), Vector3f(2, 2, 1)});
        stored.AddSubMesh({0, 1, 2});
        stored.AddSubMesh({1, 2, 3});
        stored.bounds = c.stored;
        stored.subMeshes[0].localAABB = sound;
        stored.subMeshes[1].localAABB = c.subMesh1;
        std::vector<uint8_t> bytes;
        TypeTree tree;
        SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);
        for (bool checkedRead : {false, true})
        {
            MeshPtr read = NewMesh();
            ConsoleCapture console;
            ReadEitherWay(bytes, tree, *read, checkedRead);
            if (c.message != nullptr)
            {
                // Exactly one warning is expected for each read. A case without a message must
                // leave the console empty, so a needless warning about a sound box fails too.
                EXPECT_EQ(1, console.Count(c.message)) << c.what << ": " << console.Text();
                EXPECT_EQ(GetConsoleChannelForMode(kLogModeWarning), console.ChannelOf(c.message)) << c.what;
            }
            else
                EXPECT_EQ("", console.Text()) << c.what;
            EXPECT_TRUE(same(c.meshAfter, read->GetBounds())) << c.what;
            ASSERT_EQ(2u, read->GetSubMeshCount()) << c.what;
            EXPECT_TRUE(same(sound, read->GetSubMesh(0).localAABB)) << c.what;
            EXPECT_TRUE(same(c.subMesh1After, read->GetSubMesh(1).localAABB)) << c.what;
        }
    }
}

// The most any allocator has held at once, summed over the allocators.
size_t PeakAllocatedBytes()
{
    // The allocators may reach their peaks at different times, so the sum can be more than was
    // ever held at one moment. The caller looks only at how much it grows over a read.
    MemoryManager& memory = GetMemoryManager();
    size_t peak = 0;
    for (int i = 0; i < memory.GetAllocatorCount(); ++i)
        if (BaseAllocator* allocator = memory.GetAllocatorAt(i))
            peak += allocator->GetPeakAllocatedBytes();
    return peak;
}

// A damaged record may claim any vertex count with no channel to hold it: its inside-out bounds
// are remade from the vertices that are there (none), and no room is made for those it claims.
TEST(MeshStoredFormTest, DamagedBoundsOfAVertexCountWithoutVertexBytesAreRemadeWithoutRoomForTheCount)
{
    const uint32_t kClaimed = 20000000; // 240 MB of positions, were room made for them
    StoredMeshRecord stored;
    // A channel mask of 0 gives the layout a vertex count but no channel, so the record claims 20
    // million vertices without any bytes for them.
    stored.vertexData.ComputeLayout(kClaimed, 0, ~0u, kSingleStreamLayout, kDefaultChannelFormats);
    stored.bounds = AABB(Vector3f(0, 0, 0), Vector3f(-1, 1, 1));
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);
    for (bool checkedRead : {false, true})
    {
        MeshPtr read = NewMesh();
        ConsoleCapture console;
        // Taken after the mesh and the console capture exist, so that only what the read itself
        // allocates counts towards the limit of 16 MiB.
        const size_t peakBefore = PeakAllocatedBytes();
        ReadEitherWay(bytes, tree, *read, checkedRead);
        EXPECT_LT(PeakAllocatedBytes() - peakBefore, size_t(16) << 20) << checkedRead;
        EXPECT_TRUE(console.Contains("Mesh 'Pin': its stored bounds")) << console.Text();
        // With no vertices to enclose, the remade box has a zero extent instead of the stored -1.
        EXPECT_EQ(Vector3f(0, 0, 0), read->GetBounds().GetExtent()) << checkedRead;
    }
}

TEST(MeshStoredFormTest, ACorruptCompressedRecordLeavesTheMeshAsItWas)
{
    StoredMeshRecord stored;
    stored.compression = 1;
    // Seven components cannot make up whole vertices of three, and no packed data is set to go
    // with them, so the record has to be refused.
    stored.compressed.m_Vertices.m_NumItems = 7;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);
    for (bool checkedRead : {false, true})
    {
        // The target is a full mesh, not an empty one, so that the six vertices still there
        // afterwards show that the failed read did not clear it.
        MeshPtr read = MakeFullMesh();
        ConsoleCapture console;
        ReadEitherWay(bytes, tree, *read, checkedRead);
        EXPECT_TRUE(console.Contains("Corrupt compressed mesh")) << console.Text();
        EXPECT_EQ(kVertexCount, read->GetVertexCount()) << checkedRead;
    }
}

} // namespace

namespace
{
TEST(MeshStoredFormTest, AnEmptySubMeshMayStartAnywhereEvenWithoutIndices)
{
    StoredMeshRecord stored;
    stored.SetPositions({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)});
    SubMesh empty;
    // The record has no indices at all, so byte 318 lies past the end of the buffer. With the
    // index count left at its default nothing is read from there, and the sub-mesh must be kept
    // without a message about its range.
    empty.firstByte = 318;
    stored.subMeshes.push_back(empty);
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);
    MeshPtr read = NewMesh();
    ConsoleCapture console;
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    ASSERT_EQ(1u, read->GetSubMeshCount());
    EXPECT_EQ(0u, read->GetSubMesh(0).indexCount);
    EXPECT_FALSE(console.Contains("sub-mesh 0")) << console.Text();
}
} // namespace
