/*
 * Checks how a MonoScript gets from its stored names to a managed class, shares one cache with
 * other scripts of that class, and comes back from its stored form. The class is reached through a
 * reference-counted cache registered with the script manager. The storage tests describe an object
 * as a type tree, write it to bytes and read it back, either plainly or by a checked read that is
 * handed the stored tree and so can take an older layout. Reading fills the fields; the class is
 * bound afterwards, by the after-load.
 */
#include "Runtime/ScriptComponents/MonoScript.h"

#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestSupport.h"
#include "Runtime/ScriptComponents/TextAsset.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace scriptstest;

namespace
{
class MonoScriptTest : public ScriptAssetTest
{
};

TEST_F(MonoScriptTest, BindsItsClassThroughTheSharedRegisteredCache)
{
    MonoScript* first = Keep(MakeScript(m_Classes->game.mover));
    MonoScript* second = Keep(MakeScript(m_Classes->game.mover));
    EXPECT_EQ(m_Classes->game.mover, first->GetManagedClass());
    EXPECT_EQ(kScriptTypeMonoBehaviour, first->GetScriptType());
    ASSERT_NE(nullptr, first->GetScriptCache());
    EXPECT_EQ(first->GetScriptCache(), second->GetScriptCache());
    EXPECT_EQ(first->GetScriptCache(), m_Manager->FindScriptCache(MonoScriptCache::KeyForClass(m_Classes->game.mover)));

    MonoScript* settings = Keep(MakeScript(m_Classes->game.settings));
    EXPECT_EQ(kScriptTypeScriptableObject, settings->GetScriptType());
}

TEST_F(MonoScriptTest, ClassThatCannotBeFoundGivesACacheWithoutClass)
{
    struct Case
    {
        const char* nameSpace;
        const char* className;
        const char* assembly;
    };
    // Each row breaks one part of the name, in turn the class, the assembly and the namespace. The
    // type kScriptTypeNoClass says that a lookup ran and found nothing; a script that has released
    // its cache reports kScriptTypeNotInitialized instead.
    const Case cases[] = {
        {"Game", "Vanished", "ScriptsGame.dll"},
        {"Game", "Mover", "NotLoaded.dll"},
        {"Wrong", "Mover", "ScriptsGame.dll"},
    };
    for (const Case& c : cases)
    {
        MonoScript* script = Keep(MakeScript(c.nameSpace, c.className, c.assembly));
        EXPECT_EQ(nullptr, script->GetManagedClass()) << c.className << " in " << c.assembly;
        EXPECT_EQ(kScriptTypeNoClass, script->GetScriptType()) << c.className << " in " << c.assembly;
    }
}

TEST_F(MonoScriptTest, NestedClassesAreNamedFromTheOutermostInward)
{
    MonoScript* script = Keep(MakeScript(m_Classes->game.inner));
    EXPECT_STREQ("Outer/Middle/Inner", script->GetScriptClassName().c_str());
    EXPECT_STREQ("Game", script->GetNameSpace().c_str());
    // The nested name finds the class again.
    EXPECT_EQ(m_Classes->game.inner, script->GetManagedClass());
    EXPECT_STREQ("Outer/Middle", MonoScript::NestedClassName(m_Classes->game.middle).c_str());
    EXPECT_STREQ("Outer", MonoScript::NestedClassName(m_Classes->game.outer).c_str());
}

TEST_F(MonoScriptTest, InitializingFromAClassFillsTheNamesAndRegistersTheScript)
{
    MonoScript* script = Keep(Object::Produce<MonoScript>());
    // Old contents are put in first, so the empty text and default hash below show that
    // InitializeFromClass clears them and does not just fill in names.
    script->SetText(core::string("left over"));
    script->SetPropertiesHash(Hash128(1, 2));
    script->InitializeFromClass(m_Classes->game.deepMover);
    EXPECT_STREQ("Mover", script->GetScriptClassName().c_str());
    EXPECT_STREQ("Game.Deep", script->GetNameSpace().c_str());
    EXPECT_STREQ("ScriptsGame.dll", script->GetAssemblyName().c_str());
    EXPECT_TRUE(script->GetText().empty());
    EXPECT_EQ(Hash128(), script->GetPropertiesHash());
    EXPECT_FALSE(script->IsEditorScript());
    const dynamic_array<int32_t>& scripts = m_Manager->GetScripts();
    // binary_search needs the list in ascending order of instance id, so this check relies on the
    // manager keeping it sorted as scripts are added.
    EXPECT_TRUE(std::binary_search(scripts.begin(), scripts.end(), script->GetInstanceID()));
    // Not bound until its after-load.
    EXPECT_EQ(nullptr, script->GetManagedClass());
}

// CreateForClass goes further than InitializeFromClass: the script is bound on return, with no
// after-load by the caller. A null class gives null, so the result has to be checked.
TEST_F(MonoScriptTest, CreatedForAClassAtRunTimeIsRegisteredAndBound)
{
    MonoScript* script = Keep(MonoScript::CreateForClass(m_Classes->game.moreSettings));
    ASSERT_NE(nullptr, script);
    EXPECT_NE(0, script->GetInstanceID());
    EXPECT_EQ(m_Classes->game.moreSettings, script->GetManagedClass());
    EXPECT_EQ(script, m_Manager->FindScriptByClass(m_Classes->game.moreSettings));
    EXPECT_EQ(nullptr, MonoScript::CreateForClass(nullptr));
}

TEST_F(MonoScriptTest, DisplayNameJoinsNamespaceAndClass)
{
    struct Case
    {
        const char* nameSpace;
        const char* className;
        const char* expected;
    };
    const Case cases[] = {
        {"Game", "Mover", "Game.Mover"},
        {"", "Mover", "Mover"},
        {"Game.Deep", "Outer/Inner", "Game.Deep.Outer/Inner"},
    };
    for (const Case& c : cases)
    {
        MonoScript* script = Keep(Object::Produce<MonoScript>());
        // Init takes the class name ahead of the namespace, while MakeScript takes the namespace
        // first. Both are strings, so a swap would compile and give 'Mover.Game'.
        script->Init(c.className, c.nameSpace, "ScriptsGame.dll");
        EXPECT_STREQ(c.expected, script->GetDisplayName().c_str());
    }
}

TEST_F(MonoScriptTest, ReleasingTheCacheLeavesNoClass)
{
    MonoScript* script = Keep(MakeScript(m_Classes->game.otherMover));
    MonoScriptCache* cache = script->GetScriptCache();
    ASSERT_NE(nullptr, cache);
    // The registry's reference and the script's.
    ASSERT_EQ(2, cache->GetReferenceCount());
    // The count falls from 2 to 1, and the registry then gives up its own reference, so the local
    // cache pointer must not be followed after this line.
    script->ReleaseCache();
    EXPECT_EQ(nullptr, script->GetScriptCache());
    EXPECT_EQ(nullptr, script->GetManagedClass());
    EXPECT_EQ(kScriptTypeNotInitialized, script->GetScriptType());
    // Only the registry held the cache besides the script, so the registry let it go too.
    EXPECT_EQ(nullptr, m_Manager->FindScriptCache(MonoScriptCache::KeyForClass(m_Classes->game.otherMover)));
    // The release drops the cache but keeps the names, and those are enough to find the class
    // again.
    script->RebuildFromClass();
    EXPECT_EQ(m_Classes->game.otherMover, script->GetManagedClass());
}

TEST_F(MonoScriptTest, ThreadedLoadBindsOnceAndTheMainThreadHalfKeepsIt)
{
    MonoScript* script = Keep(Object::Produce<MonoScript>());
    script->Init("Mover", "Game", "ScriptsGame.dll");
    script->AwakeFromLoadThreaded();
    MonoScriptCache* cache = script->GetScriptCache();
    ASSERT_NE(nullptr, cache);
    const int32_t references = cache->GetReferenceCount();
    // The threaded half has bound the script already. Binding it once more here could swap the
    // cache or take a second reference, so both the pointer and the count are compared.
    script->AwakeFromLoad(kDidLoadThreaded);
    EXPECT_EQ(cache, script->GetScriptCache());
    EXPECT_EQ(references, cache->GetReferenceCount());
}

TEST_F(MonoScriptTest, AssemblyIdentifiersOfOldAssetsAreConverted)
{
    struct Case
    {
        const char* identifier;
        const char* assembly;
        const char* nameSpace;
    };
    const Case cases[] = {
        {"Virel Engine Special", "VirelEngine.dll", "VirelEngine"},
        {"Virel Editor Special", "VirelEditor.dll", "VirelEditor"},
        {"Game", "Assembly - Game.dll", "kept"},
        {"", "Assembly - .dll", "kept"},
    };
    for (const Case& c : cases)
    {
        // Both outputs start with known text to show which of them is written. For 'Game' the
        // assembly becomes 'Assembly - ' plus 'Game' plus '.dll' and the namespace stays 'kept';
        // the two 'Special' identifiers replace both.
        core::string assembly("before");
        core::string nameSpace("kept");
        MonoScript::ConvertAssemblyIdentifier(core::string(c.identifier), assembly, nameSpace);
        EXPECT_STREQ(c.assembly, assembly.c_str()) << c.identifier;
        EXPECT_STREQ(c.nameSpace, nameSpace.c_str()) << c.identifier;
    }
}

TEST_F(MonoScriptTest, StoredFormHasTheScriptFieldsButNoText)
{
    MonoScript* script = Keep(MakeScript(m_Classes->game.mover, 3));
    TypeTree tree;
    DescribeObject(*script, tree, 0);
    TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("MonoScript", root.Type());
    EXPECT_EQ(MonoScript::kTypeVersion, root.GetNode()->m_Version);
    const std::vector<std::string> expected = {"m_Name",      "m_ExecutionOrder", "m_PropertiesHash", "m_ClassName",
                                               "m_Namespace", "m_AssemblyName",   "m_IsEditorScript"};
    // The order counts as well as the names, because a plain read is given no tree to match names
    // by. The script's text has no field here, so a round trip loses it.
    EXPECT_EQ(expected, ChildNames(tree, ""));
    const std::vector<std::string> hashBytes = ChildNames(tree, "m_PropertiesHash");
    // The hash is stored as sixteen single-byte fields with the index in the name, not as one
    // block, so an old layout has to use the same names to match.
    ASSERT_EQ(16u, hashBytes.size());
    EXPECT_EQ("bytes[0]", hashBytes[0]);
    EXPECT_EQ("bytes[15]", hashBytes[15]);

    struct Flags
    {
        const char* name;
        const char* type;
        uint32_t metaFlags;
    };
    const Flags flags[] = {
        {"m_ExecutionOrder", "int", MonoScript::kFieldMetaFlags},
        {"m_PropertiesHash", "Hash128", MonoScript::kFieldMetaFlags},
        {"m_ClassName", "string", MonoScript::kFieldMetaFlags},
        {"m_IsEditorScript", "bool", MonoScript::kEditorScriptMetaFlags},
    };
    for (const Flags& f : flags)
    {
        TypeTreeIterator child = FindChild(root, f.name);
        ASSERT_FALSE(child.IsNull()) << f.name;
        EXPECT_STREQ(f.type, child.Type()) << f.name;
        // The string node also carries the alignment bit its transfer adds.
        EXPECT_EQ(f.metaFlags, child.GetNode()->m_MetaFlag & 0xff) << f.name;
    }
}

TEST_F(MonoScriptTest, StreamedFormRoundTripsEveryField)
{
    MonoScript* source = Keep(Object::Produce<MonoScript>());
    source->Init("Outer/Middle/Inner", "Game", "ScriptsGame.dll");
    source->SetExecutionOrder(-25);
    // The sixteen bytes all differ, so swapped halves or a changed byte order would show, as the
    // negative execution order above would show a lost sign.
    source->SetPropertiesHash(Hash128(0x0102030405060708ull, 0x1112131415161718ull));
    source->SetName("inner script");
    source->SetText(core::string("not stored"));
    const std::vector<uint8_t> bytes = WriteObject(*source, 0);

    MonoScript* loaded = Keep(Object::Produce<MonoScript>());
    ASSERT_TRUE(ReadObject(*loaded, bytes, 0));
    EXPECT_STREQ("inner script", loaded->GetName());
    EXPECT_EQ(-25, loaded->GetExecutionOrder());
    EXPECT_EQ(source->GetPropertiesHash(), loaded->GetPropertiesHash());
    EXPECT_STREQ("Outer/Middle/Inner", loaded->GetScriptClassName().c_str());
    EXPECT_STREQ("Game", loaded->GetNameSpace().c_str());
    EXPECT_STREQ("ScriptsGame.dll", loaded->GetAssemblyName().c_str());
    EXPECT_TRUE(loaded->GetText().empty());

    // The after-load of a read script binds it.
    loaded->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(m_Classes->game.inner, loaded->GetManagedClass());
    // The order reaches the cache when the script is bound, so it has to be in the script before
    // the after-load runs.
    EXPECT_EQ(-25, loaded->GetScriptCache()->GetExecutionOrder());
}

// The layout old files stored for a script, described by its own Transfer so the stored data
// does not come from the class under test.
struct OldHash
{
    uint8_t bytes[16];
    static const char* GetTypeString() { return "Hash128"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[16] = {
            "bytes[0]", "bytes[1]", "bytes[2]",  "bytes[3]",  "bytes[4]",  "bytes[5]",  "bytes[6]",  "bytes[7]",
            "bytes[8]", "bytes[9]", "bytes[10]", "bytes[11]", "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]"};
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(bytes[i], kNames[i]);
    }
};

// Matches the current layout field for field, except that m_AssemblyIdentifier takes the place of
// m_AssemblyName. The same Transfer describes the tree and writes the bytes, so the two agree;
// changing the order or a type here changes both.
struct OldScript
{
    core::string name{"old", kMemTempAlloc};
    int32_t executionOrder = 9;
    OldHash hash = {};
    core::string className{"Mover", kMemTempAlloc};
    core::string nameSpace{kMemTempAlloc};
    core::string identifier{kMemTempAlloc};
    bool isEditorScript = true;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(executionOrder, "m_ExecutionOrder");
        transfer.Transfer(hash, "m_PropertiesHash");
        transfer.Transfer(className, "m_ClassName");
        transfer.Transfer(nameSpace, "m_Namespace");
        transfer.Transfer(identifier, "m_AssemblyIdentifier");
        transfer.Transfer(isEditorScript, "m_IsEditorScript");
    }
};

TEST_F(MonoScriptTest, OldAssetsReadTheirAssemblyIdentifier)
{
    struct Case
    {
        const char* identifier;
        const char* assembly;
        const char* nameSpace;
    };
    const Case cases[] = {
        {"Virel Engine Special", "VirelEngine.dll", "VirelEngine"},
        {"Game Scripts", "Assembly - Game Scripts.dll", ""},
    };
    for (const Case& c : cases)
    {
        OldScript old;
        old.identifier = c.identifier;
        old.hash.bytes[3] = 0x5a;
        TypeTree tree;
        {
            TypeTreeTransfer describe(tree, 0);
            describe.TransferRoot(old, "MonoScript");
        }
        BlockMemoryCacheWriter writer(kMemTempAlloc);
        BinaryWriteTransfer write(0);
        write.GetCursor().Open(writer);
        old.Transfer(write);
        // The cursor is finished before the length is asked, because the buffer below gets that
        // size and bytes that arrived later would be missing from it.
        write.GetCursor().Finish();
        std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
        writer.CopyTo(bytes.data());

        MonoScript* script = Keep(Object::Produce<MonoScript>());
        // The checked read is given the stored tree, finds m_AssemblyIdentifier there and converts
        // it: 'Game Scripts' turns into 'Assembly - Game Scripts.dll', while 'Virel Engine
        // Special' also sets the namespace.
        ReadObjectChecked(*script, tree, bytes, 0);
        EXPECT_STREQ("old", script->GetName()) << c.identifier;
        EXPECT_EQ(9, script->GetExecutionOrder()) << c.identifier;
        EXPECT_EQ(0x5a, script->GetPropertiesHash().bytes[3]) << c.identifier;
        EXPECT_STREQ("Mover", script->GetScriptClassName().c_str()) << c.identifier;
        EXPECT_STREQ(c.assembly, script->GetAssemblyName().c_str()) << c.identifier;
        EXPECT_STREQ(c.nameSpace, script->GetNameSpace().c_str()) << c.identifier;
        EXPECT_TRUE(script->IsEditorScript()) << c.identifier;
    }
}

TEST_F(MonoScriptTest, CurrentAssetsReadThroughTheCheckedRead)
{
    MonoScript* source = Keep(Object::Produce<MonoScript>());
    source->Init("Mover", "Game", "ScriptsGame.dll");
    source->SetExecutionOrder(12);
    TypeTree tree;
    DescribeObject(*source, tree, 0);
    const std::vector<uint8_t> bytes = WriteObject(*source, 0);
    MonoScript* loaded = Keep(Object::Produce<MonoScript>());
    // This tree holds m_AssemblyName, so no conversion may take place. If it did, the assembly
    // would not come back as the plain 'ScriptsGame.dll'.
    ReadObjectChecked(*loaded, tree, bytes, 0);
    EXPECT_EQ(12, loaded->GetExecutionOrder());
    EXPECT_STREQ("ScriptsGame.dll", loaded->GetAssemblyName().c_str());
    EXPECT_STREQ("Game", loaded->GetNameSpace().c_str());
}

TEST_F(MonoScriptTest, TextAssetKeepsBytesWithZerosThroughItsStoredForm)
{
    TextAsset* source = Keep(Object::Produce<TextAsset>());
    // Six bytes with two zeros among them and no terminator. The length is passed on its own,
    // since a search for the first zero would keep just 'a'.
    const char data[] = {'a', '\0', 'b', '\0', '\n', 'c'};
    source->SetText(data, sizeof(data));
    source->SetName("notes");
    const std::vector<uint8_t> bytes = WriteObject(*source, 0);
    // The name has five bytes and the text six, so this checks that the stored form is padded to
    // steps of four.
    EXPECT_EQ(0u, bytes.size() % 4);

    TextAsset* loaded = Keep(Object::Produce<TextAsset>());
    ASSERT_TRUE(ReadObject(*loaded, bytes, 0));
    EXPECT_STREQ("notes", loaded->GetName());
    // The sizes must agree before memcmp runs, or it could read past a shorter text.
    ASSERT_EQ(sizeof(data), loaded->GetText().size());
    EXPECT_EQ(0, memcmp(data, loaded->GetText().data(), sizeof(data)));

    TypeTree tree;
    DescribeObject(*source, tree, 0);
    const std::vector<std::string> expected = {"m_Name", "m_Script"};
    EXPECT_EQ(expected, ChildNames(tree, ""));
    TypeTreeIterator text = tree.Root().Children().Next();
    EXPECT_STREQ("string", text.Type());
    // Other flag bits may be set as well; the mask checks that those of kScriptMetaFlags are all
    // there.
    EXPECT_EQ(TextAsset::kScriptMetaFlags, text.GetNode()->m_MetaFlag & TextAsset::kScriptMetaFlags);
}
} // namespace
