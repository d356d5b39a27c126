// Meshes as scripts edit them, through the script class's members into the native bindings:
// channels written from lists and read back as arrays, triangles of a sub-mesh, the checks of an
// unreadable mesh and of a sub-mesh out of range, texture-coordinate sets and clearing.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Managed/VirelEngine/Vector3.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::CoreClass;

// Edits meshes through the script class Mesh and checks both what scripts read back and what the
// native mesh holds. NewMesh runs the script constructor and hands out the script object together
// with its native mesh; ListOf and Values copy plain C++ vectors into script lists and out of
// script arrays. The failure tests open a ConsoleCapture after their setup, make several bad calls
// and compare the complete list of messages, so a missing, extra or reordered message fails. They
// then check that the native mesh is unchanged.
class MeshScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        // The native Mesh type has to be registered before a test runs the script constructor,
        // which makes a native mesh.
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(Mesh::kPersistentTypeID, &RegisterMeshClasses));
        m_Class = CoreClass("VirelEngine", "Mesh");
        ASSERT_NE(nullptr, m_Class);
    }
    void TearDown() override
    {
        // Meshes are remembered by instance ID and looked up again, so one that is already gone is
        // skipped instead of being deleted through a stale pointer.
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        NativeBindingsTest::TearDown();
    }

    // new Mesh() in a script.
    OzmirtObject* NewMesh(Mesh*& native)
    {
        // Allocation alone gives no native mesh; the constructor call creates it and binds it,
        // which is why the native pointer is fetched only afterwards.
        OzmirtObject* mesh = ozmirt_object_new(m_Class);
        EXPECT_EQ(nullptr, Call(m_Class, ".ctor", mesh).exception);
        native = Bindings::GetNativeOrNull<Mesh>(mesh);
        EXPECT_NE(nullptr, native);
        if (native != nullptr)
            m_Made.push_back(native->GetInstanceID());
        return mesh;
    }

    // A script List<T> of the values.
    template <typename T> static OzmirtObject* ListOf(OzmirtClass* element, const std::vector<T>& values)
    {
        // The list is filled by setting its fields directly, without running any script Add. Both
        // items and size must be set: the array holds the values and size says how many of them
        // count.
        VirelEngine::Events::ManagedList* list =
            VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(element));
        // The element class and T must have the same size, since the values are copied as raw
        // bytes. An empty vector still gets an array, of length 0, and skips the copy.
        list->items = ozmirt_array_new(element, uint32_t(values.size()));
        if (!values.empty())
            std::memcpy(ozmirt_array_addr(list->items, int32_t(sizeof(T)), 0), values.data(),
                        values.size() * sizeof(T));
        list->size = int32_t(values.size());
        return reinterpret_cast<OzmirtObject*>(list);
    }
    template <typename T> static std::vector<T> Values(OzmirtObject* array)
    {
        OzmirtArray* values = reinterpret_cast<OzmirtArray*>(array);
        // A null array gives an empty vector, just as an empty array does. Tests that care about
        // the difference check the reference for null themselves.
        std::vector<T> out(values != nullptr ? ozmirt_array_length(values) : 0);
        if (!out.empty())
            std::memcpy(out.data(), ozmirt_array_addr(values, int32_t(sizeof(T)), 0), out.size() * sizeof(T));
        return out;
    }
    static std::vector<std::string> Messages(const ConsoleCapture& capture)
    {
        std::vector<std::string> messages;
        // Keeps the text before the first line break of each entry. An entry without one is kept
        // whole, because find then returns npos and substr takes everything.
        for (const std::string& line : capture.Lines())
            messages.push_back(line.substr(0, line.find('\n')));
        return messages;
    }

    OzmirtClass* m_Class = nullptr;
    std::vector<int32_t> m_Made;
};

// Three packed floats, matching the script Vector3 so that lists and arrays can be copied
// bytewise. The equality operator lets whole vectors be compared.
struct V3
{
    float x, y, z;
    bool operator==(const V3& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct V2
{
    float x, y;
    bool operator==(const V2& o) const { return x == o.x && y == o.y; }
};
const std::vector<V3> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

TEST_F(MeshScriptTest, ChannelsAndTrianglesWrittenFromListsReadBackAsArrays)
{
    Mesh* native = nullptr;
    OzmirtObject* mesh = NewMesh(native);
    ASSERT_EQ(nullptr,
              Call(m_Class, "SetVertexPositions", mesh, {ListOf(VirelEngine::Vector3::s_Class, kTriangle)}).exception);
    // Each Color32 is carried as one 32-bit value, so a change in any component shows up as a
    // different number.
    const std::vector<uint32_t> colours = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    ASSERT_EQ(nullptr,
              Call(m_Class, "SetVertexColors32", mesh, {ListOf(VirelEngine::Color32::s_Class, colours)}).exception);
    // Set 1 rather than 0, so that the index must really select the channel: it is read back
    // through get_texCoords1.
    int32_t set = 1;
    const std::vector<V2> uv = {{0, 0}, {1, 0}, {0, 1}};
    ASSERT_EQ(nullptr,
              Call(m_Class, "SetTexCoords", mesh, {&set, ListOf(VirelEngine::Vector2::s_Class, uv)}).exception);
    // The indices go in as 2, 1, 0, so reading them back also proves that their order is kept.
    int32_t subMesh = 0;
    ASSERT_EQ(nullptr, Call(m_Class, "SetTriangleList", mesh,
                            {ListOf(ozmirt::CorlibClass("System", "Int32"), std::vector<int32_t>{2, 1, 0}), &subMesh})
                           .exception);

    EXPECT_EQ(kTriangle, Values<V3>(Call(m_Class, "get_vertexPositions", mesh).reference));
    EXPECT_EQ(colours, Values<uint32_t>(Call(m_Class, "get_vertexColors32", mesh).reference));
    EXPECT_EQ(uv, Values<V2>(Call(m_Class, "get_texCoords1", mesh).reference));
    EXPECT_EQ((std::vector<int32_t>{2, 1, 0}),
              Values<int32_t>(Call(m_Class, "GetIndexArray", mesh, {&subMesh}).reference));
    EXPECT_EQ(1, Call(m_Class, "get_subMeshCount", mesh).AsInt32());
    // An absent channel reads as an empty array of its type.
    OzmirtObject* tangents = Call(m_Class, "get_vertexTangents", mesh).reference;
    // Values would hide a null here, so the reference is checked before its length.
    ASSERT_NE(nullptr, tangents);
    EXPECT_EQ(0u, ozmirt_array_length(reinterpret_cast<OzmirtArray*>(tangents)));
    // The corners span (0, 0, 0) to (1, 1, 0), and half of that is the extent (0.5, 0.5, 0). The
    // test never asks for a recalculation, so the writes themselves must have updated the bounds.
    EXPECT_EQ(native->GetBounds().GetExtent(), Vector3f(0.5f, 0.5f, 0.0f));

    // Clearing keeps the layout for no vertices; a null list removes a channel.
    ASSERT_EQ(nullptr, Call(m_Class, "SetVertexColors32", mesh, {nullptr}).exception);
    EXPECT_FALSE(native->GetVertexData().HasChannel(kShaderChannelColor));
    // After Clear the vertex count is 0, yet the channel of texture set 1 is still part of the
    // layout.
    ASSERT_EQ(nullptr, Call(m_Class, "Clear", mesh).exception);
    EXPECT_EQ(0u, native->GetVertexCount());
    EXPECT_TRUE(native->GetVertexData().HasChannel(kShaderChannelTexCoord1));
}

TEST_F(MeshScriptTest, AnUnreadableMeshIsReportedAndLeftAsItWas)
{
    Mesh* native = nullptr;
    OzmirtObject* mesh = NewMesh(native);
    native->SetName("Pin");
    Call(m_Class, "SetVertexPositions", mesh, {ListOf(VirelEngine::Vector3::s_Class, kTriangle)});
    // Switched off only after the positions are written, because the same write is refused from
    // here on.
    native->SetIsReadable(false);
    // The address of the contents is kept as well as the vertex count, so replacing them with an
    // equal copy would also be noticed.
    const SharedMeshContents* before = &native->GetContents();
    ConsoleCapture capture;
    OzmirtObject* normals = Call(m_Class, "get_vertexNormals", mesh).reference;
    // Five vertices against the three present: a write that slipped through would change the count
    // checked at the end.
    Call(m_Class, "SetVertexPositions", mesh, {ListOf(VirelEngine::Vector3::s_Class, std::vector<V3>(5))});
    int32_t subMesh = 0;
    OzmirtObject* indices = Call(m_Class, "GetIndexArray", mesh, {&subMesh}).reference;
    Call(m_Class, "RecalculateBounds", mesh);
    EXPECT_EQ((std::vector<std::string>{
                  "Not allowed to access normals on mesh 'Pin' (isReadable is false; Read/Write must be enabled in "
                  "import settings)",
                  "Not allowed to access vertices on mesh 'Pin' (isReadable is false; Read/Write must be enabled in "
                  "import settings)",
                  "Not allowed to access triangles on mesh 'Pin' (isReadable is false; Read/Write must be enabled in "
                  "import settings)",
                  "Not allowed to call RecalculateBounds() on mesh 'Pin' (isReadable is false; Read/Write must be "
                  "enabled in import settings)"}),
              Messages(capture));
    // Refused reads still return an empty array and not null, so a script can go on to use the
    // length.
    ASSERT_NE(nullptr, normals);
    EXPECT_EQ(0u, ozmirt_array_length(reinterpret_cast<OzmirtArray*>(normals)));
    ASSERT_NE(nullptr, indices);
    EXPECT_EQ(0u, ozmirt_array_length(reinterpret_cast<OzmirtArray*>(indices)));
    EXPECT_EQ(before, &native->GetContents());
    EXPECT_EQ(3u, native->GetVertexCount());
}

TEST_F(MeshScriptTest, SubMeshesAndTextureSetsOutOfRangeAreLoggedAndChangeNothing)
{
    Mesh* native = nullptr;
    OzmirtObject* mesh = NewMesh(native);
    Call(m_Class, "SetVertexPositions", mesh, {ListOf(VirelEngine::Vector3::s_Class, kTriangle)});
    OzmirtObject* triangle = ListOf(ozmirt::CorlibClass("System", "Int32"), std::vector<int32_t>{0, 1, 2});
    ConsoleCapture capture;
    // Each value lies just outside its range: the mesh has sub-mesh 0 alone, and texture sets run
    // from 0 to 3.
    int32_t beyond = 1, negative = -1, set = 4;
    bool recalculate = true;
    // The indices 0, 1, 2 are valid for the three vertices, so the sub-mesh index is the one thing
    // wrong with this call.
    Call(m_Class, "SetTriangleList", mesh, {triangle, &beyond, &recalculate});
    OzmirtObject* indices = Call(m_Class, "GetIndexArray", mesh, {&negative}).reference;
    Call(m_Class, "SetTexCoords", mesh, {&set, ListOf(VirelEngine::Vector2::s_Class, std::vector<V2>(3))});
    EXPECT_EQ((std::vector<std::string>{"Failed accessing triangles. Submesh index is out of bounds.",
                                        "Failed accessing indices. Submesh index is out of bounds.",
                                        "The texture coordinate set index must be 0 to 3."}),
              Messages(capture));
    ASSERT_NE(nullptr, indices);
    EXPECT_EQ(0u, ozmirt_array_length(reinterpret_cast<OzmirtArray*>(indices)));
    EXPECT_EQ(0u, native->GetIndexCount());
    // The mask holds the position bit alone, so the refused texture set did not add a channel.
    EXPECT_EQ(1u << kShaderChannelVertex, native->GetVertexData().GetChannelMask());
}
} // namespace
