// Canvas batching on render data the tests fill directly: elements, depths and draw records, the
// vertices and indices the fill job writes, and the buffers, sheets and job handles kept between
// rebuilds. Every test runs on a device whose buffers are host memory, once directly and once
// through a client with a render thread.

#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ScopedGfxBuffer.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace
{
using UI::CanvasBatch;
using UI::CanvasBatchSettings;
using UI::CanvasData;
using UI::CanvasDrawRecord;
using UI::CanvasRenderable;
using UI::CanvasRendererSlot;

// The device behind the client in the threaded runs. The factory below sets it, CreatedBuffers
// reads its count, and in the direct runs it stays null because m_Direct is used instead.
HostBufferDevice* s_RealDevice = nullptr;

// Ignores both arguments: whichever renderer is asked for, the client gets a device whose buffers
// are host memory. TearDown deletes the client and not this device by itself.
GfxDevice* MakeHostBufferDevice(int, bool)
{
    s_RealDevice = VIREL_NEW(HostBufferDevice, kMemGfxDevice)();
    return s_RealDevice;
}

// Overlay for reading the vertex buffer back: position at byte 0, colour at 12, first texture
// coordinates at 16. For single quads, corner c of the drawn element n is at index 4 * n + c.
struct Vertex24
{
    float x, y, z;
    uint8_t color[4];
    float u, v;
};
static_assert(sizeof(Vertex24) == 24, "the layout without extra channels");

// The parameter chooses the device: false draws straight on a HostBufferDevice, true goes through
// a GfxDeviceClient whose real device is one. Exactly one of m_Client and m_Direct is set, and
// helpers that need the real buffers branch on m_Client.
class CanvasBatchTest : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // A scheduler that already exists is used as it is. m_OwnScheduler remembers whether this
        // test created one, so that TearDown does not destroy one that others still use.
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 3) != nullptr;
        if (GetParam())
        {
            // The factory has to be in place before CreateGfxDevice, or the client would not be
            // built over the host memory device. The cast gives null for a device that is not a
            // client, and the assertion then stops the set-up.
            SetRealGfxDeviceFactory(&MakeHostBufferDevice);
            m_Client = dynamic_cast<GfxDeviceClient*>(CreateGfxDevice(kGfxRendererOpenGLES3x, kGfxCreateThreaded));
            ASSERT_NE(nullptr, m_Client);
            SetGfxDevice(m_Client);
        }
        else
        {
            m_Direct = VIREL_NEW(HostBufferDevice, kMemGfxDevice)();
            SetGfxDevice(m_Direct);
        }
    }
    void TearDown() override
    {
        // The render data goes first, while the meshes, the device and the slots it was given are
        // all still there.
        m_Data.reset();
        // Null entries belong to objects a test has already deleted itself. An object deleted
        // early must be nulled or removed here, or it would be deleted twice.
        for (Object* object : m_Objects)
            if (object != nullptr)
                Object::Delete(object);
        if (m_Client != nullptr)
        {
            VIREL_DELETE(m_Client, kMemGfxDevice);
            SetRealGfxDeviceFactory(nullptr);
        }
        if (m_Direct != nullptr)
            VIREL_DELETE(m_Direct, kMemGfxDevice);
        // Cleared so that a later direct run cannot see the device of this one.
        s_RealDevice = nullptr;
        SetGfxDevice(nullptr);
        if (m_OwnScheduler)
            DestroyJobScheduler();
    }

    CanvasData& Data()
    {
        // Made on first use, which is after SetUp has made the device current. The helpers and the
        // test body then share the one instance until TearDown.
        if (m_Data == nullptr)
            m_Data.reset(new CanvasData());
        return *m_Data;
    }

    int32_t NewMaterial()
    {
        Material* material = Object::Produce<Material>();
        // The fixture owns the material and the caller gets only its id. It is the last entry of
        // m_Objects on return, which InvalidElementsAreLeftOut uses to delete it early.
        m_Objects.push_back(material);
        return material->GetInstanceID();
    }

    // A mesh of the given sub-meshes, each a quad over the rectangle (z = 0) with per-sub-mesh
    // offsets, optionally with vertex colours.
    Mesh& MakeMesh(float x0, float y0, float x1, float y1, int subMeshes = 1, float z = 0.0f,
                   const ColorRGBA32* colors = nullptr)
    {
        // Every sub-mesh covers the same rectangle; only their vertex ranges differ, four vertices
        // each. When colours are given there must be 4 * subMeshes of them, since SetColors32 is
        // passed the full vertex count. Without them the mesh has no colour channel and the fill
        // writes white times the tint.
        Mesh* mesh = Object::Produce<Mesh>();
        mesh->Reset();
        m_Objects.push_back(mesh);
        std::vector<Vector3f> positions;
        for (int s = 0; s < subMeshes; ++s)
        {
            // The corner order is the one the tests index by: 0 is (x0, y0), 1 is (x0, y1), 2 is
            // (x1, y1) and 3 is (x1, y0). So corner 1 is the first with y1 and corner 2 the first
            // with x1.
            positions.push_back(Vector3f(x0, y0, z));
            positions.push_back(Vector3f(x0, y1, z));
            positions.push_back(Vector3f(x1, y1, z));
            positions.push_back(Vector3f(x1, y0, z));
        }
        EXPECT_TRUE(mesh->SetVertices(positions.data(), positions.size()));
        std::vector<float> uvs;
        for (size_t v = 0; v < positions.size(); ++v)
        {
            // Gives the corners (0, 0), (0, 1), (1, 1) and (1, 0) in order: u is 1 for corners 2
            // and 3, v for corners 1 and 2.
            uvs.push_back(float(v % 4 >= 2));
            uvs.push_back(float(v % 4 == 1 || v % 4 == 2));
        }
        mesh->SetUv(0, uvs.data(), 2, positions.size());
        if (colors != nullptr)
            mesh->SetColors32(colors, positions.size());
        for (int s = 0; s < subMeshes; ++s)
        {
            // Indices count from the start of the mesh and not of the sub-mesh: sub-mesh 1 gets 4,
            // 5, 6, 4, 6, 7.
            const uint32_t b = uint32_t(4 * s);
            const uint32_t quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
            EXPECT_TRUE(mesh->SetIndices(size_t(s), quad, 6, kPrimitiveTriangles));
        }
        return *mesh;
    }

    // One sub-mesh of the given number of 4 x 4 quads side by side.
    Mesh& MakeQuadStrip(int quads)
    {
        // The strip has neither colours nor texture coordinates, so the fill must supply both.
        // Quads start 5 apart and are 4 wide, which leaves a gap of 1: quad 2 spans x from 10 to
        // 14.
        Mesh* mesh = Object::Produce<Mesh>();
        mesh->Reset();
        m_Objects.push_back(mesh);
        std::vector<Vector3f> positions;
        std::vector<uint32_t> indices;
        for (int q = 0; q < quads; ++q)
        {
            // Read before the insert below, while the size is still the index of this quad's first
            // vertex.
            const uint32_t b = uint32_t(positions.size());
            const float x = float(5 * q);
            positions.insert(positions.end(),
                             {Vector3f(x, 0, 0), Vector3f(x, 4, 0), Vector3f(x + 4, 4, 0), Vector3f(x + 4, 0, 0)});
            indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
        }
        EXPECT_TRUE(mesh->SetVertices(positions.data(), positions.size()));
        EXPECT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
        return *mesh;
    }

    // Registers a slot whose renderable shows the mesh with the materials (first one per
    // sub-mesh when a single one is given) and the texture.
    CanvasRenderable& AddRenderable(Mesh& mesh, std::vector<int32_t> materials, uint32_t texture = 1)
    {
        // The returned reference is to the last renderable. Tests finish with it before they add
        // the next one, so nothing here depends on it staying in place when the list grows.
        CanvasData& data = Data();
        m_Slots.emplace_back();
        data.AddRenderable(m_Slots.back());
        CanvasRenderable& r = data.renderables.back();
        SharedMeshContents* contents = mesh.RetainSharedMeshContents();
        r.SetMesh(contents);
        // Gives back the reference taken by RetainSharedMeshContents. The contents are still read
        // below, so they must have another holder by now.
        contents->Release();
        const int subMeshes = int(contents->subMeshes.size());
        // The totals count every sub-mesh up to the limit, with or without a material, so they can
        // exceed what is drawn: three quads with two materials add 12 vertices, of which 8 are
        // drawn.
        for (int k = 0; k < subMeshes && k < UI::kMaxCanvasSubMeshes; ++k)
        {
            r.subMeshes[k] = contents->subMeshes[size_t(k)];
            data.vertexTotal += r.subMeshes[k].vertexCount;
            data.indexTotal += r.subMeshes[k].indexCount;
        }
        for (size_t m = 0; m < materials.size() && m < size_t(UI::kMaxCanvasSubMeshes); ++m)
            r.materialIds[m] = materials[m];
        // The smallest of three limits: 10 sub-meshes with 10 materials give 8, 3 with 2 give 2,
        // and 3 with a single material give 1. No materials give 0, and the element is then left
        // out.
        r.subMeshCount = std::min<int>(std::min<int>(subMeshes, int(materials.size())), UI::kMaxCanvasSubMeshes);
        r.texture = TextureHandle(texture);
        r.localBounds = MinMaxAABB(mesh.GetBounds());
        // Has to come after localBounds is set. A test that moves the matrix afterwards calls it
        // again, or the batching would sort the element by where it was before.
        r.UpdateCanvasBounds();
        return r;
    }
    CanvasRenderable& AddPlaceholder(float x0, float y0, float x1, float y1)
    {
        // Goes into the renderables directly, without a slot or a mesh and without AddRenderable's
        // marking of the dirty bits. It has only bounds, which are what later elements are placed
        // above.
        CanvasData& data = Data();
        data.renderables.emplace_back();
        CanvasRenderable& r = data.renderables.back();
        r.nestedCanvas = 1;
        r.localBounds = MinMaxAABB(Vector3f(x0, y0, 0), Vector3f(x1, y1, 0));
        r.UpdateCanvasBounds();
        return r;
    }

    // Rebuilds every renderable and waits for the batches and, through a render thread, for the
    // fill to have reached the real buffers.
    void Rebuild(const CanvasBatchSettings& settings = CanvasBatchSettings(), float alpha = 1.0f)
    {
        // The batches must be waited for before the test reads batchData. In the threaded runs
        // they can be ready while the fill still waits for the render thread, and FinishRendering
        // covers that second part.
        CanvasData& data = Data();
        UI::ScheduleCanvasBatchJobs(data, uint32_t(data.renderables.size()), settings, alpha);
        UI::WaitForCanvasBatches(data.batchData);
        if (m_Client != nullptr)
            m_Client->FinishRendering();
    }

    // A rebuild after the renderable's colour alone changed, as a renderer sync records it; it
    // waits for the batches but not, through a render thread, for the fill.
    void ScheduleColourRebuild(CanvasRenderable& renderable, const ColorRGBA& color)
    {
        // Sets colourChanges and leaves the dirty bits alone, which is what lets the build keep
        // its order and records and make only new colours. In the threaded runs the test must call
        // FinishRendering itself before it reads the bytes.
        CanvasData& data = Data();
        renderable.color = color;
        data.colourChanges = true;
        UI::ScheduleCanvasBatchJobs(data, uint32_t(data.renderables.size()), CanvasBatchSettings(), 1.0f);
        UI::WaitForCanvasBatches(data.batchData);
    }

    // The bytes the device holds for a canvas buffer.
    const uint8_t* Bytes(ScopedGfxBuffer* buffer)
    {
        // In the threaded runs the canvas holds the client's buffer, and the bytes are in the real
        // one behind it. The pointer is good only until a rebuild replaces the buffer, so fetch it
        // again after each one.
        GfxBuffer* held = buffer->GetBuffer();
        return HostBufferDevice::Bytes(m_Client != nullptr ? ThreadedBuffer::GetReal(held) : held);
    }
    const Vertex24* Vertices() { return reinterpret_cast<const Vertex24*>(Bytes(Data().batchData.vertexBuffer)); }
    const uint16_t* Indices() { return reinterpret_cast<const uint16_t*>(Bytes(Data().batchData.indexBuffer)); }

    // Returns a copy, so a test can keep the batches of one rebuild while it runs another.
    const std::vector<CanvasBatch> Batches()
    {
        const UI::CanvasBatchData& b = Data().batchData;
        return std::vector<CanvasBatch>(b.batches.begin(), b.batches.end());
    }
    // The buffers the real device made so far.
    int CreatedBuffers() const { return m_Client != nullptr ? s_RealDevice->created : m_Direct->created; }
    // The index counts through the records of the whole canvas. For a record of a given batch, add
    // the batch's firstDrawRecord, as DrawsOf does.
    const CanvasDrawRecord& Record(int index) { return Data().batchData.drawRecords[size_t(index)]; }
    typedef std::vector<std::pair<uint32_t, uint32_t>> Draws;
    // The base vertex and vertex count of each draw record of the batch.
    Draws DrawsOf(const CanvasBatch& batch)
    {
        // Two quads in one draw followed by one quad in a second draw read as {{0, 8}, {8, 4}}.
        Draws draws;
        for (int r = 0; r < batch.drawRecordCount; ++r)
            draws.emplace_back(Record(batch.firstDrawRecord + r).range.baseVertex,
                               Record(batch.firstDrawRecord + r).range.vertexCount);
        return draws;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    GfxDeviceTestScope m_Scope;
    bool m_OwnScheduler = false;
    GfxDeviceClient* m_Client = nullptr;
    HostBufferDevice* m_Direct = nullptr;
    // Reset by hand in TearDown: left to the destructors it would outlive m_Slots, which is
    // declared after it and so destroyed first.
    std::unique_ptr<CanvasData> m_Data;
    // A deque because the render data keeps the slots' addresses: adding at the end of a deque
    // leaves the existing elements where they are, while a growing vector would move them.
    std::deque<CanvasRendererSlot> m_Slots;
    std::vector<Object*> m_Objects;
};

TEST(CanvasVertexLayout, StrideGrowsWithEachExtraChannel)
{
    // The base of 24 bytes is position 12, colour 4 and first texture coordinates 8. A normal adds
    // 12, each further texture coordinate 8 and a tangent 16, so all five flags give 24 + 12 + 3 *
    // 8 + 16 = 76.
    const struct
    {
        int32_t flags;
        uint32_t stride;
    } kCases[] = {
        {0, 24},
        {UI::kCanvasChannelNormal, 36},
        {UI::kCanvasChannelTexCoord1, 32},
        {UI::kCanvasChannelTexCoord1 | UI::kCanvasChannelTexCoord2 | UI::kCanvasChannelTexCoord3, 48},
        {UI::kCanvasChannelTangent, 40},
        {31, 76},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(c.stride, UI::GetCanvasVertexStride(c.flags)) << "flags " << c.flags;
    EXPECT_EQ(0xFFu, UI::GetCanvasVertexChannelMask(31));
    // 0x0D has bits 0, 2 and 3 set: position, colour and first texture coordinates. Bit 1, the
    // normal, is clear.
    EXPECT_EQ(0x0Du, UI::GetCanvasVertexChannelMask(0));
}

TEST(CanvasRenderDataSlots, RemovedSlotsLeaveTheirPlacesUntilTheReset)
{
    // Stands apart from the fixture: no device or job scheduler is set up, so nothing here may
    // rebuild.
    CanvasData data;
    CanvasRendererSlot first, second;
    data.AddRenderable(first);
    // Cleared between the two calls so that the check below sees what the second one marks and not
    // what the first left behind.
    data.dirtyBits = 0;
    data.AddRenderable(second);
    EXPECT_EQ(UI::kCanvasDirtyAll, data.dirtyBits);
    EXPECT_EQ(&data, second.owner);
    EXPECT_EQ(1, second.renderableIndex);
    EXPECT_EQ(1, second.slotIndex);

    data.dirtyBits = 0;
    data.RemoveRenderable(first);
    EXPECT_FALSE(first.IsRegistered());
    // The removed slot forgets its place, but its entry in slots becomes null and its renderable
    // stays in the list. Closing the gap would move the second renderable from index 1 while its
    // slot still says 1.
    EXPECT_EQ(-1, first.renderableIndex);
    EXPECT_EQ(nullptr, data.slots[0]);
    EXPECT_EQ(2u, data.renderables.size());
    EXPECT_EQ(UI::kCanvasDirtyAll, data.dirtyBits);
    // A slot of no render data is left alone.
    data.RemoveRenderable(first);
    EXPECT_EQ(2u, data.slots.size());

    // Set by hand, since no mesh was added: the total must be nonzero for the check after Reset to
    // show anything. The dirty bits are still set from the removal for the same reason.
    data.vertexTotal = 8;
    data.Reset(false);
    EXPECT_FALSE(second.IsRegistered());
    EXPECT_TRUE(data.renderables.empty());
    EXPECT_EQ(0u, data.vertexTotal);
    EXPECT_EQ(0u, data.dirtyBits);
}

TEST_P(CanvasBatchTest, OverlappingImagesShareADrawUntilOneOfAnotherTextureComesBetween)
{
    // Overlap alone does not split a draw: with the same material and texture, drawing the two in
    // hierarchy order within one record gives the same picture as drawing them apart. Two quads
    // make 8 vertices and 12 indices.
    const int32_t material = NewMaterial();
    AddRenderable(MakeMesh(0, 0, 100, 100), {material}, 1);
    AddRenderable(MakeMesh(50, 50, 150, 150), {material}, 1);
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    EXPECT_EQ(1, Batches()[0].drawRecordCount);
    EXPECT_EQ(material, Batches()[0].materialId);
    EXPECT_EQ(8u, Record(0).range.vertexCount);
    EXPECT_EQ(12u, Record(0).range.indexCount);

    // A third image of another texture on top, then a fourth of the first texture above it.
    AddRenderable(MakeMesh(60, 60, 120, 120), {material}, 2);
    AddRenderable(MakeMesh(70, 70, 110, 110), {material}, 1);
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    // The fourth image cannot join the first two although its texture matches: it would then be
    // drawn before the third, which it covers. The second record's indices start at byte 24, after
    // 12 indices of 2 bytes.
    EXPECT_EQ((Draws{{0, 8}, {8, 4}, {12, 4}}), DrawsOf(Batches()[0]));
    EXPECT_EQ(24u, Record(1).range.firstIndexByte);
}

TEST_P(CanvasBatchTest, ImagesApartFromEachOtherSortByMaterialAndTextureAtOneDepth)
{
    // Nothing fixes which of the two ids is smaller, so the expectations below cover both orders.
    const int32_t a = NewMaterial();
    const int32_t b = NewMaterial();
    // Hierarchy order a/1, b/1, a/2, a/1; none overlaps, so all lie at depth 0 and group.
    AddRenderable(MakeMesh(0, 0, 10, 10), {a}, 1);
    AddRenderable(MakeMesh(20, 0, 30, 10), {b}, 1);
    AddRenderable(MakeMesh(40, 0, 50, 10), {a}, 2);
    AddRenderable(MakeMesh(60, 0, 70, 10), {a}, 1);
    Rebuild();
    const std::vector<CanvasBatch> batches = Batches();
    ASSERT_EQ(2u, batches.size());
    EXPECT_EQ(std::min(a, b), batches[0].materialId);
    const CanvasBatch& batchOfA = a < b ? batches[0] : batches[1];
    // With a first, its two quads of texture 1 take vertices 0 to 7 and the one of texture 2
    // starts at 8. With b first, b's quad takes vertices 0 to 3 and both of a's draws start 4
    // later, at 4 and 12.
    EXPECT_EQ((Draws{{a < b ? 0u : 4u, 8}, {a < b ? 8u : 12u, 4}}), DrawsOf(batchOfA));
}

TEST_P(CanvasBatchTest, FillWritesCanvasSpaceVerticesAndRebasedIndices)
{
    const int32_t material = NewMaterial();
    const ColorRGBA32 red[4] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(255, 0, 0, 255), ColorRGBA32(255, 0, 0, 255),
                                ColorRGBA32(255, 0, 0, 255)};
    AddRenderable(MakeMesh(0, 0, 10, 10), {material});
    CanvasRenderable& moved = AddRenderable(MakeMesh(0, 0, 10, 10, 1, 0.0f, red), {material});
    moved.matrix.MakeTranslation(Vector3f(100, 200, 0));
    // AddRenderable worked out the bounds with the matrix as it was then, so they are renewed
    // after the move.
    moved.UpdateCanvasBounds();
    moved.color = ColorRGBA(1, 1, 1, 0.5f);
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    ASSERT_EQ(1, Batches()[0].drawRecordCount);

    // Vertices 0 to 3 are the first image and 4 to 7 the moved one. Corner 1 of the moved image is
    // vertex 5, whose y is 10 + 200 = 210.
    const Vertex24* v = Vertices();
    EXPECT_EQ(0.0f, v[0].x);
    EXPECT_EQ(10.0f, v[1].y);
    EXPECT_EQ(100.0f, v[4].x);
    EXPECT_EQ(210.0f, v[5].y);
    EXPECT_EQ(1.0f, v[6].u);
    const uint8_t white[4] = {255, 255, 255, 255};
    // The mesh's red times a white tint of alpha 0.5: 255 * 0.5 = 127.5, which rounds to 128. The
    // first image has no colours in its mesh and comes out white.
    const uint8_t halfRed[4] = {255, 0, 0, 128};
    EXPECT_EQ(0, std::memcmp(white, v[0].color, 4));
    EXPECT_EQ(0, std::memcmp(halfRed, v[7].color, 4));
    const std::vector<uint16_t> indices(Indices(), Indices() + 12);
    // Both meshes use indices 0 to 3; the second's are raised by 4 because its vertices follow the
    // first's in the same draw record.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}), indices);
}

TEST_P(CanvasBatchTest, LinearColourSpaceTakesColoursToLinearBeforeMultiplying)
{
    // The colour space is global, so the old value is put back as soon as the rebuild is done.
    const int previous = GetActiveColorSpace();
    SetActiveColorSpace(kLinearColorSpace);
    AddRenderable(MakeMesh(0, 0, 10, 10), {NewMaterial()}).color = ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f);
    Rebuild();
    SetActiveColorSpace(previous);
    // A gamma value of 0.5 is about 0.214 in linear space, and 0.214 * 255 rounds to 55. Alpha is
    // not converted, so it stays 0.5 and gives 128.
    const uint8_t expected[4] = {55, 55, 55, 128};
    EXPECT_EQ(0, std::memcmp(expected, Vertices()[0].color, 4));
}

TEST_P(CanvasBatchTest, ExtraChannelsGetTheirDefaultsAndTurnWithTheMatrix)
{
    AddRenderable(MakeMesh(0, 0, 10, 10), {NewMaterial()}).matrix.MakeScale(Vector3f(2, 2, 2));
    CanvasBatchSettings settings;
    settings.channelFlags = 31;
    Rebuild(settings);
    EXPECT_EQ(76u, Data().batchData.vertexStride);
    // Skips vertex 0 and reads corner 1. Counted in floats, position is at 0, normal at 3, the
    // four colour bytes at 6, the texture coordinates at 7, 9, 11 and 13 and the tangent at 15,
    // which makes 19 floats or 76 bytes.
    const float* v = reinterpret_cast<const float*>(Bytes(Data().batchData.vertexBuffer) + 76);
    // position (0, 20, 0), normal (0, 0, -2), colour, uv0 (0, 1), uv1-3 (0, 0), tangent (2, 0, 0, -1)
    EXPECT_EQ(20.0f, v[1]);
    // The mesh has no normals or tangents, so defaults go through the scale of 2: the normal (0,
    // 0, -1) becomes (0, 0, -2), with its length not brought back to 1. The tangent's x doubles as
    // well, while its w of -1 is left as it is.
    EXPECT_EQ(-2.0f, v[5]);
    EXPECT_EQ(1.0f, v[8]);
    EXPECT_EQ(0.0f, v[9]);
    EXPECT_EQ(0.0f, v[14]);
    EXPECT_EQ(2.0f, v[15]);
    EXPECT_EQ(-1.0f, v[18]);
}

TEST_P(CanvasBatchTest, ReadingVerticesInPlaceGivesWhatConvertingEveryChannelGives)
{
    const ColorRGBA32 colors[4] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(10, 200, 30, 128),
                                   ColorRGBA32(99, 99, 99, 1), ColorRGBA32(0, 0, 255, 0)};
    Mesh& mesh = MakeMesh(0, 0, 10, 10, 1, 0.0f, colors);
    const Vector3f normals[4] = {Vector3f(0, 0, 1), Vector3f(0, 1, 0), Vector3f(1, 0, 0), Vector3f(0, 0, -1)};
    mesh.SetNormals(normals, 4);
    const Vector4f tangents[4] = {Vector4f(1, 0, 0, 1), Vector4f(0, 1, 0, -1), Vector4f(0, 0, 1, 1),
                                  Vector4f(1, 1, 0, -1)};
    mesh.SetTangents(tangents, 4);
    CanvasRenderable& r = AddRenderable(mesh, {NewMaterial()});
    r.matrix.MakeTranslation(Vector3f(3, 4, 5));
    // Scaling each axis differently makes a normal or tangent that one of the two ways turned
    // wrongly show up in the bytes.
    r.matrix.ApplyScale(Vector3f(2, 3, 1));
    r.color = ColorRGBA(0.9f, 0.3f, 0.6f, 0.7f);
    r.UpdateCanvasBounds();
    CanvasBatchSettings settings;
    settings.notWorldSpace = false;
    const int previous = GetActiveColorSpace();
    for (int channels : {0, 31})
        for (int space : {int(kGammaColorSpace), int(kLinearColorSpace)})
        {
            SetActiveColorSpace(space);
            settings.channelFlags = channels;
            std::vector<std::vector<uint8_t>> fills;
            for (bool convert : {false, true})
            {
                // The first pass reads the mesh in place where it can, the second converts every
                // channel. The scene is the same for both, so any difference comes from the way of
                // reading.
                UI::g_CanvasFillConvertsEveryVertex = convert;
                Rebuild(settings);
                const uint8_t* bytes = Bytes(Data().batchData.vertexBuffer);
                // Copied out because the next rebuild may write into the same buffer. Four
                // vertices are 96 bytes without extra channels and 304 with all of them.
                fills.emplace_back(bytes, bytes + 4 * UI::GetCanvasVertexStride(channels));
            }
            // The switch is global; left on, it would make later fills convert too and the next
            // round compare one way with itself.
            UI::g_CanvasFillConvertsEveryVertex = false;
            EXPECT_EQ(fills[0], fills[1]) << "channels " << channels << ", colour space " << space;
        }
    SetActiveColorSpace(previous);
}

TEST_P(CanvasBatchTest, MeshesOfOtherChannelFormatsAreConverted)
{
    Mesh& mesh = MakeMesh(0, 0, 10, 10);
    const ColorRGBA colors[4] = {ColorRGBA(1, 0.5f, 0, 1), ColorRGBA(2, -1, 0.25f, 0.5f), ColorRGBA(0, 0, 0, 0),
                                 ColorRGBA(1, 1, 1, 1)};
    // Replaces byte colours with floats, one of them outside 0 to 1. The second colour is clamped
    // from 2 and -1 to 255 and 0, and 0.25 * 255 = 63.75 rounds to 64.
    mesh.SetColors(colors, 4);
    const float u[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // One component per vertex, in place of the two MakeMesh set. Corner 1 had a v of 1 before, so
    // the 0 read below shows that the missing component is filled in and not left over.
    mesh.SetUv(0, u, 1, 4);
    AddRenderable(mesh, {NewMaterial()});
    Rebuild();
    const Vertex24* v = Vertices();
    const uint8_t first[4] = {255, 128, 0, 255};
    const uint8_t second[4] = {255, 0, 64, 128};
    EXPECT_EQ(0, std::memcmp(first, v[0].color, 4));
    EXPECT_EQ(0, std::memcmp(second, v[1].color, 4));
    EXPECT_EQ(0.5f, v[1].u);
    EXPECT_EQ(0.0f, v[1].v);
}

TEST_P(CanvasBatchTest, NestedCanvasIsAPlaceholderAndWhatFollowsLiesAboveIt)
{
    const int32_t material = NewMaterial();
    AddRenderable(MakeMesh(0, 0, 10, 10), {material});
    AddPlaceholder(100, 100, 200, 200);
    // Far from everything before, yet above the placeholder: it does not join the first draw.
    AddRenderable(MakeMesh(500, 500, 510, 510), {material});
    Rebuild();
    const std::vector<CanvasBatch> batches = Batches();
    ASSERT_EQ(3u, batches.size());
    // The placeholder takes a batch of its own without draw records, and no vertices either: the
    // quad after it starts at vertex 4, right behind the first quad.
    EXPECT_EQ(0u, batches[0].placeholder);
    EXPECT_EQ(1u, batches[1].placeholder);
    EXPECT_EQ(0, batches[1].drawRecordCount);
    EXPECT_EQ(0u, batches[2].placeholder);
    EXPECT_EQ(4u, Record(batches[2].firstDrawRecord).range.baseVertex);
}

TEST_P(CanvasBatchTest, ARotatedElementGetsADepthOfItsOwn)
{
    const int32_t material = NewMaterial();
    AddRenderable(MakeMesh(0, 0, 10, 10), {material});
    AddRenderable(MakeMesh(500, 0, 510, 10, 1, 5.0f), {material});
    // It would share the first one's depth, but lies above the element out of the plane.
    AddRenderable(MakeMesh(0, 0, 10, 10), {material});
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    // The third quad matches the first in place, material and texture, yet it shares the second's
    // draw: the element at z = 5 took a new depth and what follows does not go below it. The
    // single batch remains because all three use one material.
    EXPECT_EQ((Draws{{0, 4}, {4, 8}}), DrawsOf(Batches()[0]));
    EXPECT_EQ(500.0f, Vertices()[4].x);
}

TEST_P(CanvasBatchTest, InvalidElementsAreLeftOut)
{
    const int32_t material = NewMaterial();
    const int32_t gone = NewMaterial();
    // Deletes the second material while its id stays in use below, so the id names nothing. It is
    // taken off the list so that TearDown does not delete it again.
    Object::Delete(m_Objects.back());
    m_Objects.pop_back();
    AddRenderable(MakeMesh(0, 0, 10, 10), {material}).cull = 1;
    AddRenderable(MakeMesh(0, 0, 10, 10), {gone});
    AddRenderable(MakeMesh(0, 0, 10, 10), {0});
    AddRenderable(MakeMesh(0, 0, 10, 10), {material}).groupAlpha = 0.0f;
    AddRenderable(MakeMesh(0, 0, 10, 10), {material}).color.a = 0.0f;
    AddRenderable(MakeMesh(0, 0, 10, 10), {material}).SetMesh(nullptr);
    AddRenderable(MakeMesh(0, 0, 10, 10), {}); // no materials: no sub-meshes
    AddRenderable(MakeMesh(30, 0, 40, 10), {material});
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    ASSERT_EQ(1, Batches()[0].drawRecordCount);
    EXPECT_EQ(4u, Record(0).range.vertexCount);
    // The only valid element is the last one, and its vertices are at the front of the buffer:
    // elements that are left out take no room.
    EXPECT_EQ(30.0f, Vertices()[0].x);
}

TEST_P(CanvasBatchTest, ElementsCollectedInSeveralRangesKeepTheirHierarchyOrder)
{
    // More renderables than one collect job takes, every seventh culled: the ranges' valid
    // elements close up in order.
    const int32_t material = NewMaterial();
    // All the renderables share this mesh, and only their matrices tell them apart. Its first
    // corner is at x = 0, so the x of an element's first vertex is its translation.
    Mesh& quad = MakeMesh(0, 0, 10, 10);
    std::vector<float> expected;
    for (int i = 0; i < 2100; ++i)
    {
        CanvasRenderable& r = AddRenderable(quad, {material});
        r.matrix.MakeTranslation(Vector3f(float(20 * i), 0, 0));
        r.UpdateCanvasBounds();
        r.cull = i % 7 == 3 ? 1 : 0;
        if (r.cull == 0)
            expected.push_back(float(20 * i));
    }
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    // One in seven of 2100 is culled, which leaves 1800 quads or 7200 vertices, few enough for one
    // draw record.
    EXPECT_EQ((Draws{{0, uint32_t(4 * expected.size())}}), DrawsOf(Batches()[0]));
    std::vector<float> drawn;
    for (size_t k = 0; k < expected.size(); ++k)
        drawn.push_back(Vertices()[4 * k].x);
    EXPECT_EQ(expected, drawn);
    // The last renderable is drawn, since 2099 % 7 is 6, and its right edge is at 20 * 2099 + 10 =
    // 41990.
    EXPECT_EQ(float(20 * 2099 + 10), Data().batchData.bounds.m_Max.x);
}

TEST_P(CanvasBatchTest, AFillSplitByItsVerticesWritesEveryRecordOnce)
{
    // Many single quads and every tenth renderable a strip of a hundred: enough work for the fill
    // to split, with most of the vertices in a few records. Each vertex must land at its place
    // (a record left out by the split would leave the buffer's zeros) and each index must name
    // the vertex it named in its mesh.
    const int32_t material = NewMaterial();
    Mesh& quad = MakeQuadStrip(1);
    Mesh& strip = MakeQuadStrip(100);
    std::vector<float> expectedX;
    std::vector<uint32_t> expectedTargets;
    for (int i = 0; i < 2000; ++i)
    {
        // The 200 strips have 400 vertices each and the 1800 quads 4, which makes 87,200 in all.
        // The last strip is renderable 1990 and nine quads follow it, so its first vertex lies 400
        // + 9 * 4 = 436 before the end.
        Mesh& mesh = i % 10 == 0 ? strip : quad;
        CanvasRenderable& r = AddRenderable(mesh, {material});
        // Moves along y only, so the x values expected below are the mesh's own. Steps of 10
        // against a height of 4 keep the elements from overlapping, and they are drawn in
        // hierarchy order.
        r.matrix.MakeTranslation(Vector3f(0, float(10 * i), 0));
        r.UpdateCanvasBounds();
        // Where this renderable's vertices start in the whole buffer. The expected targets count
        // from there and not from a draw record's base, so they do not depend on where the records
        // split.
        const uint32_t first = uint32_t(expectedX.size());
        for (int q = 0; q < (i % 10 == 0 ? 100 : 1); ++q)
        {
            for (float x : {0.0f, 0.0f, 4.0f, 4.0f})
                expectedX.push_back(float(5 * q) + x);
            for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u})
                expectedTargets.push_back(first + uint32_t(4 * q) + k);
        }
    }
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    // More vertices than one draw record addresses: the indices count from each record's base.
    ASSERT_EQ(2, Batches()[0].drawRecordCount);
    const Vertex24* v = Vertices();
    const uint16_t* indices = Indices();
    std::vector<float> drawnX;
    std::vector<float> drawnY;
    std::vector<uint32_t> targets;
    for (int d = 0; d < 2; ++d)
    {
        // Base vertex plus index gives the place in the whole buffer again. firstIndexByte is in
        // bytes and an index takes two, hence the division.
        const GfxDrawRange& range = Record(d).range;
        for (uint32_t k = 0; k < range.indexCount; ++k)
            targets.push_back(range.baseVertex + indices[range.firstIndexByte / 2 + k]);
    }
    for (size_t k = 0; k < expectedX.size(); ++k)
        drawnX.push_back(v[k].x);
    EXPECT_EQ(expectedX, drawnX);
    EXPECT_EQ(expectedTargets, targets);
    // The last strip's vertices lie at its renderable's height.
    EXPECT_EQ(10.0f * 1990, v[expectedX.size() - 436].y);
}

TEST_P(CanvasBatchTest, RebuildsAfterColoursAloneFillFromTheRecordsOfTheLastBuild)
{
    const int32_t material = NewMaterial();
    AddRenderable(MakeMesh(0, 0, 10, 10), {material});
    AddRenderable(MakeMesh(20, 0, 30, 10), {material});
    Rebuild();
    // The rebuilds from here on change only colours, so this reference into the list stays good to
    // the end of the test.
    CanvasRenderable& tinted = Data().renderables[0];
    ScheduleColourRebuild(tinted, ColorRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(Data().batchData.keptOrder);
    // A second one while the first fill may still wait for the render thread, then the meshes
    // go away before either has run: the records hold them.
    ScheduleColourRebuild(tinted, ColorRGBA(0.0f, 1.0f, 0.0f, 0.5f));
    EXPECT_TRUE(Data().batchData.keptOrder);
    // Drops the renderables' hold on the meshes before the mesh objects go. From then on the
    // vertex records alone keep the vertices that a pending fill still has to read.
    for (CanvasRenderable& r : Data().renderables)
        r.SetMesh(nullptr);
    // Taken by reference so that the entry itself can be nulled for TearDown. The materials stay,
    // as only meshes pass the cast.
    for (Object*& object : m_Objects)
        if (dynamic_cast<Mesh*>(object) != nullptr)
        {
            Object::Delete(object);
            object = nullptr;
        }
    if (m_Client != nullptr)
        m_Client->FinishRendering();
    ASSERT_EQ(1u, Batches().size());
    EXPECT_EQ((Draws{{0, 8}}), DrawsOf(Batches()[0]));
    // The second tint must win over the red of the first, whatever order the render thread reaches
    // them in relation to this thread. The other element was not tinted and stays white, at its
    // old place.
    const uint8_t green[4] = {0, 255, 0, 128};
    const uint8_t white[4] = {255, 255, 255, 255};
    EXPECT_EQ(0, std::memcmp(green, Vertices()[0].color, 4));
    EXPECT_EQ(0, std::memcmp(white, Vertices()[4].color, 4));
    EXPECT_EQ(20.0f, Vertices()[4].x);
    const std::vector<uint16_t> indices(Indices(), Indices() + 12);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}), indices);
}

// Job-temporary memory must be given back within a few frames, but a canvas that stays as it is
// keeps what it built for as long as it stays: once a fill is done, nothing of its rebuild may
// still be held there, while the canvas keeps drawing and tinting from its kept records.
TEST_P(CanvasBatchTest, ARebuildHoldsNoJobTemporaryMemoryOnceItsFillIsDone)
{
    BaseAllocator* jobTemporary = GetMemoryManager().GetAllocator(kMemTempJobAlloc);
    ASSERT_NE(nullptr, jobTemporary);
    const int32_t material = NewMaterial();
    AddRenderable(MakeMesh(0, 0, 10, 10), {material});
    AddRenderable(MakeMesh(20, 0, 30, 10), {material});
    // Counted after the meshes and renderables are made, so that only what the rebuilds allocate
    // and give back can change it.
    const uint32_t before = jobTemporary->GetAllocationCount();
    Rebuild();
    EXPECT_EQ(before, jobTemporary->GetAllocationCount()) << "after a full rebuild";
    ScheduleColourRebuild(Data().renderables[1], ColorRGBA(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_TRUE(Data().batchData.keptOrder);
    // In the threaded runs the fill holds its memory until the render thread has let it run, so
    // the count means nothing before this.
    if (m_Client != nullptr)
        m_Client->FinishRendering();
    EXPECT_EQ(before, jobTemporary->GetAllocationCount()) << "after a rebuild after colours alone";
    const uint8_t blue[4] = {0, 0, 255, 255};
    EXPECT_EQ(0, std::memcmp(blue, Vertices()[4].color, 4));
}

TEST_P(CanvasBatchTest, ZeroWidthElementsAreDrawnOnlyInWorldSpace)
{
    // The left and right edges are both at x = 5, so the bounds have height but no width.
    AddRenderable(MakeMesh(5, 0, 5, 10), {NewMaterial()});
    CanvasBatchSettings settings;
    Rebuild(settings);
    EXPECT_TRUE(Batches().empty());
    settings.notWorldSpace = false;
    // Nothing about the renderable has changed, only the settings, so the geometry is marked dirty
    // by hand before the second rebuild.
    Data().dirtyBits |= UI::kCanvasDirtyGeometry;
    Rebuild(settings);
    EXPECT_EQ(1u, Batches().size());
}

TEST_P(CanvasBatchTest, OnlyTheFirstSubMeshesWithMaterialsAreDrawn)
{
    const int32_t material = NewMaterial();
    // Ten sub-meshes with ten materials: eight are kept; three sub-meshes with two materials: two.
    AddRenderable(MakeMesh(0, 0, 10, 10, 10), std::vector<int32_t>(10, material));
    AddRenderable(MakeMesh(20, 0, 30, 10, 3), {material, material});
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    // Eight sub-meshes of the first and two of the second, at four vertices each: 32 + 8 = 40.
    EXPECT_EQ(40u, Record(0).range.vertexCount);
}

TEST_P(CanvasBatchTest, DrawRecordsSplitBeforePassingTheVertexLimit)
{
    const int32_t material = NewMaterial();
    // Three meshes of 30,000 vertices apart from each other: 60,000 fit one record, 90,000 not.
    for (int m = 0; m < 3; ++m)
    {
        Mesh* mesh = Object::Produce<Mesh>();
        mesh->Reset();
        m_Objects.push_back(mesh);
        // All vertices but one are at a single point; vertex 1 alone gives the mesh its 10 by 10
        // bounds. The 100 between meshes keeps them from overlapping.
        std::vector<Vector3f> positions(30000, Vector3f(float(100 * m), 0, 0));
        positions[1] = Vector3f(float(100 * m + 10), 10, 0);
        ASSERT_TRUE(mesh->SetVertices(positions.data(), positions.size()));
        // Names the mesh's last vertex so that the rebased index reaches as far as it can: 30,000
        // + 29,999 = 59,999 in the second mesh, which still fits 16 bits. A third mesh in the same
        // record would need 89,999.
        const uint32_t triangle[3] = {0, 1, 29999};
        ASSERT_TRUE(mesh->SetIndices(0, triangle, 3, kPrimitiveTriangles));
        AddRenderable(*mesh, {material});
    }
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    EXPECT_EQ((Draws{{0, 60000}, {60000, 30000}}), DrawsOf(Batches()[0]));
    const uint16_t* indices = Indices();
    EXPECT_EQ(59999u, indices[5]);
    // The second record's indices count from its base vertex.
    EXPECT_EQ(29999u, indices[8]);
}

TEST_P(CanvasBatchTest, AlphaTexturesDoNotSplitAndTheSheetTakesTheFirstElements)
{
    const int32_t material = NewMaterial();
    AddRenderable(MakeMesh(0, 0, 10, 10), {material}).alphaTexture = TextureHandle(7);
    CanvasRenderable& clipped = AddRenderable(MakeMesh(5, 5, 15, 15), {material});
    clipped.alphaTexture = TextureHandle(8);
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    ASSERT_EQ(1, Batches()[0].drawRecordCount);
    // Two different alpha textures share this one record, and the sheet can hold only one of them:
    // 7, from the element that comes first.
    const ShaderPropertySheet& sheet = *Record(0).properties;
    const int alphaTex = sheet.FindTextureValueOffset(FastPropertyName::FromName("_AlphaTex"));
    // An absent property gives a negative offset, so this has to be an assertion: the next line
    // reads the sheet's memory at that offset.
    ASSERT_GE(alphaTex, 0);
    EXPECT_EQ(7u, reinterpret_cast<const ShaderPropertyTexture*>(sheet.GetData() + alphaTex)->texture.m_ID);
    const int useClip = sheet.GetFloatOffset(FastPropertyName::FromName("_UseClipRect"));
    ASSERT_GE(useClip, 0);
    EXPECT_EQ(0.0f, *reinterpret_cast<const float*>(sheet.GetData() + useClip));

    // Clipping on only one of them splits the draw; the clipped record's rectangle is its corners.
    clipped.clipEnabled = 1;
    // The rectangle is given as x, y, width and height, while the sheet holds its corners: 1 + 3 =
    // 4 and 2 + 4 = 6 are the maxima checked below.
    clipped.clipRect = Rectf(1, 2, 3, 4);
    Rebuild();
    ASSERT_EQ(2, Batches()[0].drawRecordCount);
    const ShaderPropertySheet& second = *Record(1).properties;
    const int clipRect = second.GetVectorOffset(FastPropertyName::FromName("_ClipRect"));
    ASSERT_GE(clipRect, 0);
    const float* corners = reinterpret_cast<const float*>(second.GetData() + clipRect);
    EXPECT_EQ(4.0f, corners[2]);
    EXPECT_EQ(6.0f, corners[3]);
}

TEST_P(CanvasBatchTest, ATransparentCanvasSchedulesNothing)
{
    AddRenderable(MakeMesh(0, 0, 10, 10), {NewMaterial()});
    Rebuild();
    ASSERT_EQ(1u, Batches().size());
    // Called directly and not through Rebuild, as there is nothing to wait for. With an alpha of 0
    // the old batches go, while the renderables stay for when the canvas shows again.
    UI::ScheduleCanvasBatchJobs(Data(), 0, CanvasBatchSettings(), 0.0f);
    EXPECT_TRUE(Data().batchData.fence.IsEmpty());
    EXPECT_EQ(0u, Data().batchData.geometryJob);
    EXPECT_TRUE(Batches().empty());
    EXPECT_EQ(1u, Data().renderables.size());
}

TEST_P(CanvasBatchTest, BuffersAndSheetsAreReusedUnlessSomeoneElseHoldsThem)
{
    AddRenderable(MakeMesh(0, 0, 10, 10), {NewMaterial()});
    Rebuild();
    UI::CanvasBatchData& batchData = Data().batchData;
    // Kept as plain pointers without a reference, so the canvas remains the only holder and is
    // free to use both again.
    ScopedGfxBuffer* vertices = batchData.vertexBuffer;
    ShaderPropertySheet* sheet = Record(0).properties;
    Rebuild();
    EXPECT_EQ(vertices, batchData.vertexBuffer);
    EXPECT_EQ(sheet, Record(0).properties);

    // A camera's renderer of last frame still holds both: the rebuild makes new ones and leaves
    // the held sheet as it was.
    vertices->AddRef();
    sheet->AddRef();
    // Shows later that the rebuild did not write into the sheet while the test held it.
    const int before = sheet->GetPropertyCount();
    Rebuild();
    EXPECT_NE(vertices, batchData.vertexBuffer);
    EXPECT_NE(sheet, Record(0).properties);
    EXPECT_EQ(before, sheet->GetPropertyCount());
    // The canvas has let go of its own reference, so only the one added above is left and the
    // Release below is the last. Neither pointer may be used after that.
    EXPECT_EQ(1, sheet->GetRefCount());
    vertices->Release();
    sheet->Release();

    // Growing past the reserved size takes new buffers (the freed holders' memory may well come
    // back for the new ones, so the device's count tells).
    const int created = CreatedBuffers();
    AddRenderable(MakeMesh(20, 0, 30, 10), {Batches()[0].materialId});
    Rebuild();
    // One new vertex buffer and one new index buffer. The index buffer has 12 indices of 2 bytes,
    // exactly 24, and rebuilding at the same size makes no more.
    EXPECT_EQ(created + 2, CreatedBuffers());
    EXPECT_EQ(24u, batchData.indexBuffer->GetBuffer()->desc.size);
    Rebuild();
    EXPECT_EQ(created + 2, CreatedBuffers());
}

TEST_P(CanvasBatchTest, ReleasedBatchDataHoldsNothing)
{
    AddRenderable(MakeMesh(0, 0, 10, 10), {NewMaterial()});
    Rebuild();
    // Empties the batch data in place. It is still part of the CanvasData that TearDown destroys,
    // so released data must stand being destroyed afterwards.
    UI::ReleaseCanvasBatchData(Data().batchData);
    const UI::CanvasBatchData& batchData = Data().batchData;
    EXPECT_TRUE(batchData.batches.empty());
    EXPECT_TRUE(batchData.drawRecords.empty());
    EXPECT_EQ(nullptr, batchData.vertexBuffer);
    EXPECT_EQ(nullptr, batchData.indexBuffer);
    EXPECT_FALSE(batchData.bounds.IsValid());
}

// Runs each TEST_P twice, with the suffix Direct or Threaded in its name. The two plain tests at
// the top use no device and run once.
INSTANTIATE_TEST_SUITE_P(, CanvasBatchTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Threaded" : "Direct"; });

} // namespace
