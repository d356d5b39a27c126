/*
 * Tests how a script component's data is written, described, read and remapped in memory, with no
 * file involved. Detached supplies components, FilledMover one with known values, and the transfer
 * helpers turn them into bytes or a type tree that a second component reads back. A read has to
 * take the script reference first, since only then is there an instance to receive the script's
 * own fields. The last tests call the hooks through which the writer, object production and
 * cloning treat script components.
 */
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Transform/CloneObject.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace scriptstest;

namespace
{
// Detached behaviours are stored without the component links.
constexpr uint32_t kFlags = kTransferNoComponentLinks;

// A null string gives a marker of its own, so a failed comparison tells it apart from an empty
// one.
std::string Text(OzmirtString* string)
{
    if (string == nullptr)
        return "<null>";
    const core::string text = ManagedRuntime::StringToEngineString(string);
    return std::string(text.c_str(), text.size());
}

class MonoBehaviourSerializationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetManager();
        m_Classes = &Get();
        SetPlayModeActive(false);
        m_Mover = MakeScript(m_Classes->game.mover);
    }
    void TearDown() override
    {
        // Components may be bound to m_Mover or to a script in m_Objects, so they are destroyed
        // before both.
        for (MonoBehaviour* behaviour : m_Behaviours)
            DestroyBehaviour(behaviour);
        m_Behaviours.clear();
        for (Object* object : m_Objects)
            Object::Delete(object);
        m_Objects.clear();
        Object::Delete(m_Mover);
    }
    // The fixture keeps ownership, so callers must not delete the result. With no script given the
    // component has no instance, and MoverOf must not be used on it until a read or a hook has
    // bound one.
    MonoBehaviour* Detached(MonoScript* script = nullptr)
    {
        m_Behaviours.push_back(MakeDetachedBehaviour());
        if (script != nullptr)
            m_Behaviours.back()->SetScript(script->GetInstanceID());
        return m_Behaviours.back();
    }
    // A detached behaviour of the mover script with distinctive field values.
    MonoBehaviour* FilledMover()
    {
        // Binding comes first because it creates the instance whose fields are set below.
        MonoBehaviour* behaviour = Detached(m_Mover);
        behaviour->SetName("stored behaviour");
        Mover* mover = MoverOf(behaviour);
        mover->m_Speed = 42;
        mover->m_Scale = 1.5f;
        mover->m_Label = ManagedRuntime::NewString("hello");
        return behaviour;
    }
    static Mover* MoverOf(const MonoBehaviour* behaviour) { return reinterpret_cast<Mover*>(behaviour->GetInstance()); }

    const Assemblies* m_Classes = nullptr;
    MonoScript* m_Mover = nullptr;
    std::vector<MonoBehaviour*> m_Behaviours;
    std::vector<Object*> m_Objects;
};

TEST_F(MonoBehaviourSerializationTest, StreamedReadBindsTheScriptThenFillsTheInstance)
{
    MonoBehaviour* source = FilledMover();
    const std::vector<uint8_t> bytes = WriteObject(*source, kFlags);

    MonoBehaviour* loaded = Detached();
    ASSERT_TRUE(ReadObject(*loaded, bytes, kFlags));
    EXPECT_EQ(m_Mover->GetInstanceID(), loaded->GetScriptInstanceId());
    EXPECT_STREQ("stored behaviour", loaded->GetName());
    ASSERT_TRUE(loaded->HasInstance());
    EXPECT_NE(source->GetInstance(), loaded->GetInstance());
    // The stored values replace what the constructor set.
    EXPECT_EQ(42, MoverOf(loaded)->m_Speed);
    EXPECT_EQ(1.5f, MoverOf(loaded)->m_Scale);
    EXPECT_EQ("hello", Text(MoverOf(loaded)->m_Label));
}

// A read that names the script already bound must fill the existing instance; a replacement would
// leave holders of the old pointer behind.
TEST_F(MonoBehaviourSerializationTest, ReadIntoABehaviourOfTheSameScriptKeepsItsInstance)
{
    const std::vector<uint8_t> bytes = WriteObject(*FilledMover(), kFlags);
    MonoBehaviour* loaded = Detached(m_Mover);
    ScriptingObjectPtr instance = loaded->GetInstance();
    ASSERT_TRUE(ReadObject(*loaded, bytes, kFlags));
    EXPECT_EQ(instance, loaded->GetInstance());
    EXPECT_EQ(42, MoverOf(loaded)->m_Speed);
}

TEST_F(MonoBehaviourSerializationTest, WithoutInstanceOnlyTheNativeFieldsAreStored)
{
    MonoBehaviour* source = Detached();
    source->SetName("abc");
    const std::vector<uint8_t> bytes = WriteObject(*source, kFlags);
    // m_Enabled and its padding, the reference (file id, path id), the name and its padding.
    ASSERT_EQ(4u + 12u + 8u, bytes.size());
    EXPECT_EQ(1, bytes[0]);
    int32_t length = 0;
    // The name starts at byte 16, after 4 bytes for m_Enabled and 12 for the reference. Its length
    // takes bytes 16 to 19, the letters 20 to 22, and one padding byte brings the total to 24.
    memcpy(&length, bytes.data() + 16, 4);
    EXPECT_EQ(3, length);
    EXPECT_EQ(0, memcmp(bytes.data() + 20, "abc", 3));

    MonoBehaviour* loaded = Detached();
    ASSERT_TRUE(ReadObject(*loaded, bytes, kFlags));
    EXPECT_EQ(0, loaded->GetScriptInstanceId());
    EXPECT_FALSE(loaded->HasInstance());
    EXPECT_STREQ("abc", loaded->GetName());
}

TEST_F(MonoBehaviourSerializationTest, TypeTreeDescribesNativeFieldsThenScriptFields)
{
    TypeTree withScript;
    DescribeObject(*FilledMover(), withScript, kFlags);
    EXPECT_STREQ("MonoBehaviour", withScript.Root().Type());
    const std::vector<std::string> expected = {"m_Enabled", "m_Script", "m_Name", "m_Speed", "m_Scale", "m_Label"};
    EXPECT_EQ(expected, ChildNames(withScript, ""));

    // Native fields are placed in the behaviour, script fields in the managed instance (bit 31).
    EXPECT_GE(FindChild(withScript.Root(), "m_Enabled").ByteOffset(), 0);
    const struct
    {
        const char* name;
        size_t offset;
    } scriptFields[] = {
        {"m_Speed", offsetof(Mover, m_Speed)},
        {"m_Scale", offsetof(Mover, m_Scale)},
        {"m_Label", offsetof(Mover, m_Label)},
    };
    // The expected value is the field's offset with the top bit set: an offset of 16 would give
    // 0x80000010. Read as a signed number that is negative, which is why the native offset above
    // is checked to be at least 0.
    for (const auto& field : scriptFields)
        EXPECT_EQ(static_cast<int32_t>(0x80000000u | field.offset),
                  FindChild(withScript.Root(), field.name).ByteOffset())
            << field.name;

    // The children start at m_Enabled, so one step on is m_Script and the next is m_Name.
    TypeTreeIterator script = withScript.Root().Children().Next();
    EXPECT_STREQ("PPtr<MonoScript>", script.Type());
    EXPECT_EQ(0u, script.GetNode()->m_MetaFlag);
    const std::vector<std::string> reference = {"m_FileID", "m_PathID"};
    EXPECT_EQ(reference, ChildNames(withScript, "m_Script"));
    TypeTreeIterator name = script.Next();
    EXPECT_STREQ("string", name.Type());
    // Only the low eight bits are compared, so flags above them do not affect the check. The
    // string's first child node must carry the same bits as the string.
    EXPECT_EQ(MonoBehaviour::kNameMetaFlags, name.GetNode()->m_MetaFlag & 0xff);
    EXPECT_EQ(MonoBehaviour::kNameMetaFlags, name.Children().GetNode()->m_MetaFlag & 0xff);

    // Without an instance the script's fields are not described; with the component links
    // the game object reference comes first.
    TypeTree withoutScript;
    DescribeObject(*Detached(), withoutScript, 0);
    const std::vector<std::string> native = {"m_GameObject", "m_Enabled", "m_Script", "m_Name"};
    EXPECT_EQ(native, ChildNames(withoutScript, ""));
}

TEST_F(MonoBehaviourSerializationTest, CheckedReadFollowsTheStoredTree)
{
    MonoBehaviour* source = FilledMover();
    // The tree tells the reader how the bytes are laid out, so both are made from the same object
    // with the same flags.
    TypeTree tree;
    DescribeObject(*source, tree, kFlags);
    const std::vector<uint8_t> bytes = WriteObject(*source, kFlags);

    MonoBehaviour* loaded = Detached();
    ReadObjectChecked(*loaded, tree, bytes, kFlags);
    EXPECT_EQ(m_Mover->GetInstanceID(), loaded->GetScriptInstanceId());
    EXPECT_STREQ("stored behaviour", loaded->GetName());
    ASSERT_TRUE(loaded->HasInstance());
    EXPECT_EQ(42, MoverOf(loaded)->m_Speed);
    EXPECT_EQ("hello", Text(MoverOf(loaded)->m_Label));
}

TEST_F(MonoBehaviourSerializationTest, CheckedReadOfAnOlderLayoutKeepsTheFieldsItLacks)
{
    // Stored before the script had fields: only the native part is in the tree.
    MonoBehaviour* old = Detached();
    TypeTree tree;
    DescribeObject(*old, tree, kFlags);
    // Point the stored reference at the script, as the older build would have.
    std::vector<uint8_t> bytes = WriteObject(*old, kFlags);
    const int32_t scriptId = m_Mover->GetInstanceID();
    // Bytes 4 to 7 hold m_FileID, right after m_Enabled and its padding, and in these in-memory
    // transfers the instance id travels there. The path id in bytes 8 to 15 stays as written.
    memcpy(bytes.data() + 4, &scriptId, 4);

    MonoBehaviour* loaded = Detached();
    ReadObjectChecked(*loaded, tree, bytes, kFlags);
    EXPECT_EQ(scriptId, loaded->GetScriptInstanceId());
    ASSERT_TRUE(loaded->HasInstance());
    // The tree has no m_Speed, so the value set by the constructor remains.
    EXPECT_EQ(kMoverConstructedSpeed, MoverOf(loaded)->m_Speed);
}

TEST_F(MonoBehaviourSerializationTest, TruncatedDataIsReportedAndNothingCrashes)
{
    const std::vector<uint8_t> full = WriteObject(*FilledMover(), kFlags);
    // The cuts fall in different places: 2 is inside the padding of m_Enabled, 10 inside the path
    // id (bytes 8 to 15), and three bytes short of the end is inside the data of m_Label, the last
    // field.
    for (size_t size : {size_t(2), size_t(10), full.size() - 3})
    {
        std::vector<uint8_t> bytes(full.begin(), full.begin() + std::ptrdiff_t(size));
        MonoBehaviour* loaded = Detached();
        // A new capture each round, so a message from an earlier size cannot satisfy the check.
        ConsoleCapture console;
        EXPECT_FALSE(ReadObject(*loaded, bytes, kFlags)) << size;
        EXPECT_TRUE(console.Contains("Position out of bounds")) << size << console.Text();
    }
}

// Swaps one instance id for another and passes the others through unchanged, noting every id it is
// asked about in call order.
class ScriptRemapper : public GenerateIDFunctor
{
public:
    ScriptRemapper(int32_t from, int32_t to) : m_From(from), m_To(to) {}
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
    {
        m_Seen.push_back(instanceId);
        return instanceId == m_From ? m_To : instanceId;
    }
    std::vector<int32_t> m_Seen;

private:
    int32_t m_From;
    int32_t m_To;
};

TEST_F(MonoBehaviourSerializationTest, ReadingRemapRebindsTheRemappedScript)
{
    MonoScript* other = MakeScript(m_Classes->game.otherMover);
    m_Objects.push_back(other);
    MonoBehaviour* behaviour = FilledMover();

    // In this pass the last argument of RemapTransfer is false: ids are shown to the functor, but
    // its answers are not written back. The functor answers with the other script, so an unchanged
    // script id proves that.
    ScriptRemapper looking(m_Mover->GetInstanceID(), other->GetInstanceID());
    RemapTransfer collect(kFlags, &looking, false);
    behaviour->VirtualTransferRemap(collect);
    EXPECT_NE(looking.m_Seen.end(), std::find(looking.m_Seen.begin(), looking.m_Seen.end(), m_Mover->GetInstanceID()));
    EXPECT_EQ(m_Mover->GetInstanceID(), behaviour->GetScriptInstanceId());

    // With true the answers are written back. The component must then also move to the new
    // script's class, since a changed id alone would leave it with an instance of the old one.
    ScriptRemapper rewriting(m_Mover->GetInstanceID(), other->GetInstanceID());
    RemapTransfer remap(kFlags, &rewriting, true);
    behaviour->VirtualTransferRemap(remap);
    EXPECT_EQ(other->GetInstanceID(), behaviour->GetScriptInstanceId());
    EXPECT_EQ(m_Classes->game.otherMover, behaviour->GetManagedClass());
}

TEST_F(MonoBehaviourSerializationTest, WriterHookDescribesScriptObjectsByTheirScript)
{
    MonoScript* other = MakeScript(m_Classes->game.otherMover);
    m_Objects.push_back(other);
    MonoBehaviour* first = FilledMover();
    MonoBehaviour* second = Detached(m_Mover);
    MonoBehaviour* third = Detached(other);

    TypeTree tree;
    int32_t scriptId = 0;
    Hash128 firstHash;
    ASSERT_TRUE(DescribeScriptObjectType(*first, tree, scriptId, firstHash));
    EXPECT_EQ(m_Mover->GetInstanceID(), scriptId);
    EXPECT_NE(Hash128(), firstHash);
    const std::vector<std::string> fields = ChildNames(tree, "");
    EXPECT_NE(fields.end(), std::find(fields.begin(), fields.end(), "m_Speed"));

    TypeTree secondTree;
    Hash128 secondHash;
    ASSERT_TRUE(DescribeScriptObjectType(*second, secondTree, scriptId, secondHash));
    // The first component has edited values and the second the constructor's, yet the hashes
    // match: the hash follows the script, not the values stored.
    EXPECT_EQ(firstHash, secondHash);
    TypeTree thirdTree;
    Hash128 thirdHash;
    ASSERT_TRUE(DescribeScriptObjectType(*third, thirdTree, scriptId, thirdHash));
    EXPECT_EQ(other->GetInstanceID(), scriptId);
    EXPECT_NE(firstHash, thirdHash);

    // A script asset is not a script component, so the hook declines it.
    TypeTree notScript;
    EXPECT_FALSE(DescribeScriptObjectType(*m_Mover, notScript, scriptId, thirdHash));
}

TEST_F(MonoBehaviourSerializationTest, ProducedBehavioursAreBoundBeforeTheirRead)
{
    const ProducedScriptHooks* hooks = &GetProducedScriptHooks();
    ASSERT_NE(nullptr, hooks->bindScript);

    MonoBehaviour* bound = Detached();
    // The hook gets both the id and the script object; as this script has its class, the instance
    // is ready before any data is read.
    hooks->bindScript(*bound, m_Mover->GetInstanceID(), m_Mover);
    EXPECT_EQ(m_Mover->GetInstanceID(), bound->GetScriptInstanceId());
    EXPECT_TRUE(bound->HasInstance());

    // A script that is not bound to its class yet (still to be read) leaves the binding to the read.
    MonoScript* unread = Object::Produce<MonoScript>();
    m_Objects.push_back(unread);
    MonoBehaviour* waiting = Detached();
    hooks->bindScript(*waiting, unread->GetInstanceID(), unread);
    // Not even the script id is set, so the component still counts as unbound when its data
    // arrives.
    EXPECT_EQ(0, waiting->GetScriptInstanceId());

    // Objects that are not script components are left alone.
    MonoScript* notBehaviour = Object::Produce<MonoScript>();
    m_Objects.push_back(notBehaviour);
    hooks->bindScript(*notBehaviour, m_Mover->GetInstanceID(), m_Mover);
    EXPECT_EQ(nullptr, notBehaviour->GetManagedClass());
}

TEST_F(MonoBehaviourSerializationTest, EmptyClonesGetTheSourceScript)
{
    const CloneObjectHooks* hooks = &GetCloneObjectHooks();
    ASSERT_NE(nullptr, hooks->copyScriptToEmptyClone);
    MonoBehaviour* source = FilledMover();
    MonoBehaviour* clone = Detached();
    hooks->copyScriptToEmptyClone(*source, *clone);
    EXPECT_EQ(m_Mover->GetInstanceID(), clone->GetScriptInstanceId());
    ASSERT_TRUE(clone->HasInstance());
    // Only the script is copied here; the values come with the clone's copied data.
    EXPECT_EQ(kMoverConstructedSpeed, MoverOf(clone)->m_Speed);
}
} // namespace
