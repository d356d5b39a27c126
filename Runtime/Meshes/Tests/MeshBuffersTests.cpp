// The device side of meshes on the recording device: what is uploaded when, with which
// descriptions and bytes, and the ranges draws get.
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// These numbers are how the recording device's log tells calls apart: the tests pass them to
// Count, Calls, Slots and SetPassThrough. They have to agree with the device's own numbering,
// because a wrong one would let a check for zero calls pass without looking at anything.
const int kCreateBufferSlot = 67;
const int kUpdateBufferSlot = 68;
const int kDeleteBufferSlot = 71;
const int kReleaseSharedMeshContentsSlot = 84;
const int kCreateComputeBufferIDSlot = 201;

// Buffers of their own, holding the bytes they were made with, so that tests see what was sent.
class BufferRecordingDevice : public RecordingGfxDevice
{
public:
    // The bytes are a copy taken when the buffer is made and stay empty when it is made without
    // data. UpdateBuffer is not overridden here, so after an in-place update they still show the
    // creation data.
    struct FakeBuffer : GfxBuffer
    {
        std::vector<uint8_t> bytes;
    };

    // The base call is there for the log entry; what it returns is dropped, and the caller gets a
    // buffer owned by m_Live instead.
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override
    {
        RecordingGfxDevice::CreateBuffer(desc, initialData, flags);
        std::unique_ptr<FakeBuffer> buffer(new FakeBuffer());
        buffer->desc = desc;
        if (initialData != nullptr)
            buffer->bytes.assign(static_cast<const uint8_t*>(initialData),
                                 static_cast<const uint8_t*>(initialData) + desc.size);
        // The raw pointer is taken first because the move into the map leaves 'buffer' empty.
        FakeBuffer* raw = buffer.get();
        m_Live[raw] = std::move(buffer);
        return raw;
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        RecordingGfxDevice::DeleteBuffer(buffer);
        // Erasing the entry also destroys the buffer. A second delete, a null pointer or a buffer
        // this device did not make erases nothing and fails the expectation.
        EXPECT_EQ(1u, m_Live.erase(static_cast<FakeBuffer*>(buffer))) << "a buffer deleted once, and only a live one";
    }
    // Looks the address up without reading through it, so a test may ask about a buffer that has
    // since been deleted and gets null.
    const FakeBuffer* Find(const GfxBuffer* buffer) const
    {
        auto found = m_Live.find(static_cast<FakeBuffer*>(const_cast<GfxBuffer*>(buffer)));
        return found != m_Live.end() ? found->second.get() : nullptr;
    }
    size_t LiveCount() const { return m_Live.size(); }

private:
    // Owns the buffers from CreateBuffer until DeleteBuffer, so its size is the number the meshes
    // have not yet given back.
    std::map<FakeBuffer*, std::unique_ptr<FakeBuffer>> m_Live;
};

// Puts the recording device in place of the global one for the length of a test. A test edits a
// mesh, uploads it, then compares three views of the result: the mesh's own buffer record, the
// device's call log and the bytes of the live buffers.
class MeshBuffersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // There may be no device at all before the test, in which case null is what TearDown puts
        // back. The capabilities are global too and some tests change them, so a copy is kept as
        // well.
        m_Previous = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        m_PreviousCaps = GetGraphicsCaps();
        // The device's reference to the contents is dropped, and compute ids handed out, by the
        // base device's bodies.
        m_Device.SetPassThrough(kReleaseSharedMeshContentsSlot, true);
        m_Device.SetPassThrough(kCreateComputeBufferIDSlot, true);
        SetGfxDevice(&m_Device);
        SetRealGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // The meshes have to go first: deleting them sends their buffer deletions to the current
        // device, which must still be m_Device, and the live count below means something only
        // after that.
        m_Meshes.clear();
        EXPECT_EQ(0u, m_Device.LiveCount()) << "every mesh buffer deleted with its mesh";
        SetGfxDevice(m_Previous);
        SetRealGfxDevice(m_Previous);
        GetGraphicsCaps() = m_PreviousCaps;
    }

    // A mesh of 'count' vertices in a row with positions, and colours when asked.
    Mesh& MakeMesh(uint32_t count, bool colors = false, const char* name = "Lane")
    {
        // The list owns the mesh. The returned reference is to the mesh and not to the list's
        // element, so it stays good when later calls make the list grow.
        m_Meshes.emplace_back(Object::Produce<Mesh>());
        Mesh& mesh = *m_Meshes.back();
        mesh.Reset();
        mesh.SetName(name);
        std::vector<Vector3f> positions;
        std::vector<uint32_t> colorValues;
        for (uint32_t i = 0; i < count; ++i)
        {
            // Vertex i lies at (i, i % 2, 0) and carries i in the low bits of its colour, so a
            // test can tell from the bytes which vertex it is looking at. Vertex 1 is at (1, 1, 0)
            // with colour 0xFF000001.
            positions.push_back(Vector3f(static_cast<float>(i), static_cast<float>(i % 2), 0.0f));
            colorValues.push_back(0xFF000000u | i);
        }
        mesh.SetVertices(positions.data(), positions.size());
        if (colors)
        {
            EXPECT_TRUE(mesh.SetChannelData(kShaderChannelColor, colorValues.data(), count));
        }
        return mesh;
    }
    // A failed ASSERT_TRUE leaves only this helper; the calling test is marked as failed but runs
    // on.
    static void SetIndices(Mesh& mesh, size_t subMesh, const std::vector<uint32_t>& indices, MeshTopology topology)
    {
        ASSERT_TRUE(mesh.SetIndices(subMesh, indices.data(), indices.size(), topology));
    }
    // Finds the buffer through the mesh's current record and reads its bytes as 16-bit indices.
    // The result is empty both when there is no live index buffer and when that buffer holds no
    // bytes.
    std::vector<uint16_t> IndexBytesSent(const Mesh& mesh) const
    {
        const BufferRecordingDevice::FakeBuffer* buffer = m_Device.Find(mesh.GetMeshBuffersRecord().indexBuffer);
        if (buffer == nullptr)
            return {};
        std::vector<uint16_t> indices(buffer->bytes.size() / 2);
        std::memcpy(indices.data(), buffer->bytes.data(), indices.size() * 2);
        return indices;
    }

    BufferRecordingDevice m_Device;
    GfxDevice* m_Previous = nullptr;
    GraphicsCaps m_PreviousCaps;
    std::vector<MeshPtr> m_Meshes;
};

// Each case is sub-mesh 1 behind a plain triangle. For the strip the buffer must read 5 4 3, then
// 0 1 2 2 3 4, then the triangles 0 1 2 3 2 4. The triangles start at byte 2 * (3 + 6) = 18 and
// count 6 indices.
TEST_F(MeshBuffersTest, QuadsAndStripsAreTriangulatedAfterAllOfTheMeshsIndices)
{
    struct Case
    {
        const char* what;
        MeshTopology topology;
        std::vector<uint32_t> indices;
        std::vector<uint16_t> triangles;
    } cases[] = {
        // The fourth window is odd, so its first two swap; the two degenerate windows go.
        {"a strip", kPrimitiveTriangleStrip, {0, 1, 2, 2, 3, 4}, {0, 1, 2, 3, 2, 4}},
        {"a strip of two indices", kPrimitiveTriangleStrip, {0, 1}, {}},
        // Only whole quads: the trailing partial one is ignored.
        {"one and a half quads", kPrimitiveQuads, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 0, 2, 3}},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = MakeMesh(6);
        const std::vector<uint32_t> before = {5, 4, 3};
        // With a triangle in front, an offset counted from the sub-mesh's own start would differ
        // from one counted from the start of the buffer, so the check below can tell them apart.
        SetIndices(mesh, 0, before, kPrimitiveTriangles);
        SetIndices(mesh, 1, c.indices, c.topology);
        mesh.UploadMeshData();
        std::vector<uint16_t> expected = {5, 4, 3};
        expected.insert(expected.end(), c.indices.begin(), c.indices.end());
        expected.insert(expected.end(), c.triangles.begin(), c.triangles.end());
        EXPECT_EQ(expected, IndexBytesSent(mesh)) << c.what;
        const SubMesh& converted = mesh.GetSubMesh(1);
        // The offset is given even when nothing was produced: the strip of two indices gets byte 2
        // * (3 + 2) = 10 with a count of 0.
        EXPECT_EQ(2 * (3 + c.indices.size()), converted.triangulatedFirstByte) << c.what;
        EXPECT_EQ(c.triangles.size(), converted.triangulatedIndexCount) << c.what;
        // The mesh's own index bytes stay as they were.
        EXPECT_EQ(3 + c.indices.size(), mesh.GetIndexCount()) << c.what;
    }
}

// The three sub-meshes have 3 + 8 + 4 = 15 indices, which fill bytes 0 to 29, with the quads at
// byte 6 and the strip at 22. The triangulated ranges follow in sub-mesh order: two quads give 12
// indices at byte 30, and the strip gives 6 at 30 + 24 = 54.
TEST_F(MeshBuffersTest, DrawRangesUseTheTriangulatedRangeWhereTheDeviceCannotDrawTheTopology)
{
    Mesh& mesh = MakeMesh(8);
    SetIndices(mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
    SetIndices(mesh, 1, {0, 1, 2, 3, 4, 5, 6, 7}, kPrimitiveQuads);
    SetIndices(mesh, 2, {0, 1, 2, 3}, kPrimitiveTriangleStrip);
    mesh.UploadMeshData();
    struct Case
    {
        size_t subMesh;
        bool tessellation;
        int topology;
        uint32_t firstByte;
        // The flag turns the choice round for the last two sub-meshes. Without tessellation quads
        // use their triangles and a strip its own indices; with it quads keep their own indices
        // and the strip uses its triangles.
        uint32_t indexCount;
    } cases[] = {
        {0, false, kPrimitiveTriangles, 0, 3},      {0, true, kPrimitiveTriangles, 0, 3},
        {1, false, kPrimitiveTriangles, 30, 12},    {1, true, kPrimitiveQuads, 6, 8},
        {2, false, kPrimitiveTriangleStrip, 22, 4}, {2, true, kPrimitiveTriangles, 54, 6},
    };
    for (const Case& c : cases)
    {
        const GfxDrawRange range = mesh.GetSubMeshDrawRange(c.subMesh, c.tessellation);
        EXPECT_EQ(c.topology, range.topology) << c.subMesh << (c.tessellation ? " tessellated" : "");
        EXPECT_EQ(c.firstByte, range.firstIndexByte) << c.subMesh << (c.tessellation ? " tessellated" : "");
        EXPECT_EQ(c.indexCount, range.indexCount) << c.subMesh << (c.tessellation ? " tessellated" : "");
        EXPECT_EQ(0u, range.baseVertex);
        EXPECT_EQ(0u, range.instanceCount);
    }
    EXPECT_EQ(8u, mesh.GetSubMeshDrawRange(1, false).vertexCount);
}

TEST_F(MeshBuffersTest, UploadsAreLazyAndRebuildOnlyTheKindThatChanged)
{
    Mesh& mesh = MakeMesh(3);
    SetIndices(mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
    EXPECT_EQ(0, m_Device.GetLog().Count(kCreateBufferSlot)) << "edits only mark the mesh";
    mesh.UploadIfDirty();
    // One index buffer and one vertex stream, as the mesh has positions alone.
    EXPECT_EQ(2, m_Device.GetLog().Count(kCreateBufferSlot));
    EXPECT_EQ(0, mesh.GetFlags() & (kMeshVerticesDirty | kMeshIndicesDirty));
    mesh.UploadIfDirty();
    EXPECT_EQ(2, m_Device.GetLog().Count(kCreateBufferSlot)) << "nothing changed, nothing uploaded";

    // From here the log holds only what the index edit causes, so a single creation shows that the
    // vertex buffer was left as it was.
    m_Device.GetLog().Clear();
    SetIndices(mesh, 0, {2, 1, 0}, kPrimitiveTriangles);
    MeshBufferSet set;
    // No explicit upload comes before this: asking for the buffers uploads what is dirty.
    ASSERT_TRUE(mesh.GetMeshBuffers(set, 1u << kShaderChannelVertex));
    ASSERT_EQ(1, m_Device.GetLog().Count(kCreateBufferSlot));
    GfxBufferDesc desc = {};
    // The log keeps the description as raw bytes. The size is compared before the copy so that the
    // memcpy cannot read past them.
    const std::vector<uint8_t>& recorded = m_Device.GetLog().Calls(kCreateBufferSlot)[0]->arguments[0].bytes;
    ASSERT_EQ(sizeof(desc), recorded.size());
    std::memcpy(&desc, recorded.data(), sizeof(desc));
    EXPECT_EQ(kGfxBufferTargetIndex, desc.target);
    // Three 16-bit indices.
    EXPECT_EQ(6u, desc.size);
    EXPECT_EQ(0u, desc.updateMode);
    EXPECT_EQ((std::vector<uint16_t>{2, 1, 0}), IndexBytesSent(mesh));
    EXPECT_EQ(set.indexBuffer, mesh.GetMeshBuffersRecord().indexBuffer);
    ASSERT_EQ(1, set.streamCount);
    // A position of three floats is 12 bytes.
    EXPECT_EQ(12u, set.streams[0].stride);
}

TEST_F(MeshBuffersTest, TheContentsStayAliveUntilTheDeviceHasMadeTheBuffers)
{
    Mesh& mesh = MakeMesh(3);
    SetIndices(mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
    mesh.UploadMeshData();
    // The release of the device's reference comes after every buffer command reading the bytes.
    const std::vector<int> slots = m_Device.GetLog().Slots();
    // The index -1 stands for a call that has not been seen. The loop overwrites both values as it
    // goes, so each ends at the last call of its kind.
    int lastCreate = -1, release = -1;
    for (size_t i = 0; i < slots.size(); ++i)
    {
        if (slots[i] == kCreateBufferSlot)
            lastCreate = static_cast<int>(i);
        if (slots[i] == kReleaseSharedMeshContentsSlot)
            release = static_cast<int>(i);
    }
    ASSERT_NE(-1, release);
    EXPECT_LT(lastCreate, release);
    // Only the mesh's own reference is left. This relies on SetUp letting the release call through
    // to the base device, whose body drops the other one.
    EXPECT_EQ(1, mesh.GetContents().GetRefCount()) << "the device dropped its reference";
}

TEST_F(MeshBuffersTest, AbnormalBoundsAreReportedAndEmptyTheMeshButKeepItsLayout)
{
    Mesh& mesh = MakeMesh(3, true, "Broken");
    SetIndices(mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
    // Centre and extent give min = (inf - 1, 0 - 2, 0 - 3) and max = (inf + 1, 0 + 2, 0 + 3),
    // which is why x prints as inf at both ends while y and z print as ordinary numbers.
    mesh.SetBounds(AABB(Vector3f(INFINITY, 0.0f, 0.0f), Vector3f(1.0f, 2.0f, 3.0f)));
    ConsoleCapture capture;
    mesh.UploadMeshData();
    // The text is compared as it is logged, spelling and line break included, so a change to the
    // message has to be made in both places.
    EXPECT_TRUE(capture.Contains("Mesh 'Broken': abnormal mesh bounds - most likely it has some invalid vertices "
                                 "(+/-inifinity or NANs) due to errors exporting.\nMesh bounds min=(inf, -2.00, "
                                 "-3.00), max=(inf, 2.00, 3.00). Please make sure the mesh is exported without any "
                                 "errors."))
        << capture.Text();
    // The bounds are checked before any buffer is made, and the mesh is emptied instead: no
    // vertices, no indices and bounds back at the origin, with just the channel layout left.
    EXPECT_EQ(0, m_Device.GetLog().Count(kCreateBufferSlot));
    EXPECT_EQ(Vector3f(0, 0, 0), mesh.GetBounds().m_Center);
    EXPECT_EQ(0u, mesh.GetVertexCount());
    EXPECT_EQ(0u, mesh.GetIndexCount());
    EXPECT_EQ((1u << kShaderChannelVertex) | (1u << kShaderChannelColor), mesh.GetVertexData().GetChannelMask());

    // A NaN centre is caught the same way.
    Mesh& nan = MakeMesh(3, false, "NaN");
    // NaN compares false with any number, so a check written only for infinities or large values
    // could let it through.
    nan.SetBounds(AABB(Vector3f(0.0f, NAN, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)));
    nan.UploadMeshData();
    EXPECT_TRUE(capture.Contains("Mesh 'NaN': abnormal mesh bounds")) << capture.Text();

    // The next upload goes through with the empty mesh.
    ConsoleCapture after;
    // The first upload reset the bounds, so this one finds nothing to report. It clears the dirty
    // flags, yet an empty mesh has nothing to draw: GetMeshBuffers returns false and leaves the
    // set without streams or indices.
    mesh.UploadMeshData();
    EXPECT_TRUE(after.Text().empty()) << after.Text();
    EXPECT_EQ(0, mesh.GetFlags() & (kMeshVerticesDirty | kMeshIndicesDirty));
    MeshBufferSet set;
    EXPECT_FALSE(mesh.GetMeshBuffers(set, 1u << kShaderChannelVertex));
    EXPECT_EQ(0, set.streamCount);
    EXPECT_EQ(nullptr, set.indexBuffer);
}

// With bone weights and GPU skinning the positions get stream 0 to themselves, 12 bytes a vertex,
// and the colours go to stream 1, 4 bytes a vertex. Removing the colours must then empty stream 1
// in the record and delete its buffer on the device.
TEST_F(MeshBuffersTest, EachStreamGetsItsBufferAndAStreamThatLosesItsChannelsLosesItsBuffer)
{
    Mesh& mesh = MakeMesh(4, true);
    SetIndices(mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
    const BoneWeights4 skin[4] = {};
    ASSERT_TRUE(mesh.SetBoneWeights(skin, 4));
    // This has to be set before the upload, which is where the skinned stream gets its
    // description. TearDown restores the global value.
    GetGraphicsCaps().hasGPUSkinning = true;
    mesh.UploadMeshData();
    const MeshBuffers& buffers = mesh.GetMeshBuffersRecord();
    ASSERT_NE(nullptr, buffers.vertexStreams[0].buffer);
    ASSERT_NE(nullptr, buffers.vertexStreams[1].buffer);
    EXPECT_EQ(12u, buffers.vertexStreams[0].stride);
    EXPECT_EQ(4u, buffers.vertexStreams[1].stride);
    // The skinned stream is also raw compute data with an id of its own; the other is plain.
    const GfxBufferDesc& skinned = buffers.vertexStreams[0].buffer->desc;
    EXPECT_EQ(5u, skinned.target);
    EXPECT_TRUE(skinned.computeBuffer.IsValid());
    // Four vertices of 12 bytes.
    EXPECT_EQ(48u, skinned.size);
    const GfxBufferDesc& plain = buffers.vertexStreams[1].buffer->desc;
    EXPECT_EQ(1u, plain.target);
    EXPECT_FALSE(plain.computeBuffer.IsValid());
    // Vertex 2 starts at byte 2 * 4 = 8, and the low byte of its colour 0xFF000002 is stored
    // first.
    EXPECT_EQ(2u, m_Device.Find(buffers.vertexStreams[1].buffer)->bytes[8]) << "the third vertex's colour";

    // Remembered now because the record no longer names this buffer after the next upload; only
    // the device can then tell whether it is gone.
    const GfxBuffer* colorBuffer = buffers.vertexStreams[1].buffer;
    m_Device.GetLog().Clear();
    mesh.RemoveChannel(kShaderChannelColor);
    mesh.MarkModified(1u << kShaderChannelColor, false);
    mesh.UploadMeshData();
    EXPECT_EQ(nullptr, mesh.GetMeshBuffersRecord().vertexStreams[1].buffer);
    EXPECT_EQ(0u, mesh.GetMeshBuffersRecord().vertexStreams[1].stride);
    EXPECT_EQ(nullptr, m_Device.Find(colorBuffer));
}

TEST_F(MeshBuffersTest, ABufferSetAsksForAppendedStreamsAndKeepsTheIndexBufferItHas)
{
    Mesh& mesh = MakeMesh(3);
    SetIndices(mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
    Mesh& extra = MakeMesh(3, true, "Extra");
    extra.UploadMeshData();
    MeshBufferSet set;
    // The device did not make this buffer. It serves only as an address to recognise later, to
    // show that the mesh left the set's index buffer alone.
    GfxBuffer sentinel = {};
    GfxBuffer* otherIndices = &sentinel;
    // The mesh itself has only positions. The second mesh passed here adds its stream behind the
    // mesh's own, so the set ends with two.
    ASSERT_TRUE(mesh.GetMeshBuffers(set, 0x5u, &extra));
    EXPECT_EQ(2, set.streamCount);
    EXPECT_EQ(extra.GetMeshBuffersRecord().vertexStreams[0].buffer, set.streams[1].buffer);

    MeshBufferSet appended;
    // The set starts with an index buffer and one stream already in it. With the append flag the
    // mesh's stream must land in slot 1 and raise the count to 2, where the calls without it fill
    // the set from slot 0.
    appended.indexBuffer = otherIndices;
    appended.streamCount = 1;
    appended.streams[0] = extra.GetMeshBuffersRecord().vertexStreams[0];
    ASSERT_TRUE(mesh.GetMeshBuffers(appended, 1u, nullptr, kMeshBuffersAppend | kMeshBuffersNoDefaultStreams));
    EXPECT_EQ(otherIndices, appended.indexBuffer);
    ASSERT_EQ(2, appended.streamCount);
    EXPECT_EQ(mesh.GetMeshBuffersRecord().vertexStreams[0].buffer, appended.streams[1].buffer);
}

// An unreadable mesh gives up its vertex bytes and its indices separately, and each keep flag
// saves only its own kind. Skinning saves both even with neither flag set.
TEST_F(MeshBuffersTest, UnreadableMeshesDropTheirCPUCopyAfterTheFirstUploadUnlessKeptOrSkinned)
{
    struct Case
    {
        const char* what;
        bool readable;
        bool keepVertices;
        bool keepIndices;
        bool skinned;
        bool vertexBytes;
        bool indices;
    } cases[] = {
        {"readable", true, false, false, false, true, true},
        {"unreadable", false, false, false, false, false, false},
        {"unreadable keeping vertices", false, true, false, false, true, false},
        {"unreadable keeping indices", false, false, true, false, false, true},
        {"unreadable and skinned", false, false, false, true, true, true},
    };
    for (const Case& c : cases)
    {
        Mesh& mesh = MakeMesh(3);
        SetIndices(mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
        if (c.skinned)
        {
            const BoneWeights4 skin[3] = {};
            ASSERT_TRUE(mesh.SetBoneWeights(skin, 3));
        }
        mesh.SetIsReadable(c.readable);
        mesh.SetKeepVertices(c.keepVertices);
        mesh.SetKeepIndices(c.keepIndices);
        // Loading is the step that uploads and then drops the CPU copy, so the flags and bone
        // weights have to be set before it.
        mesh.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(c.vertexBytes, mesh.GetVertexData().GetDataPtr() != nullptr) << c.what;
        EXPECT_EQ(c.indices, mesh.GetIndexCount() == 3) << c.what;
        // The layout and count stay, and the device copy still draws.
        EXPECT_EQ(3u, mesh.GetVertexCount()) << c.what;
        // Since the CPU bytes may be gone by now, these buffers must come from the upload made
        // while loading.
        MeshBufferSet set;
        EXPECT_TRUE(mesh.GetMeshBuffers(set, 1u)) << c.what;
        EXPECT_NE(nullptr, set.indexBuffer) << c.what;
        EXPECT_EQ(1, set.streamCount) << c.what;
    }
}

// A format the device cannot read is turned into floats while loading. The number of components is
// kept for the texture coordinates, 2, but a normal goes from 4 to 3.
TEST_F(MeshBuffersTest, ChannelsTheDeviceCannotReadBecomeFloatsAfterLoading)
{
    Mesh& mesh = MakeMesh(2);
    mesh.SetChannelFormat(kShaderChannelTexCoord0, kChannelFormatFloat16, 2);
    mesh.SetChannelFormat(kShaderChannelNormal, kChannelFormatFloat16, 4);
    mesh.SetChannelFormat(kShaderChannelTangent, kChannelFormatSNorm8, 4);
    // Zero leaves Float16 unusable, which affects the first two channels set above; SNorm8 stays
    // usable, so the tangents must come through unchanged. Both are set before AwakeFromLoad,
    // which does the conversion.
    GetGraphicsCaps().vertexFormatDimensions[kChannelFormatFloat16] = 0;
    GetGraphicsCaps().vertexFormatDimensions[kChannelFormatSNorm8] = 0xF;
    mesh.AwakeFromLoad(kDidLoadFromDisk);
    const VertexData& vertices = mesh.GetVertexData();
    EXPECT_EQ(kChannelFormatFloat, vertices.GetChannel(kShaderChannelTexCoord0).format);
    EXPECT_EQ(2, vertices.GetChannel(kShaderChannelTexCoord0).dimension);
    EXPECT_EQ(kChannelFormatFloat, vertices.GetChannel(kShaderChannelNormal).format);
    EXPECT_EQ(3, vertices.GetChannel(kShaderChannelNormal).dimension) << "a converted normal has three components";
    EXPECT_EQ(kChannelFormatSNorm8, vertices.GetChannel(kShaderChannelTangent).format) << "supported, kept";
    // One element for each of the mesh's two vertices. Converting the other channels lays the
    // vertices out anew, and the positions must survive that.
    Vector3f positions[2];
    ASSERT_TRUE(mesh.ExtractPositions(positions));
    EXPECT_EQ(Vector3f(1, 1, 0), positions[1]);
}

// A buffer another record holds (a draw in flight) is neither changed nor deleted under it: an
// edit makes a new buffer even where the old one could be updated in place, the buffer the edit
// did not touch is shared, and the mesh's cleanup leaves what the held record names to it.
TEST_F(MeshBuffersTest, BuffersARecordStillHoldsAreNeitherChangedNorDeletedUnderIt)
{
    Mesh& mesh = MakeMesh(3);
    // Without this flag the first edit below would not show an in-place update, and the later
    // creation would prove nothing about the held record.
    mesh.SetFlagBits(kMeshBufferUpdatable, true);
    SetIndices(mesh, 0, {0, 1, 2}, kPrimitiveTriangles);
    mesh.UploadMeshData();
    // The same number of vertices as before, so the new data fits the existing buffer.
    const Vector3f moved[3] = {Vector3f(0, 0, 1), Vector3f(1, 0, 1), Vector3f(1, 1, 1)};
    m_Device.GetLog().Clear();
    mesh.SetVertices(moved, 3);
    mesh.UploadMeshData();
    EXPECT_EQ(1, m_Device.GetLog().Count(kUpdateBufferSlot)) << "held by nobody else: updated in place";
    EXPECT_EQ(0, m_Device.GetLog().Count(kCreateBufferSlot));

    // Takes a share in the mesh's current record, which has to be given back with Release. From
    // now on the buffers named in it have a second holder.
    MeshBuffers* held = mesh.RetainMeshBuffers();
    GfxBuffer* heldVertices = held->vertexStreams[0].buffer;
    GfxBuffer* heldIndices = held->indexBuffer;
    m_Device.GetLog().Clear();
    // The positions are the same as last time, yet setting them still marks the vertices as
    // changed. The upload now has to make a new buffer, since the old one is held, and must not
    // delete that old one.
    mesh.SetVertices(moved, 3);
    mesh.UploadMeshData();
    EXPECT_EQ(0, m_Device.GetLog().Count(kUpdateBufferSlot));
    EXPECT_EQ(1, m_Device.GetLog().Count(kCreateBufferSlot));
    EXPECT_EQ(0, m_Device.GetLog().Count(kDeleteBufferSlot));
    EXPECT_NE(heldVertices, mesh.GetMeshBuffersRecord().vertexStreams[0].buffer);
    EXPECT_EQ(heldIndices, mesh.GetMeshBuffersRecord().indexBuffer) << "the index buffer was not rebuilt";

    m_Device.GetLog().Clear();
    // The mesh held the new vertex buffer alone but shared the index buffer with the held record,
    // so its end may delete just the first.
    m_Meshes.clear();
    EXPECT_EQ(1, m_Device.GetLog().Count(kDeleteBufferSlot)) << "only the mesh's own new vertex buffer";
    EXPECT_NE(nullptr, m_Device.Find(heldVertices));
    EXPECT_NE(nullptr, m_Device.Find(heldIndices));
    // 36 bytes at a stride of 12 are the three vertices: the held description can still be read
    // after the mesh is gone.
    EXPECT_EQ(3u, held->vertexStreams[0].buffer->desc.size / held->vertexStreams[0].stride);
    m_Device.GetLog().Clear();
    // The old vertex buffer and the shared index buffer go here. 'held' must not be used after
    // this call.
    held->Release();
    EXPECT_EQ(2, m_Device.GetLog().Count(kDeleteBufferSlot)) << "the last holder deletes what it held";
    EXPECT_EQ(0u, m_Device.LiveCount());
}
} // namespace
