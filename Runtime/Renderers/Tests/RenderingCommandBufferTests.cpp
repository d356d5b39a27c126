// Command-buffer execution on a recording device: the stream walk and its checks of every record,
// the state put back after a buffer, the global values, keywords, matrices and depth bias,
// temporary textures by name, target identifiers, the draws' pass rules, and the per-event lists
// with their masks, counts, references and copies. What buffers draw is checked on the devices by
// the camera's command-buffer image tests.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/RenderNodeQueue.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/RenderEventCommandBuffers.h"
#include "Runtime/Renderers/RenderingCommandBuffer.h"
#include "Runtime/Renderers/Testing/CommandStreamRecorder.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/ComputeShaderObject.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The part must not be empty,
// because the search moves on by its length.
size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Scales the three axes and leaves the last diagonal element at 1. Element 0 then tells which
// matrix is set: 2 for Scaled(2).
Matrix4x4f Scaled(float s)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.m_Data[0] = m.m_Data[5] = m.m_Data[10] = s;
    return m;
}

// The shader fixture's recording device with the matrices and the depth bias kept by the base device.
class CommandBufferTest : public material_test::MaterialShaderTest
{
protected:
    void SetUp() override
    {
        MaterialShaderTest::SetUp();
        // The recording device just logs most calls. These slots also run the base device's code,
        // so that its getters return what was set and the tests can see state being put back.
        for (int slot : {28, 29, 30, 31, 32, 43, 44, 45, 178, 179})
            m_Device.SetPassThrough(slot, true);
        // Starts with one reference, held by the fixture until TearDown; the event-list test
        // counts from it.
        m_Buffer = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
        m_Buffer->SetName("Test buffer");
    }
    void TearDown() override
    {
        // The buffer goes first, while the device and shaders of the base fixture are still there.
        m_Buffer->Release();
        MaterialShaderTest::TearDown();
    }
    // Returns -1 when no such value was set, so tests must not use -1 as a value of their own.
    float GlobalFloat(const char* name)
    {
        const ShaderPropertySheet& sheet = m_PassState.GetProperties();
        const int index = sheet.FindPropertyIndex(FastPropertyName::FromName(name), kShaderPropFloat);
        return index >= 0 ? sheet.GetFloat(index) : -1.0f;
    }
    // The record is the name id at offset 0 and the value at offset 4. Tests also put it behind
    // other records to see whether the walk got that far.
    void AddFloat(const char* name, float value)
    {
        AppendCommand(*m_Buffer, kRenderCommandSetGlobalFloat,
                      Payload(kRenderCommandSetGlobalFloat).Put(0, FastPropertyName::FromName(name)).Put(4, value));
    }
    // Replaces the passes of the first sub-shader with the wanted number of plain ones, so that
    // the draws of a test can be counted exactly.
    Material* PassesMaterial(const char* name, int passes)
    {
        SerializedShader form = material_test::TestShaderForm(name);
        form.m_SubShaders[0].m_Passes.clear();
        for (int i = 0; i < passes; ++i)
            form.m_SubShaders[0].m_Passes.push_back(material_test::TestPass("Pass", nullptr));
        return NewMaterial(Built(form));
    }

    // Collects what the buffer's commands set. It lives as long as one test and keeps its values
    // from one execution to the next.
    ShaderPassState m_PassState{kMemShader};
    RenderingCommandBuffer* m_Buffer = nullptr;
};

TEST_F(CommandBufferTest, AnEmptyStreamIsNotEvenPrepared)
{
    // The material list is filled although the stream is empty, which shows that the stream alone
    // decides whether anything is prepared.
    m_Buffer->materialIds.push_back(PassesMaterial("One", 1)->GetInstanceID());
    // Building the shader and material may already have called the device, so the log is emptied
    // to leave only the execution's calls.
    m_Device.GetLog().Clear();
    m_Buffer->Execute(m_PassState, nullptr);
    EXPECT_EQ(0u, m_Device.GetLog().Size());
    EXPECT_EQ(0u, m_Buffer->GetMaterialDataCount());
}

TEST_F(CommandBufferTest, GlobalValuesAndKeywordsReachThePassStateAndBuiltInVectorsTheDevice)
{
    AddFloat("_CBFloat", 2.5f);
    const float vector[4] = {1, 2, 3, 4};
    AppendCommand(
        *m_Buffer, kRenderCommandSetGlobalVector,
        Payload(kRenderCommandSetGlobalVector).Put(0, FastPropertyName::FromName("_CBVector")).PutBytes(4, vector, 16));
    // A name id whose top bits are 01 is a built-in vector: index 5 on the device, not the sheet.
    const int32_t builtin = int32_t((1u << 30) | 5u);
    AppendCommand(*m_Buffer, kRenderCommandSetGlobalVector,
                  Payload(kRenderCommandSetGlobalVector).Put(0, builtin).PutBytes(4, vector, 16));
    const float values[3] = {7, 8, 9};
    // An array record has no fixed size: name id and count take 8 bytes and the three floats 12.
    // The walk has to work out the length from the count to find the next record.
    CommandPayload array(8 + 12);
    array.Put(0, FastPropertyName::FromName("_CBArray")).Put(4, int32_t(3)).PutBytes(8, values, 12);
    AppendCommand(*m_Buffer, kRenderCommandSetGlobalFloatArray, array);
    // Keyword 41 starts on and 40 starts off, so both records below have something to change.
    m_PassState.GetKeywords().Enable(41);
    AppendCommand(*m_Buffer, kRenderCommandSetShaderKeyword,
                  Payload(kRenderCommandSetShaderKeyword).Put(0, int32_t(40)).Put<uint8_t>(4, 1));
    AppendCommand(*m_Buffer, kRenderCommandSetShaderKeyword,
                  Payload(kRenderCommandSetShaderKeyword).Put(0, int32_t(41)).Put<uint8_t>(4, 0));
    AddFloat("_CBLast", 1.0f);

    ConsoleCapture console;
    m_Buffer->Execute(m_PassState, nullptr);
    EXPECT_TRUE(console.Text().empty()) << console.Text();
    EXPECT_EQ(2.5f, GlobalFloat("_CBFloat"));
    EXPECT_EQ(1.0f, GlobalFloat("_CBLast")) << "the counted array was stepped over exactly";
    const ShaderPropertySheet& sheet = m_PassState.GetProperties();
    float read[4] = {};
    // The vector's index is not checked first; the test depends on the command having stored it.
    sheet.GetVector(sheet.FindPropertyIndex(FastPropertyName::FromName("_CBVector"), kShaderPropVector), read);
    EXPECT_EQ(3.0f, read[2]);
    // A negative index means the sheet has no such entry: the built-in vector went to the device
    // and left the sheet alone.
    EXPECT_LT(sheet.FindPropertyIndex(builtin, kShaderPropVector), 0);
    EXPECT_EQ(4.0f, m_Device.GetBuiltinParams().vectors[5].w);
    EXPECT_GE(sheet.FindPropertyIndex(FastPropertyName::FromName("_CBArray"), kShaderPropFloat), 0);
    EXPECT_TRUE(m_PassState.GetKeywords().IsEnabled(40));
    EXPECT_FALSE(m_PassState.GetKeywords().IsEnabled(41));
}

// Every bad record ends the buffer with the unknown-command message, once per text, after the
// earlier commands ran, and the matrices and the depth bias come back as they were.
TEST_F(CommandBufferTest, ABadRecordEndsTheBufferAndTheDeviceStateComesBack)
{
    struct Case
    {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> tail; // the bad record's payload, as laid out
        bool cutStream;            // the record is the stream's last bytes, its payload cut short
    };
    // An array header of 8 bytes whose count, at offset 4, claims 1000 vectors. That would be
    // 16000 bytes, far more than the stream holds after it.
    std::vector<uint8_t> countPastEnd(8, 0);
    const int32_t hugeCount = 1000;
    std::memcpy(countPastEnd.data() + 4, &hugeCount, 4);
    // A count of -1 must be refused before it is multiplied into a length.
    std::vector<uint8_t> negativeCount(8, 0);
    const int32_t minusOne = -1;
    std::memcpy(negativeCount.data() + 4, &minusOne, 4);
    // Index 5 at offset 4 points into a texture list to which this test has added nothing.
    std::vector<uint8_t> textureIndex(16, 0);
    const int32_t five = 5;
    std::memcpy(textureIndex.data() + 4, &five, 4);
    std::memcpy(textureIndex.data() + 8, &minusOne, 4);
    // The material index of a procedural draw sits at offset 64, behind the matrix. It is 5, and
    // no material was added either.
    std::vector<uint8_t> drawIndex(88, 0);
    std::memcpy(drawIndex.data() + 64, &five, 4);
    // The truncated matrix record has 20 bytes of payload, where the matrix alone needs 64.
    const Case cases[] = {
        {"unknown", 77, {}, false},
        {"truncated", kRenderCommandSetGlobalMatrix, std::vector<uint8_t>(20, 0), true},
        {"count past the end", kRenderCommandSetGlobalVectorArray, countPastEnd, false},
        {"negative count", kRenderCommandSetGlobalMatrixArray, negativeCount, false},
        {"texture index past its list", kRenderCommandSetGlobalTexture, textureIndex, false},
        {"material index past its list", kRenderCommandDrawProcedural, drawIndex, false},
    };
    GfxDevice& device = m_Device;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Buffer->Clear();
        // The name is part of the message, and a message is logged once per text, so a name for
        // each case keeps one case from silencing the next.
        m_Buffer->SetName(c.name);
        // The values to be found again afterwards: bias 0.5 and 0.25, view scale 2, projection
        // scale 3. The buffer sets 4 and 5, 8 and 7 instead, so a missing restore cannot go
        // unnoticed.
        device.SetGlobalDepthBias(0.5f, 0.25f);
        device.SetViewMatrix(Scaled(2.0f));
        device.SetProjectionMatrix(Scaled(3.0f));
        AppendCommand(*m_Buffer, kRenderCommandSetGlobalDepthBias,
                      Payload(kRenderCommandSetGlobalDepthBias).Put(0, 4.0f).Put(4, 5.0f));
        CommandPayload vp = Payload(kRenderCommandSetViewProjectionMatrices);
        const Matrix4x4f p = Scaled(7.0f), v = Scaled(8.0f);
        // The projection comes first and the view 64 bytes later. The byte at 128 says that the
        // projection is to be set, the one at 129 the view.
        vp.PutBytes(0, p.m_Data, 64).PutBytes(64, v.m_Data, 64).Put<uint8_t>(128, 1).Put<uint8_t>(129, 1);
        AppendCommand(*m_Buffer, kRenderCommandSetViewProjectionMatrices, vp);
        // The case's name serves as the value's name too. The pass state is shared by the cases,
        // and a value left by an earlier one must not pass for this one's.
        AddFloat(c.name, 1.0f);
        AppendCommand(*m_Buffer, c.code, c.tail);
        // Nothing may follow the cut record, since the bytes of a further record would fill up its
        // missing payload.
        if (!c.cutStream)
            AddFloat("_CBAfterBad", 1.0f);

        ConsoleCapture console;
        // The second run meets the same bad record again, while the message may appear just once.
        for (int run = 0; run < 2; ++run)
            m_Buffer->Execute(m_PassState, nullptr);
        char message[256];
        // The previous command is the float record added right before the bad one, the last that
        // ran.
        std::snprintf(message, sizeof(message),
                      "Unknown RenderingCommandBuffer command: %d (previous command: %d) in %s", int(c.code),
                      int(kRenderCommandSetGlobalFloat), c.name);
        EXPECT_EQ(1u, CountOf(console.Text(), message)) << console.Text();
        EXPECT_EQ(1.0f, GlobalFloat(c.name)) << "commands before the bad record ran";
        EXPECT_EQ(-1.0f, GlobalFloat("_CBAfterBad")) << "none after it";
        float bias = 0, slope = 0;
        // The restore has to happen although the walk ended early; without it the buffer's bias
        // and matrices would reach whatever is drawn next.
        device.GetGlobalDepthBias(bias, slope);
        EXPECT_EQ(0.5f, bias);
        EXPECT_EQ(0.25f, slope);
        EXPECT_EQ(2.0f, device.GetViewMatrix().m_Data[0]);
        EXPECT_EQ(3.0f, device.GetProjectionMatrix().m_Data[0]);
    }
}

TEST_F(CommandBufferTest, ProjectionAloneKeepsTheViewAndUpdatesTheViewProjection)
{
    GfxDevice& device = m_Device;
    device.SetViewMatrix(Scaled(2.0f));
    CommandPayload vp = Payload(kRenderCommandSetViewProjectionMatrices);
    const Matrix4x4f p = Scaled(7.0f);
    // The view's 64 bytes are left unwritten, which is fine because the flag at 129 is 0 and the
    // view is not taken from the record.
    vp.PutBytes(0, p.m_Data, 64).Put<uint8_t>(128, 1).Put<uint8_t>(129, 0);
    AppendCommand(*m_Buffer, kRenderCommandSetViewProjectionMatrices, vp);
    // Leaves only the execution's calls to count. Slot 31 sets the projection, once for the
    // command and once for the restore; slot 32 updates the view-projection; slot 30 sets the
    // view, which happens in the restore alone.
    m_Device.GetLog().Clear();
    m_Buffer->Execute(m_PassState, nullptr);
    // Projection, view-projection update, then the restore of projection, view and world.
    EXPECT_EQ(2, m_Device.GetLog().Count(31));
    EXPECT_EQ(1, m_Device.GetLog().Count(32));
    EXPECT_EQ(1, m_Device.GetLog().Count(30));
}

TEST_F(CommandBufferTest, DrawsCheckTheirPassAndDrawEveryPassOrOne)
{
    Material* material = PassesMaterial("Three passes", 3);
    m_Buffer->materialIds.push_back(material->GetInstanceID());
    struct Case
    {
        int32_t pass;
        int draws;
        const char* message;
    };
    // Pass -1 stands for every pass, so the material's three passes give three draws. Valid
    // numbers run from -1 to 2 here; 3 and -2 are reported and draw nothing.
    const Case cases[] = {
        {-1, 3, nullptr},
        {2, 1, nullptr},
        {3, 0, "RenderingCommandBuffer: invalid pass index 3 in DrawProcedural"},
        {-2, 0, "RenderingCommandBuffer: invalid pass index -2 in DrawProcedural"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pass);
        // Empties the stream but not the whole buffer: the material list must stay, because each
        // case draws with its entry 0.
        m_Buffer->stream.clear();
        AppendCommand(*m_Buffer, kRenderCommandDrawProcedural,
                      Payload(kRenderCommandDrawProcedural)
                          .Put(64, uint32_t(0))
                          .Put(68, c.pass)
                          .Put(72, int32_t(0))
                          .Put(76, int32_t(3))
                          .Put(80, int32_t(1))
                          .Put(84, int32_t(-1)));
        m_Device.GetLog().Clear();
        ConsoleCapture console;
        m_Buffer->Execute(m_PassState, nullptr);
        // Slot 222 receives the procedural draws, one call per pass.
        EXPECT_EQ(c.draws, m_Device.GetLog().Count(222));
        if (c.message != nullptr)
        {
            EXPECT_NE(std::string::npos, console.Text().find(c.message)) << console.Text();
        }
    }
}

// Renderer and mesh entries on the recording device, whose buffers all answer one stand-in
// buffer so that meshes upload: a renderer draws through the node it fills for the execution,
// under its own world matrix, once per selected pass; a mesh entry draws its prepared buffers
// under the record's matrix; an instanced entry whose material does not instance, and entries
// that resolve to nothing, get no node and draw nothing.
class CommandBufferEntryTest : public CommandBufferTest
{
protected:
    void SetUp() override
    {
        CommandBufferTest::SetUp();
        // Slot 67 is asked for buffers. The answer must be in place before a test builds a mesh,
        // since the upload needs a buffer to write to.
        m_Device.SetAnswer<GfxBuffer*>(67, &m_StandInBuffer);
    }
    void TearDown() override
    {
        // Later objects may use earlier ones, as a shown renderer uses its mesh, so they go in
        // reverse order and before the device does.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroyObjectImmediate(*it);
        CommandBufferTest::TearDown();
    }
    // Builds a row of unit quads along x, each with four vertices and a sub-mesh of its own. Quad
    // i spans x from i to i + 1.
    Mesh* Quads(int count)
    {
        Mesh* mesh = CreateMeshFromScript();
        // Noted for TearDown at once, before anything below can fail.
        m_Objects.push_back(mesh);
        std::vector<Vector3f> vertices;
        for (int i = 0; i < count; ++i)
            for (const Vector3f& corner : {Vector3f(float(i), 0, 0), Vector3f(float(i), 1, 0),
                                           Vector3f(float(i) + 1, 1, 0), Vector3f(float(i) + 1, 0, 0)})
                vertices.push_back(corner);
        EXPECT_TRUE(mesh->SetVertices(vertices.data(), vertices.size()));
        // The sub-meshes must exist before indices can be given to them.
        mesh->SetSubMeshCount(uint32_t(count));
        for (uint32_t sub = 0; sub < uint32_t(count); ++sub)
        {
            // Sub-mesh 2 starts at vertex 8 and gets the triangles 8, 9, 10 and 8, 10, 11.
            const uint32_t first = sub * 4;
            const uint32_t indices[] = {first, first + 1, first + 2, first, first + 2, first + 3};
            EXPECT_TRUE(mesh->SetIndices(sub, indices, 6, kPrimitiveTriangles));
        }
        mesh->RecalculateBounds();
        return mesh;
    }
    MeshRenderer* Show(Mesh* mesh, const Vector3f& position)
    {
        GameObject* go = CreateGameObject("Shown", {});
        AddComponentsByName(*go, {"Transform", "MeshFilter", "MeshRenderer"});
        m_Objects.push_back(go);
        static_cast<Transform*>(go->GetTransformComponent())->SetPosition(position);
        go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        MeshRenderer* renderer = go->QueryComponent<MeshRenderer>();
        // One slot, left without a material: the draws take theirs from the command buffer's list.
        renderer->SetMaterialCount(1);
        return renderer;
    }
    // The translation x of the world matrix set before each mesh draw.
    std::vector<float> DrawnAtX()
    {
        // Walks the log in order and remembers the last world matrix. A draw with no new matrix
        // before it repeats the previous x, so two passes of one renderer at x = 5 give 5, 5.
        std::vector<float> xs;
        // A value no test uses, so that a draw before the first world matrix stands out.
        float x = -100.0f;
        for (const GfxCallRecord& record : m_Device.GetLog().Records())
        {
            // Slots 28 and 29 set the world matrix. The size check makes sure the recorded bytes
            // hold a whole matrix before they are copied.
            if ((record.slot == 28 || record.slot == 29) && !record.arguments.empty() &&
                record.arguments[0].bytes.size() == sizeof(Matrix4x4f))
            {
                Matrix4x4f m;
                std::memcpy(&m, record.arguments[0].bytes.data(), sizeof(m));
                x = m.Get(0, 3);
            }
            if (record.slot == 73)
                xs.push_back(x);
        }
        return xs;
    }

    // A member, so that it is still there when TearDown destroys the meshes that were given it.
    GfxBuffer m_StandInBuffer;
    std::vector<Object*> m_Objects;
};

TEST_F(CommandBufferEntryTest, RendererAndMeshEntriesDrawThroughTheNodesBuiltForTheExecution)
{
    Material* twoPasses = PassesMaterial("Two passes", 2);
    Mesh* quads = Quads(3);
    MeshRenderer* renderer = Show(quads, Vector3f(5, 0, 0));
    m_Buffer->materialIds.push_back(twoPasses->GetInstanceID());
    // The first number names a renderer and the second a mesh. The four entries are a renderer, a
    // mesh, a mesh for the instanced draw, and one that names neither; the records below pick them
    // by index, and the entry nodes checked later have the same order.
    m_Buffer->rendererEntries.push_back(CommandBufferRendererEntry{uint32_t(renderer->GetInstanceID()), 0, 0, 0});
    m_Buffer->rendererEntries.push_back(CommandBufferRendererEntry{0, uint32_t(quads->GetInstanceID()), 0, 0});
    m_Buffer->rendererEntries.push_back(CommandBufferRendererEntry{0, uint32_t(quads->GetInstanceID()), 0, 1});
    m_Buffer->rendererEntries.push_back(CommandBufferRendererEntry{0, 0, 0, 0});
    // Every pass of the renderer's sub-mesh 1, pass 1 of the mesh under a matrix at x = 3, then
    // the entries without nodes.
    AppendCommand(*m_Buffer, kRenderCommandDrawRenderer,
                  Payload(kRenderCommandDrawRenderer).Put(0, uint32_t(0)).Put(4, uint32_t(0xFFFF0001u)).Put(8, 0u));
    Matrix4x4f at3 = Matrix4x4f::identity;
    at3.Get(0, 3) = 3.0f;
    AppendCommand(*m_Buffer, kRenderCommandDrawMesh,
                  Payload(kRenderCommandDrawMesh)
                      .PutBytes(0, at3.m_Data, 64)
                      .Put(64, uint32_t(0))
                      .Put<int16_t>(68, 0)
                      .Put<int16_t>(70, 1)
                      .Put(72, int32_t(-1))
                      .Put(76, 1u));
    AppendCommand(
        *m_Buffer, kRenderCommandDrawMeshInstanced,
        Payload(kRenderCommandDrawMeshInstanced).Put(0, uint32_t(0)).Put<int16_t>(6, -1).Put(8, -1).Put(12, 2u));
    AppendCommand(*m_Buffer, kRenderCommandDrawRenderer,
                  Payload(kRenderCommandDrawRenderer).Put(0, uint32_t(0)).Put(4, uint32_t(0xFFFF0000u)).Put(8, 3u));

    // One queue serves both runs, which shows that an execution adds to what is already there
    // instead of starting over.
    RenderNodeQueue queue(kMemTempJobAlloc);
    ConsoleCapture console;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        m_Device.GetLog().Clear();
        m_Buffer->Execute(m_PassState, &queue);
        // Two passes of the renderer at its own position, then one pass of the mesh under the
        // record's matrix. The other two records add nothing.
        EXPECT_EQ(std::vector<float>({5.0f, 5.0f, 3.0f}), DrawnAtX());
        const dynamic_array<int32_t>& nodes = m_Buffer->GetEntryNodes();
        ASSERT_EQ(4u, nodes.size());
        // An execution takes one place per entry, even for entries that end up without a node. The
        // first run gets nodes 0 and 1, the second 4 and 5, and the queue holds eight in the end.
        EXPECT_EQ(int32_t(4 * run), nodes[0]) << "each execution appends its nodes to the queue";
        EXPECT_EQ(int32_t(4 * run + 1), nodes[1]);
        EXPECT_EQ(-1, nodes[2]);
        EXPECT_EQ(-1, nodes[3]);
    }
    // Both runs meet the unsuitable material, but the message is logged once.
    EXPECT_EQ(1u, CountOf(console.Text(), "CommandBuffer: material 'Two passes' cannot be used with "
                                          "DrawMeshInstanced because it doesn't enable instancing."))
        << console.Text();
    EXPECT_EQ(8u, queue.GetNodeArraySize());
    EXPECT_EQ(renderer->GetInstanceID(), queue.GetNode(0).rendererInstanceID);
    queue.Release();

    // Without a queue of the caller's the nodes live for the execution alone.
    m_Device.GetLog().Clear();
    m_Buffer->Execute(m_PassState, nullptr);
    EXPECT_EQ(3u, DrawnAtX().size());
}

// An instanced mesh entry draws the instances of its block's world matrices in chunks of what the
// pass's per-instance buffer holds, with the instancing keyword on for the command only.
TEST_F(CommandBufferEntryTest, InstancedMeshesDrawTheirBlocksInstancesInChunks)
{
    SerializedShader form = material_test::TestShaderForm("Instanced");
    form.m_SubShaders[0].m_Passes.resize(1);
    // Both stages declare the same per-instance buffer: an array of four world matrices, 4 * 64 =
    // 256 bytes. The four is what limits a chunk.
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
    {
        ShaderRecordArray<SerializedSubProgram>& variants =
            form.m_SubShaders[0].m_Passes[0].m_Programs[slot].m_SubPrograms;
        variants.resize(1);
        ConstantBuffer instancing;
        instancing.m_Name = "VirelInstancing_Props";
        instancing.m_Size = 4 * 64;
        MatrixParameter worlds;
        worlds.m_Name = "virel_ObjectToWorldArray";
        worlds.m_ArraySize = 4;
        worlds.m_RowCount = 4;
        instancing.m_MatrixParams.push_back(worlds);
        variants[0].m_ConstantBuffers.push_back(instancing);
    }
    Material* material = NewMaterial(Built(form));
    // Without this flag the entry would get no node and draw nothing, as the test above shows.
    material->m_EnableInstancingVariants = true;
    Mesh* quad = Quads(1);
    m_Buffer->materialIds.push_back(material->GetInstanceID());
    m_Buffer->rendererEntries.push_back(CommandBufferRendererEntry{0, uint32_t(quad->GetInstanceID()), 0, 1});
    ShaderPropertySheet* block = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    // No record states a number of instances; it follows from the six matrices in the block.
    std::vector<Matrix4x4f> matrices(6, Matrix4x4f::identity);
    block->SetArrayProperty(FastPropertyName::FromName("virel_ObjectToWorldArray"), kShaderPropMatrix, matrices.data(),
                            6);
    m_Buffer->propertyBlocks.push_back(block);
    // Pass -1 at offset 6, property block 0 at offset 8 and entry 0 at offset 12. The six
    // instances become a chunk of four and one of two, hence two draws.
    AppendCommand(
        *m_Buffer, kRenderCommandDrawMeshInstanced,
        Payload(kRenderCommandDrawMeshInstanced).Put(0, uint32_t(0)).Put<int16_t>(6, -1).Put(8, 0).Put(12, 0u));

    ConsoleCapture console;
    m_Device.GetLog().Clear();
    m_Buffer->Execute(m_PassState, nullptr);
    EXPECT_EQ(2, m_Device.GetLog().Count(73)) << "6 instances in chunks of 4" << console.Text();
    EXPECT_FALSE(m_PassState.GetKeywords().IsEnabled(25)) << "INSTANCING_ON only for the command";
}

TEST_F(CommandBufferTest, TargetIdentifiersResolveOrSayWhyNot)
{
    // No camera renders: the current target is the back buffer without a word, the depth texture
    // is missing, and a temporary name is not in the list.
    const int32_t tempName = FastPropertyName::FromName("_CBNoSuchTemp");
    // Type 2 is the current target, 3 the depth texture and 0 a temporary found by name, so only
    // the last needs a name id at offset 8.
    for (int32_t type : {2, 3, 0})
    {
        CommandPayload set = Payload(kRenderCommandSetRenderTarget);
        set.Put(0, int32_t(-1)).Put(4, type).Put(8, type == 0 ? tempName : int32_t(-1));
        AppendCommand(*m_Buffer, kRenderCommandSetRenderTarget, set);
    }
    ConsoleCapture console;
    m_Buffer->Execute(m_PassState, nullptr);
    // The second execution fails in the same way; the counts of 1 below show that a repeated
    // message is held back.
    m_Buffer->Execute(m_PassState, nullptr);
    const std::string text = console.Text();
    EXPECT_EQ(std::string::npos, text.find("type 2"));
    EXPECT_EQ(1u, CountOf(text, "CommandBuffer: built-in render texture type 3 not found while executing Test buffer "
                                "(SetRenderTarget)"));
    EXPECT_EQ(1u, CountOf(text, "CommandBuffer: temporary render texture _CBNoSuchTemp not found while executing "
                                "Test buffer (SetRenderTarget)"));
    // Outside an execution no temporary list is active, and each lookup says so.
    m_Buffer->ReleaseFrameResources();
    ConsoleCapture outside;
    EXPECT_EQ(nullptr, m_Buffer->FindTempRTPair(tempName));
    // This message is not held back: two lookups give two messages, unlike the missing targets
    // above.
    EXPECT_EQ(nullptr, m_Buffer->FindTempRTPair(tempName));
    EXPECT_EQ(2u, CountOf(outside.Text(), "CommandBuffer Test buffer FindTempRTPair _CBNoSuchTemp called while command "
                                          "buffer is not setup for execution (m_ActiveTempRTs is NULL)"));
}

// The built-in targets are those the camera being rendered recorded when the buffer ran: one it
// has resolves without a word, and once it has ended the same identifier is missing.
TEST_F(CommandBufferTest, BuiltInTargetsAreThoseTheCameraBeingRenderedRecorded)
{
    RenderTexture* stackTarget = Object::Produce<RenderTexture>();
    CommandPayload set = Payload(kRenderCommandSetRenderTarget);
    // The 5 at offset 4 is the type, and it is also the index into the camera record's built-in
    // targets below.
    set.Put(0, int32_t(-1)).Put(4, int32_t(5)).Put(8, int32_t(-1));
    AppendCommand(*m_Buffer, kRenderCommandSetRenderTarget, set);

    RenderingCameraRecord camera;
    // A made-up address that marks a camera as rendering. Nothing may read through it.
    camera.camera = reinterpret_cast<const Camera*>(uintptr_t(0x50));
    camera.builtinTargets[5] = stackTarget;
    SetRenderingCameraRecord(camera);
    {
        ConsoleCapture console;
        m_Buffer->Execute(m_PassState, nullptr);
        // Looks for the missing-target message alone, because other output from the texture does
        // not matter here.
        EXPECT_EQ(std::string::npos, console.Text().find("type 5")) << console.Text();
    }
    ClearRenderingCameraRecord();
    {
        ConsoleCapture console;
        m_Buffer->Execute(m_PassState, nullptr);
        EXPECT_EQ(1u, CountOf(console.Text(), "CommandBuffer: built-in render texture type 5 not found while "
                                              "executing Test buffer (SetRenderTarget)"));
    }
    // The buffer made this texture the render target, so it is taken out of use before it is
    // destroyed.
    RenderTexture::SetActive(nullptr);
    DestroyObjectImmediate(stackTarget);
}

TEST_F(CommandBufferTest, TemporaryTexturesAreKeptByNameUntilTheFrameResourcesGo)
{
    // Uses the pool that exists, or makes one and remembers to take it down, so that the test
    // leaves things as it found them.
    const bool ownPool = GetTempRenderTexturePool() == nullptr;
    if (ownPool)
        CreateTempRenderTexturePool();
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    // Every size is a render-target size here.
    m_Device.SetAnswer(123, true);
    // The pool may already be in use, so the checks compare with this number and not with zero.
    const int inUse = pool.GetInUseCount();
    const int32_t name = FastPropertyName::FromName("_CBTemp");
    // Asks twice for the same name, with width 16 and then 32. The second request replaces the
    // first, whose texture goes back to the pool, so one entry of width 32 remains.
    for (int32_t width : {16, 32})
    {
        CommandPayload get = Payload(kRenderCommandGetTemporaryRT);
        get.Put(0, name).Put(4, width).Put(8, int32_t(16)).Put(12, int32_t(1)).Put(16, int32_t(1));
        get.Put(20, int32_t(0)).Put(24, int32_t(0)).Put(28, int32_t(2)).Put(32, int32_t(2)).Put(40, uint32_t(0x82));
        AppendCommand(*m_Buffer, kRenderCommandGetTemporaryRT, get);
    }
    // The release record does not remove the entry: after the execution the texture is still
    // listed and still counted as in use.
    AppendCommand(*m_Buffer, kRenderCommandReleaseTemporaryRT, Payload(kRenderCommandReleaseTemporaryRT).Put(0, name));
    const int32_t missing = FastPropertyName::FromName("_CBNeverMade");
    // Releasing a name that was never made must pass without a message from the command buffer.
    AppendCommand(*m_Buffer, kRenderCommandReleaseTemporaryRT,
                  Payload(kRenderCommandReleaseTemporaryRT).Put(0, missing));

    ConsoleCapture console;
    m_Buffer->Execute(m_PassState, nullptr);
    ASSERT_EQ(1u, m_Buffer->GetTemporaryTextures().size()) << console.Text();
    EXPECT_EQ(32, m_Buffer->GetTemporaryTextures()[0].texture->GetWidth()) << "the first went back";
    EXPECT_EQ(inUse + 1, pool.GetInUseCount()) << "kept after the execution";
    // The recording device makes no surfaces, which the textures report; the buffer says nothing.
    EXPECT_EQ(std::string::npos, console.Text().find("CommandBuffer")) << console.Text();
    // This is the call that hands the textures back, and the pool's count returns to where it
    // started.
    m_Buffer->ReleaseFrameResources();
    EXPECT_EQ(inUse, pool.GetInUseCount());
    EXPECT_TRUE(m_Buffer->GetTemporaryTextures().empty());
    if (ownPool)
    {
        pool.DestroyAll();
        DestroyTempRenderTexturePool();
    }
}

// The compute records act on the compute shader their reference names: a value into its constant
// buffer, a texture by reference or by identifier and a buffer into the kernel's slots of the name,
// a dispatch direct or from an argument buffer. A reference to no compute shader does nothing.
TEST_F(CommandBufferTest, ComputeRecordsActOnTheShaderTheirReferenceNames)
{
    GraphicsCaps& caps = GetGraphicsCaps();
    // The capabilities are global, so the changed bits are kept here and written back at the end.
    const uint32_t savedCapabilities = caps.shaderCapabilityBits;
    caps.shaderCapabilityBits |= 0x4000u;
    // The recording device accepts every kernel.
    m_Device.SetAnswer(211, reinterpret_cast<ComputeProgram*>(uintptr_t(0x1000)));
    const bool ownPool = GetTempRenderTexturePool() == nullptr;
    if (ownPool)
        CreateTempRenderTexturePool();
    m_Device.SetAnswer(123, true);
    // Textures get ids from the device's counter.
    m_Device.SetPassThrough(125, true);

    const auto name = [](const char* text) { return FastPropertyName::FromName(text); };
    ComputeShaderObject* object = Track(Object::Produce<ComputeShaderObject>());
    ComputeShader& shader = object->GetShader();
    // The variant is filled in by hand instead of being loaded. It must be the one for the current
    // renderer, since that is the one CreateKernels and the commands work on.
    ComputeShaderVariant& variant = shader.FindVariant(kComputeCurrentRenderer, 0);
    variant.constantBuffers.emplace_back();
    variant.constantBuffers.back().nameId = name("Constants");
    variant.constantBuffers.back().byteSize = 16;
    // Places the value at byte 4 of the 16-byte buffer, not at its start, so that a write which
    // ignores the offset would be noticed.
    variant.constantBuffers.back().params.push_back({name("scale"), 4, 0, 1, 1});
    variant.kernels.emplace_back();
    ComputeShaderKernel& kernel = variant.kernels.back();
    kernel.nameId = name("Main");
    kernel.code.push_back(1);
    // The numbers are the kernel's slots. Commands find a slot by its name, and the checks below
    // read the bindings in the order in which the slots are listed here.
    kernel.constantBuffers.push_back({name("Constants"), 0});
    kernel.textures.push_back({name("_Input"), 0});
    kernel.textures.push_back({name("_Temp"), 1});
    kernel.buffers.push_back({name("_Values"), 2});
    kernel.randomWrites.push_back({name("_Output"), 3});
    // Comes after the variant is complete, as it builds a program for each kernel it finds there.
    shader.CreateKernels();
    ASSERT_EQ(1, shader.GetKernelCount());
    ASSERT_NE(nullptr, shader.GetKernelBinding(0).program);
    RenderTexture* referenced = Track(Object::Produce<RenderTexture>());
    // Dimension 3 sets this texture apart from the temporary, which has dimension 2, so the
    // bindings cannot be mixed up unseen.
    ASSERT_TRUE(referenced->SetDimension(3));
    ASSERT_TRUE(referenced->GetTextureID().IsValid());
    const int32_t id = object->GetInstanceID();

    const float scale = 2.5f;
    // A header of 12 bytes with the shader's id, the value's name and the size of the data,
    // followed by the data, here one float of 4 bytes.
    CommandPayload value(12 + 4);
    value.Put(0, id).Put(4, name("scale")).Put(8, int32_t(4)).Put(12, scale);
    AppendCommand(*m_Buffer, kRenderCommandSetComputeValueParam, value);
    CommandPayload get = Payload(kRenderCommandGetTemporaryRT);
    get.Put(0, name("_Temp")).Put(4, int32_t(16)).Put(8, int32_t(16)).Put(12, int32_t(1)).Put(16, int32_t(1));
    get.Put(28, int32_t(2)).Put(32, int32_t(2)).Put(40, uint32_t(0x82));
    AppendCommand(*m_Buffer, kRenderCommandGetTemporaryRT, get);
    // By reference, by a temporary's name, and into the random-write slot.
    struct TextureRecord
    {
        const char* slot;
        int32_t reference;
        int32_t type;
        int32_t nameId;
    };
    // A reference of 0 sends the lookup to the identifier: type 0 with a name id means a temporary
    // texture. The temporary's own record stands earlier in the stream, so it exists by then.
    for (const TextureRecord& record :
         {TextureRecord{"_Input", referenced->GetInstanceID(), 0, 0}, TextureRecord{"_Temp", 0, 0, name("_Temp")},
          TextureRecord{"_Output", referenced->GetInstanceID(), 0, 0}})
    {
        CommandPayload texture = Payload(kRenderCommandSetComputeTextureParam);
        texture.Put(0, id).Put(4, int32_t(0)).Put(8, name(record.slot)).Put(12, record.reference);
        texture.Put(16, record.type).Put(20, record.nameId);
        AppendCommand(*m_Buffer, kRenderCommandSetComputeTextureParam, texture);
    }
    CommandPayload buffer = Payload(kRenderCommandSetComputeBufferParam);
    buffer.Put(0, id).Put(4, int32_t(0)).Put(8, name("_Values")).Put(12, ComputeBufferHandle(77));
    AppendCommand(*m_Buffer, kRenderCommandSetComputeBufferParam, buffer);
    CommandPayload direct = Payload(kRenderCommandDispatchCompute);
    // Offsets 8, 12 and 16 hold the three group counts. The record further down fills 20 and 24
    // instead, with an argument buffer and a byte offset into it.
    direct.Put(0, id).Put(4, int32_t(0)).Put(8, int32_t(3)).Put(12, int32_t(4)).Put(16, int32_t(5));
    AppendCommand(*m_Buffer, kRenderCommandDispatchCompute, direct);
    CommandPayload indirect = Payload(kRenderCommandDispatchCompute);
    indirect.Put(0, id).Put(4, int32_t(0)).Put(20, ComputeBufferHandle(88)).Put(24, uint32_t(12));
    AppendCommand(*m_Buffer, kRenderCommandDispatchCompute, indirect);
    // References to nothing and to an object that is no compute shader.
    for (int32_t other : {int32_t(0), referenced->GetInstanceID(), int32_t(0x7ffffff0)})
    {
        // Changes only the id at the front and reuses the payload; the records appended before are
        // already in the stream and keep theirs.
        direct.Put(0, other);
        AppendCommand(*m_Buffer, kRenderCommandDispatchCompute, direct);
        value.Put(0, other);
        AppendCommand(*m_Buffer, kRenderCommandSetComputeValueParam, value);
    }

    m_Device.GetLog().Clear();
    ConsoleCapture console;
    m_Buffer->Execute(m_PassState, nullptr);
    // The recording device makes no surfaces, which the temporary reports; compute says nothing.
    EXPECT_EQ(std::string::npos, console.Text().find("CommandBuffer")) << console.Text();
    // Leaves out the first letter to catch both "Kernel" and "kernel".
    EXPECT_EQ(std::string::npos, console.Text().find("ernel")) << console.Text();
    float stored = 0.0f;
    // Reads the shader's data at byte 4, the offset given to the value above.
    std::memcpy(&stored, shader.GetDataBlock().data() + 4, 4);
    EXPECT_EQ(scale, stored);
    const ComputeKernelBinding& binding = shader.GetKernelBinding(0);
    EXPECT_EQ(referenced->GetTextureID(), binding.textures[0].texture);
    EXPECT_EQ(3, binding.textures[0].dimension);
    // The temporary is still held after the execution, which is what allows its id to be compared
    // with the binding.
    ASSERT_EQ(1u, m_Buffer->GetTemporaryTextures().size());
    ASSERT_TRUE(m_Buffer->GetTemporaryTextures()[0].texture->GetTextureID().IsValid());
    EXPECT_EQ(m_Buffer->GetTemporaryTextures()[0].texture->GetTextureID(), binding.textures[1].texture);
    EXPECT_EQ(2, binding.textures[1].dimension);
    EXPECT_EQ(referenced->GetTextureID().m_ID, binding.randomWrites[0].resource);
    EXPECT_EQ(0, binding.randomWrites[0].mipLevel) << "a random-write texture binds its first level";
    EXPECT_EQ(ComputeBufferHandle(77), binding.buffers[0].buffer);
    const std::vector<const GfxCallRecord*> dispatches = m_Device.GetLog().Calls(220);
    // Four direct records were appended, but the three with foreign ids must not reach the device.
    ASSERT_EQ(1u, dispatches.size()) << "only the shader's own records dispatch";
    EXPECT_EQ(3, dispatches[0]->arguments[1].integer);
    EXPECT_EQ(4, dispatches[0]->arguments[2].integer);
    EXPECT_EQ(5, dispatches[0]->arguments[3].integer);
    const std::vector<const GfxCallRecord*> indirectDispatches = m_Device.GetLog().Calls(221);
    ASSERT_EQ(1u, indirectDispatches.size());
    // The device gets the argument buffer and the offset as given in the record, 88 and 12.
    EXPECT_EQ(88u, indirectDispatches[0]->arguments[1].unsignedValue);
    EXPECT_EQ(12u, indirectDispatches[0]->arguments[2].unsignedValue);

    // The temporary goes back to the pool before the pool can be taken down.
    m_Buffer->ReleaseFrameResources();
    if (ownPool)
    {
        GetTempRenderTexturePool()->DestroyAll();
        DestroyTempRenderTexturePool();
    }
    caps.shaderCapabilityBits = savedCapabilities;
}

TEST_F(CommandBufferTest, EventListsRunMatchingMasksAndHoldTheirReferences)
{
    // Room for 25 events, numbered 0 to 24, so adding to event 25 below is refused.
    RenderEventCommandBuffers lists(25);
    // The test holds a reference of its own to this buffer and gives it up at the end.
    RenderingCommandBuffer* never = VIREL_NEW(RenderingCommandBuffer, kMemRenderer)(kMemRenderer);
    AddFloat("_CBEvent", 1.0f);
    AppendCommand(*never, kRenderCommandSetGlobalFloat,
                  Payload(kRenderCommandSetGlobalFloat).Put(0, FastPropertyName::FromName("_CBNever")).Put(4, 1.0f));
    EXPECT_TRUE(lists.Add(4, m_Buffer, 0x400));
    EXPECT_TRUE(lists.Add(4, never, 0));
    EXPECT_FALSE(lists.Add(25, m_Buffer, ~0u));
    EXPECT_EQ(2u, lists.GetCommandBufferCount()) << "a buffer whose mask never matches counts too";
    // One reference is the fixture's and one the list's. The refused call for event 25 took none.
    EXPECT_EQ(2, m_Buffer->GetRefCount());

    // A buffer runs when its mask and the given one share a bit. 0x400 and 0x200 share none, so
    // nothing is set.
    lists.Execute(4, 0x200, m_PassState, nullptr);
    EXPECT_EQ(-1.0f, GlobalFloat("_CBEvent"));
    lists.Execute(3, ~0u, m_PassState, nullptr);
    EXPECT_EQ(-1.0f, GlobalFloat("_CBEvent"));
    // All bits set matches 0x400 but not 0, so one buffer runs and the other is left out.
    lists.Execute(4, ~0u, m_PassState, nullptr);
    EXPECT_EQ(1.0f, GlobalFloat("_CBEvent"));
    EXPECT_EQ(-1.0f, GlobalFloat("_CBNever")) << "a mask of 0 never runs";

    // A copy keeps the very buffers; the source gets private duplicates.
    {
        // Copying changes the source as well: the copy takes over the original pointers and
        // references, and the source goes on with duplicates. Pointers fetched from the source
        // earlier therefore belong to the copy now.
        RenderEventCommandBuffers copy(lists);
        EXPECT_EQ(m_Buffer, copy.GetBuffers(4)[0]);
        EXPECT_NE(m_Buffer, lists.GetBuffers(4)[0]);
        // Still two references, the fixture's and now the copy's; the source's duplicate has a
        // count of its own.
        EXPECT_EQ(2, m_Buffer->GetRefCount());
        EXPECT_EQ(m_Buffer->stream.size(), lists.GetBuffers(4)[0]->stream.size());
        EXPECT_EQ(1, lists.GetBuffers(4)[0]->GetRefCount());
    }
    EXPECT_EQ(1, m_Buffer->GetRefCount()) << "the copy's clear released the buffer";
    // Drops the source's duplicates for this event, including the one with mask 0.
    lists.ClearEvent(4);
    EXPECT_EQ(0u, lists.GetCommandBufferCount());
    never->Release();
}
} // namespace
