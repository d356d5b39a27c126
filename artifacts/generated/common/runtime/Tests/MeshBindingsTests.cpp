// Meshes as scripts edit them: creation, every vertex channel written and read back as script
// arrays, arrays shorter than their count refused, all triangles in one sub-mesh, indices read
// back, the readable check with its message, clearing and bounds. The receiver checks of every
// call are walked by ReceiverRulesTests.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;
typedef OzmirtArray* Array;

// After the mesh come channel, element type, dimension, values and vertex count. The script enums
// are passed as plain int32_t, so swapped arguments would still compile.
typedef void (*SetChannel)(Ref, int32_t, int32_t, int32_t, Array, int32_t);
typedef Array (*GetChannel)(Ref, int32_t, int32_t, int32_t);
typedef void (*SetTriangles)(Ref, int32_t, Array, int32_t, bool);
typedef Array (*GetIndices)(Ref, int32_t);

// The whole text is the lookup key, parameter types included, so it has to change together with
// the binding's signature.
const char kSetChannel[] = "VirelEngine.Mesh::SetArrayForChannelImpl(VirelEngine.Mesh/InternalShaderChannel,"
                           "VirelEngine.Mesh/InternalVertexChannelType,System.Int32,System.Array,System.Int32)";
const char kGetChannel[] = "VirelEngine.Mesh::GetAllocArrayFromChannelImpl(VirelEngine.Mesh/InternalShaderChannel,"
                           "VirelEngine.Mesh/InternalVertexChannelType,System.Int32)";
const char kSetTriangles[] =
    "VirelEngine.Mesh::SetTrianglesImpl(System.Int32,System.Array,System.Int32,System.Boolean)";
const char kGetIndices[] = "VirelEngine.Mesh::GetIndicesImpl(System.Int32)";

// The first line of every log entry ("file:line:type:message").
std::vector<std::string> Messages(const bindingstest::LogRecord& log)
{
    std::vector<std::string> messages;
    for (const std::string& entry : log.entries)
    {
        // Finds the third colon and keeps what follows. In "a:1:2:Mesh.x: y" the colons are found
        // at 1, 3 and 5, so the result is "Mesh.x: y" with its own colon intact. An entry with
        // fewer than three colons is kept whole.
        size_t at = 0;
        for (int colon = 0; colon < 3 && at != std::string::npos; ++colon)
            at = entry.find(':', at + (colon == 0 ? 0 : 1));
        messages.push_back(at == std::string::npos ? entry : entry.substr(at + 1));
    }
    return messages;
}

class MeshBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs; it
        // then finds m_Made empty.
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(Mesh::kPersistentTypeID, &RegisterMeshClasses));
        OzmirtImage* core = scriptstest::Get().core.image;
        // Sizes are in bytes: two, three or four floats, except Color32, which packs a colour into
        // four bytes. A class already in the image is left alone, so the set-up can run before
        // each test.
        const struct
        {
            const char* name;
            int32_t size;
        } values[] = {{"Vector2", 8}, {"Vector3", 12}, {"Vector4", 16}, {"Color", 16}, {"Color32", 4}};
        for (const auto& value : values)
            if (ozmirt_class_from_name(core, "VirelEngine", value.name) == nullptr)
                ozmirt::DeclareValueType(core, "VirelEngine", value.name, value.size);
        m_MeshClass = scriptstest::EnsureCoreClass("Mesh", scriptstest::Get().core.object,
                                                   int32_t(sizeof(scriptstest::ManagedObject)));
        {
            // The cache is built after the declarations above, so the value types and the Mesh
            // class already exist when it looks for them. The capture lasts only for this build
            // and does not reach the log checks in the tests.
            ConsoleCapture quiet;
            BuildCoreModuleClassCache();
        }
        m_SetChannel = Resolve<SetChannel>(kSetChannel);
        m_GetChannel = Resolve<GetChannel>(kGetChannel);
        m_SetTriangles = Resolve<SetTriangles>(kSetTriangles);
        m_GetIndices = Resolve<GetIndices>(kGetIndices);
    }
    void TearDown() override
    {
        // Meshes are remembered by instance ID rather than by pointer, so one that is already gone
        // is skipped instead of being deleted twice. This happens before the base class tears down
        // what it set up.
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        BindingTest::TearDown();
    }

    // A mesh made as a script's "new Mesh()" makes it.
    Ref NewMesh(Mesh*& native)
    {
        typedef void (*Create)(Ref);
        Create create = Resolve<Create>("VirelEngine.Mesh::Internal_Create(VirelEngine.Mesh)");
        Ref managed = ozmirt_object_new(m_MeshClass);
        // The managed object starts without a native mesh; the creating call attaches one, which
        // is then read back from the object. If none was attached, native is null, and callers
        // that depend on it must check.
        EXPECT_EQ(Raised{}, RunAsManaged([&] { create(managed); }));
        native = static_cast<Mesh*>(ManagedRuntime::GetCachedPtr(managed));
        if (native != nullptr)
            m_Made.push_back(native->GetInstanceID());
        return managed;
    }

    static Array FloatArray(const std::vector<float>& values)
    {
        // The elements are always Single, even when a channel expects vectors or colours, so the
        // tests depend on the binding measuring the array's data rather than its element class.
        Array array = ozmirt_array_new(ozmirt::CorlibClass("System", "Single"), uint32_t(values.size()));
        // An empty array has no element 0 to take the address of, so the copy is skipped.
        if (!values.empty())
            std::memcpy(ozmirt_array_addr(array, 4, 0), values.data(), values.size() * 4);
        return array;
    }
    static Array IntArray(const std::vector<int32_t>& values)
    {
        Array array = ozmirt_array_new(ozmirt::CorlibClass("System", "Int32"), uint32_t(values.size()));
        if (!values.empty())
            std::memcpy(ozmirt_array_addr(array, 4, 0), values.data(), values.size() * 4);
        return array;
    }
    static std::vector<int32_t> Ints(Array array)
    {
        const int n = ManagedRuntime::GetArrayLength(array);
        // A length of zero or less gives an empty vector and no copy.
        std::vector<int32_t> out(size_t(n > 0 ? n : 0));
        if (n > 0)
            std::memcpy(out.data(), ozmirt_array_addr(array, 4, 0), out.size() * 4);
        return out;
    }

    void SetPositions(Ref mesh, const std::vector<float>& xyz)
    {
        // Writes channel 0 as three floats per vertex, so nine floats make three vertices. The
        // result of RunAsManaged is not checked here; a failed write only shows in the caller's
        // later checks.
        RunAsManaged([&] { m_SetChannel(mesh, 0, 0, 3, FloatArray(xyz), int32_t(xyz.size() / 3)); });
    }

    OzmirtClass* m_MeshClass = nullptr;
    SetChannel m_SetChannel = nullptr;
    GetChannel m_GetChannel = nullptr;
    SetTriangles m_SetTriangles = nullptr;
    GetIndices m_GetIndices = nullptr;
    // Instance IDs of the meshes made by NewMesh, which TearDown deletes.
    std::vector<int32_t> m_Made;
};

TEST_F(MeshBindingsTest, ANewScriptMeshIsReadableWithOneEmptySubMesh)
{
    Mesh* native = nullptr;
    Ref managed = NewMesh(native);
    ASSERT_NE(nullptr, native);
    // Checks the link in the other direction: the native mesh leads back to the same script object
    // that was used to create it.
    EXPECT_EQ(managed, Managed(native));
    typedef bool (*GetBool)(Ref);
    typedef int32_t (*GetInt)(Ref);
    // Both variables start at values the test rejects, so a call that raises before assigning
    // cannot pass.
    bool readable = false;
    int32_t subMeshes = 0;
    RunAsManaged(
        [&]
        {
            readable = Resolve<GetBool>("VirelEngine.Mesh::get_canAccess()")(managed);
            subMeshes = Resolve<GetInt>("VirelEngine.Mesh::get_subMeshCount()")(managed);
        });
    EXPECT_TRUE(readable);
    EXPECT_EQ(1, subMeshes);
}

// Each channel written as script values and read back as the same values.
TEST_F(MeshBindingsTest, EveryChannelReadsBackWhatWasWritten)
{
    // Channel 2 appears twice, once as packed four-byte colours and once as four floats, and each
    // form must come back as its own element class.
    struct Case
    {
        int32_t channel, type, dimension;
        int floatsPerVertex; // 1 for one packed colour
        const char* elementClass;
    } cases[] = {
        {0, 0, 3, 3, "Vector3"}, {1, 0, 3, 3, "Vector3"}, {2, 2, 1, 1, "Color32"}, {2, 0, 4, 4, "Color"},
        {3, 0, 2, 2, "Vector2"}, {5, 0, 3, 3, "Vector3"}, {6, 0, 4, 4, "Vector4"}, {7, 0, 4, 4, "Vector4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " type " + std::to_string(c.type));
        Mesh* native = nullptr;
        Ref mesh = NewMesh(native);
        // Positions come first so that the mesh has three vertices, the count every later write
        // passes.
        SetPositions(mesh, {0, 0, 0, 1, 0, 0, 0, 1, 0});
        std::vector<float> values;
        // Multiples of 0.25 are exact in binary, so the values can be compared byte for byte. A
        // Vector3 channel gets nine floats, from 0.25 to 2.25.
        for (int i = 0; i < 3 * c.floatsPerVertex; ++i)
            values.push_back(c.floatsPerVertex == 1 ? 0.0f : 0.25f * float(i + 1));
        if (c.floatsPerVertex == 1)
        {
            // The packed colours travel as raw bytes inside a float array: three colours of four
            // bytes fill exactly the three floats prepared above. They are copied and not
            // converted, since conversion would change the bits.
            const uint32_t colours[3] = {0x11223344u, 0x55667788u, 0xFF0000FFu};
            std::memcpy(values.data(), colours, sizeof(colours));
        }
        Array read = nullptr;
        bool has = false;
        RunAsManaged(
            [&]
            {
                m_SetChannel(mesh, c.channel, c.type, c.dimension, FloatArray(values), 3);
                has = Resolve<bool (*)(Ref, int32_t)>(
                    "VirelEngine.Mesh::HasChannel(VirelEngine.Mesh/InternalShaderChannel)")(mesh, c.channel);
                read = m_GetChannel(mesh, c.channel, c.type, c.dimension);
            });
        EXPECT_TRUE(has);
        ASSERT_NE(nullptr, read);
        EXPECT_STREQ(c.elementClass, ozmirt_class_get_name(ozmirt_class_get_element_class(
                                         ozmirt_object_get_class(reinterpret_cast<OzmirtObject*>(read)))));
        // The length counts vertices and not floats: three Vector3 elements hold the nine floats
        // compared below.
        ASSERT_EQ(3, ManagedRuntime::GetArrayLength(read));
        EXPECT_EQ(0, std::memcmp(values.data(), ozmirt_array_addr(read, 4, 0), values.size() * 4));
    }
}

TEST_F(MeshBindingsTest, UnsupportedDimensionsAreIgnoredAndReadAsNull)
{
    Mesh* native = nullptr;
    Ref mesh = NewMesh(native);
    SetPositions(mesh, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The mesh pointer is only a non-null start value, so a null result has to come from the call.
    Array read = reinterpret_cast<Array>(mesh);
    bindingstest::LogRecord log;
    RunAsManaged(
        [&]
        {
            // Both arrays are long enough for their counts (3 x 1 and 3 x 2 floats), so their
            // length cannot be the reason they are ignored. Channel 4 has an unsupported dimension
            // and channel 9 does not exist.
            m_SetChannel(mesh, 4, 0, 1, FloatArray({1, 2, 3}), 3);
            m_SetChannel(mesh, 9, 0, 2, FloatArray({1, 2, 3, 4, 5, 6}), 3);
            read = m_GetChannel(mesh, 3, 0, 5);
        });
    EXPECT_EQ(nullptr, read);
    // Only the position bit is set, so neither ignored write added a channel; the empty log shows
    // that they are ignored silently.
    EXPECT_EQ(1u << kShaderChannelVertex, native->GetVertexData().GetChannelMask());
    EXPECT_TRUE(log.entries.empty());
}

// A script may hand over any array with any count: the binding never reads past the array.
TEST_F(MeshBindingsTest, ArraysShorterThanTheirCountAreRefusedAndNullRemovesTheChannel)
{
    Mesh* native = nullptr;
    Ref mesh = NewMesh(native);
    SetPositions(mesh, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    RunAsManaged([&] { m_SetChannel(mesh, 1, 0, 3, FloatArray({0, 1, 0, 0, 1, 0, 0, 1, 0}), 3); });
    ASSERT_TRUE(native->GetVertexData().HasChannel(kShaderChannelNormal));
    // The address is kept to show that refused calls leave the very same contents object in place,
    // not merely an equal copy.
    const SharedMeshContents* before = &native->GetContents();
    {
        bindingstest::LogRecord log;
        RunAsManaged(
            [&]
            {
                // Two vertices of three floats need six values, but the array holds three. A count
                // of -1 is refused in the same way, and so are two indices passed with a count of
                // three.
                m_SetChannel(mesh, 0, 0, 3, FloatArray({1, 2, 3}), 2);
                m_SetChannel(mesh, 1, 0, 3, FloatArray({1, 2, 3}), -1);
                m_SetTriangles(mesh, 0, IntArray({0, 1}), 3, true);
            });
        EXPECT_EQ((std::vector<std::string>{
                      "Mesh.vertices: the supplied array holds fewer values than the 2 passed with it.",
                      "Mesh.normals: the supplied array holds fewer values than the -1 passed with it.",
                      "Mesh.triangles: the supplied array holds fewer values than the 3 passed with it."}),
                  Messages(log));
    }
    EXPECT_EQ(before, &native->GetContents());
    EXPECT_EQ(3u, native->GetVertexCount());
    EXPECT_EQ(0u, native->GetIndexCount());

    // A null array is a request to remove the channel, unlike a short array, which changes
    // nothing.
    RunAsManaged([&] { m_SetChannel(mesh, 1, 0, 3, nullptr, 0); });
    EXPECT_FALSE(native->GetVertexData().HasChannel(kShaderChannelNormal));
    bindingstest::LogRecord log;
    // Null triangles get their own message even though a count of three is passed.
    RunAsManaged([&] { m_SetTriangles(mesh, 0, nullptr, 3, true); });
    EXPECT_EQ(std::vector<std::string>{"failed setting triangles. triangles is NULL"}, Messages(log));
}

TEST_F(MeshBindingsTest, TrianglesForEverySubMeshLeaveOneAndRefusedOnesLeaveThemAll)
{
    Mesh* native = nullptr;
    Ref mesh = NewMesh(native);
    SetPositions(mesh, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    native->SetSubMeshCount(3);
    for (size_t s = 0; s < 3; ++s)
    {
        // The triangles are (0,1,0), (1,2,0) and (2,3,0), all within the four vertices, so each
        // sub-mesh starts with valid indices.
        const uint32_t triangle[3] = {uint32_t(s), uint32_t(s + 1), 0};
        ASSERT_TRUE(native->SetTriangles(triangle, 3, s, kPrimitiveTriangles, true));
    }
    {
        bindingstest::LogRecord log;
        // Sub-mesh -1 addresses all triangles at once. Index 4 is one past the last of four
        // vertices, so the whole call must be refused before any sub-mesh is dropped.
        RunAsManaged([&] { m_SetTriangles(mesh, -1, IntArray({0, 1, 4}), 3, true); });
        EXPECT_EQ(std::vector<std::string>{"Failed setting triangles. Some indices are referencing out of bounds "
                                           "vertices. IndexCount: 3, VertexCount: 4"},
                  Messages(log));
        EXPECT_EQ(3u, native->GetSubMeshCount());
        // Nine indices of two bytes each: the three original triangles are still stored.
        EXPECT_EQ(18u, native->GetContents().indexBuffer.size());
    }
    Array first = nullptr, missing = nullptr;
    bindingstest::LogRecord log;
    RunAsManaged(
        [&]
        {
            m_SetTriangles(mesh, -1, IntArray({3, 2, 1, 1, 2, 0}), 6, true);
            first = m_GetIndices(mesh, 0);
            // After the accepted call only sub-mesh 0 is left, so index 1 is out of range. The
            // script gets an empty array rather than null, along with one logged message.
            missing = m_GetIndices(mesh, 1);
        });
    EXPECT_EQ(1u, native->GetSubMeshCount());
    EXPECT_EQ((std::vector<int32_t>{3, 2, 1, 1, 2, 0}), Ints(first));
    EXPECT_EQ(0, ManagedRuntime::GetArrayLength(missing));
    EXPECT_NE(nullptr, missing);
    EXPECT_EQ(std::vector<std::string>{"Failed getting indices. Submesh index is out of bounds."}, Messages(log));
}

TEST_F(MeshBindingsTest, AnUnreadableMeshNamesTheChannelScriptsMayNotAccess)
{
    Mesh* native = nullptr;
    Ref mesh = NewMesh(native);
    native->SetName("Pin");
    native->SetIsReadable(false);
    bool readable = true;
    bindingstest::LogRecord log;
    RunAsManaged(
        [&]
        {
            // Asking for access logs nothing by itself; the one expected entry comes from the
            // separate printing call, which puts the mesh's name and the channel into the text.
            readable = Resolve<bool (*)(Ref)>("VirelEngine.Mesh::get_canAccess()")(mesh);
            Resolve<void (*)(Ref, int32_t)>(
                "VirelEngine.Mesh::PrintErrorCantAccessChannel(VirelEngine.Mesh/InternalShaderChannel)")(mesh, 7);
        });
    EXPECT_FALSE(readable);
    EXPECT_EQ(std::vector<std::string>{"Not allowed to access tangents on mesh 'Pin' (isReadable is false; Read/Write "
                                       "must be enabled in import settings)"},
              Messages(log));
}

TEST_F(MeshBindingsTest, ClearKeepsTheLayoutWhenAskedAndBoundsFollowThePositions)
{
    Mesh* native = nullptr;
    Ref mesh = NewMesh(native);
    SetPositions(mesh, {0, 0, 0, 4, 0, 0, 0, 2, 0});
    // Zeroed bounds make sure that the centre checked below comes from the recalculation. The
    // positions span 0 to 4 in x and 0 to 2 in y, so the centre is (2, 1, 0).
    native->SetBounds(AABB::zero);
    RunAsManaged([&] { Resolve<void (*)(Ref)>("VirelEngine.Mesh::RecalculateBoundsImpl()")(mesh); });
    EXPECT_EQ(Vector3f(2, 1, 0), native->GetBounds().GetCenter());
    // With true the vertices go but the channel layout stays, so the position channel is still
    // present at a vertex count of zero.
    RunAsManaged([&] { Resolve<void (*)(Ref, bool)>("VirelEngine.Mesh::ClearImpl(System.Boolean)")(mesh, true); });
    EXPECT_EQ(0u, native->GetVertexCount());
    EXPECT_TRUE(native->GetVertexData().HasChannel(kShaderChannelVertex));
}

TEST_F(MeshBindingsTest, TheItemArrayOfAListIsTakenAndOtherObjectsGiveNone)
{
    typedef Array (*Extract)(Ref);
    Extract extract = Resolve<Extract>("VirelEngine.Mesh::ExtractArrayFromList(System.Object)");
    OzmirtClass* element = ozmirt::CorlibClass("System", "Object");
    OzmirtClass* listClass =
        ozmirt_class_make_generic(ozmirt::CorlibClass("System.Collections.Generic", "List`1"), &element, 1);
    ASSERT_NE(nullptr, listClass);
    Ref list = ozmirt_object_new(listClass);
    Array items = IntArray({1, 2, 3});
    OzmirtField* field = ozmirt_class_get_field_from_name(listClass, "_items");
    ASSERT_NE(nullptr, field);
    // The array is written straight into the list's _items field at its offset from the start of
    // the object. An int array in a list of objects is enough here, because only the identity of
    // the array is compared.
    std::memcpy(reinterpret_cast<char*>(list) + ozmirt_field_get_offset(field), &items, sizeof(items));
    // The last two start non-null, so a null result proves that the call returned null for them.
    Array fromList = nullptr, fromMesh = reinterpret_cast<Array>(list), fromNull = fromMesh;
    Mesh* native = nullptr;
    Ref mesh = NewMesh(native);
    RunAsManaged(
        [&]
        {
            fromList = extract(list);
            fromMesh = extract(mesh);
            fromNull = extract(nullptr);
        });
    EXPECT_EQ(items, fromList);
    EXPECT_EQ(nullptr, fromMesh);
    EXPECT_EQ(nullptr, fromNull);
}

// -1 is the script's "no channel"; channels outside 0..7 and channels the mesh lacks are absent.
TEST_F(MeshBindingsTest, HasChannelIsFalseForNoChannelAMissingOneAndOnesOutOfRange)
{
    typedef bool (*Has)(Ref, int32_t);
    Has has = Resolve<Has>("VirelEngine.Mesh::HasChannel(VirelEngine.Mesh/InternalShaderChannel)");
    ASSERT_NE(nullptr, has);
    Mesh* native = nullptr;
    Ref mesh = NewMesh(native);
    SetPositions(mesh, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    const SharedMeshContents* contents = &native->GetContents();
    struct Case
    {
        int32_t channel;
        bool present;
    };
    // Channel 7 is in range but missing, while 8 and -2 lie just outside the range and the -1
    // marker.
    for (const Case& c :
         {Case{0, true}, Case{-1, false}, Case{1, false}, Case{7, false}, Case{8, false}, Case{-2, false}})
    {
        // Starts at the wrong answer, so a call that raises before assigning also fails the value
        // check.
        bool answer = !c.present;
        EXPECT_EQ(Raised{}, RunAsManaged([&] { answer = has(mesh, c.channel); })) << c.channel;
        EXPECT_EQ(c.present, answer) << c.channel;
    }
    EXPECT_EQ(contents, &native->GetContents()) << "asking leaves the mesh's data as it was";
    EXPECT_EQ(1u << kShaderChannelVertex, native->GetVertexData().GetChannelMask());
}
} // namespace
