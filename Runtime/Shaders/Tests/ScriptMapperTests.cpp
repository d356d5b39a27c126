/*
 * Checks a manager that pairs shaders with names: finding a shader by its current or legacy name,
 * choosing among shaders of one name, and storing, reading and remapping the pairs. The fixture
 * makes a mapper and the shaders it records, and deletes them after the test. Lookups go to the
 * mapper directly or through the global manager slot, which the fixture saves and puts back. The
 * transfer tests write one mapper to bytes, read them into another and compare the pair map and
 * the name index, because a lookup is right only while those two agree.
 */
#include "Runtime/Shaders/ScriptMapper.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// A name map stored by an older build, which could store one shader twice: the same fields as
// the manager's own, from a plain list.
struct NameMapStoredPair
{
    PPtr<Shader> first;
    core::string second;

    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
        // Pads each pair to a multiple of 4, as the manager's own pairs are: "First" takes 4 + 5
        // bytes after its reference and then 3 of padding. Without it the next reference would be
        // read from the wrong place.
        transfer.Align();
    }
};

// Takes the place of the manager's map in a stored record. A dynamic array keeps two entries for
// one shader, which lets a test write the duplicate.
struct NameMapStoredMap
{
    dynamic_array<NameMapStoredPair> pairs{kMemTempAlloc};

    // The same type name that the manager's m_Shaders has in its type tree, so that a checked read
    // pairs the two.
    static const char* GetTypeString() { return "NameToObjectMap"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferStoredMap(transfer, pairs, "m_ObjectToName");
    }
};

// The fields stand in the order the manager stores them: the map, then the flag. A streamed read
// sees no names and goes by this order alone.
struct NameMapStoredRecord
{
    NameMapStoredMap m_Shaders;
    bool m_PreloadShaders = false;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Shaders, "m_Shaders");
        transfer.Transfer(m_PreloadShaders, "m_PreloadShaders");
        transfer.Align();
    }
};

// Writes the mapper with the given transfer flags, so that a test can ask for the form without the
// map. The cursor is finished before the length is taken and the bytes are copied.
std::vector<uint8_t> NameMapWrite(ScriptMapper& mapper, uint32_t flags)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(flags);
    transfer.GetCursor().Open(writer);
    mapper.VirtualTransferWrite(transfer);
    EXPECT_TRUE(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    // data() of an empty vector may be null, so nothing is copied then.
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

// Succeeds only when the transfer reports no error and the cursor stops exactly at the last byte,
// so a read that takes too few fields fails too. The flags must be those of the write, as they
// decide which fields are expected.
bool NameMapRead(const std::vector<uint8_t>& bytes, ScriptMapper& mapper, uint32_t flags)
{
    const uint8_t* block = bytes.data();
    // The whole input is a single block: the block size equals the total size.
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    BinaryReadTransfer transfer(flags);
    transfer.GetCursor().Open(reader, 0, bytes.size());
    mapper.VirtualTransferRead(transfer);
    const bool ok = !transfer.HasError();
    // Close stands on the left of the && so that it runs after a failed read as well.
    return transfer.GetCursor().Close() == bytes.size() && ok;
}

// (instance id, name) of every stored pair, in map order.
std::vector<std::pair<int32_t, std::string>> NameMapPairs(const ScriptMapper& mapper)
{
    // The names are copied out as std::string, so two mappers are compared by text and the lists
    // outlive any change to the map.
    std::vector<std::pair<int32_t, std::string>> pairs;
    for (const auto& entry : mapper.GetShaders().GetObjectToName())
        pairs.emplace_back(entry.first.GetInstanceID(), entry.second.c_str());
    return pairs;
}

// (name, instance id) of every index entry, in index order.
std::vector<std::pair<std::string, int32_t>> NameMapIndex(const ScriptMapper& mapper)
{
    // The order is kept as found and not sorted here, so comparing two of these lists also
    // compares the order of equal names.
    std::vector<std::pair<std::string, int32_t>> index;
    for (const auto& entry : mapper.GetShaders().GetNameIndex())
        index.emplace_back(entry.first.c_str(), entry.second.GetInstanceID());
    return index;
}

// Owns what a test makes: the mapper itself, and in m_Made the shaders and further mappers. The
// mapper is not in the global slot until a test puts it there.
class ScriptMapperTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Mapper = Object::Produce<ScriptMapper>();
        ASSERT_NE(nullptr, m_Mapper);
        m_SavedSlot = GetManagerFromTable(ManagerContext::kScriptMapper);
    }
    void TearDown() override
    {
        // The slot is restored before anything is deleted, so the global table never points at a
        // deleted mapper.
        SetManagerInTable(ManagerContext::kScriptMapper, m_SavedSlot);
        for (Object* object : m_Made)
            Object::Delete(object);
        Object::Delete(m_Mapper);
    }

    // A shader of the shader name, recorded in the map unless told otherwise.
    Shader* MakeShader(const char* name, bool record = true)
    {
        Shader* shader = Object::Produce<Shader>();
        shader->SetName(name);
        // From here on the fixture owns the shader and deletes it in TearDown, unless Forget does
        // so first.
        m_Made.push_back(shader);
        if (record)
            m_Mapper->GetShaders().Add(PPtr<Shader>(shader), core::string(name));
        return shader;
    }
    // Makes a further mapper, mostly as the target of a read. The reference stays valid until
    // TearDown.
    ScriptMapper& Other()
    {
        ScriptMapper* other = Object::Produce<ScriptMapper>();
        m_Made.push_back(other);
        return *other;
    }
    // Deletes an object in the middle of a test. It leaves m_Made first, or TearDown would delete
    // it a second time. The object must be in the list, because erasing the end iterator is
    // undefined.
    void Forget(Object* object)
    {
        m_Made.erase(std::find(m_Made.begin(), m_Made.end(), object));
        Object::Delete(object);
    }

    ScriptMapper* m_Mapper = nullptr;
    GameManager* m_SavedSlot = nullptr;
    std::vector<Object*> m_Made;
};

// Ties three things together: the registered type, the type expected in the slot, and the accessor
// that reads the slot. A new mapper starts with no pairs and with preloading off.
TEST_F(ScriptMapperTest, IsTheGlobalManagerOfSlotFour)
{
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(ScriptMapper::kPersistentTypeID);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("ScriptMapper", type->className);
    EXPECT_EQ(type, GetExpectedManagerType(ManagerContext::kScriptMapper));
    EXPECT_STREQ("ScriptMapper", m_Mapper->GetName());
    EXPECT_FALSE(m_Mapper->GetPreloadShaders());
    EXPECT_TRUE(m_Mapper->GetShaders().GetObjectToName().empty());

    SetManagerInTable(ManagerContext::kScriptMapper, m_Mapper);
    EXPECT_EQ(m_Mapper, GetScriptMapper());
    // The accessor follows the slot on each call: once the slot is cleared it gives null, although
    // the mapper still lives.
    SetManagerInTable(ManagerContext::kScriptMapper, nullptr);
    EXPECT_EQ(nullptr, GetScriptMapper());
}

TEST(ScriptMapperLegacyNames, TheTableMapsEachOldNameExactly)
{
    // 44 names only moved under "Legacy Shaders/"; the other 34 changed.
    size_t prefixed = 0;
    // Counts the rows whose current name is just the prefix and the old name. " Diffuse" is not
    // one of them: with its leading space it would give "Legacy Shaders/ Diffuse", while the table
    // has "Legacy Shaders/Diffuse".
    for (const LegacyShaderName& row : LegacyShaderNameTable)
    {
        ASSERT_NE(nullptr, row.oldName);
        ASSERT_NE(nullptr, row.currentName);
        if (std::string("Legacy Shaders/") + row.oldName == row.currentName)
            ++prefixed;
    }
    EXPECT_EQ(44u, prefixed);

    const std::pair<const char*, const char*> cases[] = {
        {"Diffuse", "Legacy Shaders/Diffuse"},
        {"Transparent/Cutout/Soft Edge Unlit", "Legacy Shaders/Transparent/Cutout/Soft Edge Unlit"},
        {"Diffuse Fast", "Legacy Shaders/Diffuse Fast"},
        {" Diffuse (fast)", "Legacy Shaders/Diffuse Fast"},
        {" Diffuse", "Legacy Shaders/Diffuse"},
        {" Glossy", "Legacy Shaders/Specular"},
        {"RenderFX/Skybox Cubed", "Skybox/Cubemap"},
        {"RenderFX/Skybox", "Skybox/6 Sided"},
        {"Alpha/BumpedSpecular", "Legacy Shaders/Transparent/Bumped Specular"},
        {"Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse"},
        {"Hidden/TerrainEngine/Splatmap/Lightmap-AddPass", "Hidden/TerrainEngine/Splatmap/Diffuse-AddPass"},
        // Exact and case-sensitive; current names are not old names.
        {"diffuse", nullptr},
        {"Diffuse ", nullptr},
        {"Glossy", nullptr},
        {"Legacy Shaders/Diffuse", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
    {
        // One step of translation only: a current name such as "Legacy Shaders/Diffuse" is no key,
        // so it gives null and not itself.
        const char* current = FindCurrentShaderName(c.first);
        if (c.second == nullptr)
            EXPECT_EQ(nullptr, current) << '"' << c.first << '"';
        else
            EXPECT_STREQ(c.second, current) << '"' << c.first << '"';
    }
    EXPECT_EQ(nullptr, FindCurrentShaderName(nullptr));
}

TEST_F(ScriptMapperTest, FindsShadersByTheirNamesAndByTheirLegacyNames)
{
    // The cases below reach these three directly or through the legacy table. " Diffuse (fast)" is
    // not recorded, the table turns it into "Legacy Shaders/Diffuse Fast", and that name finds the
    // second shader.
    Shader* diffuse = MakeShader("Legacy Shaders/Diffuse");
    Shader* fast = MakeShader("Legacy Shaders/Diffuse Fast");
    Shader* lane = MakeShader("Bowling/Lane");
    // Loaded but never recorded: the map alone answers.
    MakeShader("Bowling/Unlisted", false);

    const std::pair<const char*, Shader*> cases[] = {
        {"Legacy Shaders/Diffuse", diffuse},
        {"Diffuse", diffuse},
        {" Diffuse", diffuse},
        {" Diffuse (fast)", fast},
        {"Diffuse Fast", fast},
        {"Bowling/Lane", lane},
        {"bowling/lane", nullptr},
        {"Bowling/Unlisted", nullptr},
        // In the legacy table, but its current name is not recorded.
        {"VertexLit", nullptr},
        {"Nothing/Like/It", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, m_Mapper->FindShader(core::string(c.first))) << c.first;

    // A shader recorded under the old name itself is found before the table is asked.
    Shader* plain = MakeShader("Diffuse");
    // The same query gave the "Legacy Shaders/Diffuse" shader in the loop above; recording an
    // exact match changes the answer.
    EXPECT_EQ(plain, m_Mapper->FindShader(core::string("Diffuse")));
}

TEST_F(ScriptMapperTest, AnOrdinaryShaderOfANameWinsOverOneWithTheHiddenFlags)
{
    Shader* a = MakeShader("Bowling/Pin");
    Shader* b = MakeShader("Bowling/Pin");
    // Instance ids need not rise in the order of creation, so the two shaders are sorted by id
    // here and the cases speak of the lower and the higher.
    Shader* lower = a->GetInstanceID() < b->GetInstanceID() ? a : b;
    Shader* higher = lower == a ? b : a;
    // Ascending instance id within a name.
    ASSERT_EQ((std::vector<std::pair<std::string, int32_t>>{{"Bowling/Pin", lower->GetInstanceID()},
                                                            {"Bowling/Pin", higher->GetInstanceID()}}),
              NameMapIndex(*m_Mapper));

    struct Case
    {
        uint32_t lowerFlags;
        uint32_t higherFlags;
        Shader* expected;
    };
    // With no flags on either, the higher id wins; with both hidden, the lower. 61 is 32 + 16 + 8
    // + 4 + 1, so 60 lacks the 1 and leaves the shader ordinary, while 61 | 64 still holds all
    // five bits and hides it.
    const Case cases[] = {
        {0, 0, higher},
        {0, 61, lower},
        {61, 0, higher},
        {61, 61, lower},
        // Only all of the bits of 61 hide a shader.
        {0, 60, higher},
        {0, 1, higher},
        {0, 61 | 64, lower},
    };
    for (const Case& c : cases)
    {
        lower->SetHideFlags(c.lowerFlags);
        higher->SetHideFlags(c.higherFlags);
        EXPECT_EQ(c.expected, m_Mapper->FindShader(core::string("Bowling/Pin")))
            << c.lowerFlags << " / " << c.higherFlags;
    }

    // A recorded shader that no longer exists is passed over.
    lower->SetHideFlags(0);
    higher->SetHideFlags(0);
    // With both flags at 0 the higher id would win, so getting the lower one shows that the
    // deleted shader was skipped.
    Forget(higher);
    EXPECT_EQ(lower, m_Mapper->FindShader(core::string("Bowling/Pin")));
    Forget(lower);
    EXPECT_EQ(nullptr, m_Mapper->FindShader(core::string("Bowling/Pin")));
}

TEST_F(ScriptMapperTest, FindShaderByNameAsksTheMapWhenOneIsInItsSlot)
{
    Shader* recorded = MakeShader("Legacy Shaders/Specular");
    Shader* unlisted = MakeShader("Bowling/Unlisted", false);

    // No map: the loaded shaders, by exact name only.
    SetManagerInTable(ManagerContext::kScriptMapper, nullptr);
    // Found although it was never recorded: with the slot empty the search goes by the names the
    // loaded shaders carry themselves. " Glossy" gives null below because this path does not use
    // the legacy table.
    EXPECT_EQ(unlisted, FindShaderByName("Bowling/Unlisted"));
    EXPECT_EQ(recorded, FindShaderByName("Legacy Shaders/Specular"));
    EXPECT_EQ(nullptr, FindShaderByName(" Glossy"));

    SetManagerInTable(ManagerContext::kScriptMapper, m_Mapper);
    EXPECT_EQ(recorded, FindShaderByName(" Glossy"));
    EXPECT_EQ(recorded, FindShaderByName("Specular"));
    // With a map in the slot the answer is the map's alone. There is no second search through the
    // loaded shaders, so one that was not recorded is not found.
    EXPECT_EQ(nullptr, FindShaderByName("Bowling/Unlisted"));
    EXPECT_EQ(nullptr, FindShaderByName(nullptr));
}

TEST_F(ScriptMapperTest, EveryTransferKindCarriesTheMap)
{
    Shader* lane = MakeShader("Bowling/Lane");
    Shader* pin = MakeShader("Bowling/Pin");
    // A name whose length is not a multiple of 4 shows the padding.
    Shader* ball = MakeShader("Ball");
    // A new mapper holds false, so true has to come from the stored bytes.
    m_Mapper->SetPreloadShaders(true);

    // The type tree: the map, then the flag, both aligned where the stored form pads.
    const TypeTree tree = Tree(*m_Mapper);
    EXPECT_EQ((std::vector<std::string>{"m_Shaders:NameToObjectMap", "m_PreloadShaders:bool"}), RootFields(tree));
    const TypeTreeIterator shaders = Child(tree.Root(), "m_Shaders");
    const TypeTreeIterator map = Child(shaders, "m_ObjectToName");
    ASSERT_FALSE(map.IsNull());
    EXPECT_STREQ("map", map.Type());
    // A map is described as an "Array" whose "data" child is one pair, so the pair's fields lie
    // two levels below the map.
    const TypeTreeIterator data = Child(Child(map, "Array"), "data");
    ASSERT_FALSE(data.IsNull());
    EXPECT_STREQ("pair", data.Type());
    EXPECT_STREQ("PPtr<Shader>", Child(data, "first").Type());
    const TypeTreeIterator second = Child(data, "second");
    EXPECT_STREQ("string", second.Type());
    EXPECT_TRUE(IsAligned(second));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_PreloadShaders")));

    // The streamed form: count, then each pair (12-byte reference, length, bytes, padding), the
    // flag padded to 4.
    const std::vector<uint8_t> bytes = Write(*m_Mapper);
    // The count and the padded flag take 4 bytes each. "Bowling/Lane" adds 12 + 4 + 12,
    // "Bowling/Pin" with its 11 letters also 12 + 4 + 12, and "Ball" 12 + 4 + 4, which makes 84 in
    // all.
    size_t expected = 4 + 4;
    for (const Shader* shader : {lane, pin, ball})
        expected += 12 + 4 + (std::strlen(shader->GetName()) + 3) / 4 * 4;
    EXPECT_EQ(expected, bytes.size());

    ScriptMapper& streamed = Other();
    ASSERT_TRUE(Read(bytes, streamed));
    EXPECT_EQ(NameMapPairs(*m_Mapper), NameMapPairs(streamed));
    EXPECT_EQ(NameMapIndex(*m_Mapper), NameMapIndex(streamed));
    EXPECT_TRUE(streamed.GetPreloadShaders());
    // The index is not among the stored fields, so this lookup works only if the read rebuilt it
    // from the pairs.
    EXPECT_EQ(pin, streamed.FindShader(core::string("Bowling/Pin")));

    ScriptMapper& checked = Other();
    ASSERT_TRUE(CheckedRead(bytes, tree, checked));
    EXPECT_EQ(NameMapPairs(*m_Mapper), NameMapPairs(checked));
    EXPECT_EQ(NameMapIndex(*m_Mapper), NameMapIndex(checked));
    EXPECT_TRUE(checked.GetPreloadShaders());

    // The remap visits each reference in map order and rekeys the map and its index.
    MapReferences remap;
    // Only this shader gets a new id; the others must keep theirs.
    remap.table[pin->GetInstanceID()] = 424242;
    // The remap changes the mapper it visits, so it runs on the copy, and m_Mapper still gives the
    // expected order and pairs.
    Remap(streamed, remap);
    std::vector<int32_t> inOrder;
    for (const auto& pair : NameMapPairs(*m_Mapper))
        inOrder.push_back(pair.first);
    EXPECT_EQ(inOrder, remap.visited);
    std::vector<std::pair<int32_t, std::string>> remapped = NameMapPairs(*m_Mapper);
    for (auto& pair : remapped)
        if (pair.first == pin->GetInstanceID())
            pair.first = 424242;
    // The map is ordered by instance id, so the pair that now has id 424242 may have moved and the
    // expected list is sorted again.
    std::sort(remapped.begin(), remapped.end());
    EXPECT_EQ(remapped, NameMapPairs(streamed));
    const auto index = NameMapIndex(streamed);
    EXPECT_NE(index.end(), std::find(index.begin(), index.end(), std::make_pair(std::string("Bowling/Pin"), 424242)));
    EXPECT_EQ(lane, streamed.FindShader(core::string("Bowling/Lane")));
}

TEST_F(ScriptMapperTest, AStoredMapWithAShaderTwiceKeepsItsFirstName)
{
    Shader* pin = MakeShader("Bowling/Pin", false);
    Shader* lane = MakeShader("Bowling/Lane", false);
    NameMapStoredRecord record;
    // The two entries of the same shader are kept apart by another one, so the duplicate is not
    // simply the neighbour of the first.
    for (const std::pair<Shader*, const char*>& entry :
         {std::make_pair(pin, "First"), std::make_pair(lane, "Bowling/Lane"), std::make_pair(pin, "Second")})
    {
        NameMapStoredPair pair;
        pair.first = PPtr<Shader>(entry.first);
        pair.second = entry.second;
        record.m_Shaders.pairs.push_back(pair);
    }
    std::vector<uint8_t> bytes;
    TypeTree tree;
    // Gives both the bytes and the type tree. The root is named as the manager's type, so the
    // checked read accepts the tree for a ScriptMapper.
    StoredForm(record, "ScriptMapper", bytes, tree);

    std::vector<std::pair<int32_t, std::string>> expected = {{pin->GetInstanceID(), "First"},
                                                             {lane->GetInstanceID(), "Bowling/Lane"}};
    std::sort(expected.begin(), expected.end());
    ScriptMapper& streamed = Other();
    ASSERT_TRUE(Read(bytes, streamed));
    ScriptMapper& checked = Other();
    ASSERT_TRUE(CheckedRead(bytes, tree, checked));
    for (ScriptMapper* read : {&streamed, &checked})
    {
        EXPECT_EQ(expected, NameMapPairs(*read));
        // Two entries, not three: the dropped pair must leave nothing in the index, or "Second"
        // would still find the shader.
        EXPECT_EQ(2u, read->GetShaders().GetNameIndex().size());
        EXPECT_EQ(pin, read->FindShader(core::string("First")));
        EXPECT_EQ(nullptr, read->FindShader(core::string("Second")));
    }
}

// With kTransferNoShaderMap the map is left out unless the shaders are preloaded, judged on the
// value held before the transfer.
TEST_F(ScriptMapperTest, TheNoShaderMapFlagLeavesTheMapOutUnlessTheShadersArePreloaded)
{
    Shader* lane = MakeShader("Bowling/Lane");
    struct Case
    {
        uint32_t flags;
        bool preload;
        bool mapStored;
    };
    const Case cases[] = {
        {0, false, true},
        {0, true, true},
        {kTransferNoShaderMap, false, false},
        {kTransferNoShaderMap, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", preload " << c.preload);
        m_Mapper->SetPreloadShaders(c.preload);
        TypeTree tree;
        GenerateObjectTypeTree(*m_Mapper, tree, c.flags);
        // The tree has to leave out the map in exactly the cases where the bytes do, or the two
        // would not describe the same data.
        EXPECT_EQ(c.mapStored, !Child(tree.Root(), "m_Shaders").IsNull());

        const std::vector<uint8_t> bytes = NameMapWrite(*m_Mapper, c.flags);
        // Without the map only the padded flag is stored.
        EXPECT_EQ(c.mapStored, bytes.size() > 4u) << bytes.size();

        // A reader holding another map keeps it when the flag leaves the map out.
        ScriptMapper& reader = Other();
        Shader* before = MakeShader("Bowling/Before", false);
        reader.GetShaders().Add(PPtr<Shader>(before), core::string("Bowling/Before"));
        // The reader decides by its own flag, as it stands before the read, whether a map follows.
        // It is set to the writer's value so that both agree on the fields.
        reader.SetPreloadShaders(c.preload);
        ASSERT_TRUE(NameMapRead(bytes, reader, c.flags));
        EXPECT_EQ(c.preload, reader.GetPreloadShaders());
        EXPECT_EQ(c.mapStored ? lane : nullptr, reader.FindShader(core::string("Bowling/Lane")));
        // A map that is read replaces the one held: the old entry is gone, not merged with the new
        // ones.
        EXPECT_EQ(c.mapStored ? nullptr : before, reader.FindShader(core::string("Bowling/Before")));
    }
}

TEST_F(ScriptMapperTest, ACorruptStoredMapIsReportedAndLeavesNoHalfReadIndex)
{
    MakeShader("Bowling/Lane");
    MakeShader("Bowling/Pin");
    const std::vector<uint8_t> bytes = Write(*m_Mapper);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The first four bytes are the count, lowest byte first, so these make it 0x7fffffff, the
    // largest signed 32-bit number.
    std::vector<uint8_t> hugeCount = bytes;
    hugeCount[0] = 0xff;
    hugeCount[1] = 0xff;
    hugeCount[2] = 0xff;
    hugeCount[3] = 0x7f;
    std::vector<uint8_t> hugeName = bytes;
    // The first name's length.
    hugeName[4 + 12 + 3] = 0x7f;
    // Ten bytes end inside the first pair, after the count and 6 of the 12 bytes of its reference.
    // Dropping the last 4 removes the padded flag and leaves the map whole.
    const Case cases[] = {
        {"truncated in a pair", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10)},
        {"truncated before the flag", std::vector<uint8_t>(bytes.begin(), bytes.end() - 4)},
        {"a count past the bytes", hugeCount},
        {"a name past the bytes", hugeName},
    };
    for (const Case& c : cases)
    {
        ScriptMapper& reader = Other();
        // A new capture for each case, so that the text checked below comes from this read and not
        // from an earlier one.
        ConsoleCapture console;
        EXPECT_FALSE(Read(c.bytes, reader)) << c.what;
        EXPECT_FALSE(console.Text().empty()) << c.what;
        // Whatever the read kept, the index matches the map.
        EXPECT_EQ(reader.GetShaders().GetObjectToName().size(), reader.GetShaders().GetNameIndex().size()) << c.what;
    }
}
} // namespace
