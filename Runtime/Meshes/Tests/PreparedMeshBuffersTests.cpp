// Prepared mesh buffers on the recording device: the references a render node keeps, the stream
// set-ups (extra streams, the stream-0 replacement, the normal stream, the four-stream cap) and
// the per-sub-mesh draw ranges.
#include "Runtime/Meshes/PreparedMeshBuffers.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"

#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace
{
const int kPreparedDeleteBufferSlot = 71;
// The answer set for this slot decides whether GetDrawRange takes its tessellated or its plain
// path.
const int kPreparedShaderStageSlot = 63;
const int kPreparedReleaseContentsSlot = 84;
const int kPreparedVertexDeclarationSlot = 72;

// Hands out buffers of its own, so that streams are non-null, and sees which are deleted.
class PreparedBuffersDevice : public RecordingGfxDevice
{
public:
    // Frees the buffers that were handed out but never passed to DeleteBuffer.
    ~PreparedBuffersDevice() override
    {
        for (GfxBuffer* buffer : m_Live)
            delete buffer;
    }
    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override
    {
        // The base class still records the call; its result is ignored in favour of a real object
        // whose address tests can compare.
        RecordingGfxDevice::CreateBuffer(desc, initialData, flags);
        GfxBuffer* buffer = new GfxBuffer();
        buffer->desc = desc;
        m_Live.insert(buffer);
        return buffer;
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        RecordingGfxDevice::DeleteBuffer(buffer);
        // Erase returns 1 for a buffer that was handed out and not yet deleted, so the count
        // doubles as the check.
        EXPECT_EQ(1u, m_Live.erase(buffer)) << "a live buffer, deleted once";
        delete buffer;
    }
    // Looks up the address without reading through it, so it can be asked about a buffer already
    // deleted.
    bool IsLive(GfxBuffer* buffer) const { return m_Live.count(buffer) != 0; }
    // A buffer the test owns through a holder.
    GfxBuffer* MakeLooseBuffer(uint32_t stride)
    {
        // 64 bytes leave room for four vertices at the 12-byte stride used by the tests.
        GfxBufferDesc desc = {};
        desc.size = 64;
        desc.stride = stride;
        return CreateBuffer(desc, nullptr, 0);
    }

private:
    std::set<GfxBuffer*> m_Live;
};

// Makes the recording device current for one test and owns the meshes and records built by the
// helpers. Meshes must be uploaded before they are prepared, since the records refer to their
// buffers.
class PreparedMeshBuffersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The device may only be fetched when there is one; otherwise null is remembered and put
        // back later.
        m_Previous = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        m_Device.SetPassThrough(kPreparedReleaseContentsSlot, true);
        // Every declaration is this one; none cached from another device may answer instead.
        m_Device.SetAnswer(kPreparedVertexDeclarationSlot, reinterpret_cast<VertexDeclaration*>(&m_Declaration));
        ForgetMeshVertexFormatDeclarations();
        SetGfxDevice(&m_Device);
        SetRealGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // Records and meshes let go of their buffers while the test device is still current, so
        // these return to the device that made them. The former device comes back last.
        for (PreparedMeshBuffers& prepared : m_Prepared)
            prepared.Release();
        m_Meshes.clear();
        // Cached declarations point at m_Declaration, which dies with the fixture.
        ForgetMeshVertexFormatDeclarations();
        SetGfxDevice(m_Previous);
        SetRealGfxDevice(m_Previous);
    }

    // A mesh of four vertices whose channels lie in the given streams (one channel mask per
    // stream), with the sub-meshes given as (topology, indices), uploaded.
    Mesh& MakeMesh(std::vector<uint32_t> streams,
                   const std::vector<std::pair<MeshTopology, std::vector<uint32_t>>>& subMeshes)
    {
        // The vector holds owning pointers, so references to earlier meshes stay valid when it
        // grows.
        m_Meshes.emplace_back(Object::Produce<Mesh>());
        Mesh& mesh = *m_Meshes.back();
        mesh.Reset();
        mesh.SetName("Prepared");
        // The masks are passed on as a bare pointer, so the array is filled up to the full number
        // of streams, with zero for the unused ones.
        streams.resize(kMaxVertexStreams, 0u);
        uint32_t channels = 0;
        for (uint32_t mask : streams)
            channels |= mask;
        mesh.ResizeVertices(4, channels, 0, kDefaultChannelFormats, streams.data());
        for (size_t i = 0; i < subMeshes.size(); ++i)
        {
            const std::vector<uint32_t>& indices = subMeshes[i].second;
            // Only expected, as the fatal assertions of googletest cannot be used in a function
            // that returns a value.
            EXPECT_TRUE(mesh.SetIndices(i, indices.data(), indices.size(), subMeshes[i].first));
        }
        mesh.UploadMeshData();
        return mesh;
    }
    Mesh& Triangle(std::vector<uint32_t> streams = {1u})
    {
        return MakeMesh(std::move(streams), {{kPrimitiveTriangles, {0, 1, 2}}});
    }
    // The reference points into m_Prepared and may dangle once another call makes the vector grow,
    // so use it before preparing the next record. The 77 becomes the record's rendererInstanceID.
    PreparedMeshBuffers& Prepare(const Mesh& mesh, const Mesh* additional = nullptr, SharedGfxBuffer* stream0 = nullptr,
                                 SharedGfxBuffer* normals = nullptr)
    {
        m_Prepared.emplace_back();
        m_Prepared.back().Init(mesh, additional, 77, stream0, normals);
        return m_Prepared.back();
    }
    // The caller gets the first reference and must release it; records take references of their
    // own.
    SharedGfxBuffer* Holder(uint32_t stride)
    {
        return VIREL_NEW(SharedGfxBuffer, kMemVertexData)(kMemVertexData, m_Device.MakeLooseBuffer(stride));
    }

    // Declared first and so destroyed last, after the meshes and records that hold its buffers.
    PreparedBuffersDevice m_Device;
    int m_Declaration = 0;
    GfxDevice* m_Previous = nullptr;
    std::vector<MeshPtr> m_Meshes;
    std::vector<PreparedMeshBuffers> m_Prepared;
};

TEST_F(PreparedMeshBuffersTest, TheRecordKeepsTheGeometryItWasMadeWithThroughEditsAndDeletionUntilReleased)
{
    Mesh& mesh = Triangle();
    SharedGfxBuffer* normals = Holder(12);
    // Kept outside m_Prepared because the test releases it itself halfway through.
    PreparedMeshBuffers prepared;
    prepared.Init(mesh, nullptr, 42, nullptr, normals);
    EXPECT_EQ(42, prepared.rendererInstanceID);
    ASSERT_EQ(&mesh.GetContents(), prepared.contents);
    // One reference belongs to the mesh or the test, the other to the record; the same goes for
    // the buffers and the normals below.
    EXPECT_EQ(2, prepared.contents->GetRefCount());
    EXPECT_EQ(2, prepared.buffers->GetRefCount());
    EXPECT_EQ(2, normals->GetRefCount());

    // An edit gives the mesh contents of its own; the record still sees the four vertices.
    const Vector3f moved[5] = {};
    // Five vertices instead of four, so the mesh's new contents differ from those the record
    // holds.
    ASSERT_TRUE(mesh.SetVertices(moved, 5));
    EXPECT_NE(&mesh.GetContents(), prepared.contents);
    EXPECT_EQ(4u, prepared.contents->vertexData.GetVertexCount());
    EXPECT_EQ(1, prepared.contents->GetRefCount());

    // Deleting the mesh leaves the record drawable.
    m_Meshes.clear();
    MeshBufferSet set;
    GfxDrawRange range;
    // The mesh is gone by now, so the three indices can only come from what the record retained.
    EXPECT_TRUE(prepared.GetDrawRange(1u, 0, set, range, false));
    EXPECT_EQ(3u, range.indexCount);

    // The holder's buffer goes with its last reference, not before.
    GfxBuffer* normalBuffer = normals->GetBuffer();
    // Gives up the test's reference; the record's is now the last one and keeps the buffer alive.
    normals->Release();
    EXPECT_TRUE(m_Device.IsLive(normalBuffer));
    prepared.Release();
    EXPECT_FALSE(m_Device.IsLive(normalBuffer));
    EXPECT_EQ(nullptr, prepared.contents);
    EXPECT_EQ(nullptr, prepared.buffers);
    EXPECT_EQ(nullptr, prepared.extraNormalStream);
}

// Streams come in a fixed order: the mesh's own, those of the additional mesh, then the normals if
// they are asked for and fewer than four are in use. Two plus two fills the set, so the normals
// are left out there, as they are for a mesh with four streams of its own.
TEST_F(PreparedMeshBuffersTest, StreamSetupsAppendExtraStreamsUpToFour)
{
    const uint32_t position = 1u << kShaderChannelVertex, color = 1u << kShaderChannelColor;
    const uint32_t normal = 1u << kShaderChannelNormal, uv = 1u << kShaderChannelTexCoord0;
    Mesh& twoStreams = Triangle({position, color});
    Mesh& extraTwo = Triangle({normal, uv});
    Mesh& fourStreams = Triangle({position, color, normal, uv});
    // A stride of 12 is that of three floats, the same as the position stream it replaces.
    SharedGfxBuffer* stream0 = Holder(12);
    SharedGfxBuffer* normals = Holder(12);
    struct Case
    {
        const char* what;
        const Mesh* mesh;
        const Mesh* additional;
        SharedGfxBuffer* stream0;
        SharedGfxBuffer* normals;
        // Holding a normal stream is not enough; each call says whether it wants it.
        bool askNormals;
        int streamCount;
    } cases[] = {
        {"the mesh's two streams", &twoStreams, nullptr, nullptr, nullptr, false, 2},
        {"with two additional streams", &twoStreams, &extraTwo, nullptr, nullptr, false, 4},
        {"stream 0 replaced", &twoStreams, nullptr, stream0, nullptr, false, 2},
        {"normals held, not asked for", &twoStreams, nullptr, nullptr, normals, false, 2},
        {"normals asked for", &twoStreams, nullptr, nullptr, normals, true, 3},
        {"normals with four streams already", &fourStreams, nullptr, nullptr, normals, true, 4},
        {"normals after two additional streams", &twoStreams, &extraTwo, nullptr, normals, true, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PreparedMeshBuffers& prepared = Prepare(*c.mesh, c.additional, c.stream0, c.normals);
        MeshBufferSet set;
        // Only what the streams hold is asked for, so no default stream is added.
        ASSERT_TRUE(prepared.GetVertexStreams(position | color, set, false, c.askNormals));
        EXPECT_EQ(c.streamCount, set.streamCount);
        EXPECT_EQ(c.mesh->GetMeshBuffersRecord().indexBuffer, set.indexBuffer);
        EXPECT_EQ(reinterpret_cast<VertexDeclaration*>(&m_Declaration), set.declaration);
        // A replacement takes the place of stream 0 and does not add to the count.
        GfxBuffer* first =
            c.stream0 != nullptr ? c.stream0->GetBuffer() : c.mesh->GetMeshBuffersRecord().vertexStreams[0].buffer;
        EXPECT_EQ(first, set.streams[0].buffer);
        EXPECT_EQ(12u, set.streams[0].stride);
        if (c.additional != nullptr)
        {
            // The base mesh has two streams in these cases, so the additional ones start at index
            // 2.
            EXPECT_EQ(c.additional->GetMeshBuffersRecord().vertexStreams[0].buffer, set.streams[2].buffer);
            EXPECT_EQ(c.additional->GetMeshBuffersRecord().vertexStreams[1].buffer, set.streams[3].buffer);
        }
        // A count of three singles out the case where the normals were really appended, right
        // after the mesh's two streams.
        if (c.askNormals && c.streamCount == 3)
        {
            EXPECT_EQ(normals->GetBuffer(), set.streams[2].buffer);
            EXPECT_EQ(set.streams[0].stride, set.streams[2].stride);
        }
        for (int s = 0; s < set.streamCount; ++s)
            EXPECT_NE(nullptr, set.streams[s].buffer) << "stream " << s;
    }
    // Gives up the test's own references; the records keep theirs until TearDown.
    stream0->Release();
    normals->Release();
}

TEST_F(PreparedMeshBuffersTest, AnEmptyMeshClearsTheSetupAndAKeptIndexBufferIsKept)
{
    Mesh& mesh = Triangle();
    // Built by hand, because the fixture's MakeMesh always creates four vertices.
    m_Meshes.emplace_back(Object::Produce<Mesh>());
    Mesh& empty = *m_Meshes.back();
    empty.Reset();
    empty.UploadMeshData();

    // Only its address matters: it shows whether the caller's index buffer was kept or replaced.
    GfxBuffer sentinel = {};
    MeshBufferSet set;
    set.indexBuffer = &sentinel;
    set.streamCount = 1;
    // Copied before the first call, which clears the other set.
    MeshBufferSet kept = set;
    const PreparedMeshBuffers& none = Prepare(empty);
    // Failure also resets the caller's set, so no index buffer or stream from an earlier setup is
    // left in it.
    EXPECT_FALSE(none.GetVertexStreams(1u, set, false, false));
    EXPECT_EQ(nullptr, set.indexBuffer);
    EXPECT_EQ(0, set.streamCount);
    EXPECT_EQ(nullptr, set.declaration);
    GfxDrawRange range = {};
    EXPECT_FALSE(none.GetDrawRange(1u, 0, set, range, false));

    // The caller's index buffer and stream stay; the mesh's stream follows; no declaration.
    const PreparedMeshBuffers& prepared = Prepare(mesh);
    ASSERT_TRUE(prepared.GetVertexStreams(1u, kept, true, false));
    EXPECT_EQ(&sentinel, kept.indexBuffer);
    // One stream from the caller plus one from the mesh, which therefore lands at index 1.
    ASSERT_EQ(2, kept.streamCount);
    EXPECT_EQ(mesh.GetMeshBuffersRecord().vertexStreams[0].buffer, kept.streams[1].buffer);
    EXPECT_EQ(nullptr, kept.declaration);
}

// Strips are drawn as they are without tessellation and as triangles with it; quads go the other
// way round. The converted indices lie behind the mesh's own in the same index buffer.
TEST_F(PreparedMeshBuffersTest, DrawRangesClampTheSubMeshAndConvertByTessellation)
{
    Mesh& mesh = MakeMesh(
        {1u},
        {{kPrimitiveTriangles, {0, 1, 2}}, {kPrimitiveTriangleStrip, {0, 1, 2, 3}}, {kPrimitiveQuads, {0, 1, 2, 3}}});
    const PreparedMeshBuffers& prepared = Prepare(mesh);
    // Indices: 3 + 4 + 4 of the mesh, then the strip's 6 and the quad's 6 triangulated.
    struct Case
    {
        // Numbers past the end are clamped to the last sub-mesh, so 7 and 0xFFFFFFFF both give the
        // quads.
        uint32_t subMesh;
        bool tessellation;
        int topology;
        // At two bytes per index, the strip starts at 3 * 2 = 6 and the quads at 7 * 2 = 14. The
        // 11 original indices end at 22, where the strip's triangles begin; their 6 indices take
        // 12 bytes, which puts the quad's triangles at 34.
        uint32_t firstByte;
        uint32_t indexCount;
    } cases[] = {
        {0, false, kPrimitiveTriangles, 0, 3},       {1, false, kPrimitiveTriangleStrip, 6, 4},
        {1, true, kPrimitiveTriangles, 22, 6},       {2, false, kPrimitiveTriangles, 34, 6},
        {2, true, kPrimitiveQuads, 14, 4},           {7, false, kPrimitiveTriangles, 34, 6},
        {0xFFFFFFFFu, true, kPrimitiveQuads, 14, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sub-mesh " << c.subMesh << (c.tessellation ? " tessellated" : ""));
        // The record was prepared once, before the loop, so the choice has to follow the device's
        // answer at the time of each call.
        m_Device.SetAnswer(kPreparedShaderStageSlot, c.tessellation);
        MeshBufferSet set;
        GfxDrawRange range = {};
        ASSERT_TRUE(prepared.GetDrawRange(1u, c.subMesh, set, range, false));
        EXPECT_EQ(c.topology, range.topology);
        EXPECT_EQ(c.firstByte, range.firstIndexByte);
        EXPECT_EQ(c.indexCount, range.indexCount);
        EXPECT_EQ(0u, range.baseVertex);
        EXPECT_EQ(mesh.GetMeshBuffersRecord().indexBuffer, set.indexBuffer);
    }
}
} // namespace
