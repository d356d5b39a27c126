/*
 * Exercises the tag manager through its slot in the manager table, its registrations and lookups
 * of tags and layers, its sorting layers, and its loading and saving. Stored data passes through
 * FlatTransfer, which keeps it as a map from path strings to text, so a test can build a file's
 * content by hand, load it and inspect what is written back. The fixture gives each test a new
 * manager that is not in the table until the test puts it there. Log output is checked with
 * ConsoleCapture objects scoped to the calls whose messages count.
 */
#include "Runtime/Objects/TagManager.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{
// Stored data as flat paths: "tags.size", "tags[1]", "m_SortingLayers[0].uniqueID", "User Layer 9".
typedef std::map<std::string, std::string> StoredFields;

// A transfer over StoredFields: writes every field it is given (remembering the order of the
// top-level ones), or reads the fields present and reports the missing ones.
class FlatTransfer
{
public:
    // Keeps a reference to the caller's map, so the map has to outlive the transfer. The stored
    // version matters only when reading.
    FlatTransfer(StoredFields& fields, bool reading, int storedVersion = TagManager::kSerializedVersion,
                 uint32_t flags = 0)
        : m_Fields(fields), m_Reading(reading), m_StoredVersion(storedVersion), m_Flags(flags)
    {
    }

    void SetVersion(int version) { m_Version = version; }
    bool IsReading() const { return m_Reading; }
    uint32_t GetFlags() const { return m_Flags; }
    // False while writing, so branches for older data are not taken on a save. When reading data
    // of version 1, a question about version 1 gives true; with version 2 stored it gives false.
    bool IsVersionOlderOrSame(int version) const { return m_Reading && m_StoredVersion <= version; }
    // Tells whether the latest read found its field. While writing it stays at its initial true,
    // since the write paths do not touch the flag.
    bool DidReadLastProperty() const { return m_DidRead; }

    void Transfer(core::string& value, const char* name) { Value(value, Path(name)); }
    void Transfer(uint32_t& value, const char* name) { Value(value, Path(name)); }
    // An array is stored as "name.size" plus one entry per element. When reading, the size decides
    // how many elements are looked up, so entries beyond it are ignored.
    template <typename T> void Transfer(dynamic_array<T>& array, const char* name)
    {
        const std::string path = Path(name);
        // An empty prefix means that no element is being transferred, so an array nested inside an
        // element stays out of the recorded order.
        if (m_Prefix.empty())
            m_TopLevel.push_back(name);
        if (m_Reading)
        {
            // Without a size entry the array is left exactly as the caller passed it, and the flag
            // tells the caller so.
            StoredFields::const_iterator size = m_Fields.find(path + ".size");
            m_DidRead = size != m_Fields.end();
            if (!m_DidRead)
                return;
            // The old elements are dropped before the resize, so none of their values can show
            // through where the data lacks a field.
            array.clear();
            array.resize_initialized(std::stoul(size->second));
        }
        else
            m_Fields[path + ".size"] = std::to_string(array.size());
        // Runs for both directions. When reading, each element sets the did-read flag again, so
        // after a non-empty array the flag describes the last field read and not the size.
        for (size_t i = 0; i < array.size(); ++i)
            Element(array[i], path + "[" + std::to_string(i) + "]");
    }

    // Stays 0 until the transferred object calls SetVersion; Save compares it with the version the
    // manager is expected to write.
    int m_Version = 0;
    std::vector<std::string> m_TopLevel;

private:
    std::string Path(const char* name) const { return m_Prefix + name; }
    // For strings this overload wins over the template below, so tag and layer names are stored
    // directly under "tags[0]" or "layers[4]" with no field name behind them.
    void Element(core::string& value, const std::string& path) { Value(value, path); }
    // Structures transfer themselves under a longer prefix: element 0 of m_SortingLayers gets
    // "m_SortingLayers[0].", so its field "name" ends up at "m_SortingLayers[0].name". The
    // previous prefix is put back afterwards, which lets such elements nest.
    template <typename T> void Element(T& value, const std::string& path)
    {
        const std::string saved = m_Prefix;
        m_Prefix = path + ".";
        value.Transfer(*this);
        m_Prefix = saved;
    }
    // When reading, a missing field leaves the value untouched and clears the did-read flag.
    void Value(core::string& value, const std::string& path)
    {
        if (!m_Reading)
        {
            m_Fields[path] = value.c_str();
            return;
        }
        StoredFields::const_iterator found = m_Fields.find(path);
        m_DidRead = found != m_Fields.end();
        if (m_DidRead)
            value = found->second.c_str();
    }
    // Numbers are kept as decimal text. std::stoul throws on text that is not a number, so
    // malformed test data shows up as a failed test.
    void Value(uint32_t& value, const std::string& path)
    {
        if (!m_Reading)
        {
            m_Fields[path] = std::to_string(value);
            return;
        }
        StoredFields::const_iterator found = m_Fields.find(path);
        m_DidRead = found != m_Fields.end();
        if (m_DidRead)
            value = static_cast<uint32_t>(std::stoul(found->second));
    }

    StoredFields& m_Fields;
    bool m_Reading;
    int m_StoredVersion;
    uint32_t m_Flags;
    bool m_DidRead = true;
    // Empty at the top level, otherwise ending in a dot, so a field name can simply be appended.
    std::string m_Prefix;
};

// Writes the layout that FlatTransfer reads for string arrays: {"Bowler", "Pin"} under "tags"
// becomes "tags.size" = "2", "tags[0]" = "Bowler" and "tags[1]" = "Pin".
void AddList(StoredFields& fields, const std::string& name, const std::vector<std::string>& items)
{
    fields[name + ".size"] = std::to_string(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        fields[name + "[" + std::to_string(i) + "]"] = items[i];
}

// The reverse of AddList. A missing list and an empty one both come back empty, while a missing
// element inside the stated size throws from at().
std::vector<std::string> GetList(const StoredFields& fields, const std::string& name)
{
    std::vector<std::string> items;
    StoredFields::const_iterator size = fields.find(name + ".size");
    if (size == fields.end())
        return items;
    for (size_t i = 0; i < std::stoul(size->second); ++i)
        items.push_back(fields.at(name + "[" + std::to_string(i) + "]"));
    return items;
}

// The id is wider than the manager's uint32_t, so -1 stays distinct from each id that can really
// be stored, 0xffffffff included.
struct StoredSortingLayer
{
    const char* name;
    int64_t uniqueID; // -1: stored without an id
};
// Leaves the uniqueID entry out for a negative id, so the load meets a layer whose id field is
// missing.
void AddSortingLayers(StoredFields& fields, const std::vector<StoredSortingLayer>& layers)
{
    fields["m_SortingLayers.size"] = std::to_string(layers.size());
    for (size_t i = 0; i < layers.size(); ++i)
    {
        const std::string path = "m_SortingLayers[" + std::to_string(i) + "].";
        fields[path + "name"] = layers[i].name;
        if (layers[i].uniqueID >= 0)
            fields[path + "uniqueID"] = std::to_string(layers[i].uniqueID);
    }
}

// Copies by size rather than up to the first null character, so a stray null inside a name would
// show up in a comparison.
std::string Str(const core::string& text)
{
    return std::string(text.c_str(), text.size());
}

// Owns one manager per test. Load and Save run its Transfer against a map and leave the manager
// table alone.
class TagManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry());
        m_Manager = Object::Produce<TagManager>();
        ASSERT_NE(nullptr, m_Manager);
    }
    void TearDown() override
    {
        // The slot is emptied before the manager is deleted; otherwise the table would keep a
        // pointer to a dead object.
        SetManagerInTable(ManagerContext::kTagManager, nullptr);
        Object::Delete(m_Manager);
        m_Manager = nullptr;
    }

    // Takes the map by value because FlatTransfer needs a modifiable one; this way tests can pass
    // temporaries and use the same data again.
    void Load(StoredFields fields, int storedVersion = TagManager::kSerializedVersion)
    {
        FlatTransfer transfer(fields, true, storedVersion);
        m_Manager->Transfer(transfer);
    }
    // Returns what the manager writes into an empty map. The order argument, if given, receives
    // the names of the top-level arrays in the sequence in which they were written.
    StoredFields Save(uint32_t flags = 0, std::vector<std::string>* order = nullptr)
    {
        StoredFields fields;
        FlatTransfer transfer(fields, false, TagManager::kSerializedVersion, flags);
        m_Manager->Transfer(transfer);
        EXPECT_EQ(TagManager::kSerializedVersion, transfer.m_Version);
        if (order != nullptr)
            *order = transfer.m_TopLevel;
        return fields;
    }
    // Lists the ids in stored order, which makes the position of the default layer visible to the
    // tests.
    std::vector<uint32_t> SortingLayerIds() const
    {
        std::vector<uint32_t> ids;
        for (const SortingLayerEntry& entry : m_Manager->GetSortingLayers())
            ids.push_back(entry.uniqueID);
        return ids;
    }

    TagManager* m_Manager = nullptr;
};

TEST_F(TagManagerTest, IsTheGlobalManagerOfItsTableSlot)
{
    const TypeRecord* type = GetTypeRegistry()->FindByName("TagManager");
    ASSERT_NE(nullptr, type);
    EXPECT_EQ(type, GetTypeRegistry()->FindByPersistentId(78));
    EXPECT_TRUE(m_Manager->Is<GlobalGameManager>());
    EXPECT_STREQ("TagManager", m_Manager->GetName());
    EXPECT_TRUE(m_Manager->HasAssetClassFlag());
    // The expected types are filled in before one of them is asked for.
    FillManagerTableTypes();
    EXPECT_EQ(type, GetExpectedManagerType(ManagerContext::kTagManager));

    // Producing a manager does not enter it in the table; only the call below makes GetTagManager
    // find it.
    EXPECT_EQ(nullptr, GetTagManager());
    SetManagerInTable(ManagerContext::kTagManager, m_Manager);
    EXPECT_EQ(m_Manager, GetTagManager());
}

TEST_F(TagManagerTest, BuiltInTagsAndLayersAfterReset)
{
    // Ids 4 and 8 are gaps between the built-in tags, and 20000 is the id registered below. All
    // three have to come out without a name after the reset.
    const struct
    {
        int32_t id;
        const char* name;
    } tags[] = {{0, "Untagged"},   {1, "Respawn"}, {2, "Finish"},         {3, "EditorOnly"}, {4, ""},
                {5, "MainCamera"}, {6, "Player"},  {7, "GameController"}, {8, ""},           {20000, ""}};
    // Six initializers for a longer array: the remaining entries are null pointers, which the loop
    // below treats as empty names.
    const char* const layers[TagManager::kLayerCount] = {"Default", "TransparentFX", "Ignore Raycast",
                                                         "",        "Water",         "UI"};

    // Project content is gone after a reset, and the built-ins are back.
    m_Manager->RegisterTag(20000, "Bowler");
    m_Manager->RegisterLayer(9, "Pins");
    m_Manager->Reset();

    for (const auto& tag : tags)
    {
        EXPECT_EQ(tag.name, Str(m_Manager->TagIdToName(tag.id))) << tag.id;
        // An empty name is expected to be unknown even though ids such as 4 answer with one, so
        // the two directions do not mirror each other there.
        EXPECT_EQ(tag.name[0] != 0 ? tag.id : TagManager::kUnknownName, m_Manager->TagNameToId(tag.name)) << tag.id;
    }
    EXPECT_EQ(TagManager::kUnknownName, m_Manager->TagNameToId("Bowler"));
    for (int i = 0; i < TagManager::kLayerCount; ++i)
    {
        const char* name = layers[i] != nullptr ? layers[i] : "";
        EXPECT_EQ(name, Str(m_Manager->GetLayerName(static_cast<uint32_t>(i)))) << i;
        EXPECT_EQ(name[0] != 0 ? i : TagManager::kUnknownName, m_Manager->LayerNameToIndex(name)) << i;
    }
    EXPECT_EQ(std::vector<uint32_t>{0}, SortingLayerIds());
    EXPECT_EQ("Default", Str(m_Manager->GetSortingLayers()[0].name));
    EXPECT_EQ(0, m_Manager->GetDefaultSortingLayerPosition());
}

// Names and ids are looked up separately, and each direction keeps its own first entry. A conflict
// in one direction therefore does not stop the registration in the other.
TEST_F(TagManagerTest, ConflictingRegistrationsAreLoggedAndTheFirstWins)
{
    struct Row
    {
        bool layer;
        int32_t id;
        const char* name;
        const char* message; // null: nothing is logged
        int32_t idOfName;    // the lookup of the name afterwards
        const char* nameOfId;
    };
    // In the first row the name Player stays with id 6, yet the free id 20000 still gets the name
    // Player. In the second row id 6 keeps Player, yet the new name Hero leads to 6. The layer
    // rows follow the same pattern with Water at 4 and 9.
    const Row rows[] = {
        {false, 20000, "Player", "Default GameObject Tag: Player already registered", 6, "Player"},
        {false, 6, "Hero", "Default GameObject Tag for name: Hero already registered", 6, "Player"},
        {false, 20001, "Enemy", nullptr, 20001, "Enemy"},
        {true, 9, "Water", "Default GameObject BitMask: Water already registered", 4, "Water"},
        {true, 4, "Lava", "Default GameObject BitMask for name: Lava already registered", 4, "Water"},
        {true, 12, "Enemies", nullptr, 12, "Enemies"},
    };
    for (const Row& row : rows)
    {
        // Each row starts from the built-ins alone, and the capture begins after the reset so that
        // only the registration's own messages are counted.
        m_Manager->Reset();
        ConsoleCapture capture;
        if (row.layer)
            m_Manager->RegisterLayer(row.id, row.name);
        else
            m_Manager->RegisterTag(row.id, row.name);

        if (row.message != nullptr)
        {
            // The two counts together show that the expected message is there and that it is the
            // only one.
            EXPECT_EQ(1u, capture.Size()) << row.name;
            EXPECT_EQ(1, capture.Count(row.message)) << capture.Text();
            EXPECT_EQ(GetConsoleChannelForMode(kLogModeLog), capture.ChannelOf(row.message)) << row.name;
        }
        else
            EXPECT_EQ(0u, capture.Size()) << capture.Text();
        if (row.layer)
        {
            EXPECT_EQ(row.idOfName, m_Manager->LayerNameToIndex(row.name)) << row.name;
            EXPECT_EQ(row.nameOfId, Str(m_Manager->GetLayerName(static_cast<uint32_t>(row.id)))) << row.name;
        }
        else
        {
            EXPECT_EQ(row.idOfName, m_Manager->TagNameToId(row.name)) << row.name;
            EXPECT_EQ(row.nameOfId, Str(m_Manager->TagIdToName(row.id))) << row.name;
        }
    }
}

TEST_F(TagManagerTest, EmptyNamesRegisterSilentlyButAreNoNameToLookUp)
{
    ConsoleCapture capture;
    // Two ids and two layers share the empty name. Were it treated like other names, the second of
    // each pair would be reported as a conflict.
    m_Manager->RegisterTag(20000, "");
    m_Manager->RegisterTag(20001, "");
    m_Manager->RegisterLayer(8, "");
    m_Manager->RegisterLayer(9, "");
    EXPECT_EQ(0u, capture.Size()) << capture.Text();
    EXPECT_EQ(TagManager::kUnknownName, m_Manager->TagNameToId(""));
    EXPECT_EQ(TagManager::kUnknownName, m_Manager->LayerNameToIndex(""));
    EXPECT_EQ(TagManager::kUnknownName, StringToTag("")) << "no manager in the table";
}

TEST_F(TagManagerTest, LayerIndicesOutsideTheLayersAreErrors)
{
    // 32 is the first index past the end, and 0xffffffff is what -1 becomes when converted to the
    // unsigned parameter.
    for (uint32_t index : {32u, 33u, 0xffffffffu})
    {
        ConsoleCapture capture;
        EXPECT_EQ("", Str(m_Manager->GetLayerName(index))) << index;
        EXPECT_EQ(1, capture.Count("Layer index out of bounds")) << index;
        EXPECT_EQ(GetConsoleChannelForMode(kLogModeError), capture.ChannelOf("Layer index out of bounds"));
    }
    // 31 is the last layer: it has no name, but asking for it is valid and logs nothing.
    ConsoleCapture capture;
    EXPECT_EQ("", Str(m_Manager->GetLayerName(31)));
    EXPECT_EQ(0u, capture.Size());

    // A registration outside the layers is refused rather than written past them.
    for (int32_t index : {-1, 32, 1000})
    {
        ConsoleCapture refused;
        m_Manager->RegisterLayer(index, "Outside");
        EXPECT_EQ(1, refused.Count("Layer index out of bounds")) << index;
    }
    EXPECT_EQ(TagManager::kUnknownName, m_Manager->LayerNameToIndex("Outside"));
}

TEST_F(TagManagerTest, SortingLayerPositionsAreRelativeToTheDefaultLayer)
{
    StoredFields fields;
    // The default layer sits at index 1, and positions count from there: Back is 0 - 1 = -1 and
    // Front is 2 - 1 = 1.
    AddSortingLayers(fields, {{"Back", 7}, {"Default", 0}, {"Front", 9}});
    Load(fields);
    EXPECT_EQ(1, m_Manager->GetDefaultSortingLayerPosition());

    // An unknown id gives position 0, the same as the default layer, so only the validity check
    // can tell the two apart.
    const struct
    {
        uint32_t id;
        int32_t position;
        bool valid;
    } byId[] = {{7, -1, true}, {0, 0, true}, {9, 1, true}, {11, 0, false}, {1, 0, false}};
    for (const auto& row : byId)
    {
        EXPECT_EQ(row.position, m_Manager->SortingLayerPositionFromId(row.id)) << row.id;
        EXPECT_EQ(row.valid, m_Manager->IsSortingLayerIdValid(row.id)) << row.id;
        EXPECT_EQ(row.valid, m_Manager->IsValidSortingLayerID(row.id)) << row.id;
    }
    // Positions outside the list fall back to id 0. The two extremes cover the arithmetic:
    // INT32_MAX plus the default index 1 no longer fits in int32_t and must not wrap round to a
    // layer.
    const struct
    {
        int32_t position;
        uint32_t id;
    } byPosition[] = {{-1, 7}, {0, 0}, {1, 9}, {-2, 0}, {2, 0}, {5, 0}, {INT32_MIN, 0}, {INT32_MAX, 0}};
    for (const auto& row : byPosition)
    {
        EXPECT_EQ(row.id, m_Manager->SortingLayerIdFromPosition(row.position)) << row.position;
        // Despite its name, this function also takes a position relative to the default layer, so
        // -1 is a valid argument here.
        EXPECT_EQ(row.id, m_Manager->SortingLayerIdFromIndex(row.position)) << row.position;
    }
}

TEST_F(TagManagerTest, LoadedSortingLayersAlwaysHaveTheDefaultLayer)
{
    struct Row
    {
        const char* what;
        std::vector<StoredSortingLayer> stored;
        std::vector<uint32_t> ids;
        int32_t defaultPosition;
    };
    // Id 0 marks the default layer. Where it is missing, one is put in front, so {3, 4} becomes
    // {0, 3, 4}; where it is present, the order is kept. The entry stored without an id comes out
    // with id 1.
    const Row rows[] = {
        {"no default layer", {{"A", 3}, {"B", 4}}, {0, 3, 4}, 0},
        {"no layers at all", {}, {0}, 0},
        {"an entry without an id", {{"Default", 0}, {"A", -1}}, {0, 1}, 0},
        {"the first default layer counts", {{"A", 3}, {"Default", 0}, {"Again", 0}}, {3, 0, 0}, 1},
    };
    for (const Row& row : rows)
    {
        StoredFields fields;
        AddSortingLayers(fields, row.stored);
        Load(fields);
        EXPECT_EQ(row.ids, SortingLayerIds()) << row.what;
        EXPECT_EQ(row.defaultPosition, m_Manager->GetDefaultSortingLayerPosition()) << row.what;
    }
    // The manager still holds the last row here. Index 1 is the entry with id 0 that was stored
    // first, not the one called Again.
    EXPECT_EQ("Default", Str(m_Manager->GetSortingLayers()[1].name));

    m_Manager->EnsureDefaultSortingLayer();
    EXPECT_EQ((std::vector<uint32_t>{3, 0, 0}), SortingLayerIds()) << "nothing to add";
}

TEST_F(TagManagerTest, LoadingRegistersTheProjectTagsAndLayers)
{
    StoredFields fields;
    AddList(fields, "tags", {"Bowler", "Pin"});
    // More names than there are layers: index 31 is the last that counts, and the one at 35 has to
    // be dropped.
    std::vector<std::string> layers(40);
    layers[4] = "Lava";
    layers[9] = "Pins";
    layers[31] = "Last";
    layers[35] = "Beyond";
    AddList(fields, "layers", layers);
    Load(fields);

    // Stored tags carry no ids; a tag's place in the list gives it, counted from 20000.
    EXPECT_EQ("Bowler", Str(m_Manager->TagIdToName(20000)));
    EXPECT_EQ("Pin", Str(m_Manager->TagIdToName(20001)));
    EXPECT_EQ(20001, m_Manager->TagNameToId("Pin"));
    EXPECT_EQ("Water", Str(m_Manager->GetLayerName(4))) << "the engine's layers keep their names";
    EXPECT_EQ(TagManager::kUnknownName, m_Manager->LayerNameToIndex("Lava"));
    EXPECT_EQ("Pins", Str(m_Manager->GetLayerName(9)));
    EXPECT_EQ(9, m_Manager->LayerNameToIndex("Pins"));
    EXPECT_EQ(31, m_Manager->LayerNameToIndex("Last"));
    EXPECT_EQ(TagManager::kUnknownName, m_Manager->LayerNameToIndex("Beyond"));

    // Writing back lists exactly the two tags.
    const StoredFields saved = Save();
    EXPECT_EQ((std::vector<std::string>{"Bowler", "Pin"}), GetList(saved, "tags"));

    // A second load replaces everything of the first.
    Load(StoredFields());
    // The map was empty, so no array was found in it, and still the earlier names are gone: a load
    // starts from the built-ins and not from the current content.
    EXPECT_EQ("", Str(m_Manager->TagIdToName(20000)));
    EXPECT_EQ("", Str(m_Manager->GetLayerName(9)));
    EXPECT_EQ(TagManager::kUnknownName, m_Manager->LayerNameToIndex("Pins"));
    EXPECT_EQ(std::vector<uint32_t>{0}, SortingLayerIds());
}

TEST_F(TagManagerTest, ALoadedTagWithABuiltInNameKeepsTheBuiltInId)
{
    StoredFields fields;
    AddList(fields, "tags", {"Player"});
    ConsoleCapture capture;
    Load(fields);
    // The stored tag takes the same path as a conflicting RegisterTag: the name keeps leading to
    // 6, while id 20000 gets the name as well.
    EXPECT_EQ(1, capture.Count("Default GameObject Tag: Player already registered")) << capture.Text();
    EXPECT_EQ(6, m_Manager->TagNameToId("Player"));
    EXPECT_EQ("Player", Str(m_Manager->TagIdToName(20000)));
}

TEST_F(TagManagerTest, TheFirstStoredFormKeptEachLayerInAFieldOfItsOwn)
{
    StoredFields fields;
    // In this form the field name itself carries the layer index, with a different wording for
    // built-in and user layers.
    fields["Builtin Layer 3"] = "Three";
    fields["User Layer 9"] = "Nine";
    fields["User Layer 31"] = "Last";
    // Layer names of the later form are not read from data of the first.
    AddList(fields, "layers", std::vector<std::string>(10, "Ignored"));
    ConsoleCapture capture;
    // Passing version 1 makes IsVersionOlderOrSame(1) true, which selects the old form.
    Load(fields, 1);
    EXPECT_EQ(0u, capture.Size()) << capture.Text();

    EXPECT_EQ("Three", Str(m_Manager->GetLayerName(3)));
    EXPECT_EQ("Water", Str(m_Manager->GetLayerName(4))) << "a missing field leaves the layer alone";
    EXPECT_EQ("Nine", Str(m_Manager->GetLayerName(9)));
    EXPECT_EQ(9, m_Manager->LayerNameToIndex("Nine"));
    EXPECT_EQ(31, m_Manager->LayerNameToIndex("Last"));
    EXPECT_EQ("", Str(m_Manager->GetLayerName(8)));
    EXPECT_EQ(TagManager::kUnknownName, m_Manager->LayerNameToIndex("Ignored"));
}

TEST_F(TagManagerTest, WritingStoresTheProjectTagsAllLayersAndTheSortingLayers)
{
    // The sorting layers are loaded before the tags are registered, because a load replaces the
    // tags and layers the manager already has.
    StoredFields sortingData;
    AddSortingLayers(sortingData, {{"Back", 7}, {"Default", 0}});
    FlatTransfer reader(sortingData, true);
    m_Manager->Transfer(reader);
    m_Manager->RegisterTag(20000, "Bowler");
    // Registered out of id order and with an empty name, to show that the written list follows the
    // ids and not the order of the calls.
    m_Manager->RegisterTag(20002, "");
    m_Manager->RegisterTag(20001, "Pin");
    m_Manager->RegisterTag(30000, "Top");
    // 19999 and 30001 lie just outside the range of project tags, 20000 to 30000, and are missing
    // from the written list, while 30000 itself is in it.
    m_Manager->RegisterTag(19999, "BelowTheRange");
    m_Manager->RegisterTag(30001, "AboveTheRange");
    m_Manager->RegisterLayer(9, "Pins");

    std::vector<std::string> order;
    const StoredFields saved = Save(0, &order);
    EXPECT_EQ((std::vector<std::string>{"tags", "layers", "m_SortingLayers"}), order);
    // The list runs through 20000, 20001, 20002 and 30000. The unused ids before 30000 leave no
    // entries, so the written data holds the order of the tags but not their ids.
    EXPECT_EQ((std::vector<std::string>{"Bowler", "Pin", "", "Top"}), GetList(saved, "tags"));
    // Unlike the tags, the layers are written in full with empty names in place, because a layer's
    // index is its place in the list.
    std::vector<std::string> layers(TagManager::kLayerCount);
    layers[0] = "Default";
    layers[1] = "TransparentFX";
    layers[2] = "Ignore Raycast";
    layers[4] = "Water";
    layers[5] = "UI";
    layers[9] = "Pins";
    EXPECT_EQ(layers, GetList(saved, "layers"));
    EXPECT_EQ("2", saved.at("m_SortingLayers.size"));
    EXPECT_EQ("Back", saved.at("m_SortingLayers[0].name"));
    EXPECT_EQ("7", saved.at("m_SortingLayers[0].uniqueID"));
    EXPECT_EQ("0", saved.at("m_SortingLayers[1].uniqueID"));

    // Into a serialized file the empty tag names are left out.
    EXPECT_EQ((std::vector<std::string>{"Bowler", "Pin", "Top"}), GetList(Save(kTransferFileData), "tags"));

    // What was written reads back to the same content.
    TagManager* copy = Object::Produce<TagManager>();
    ASSERT_NE(nullptr, copy);
    // A modifiable copy, since FlatTransfer does not accept the const map.
    StoredFields roundTrip = saved;
    FlatTransfer readBack(roundTrip, true);
    copy->Transfer(readBack);
    EXPECT_EQ("Pin", Str(copy->TagIdToName(20001)));
    EXPECT_EQ(9, copy->LayerNameToIndex("Pins"));
    // Back is at index 0 and the default layer at index 1, so the position -1 shows that the order
    // of the sorting layers survived as well.
    EXPECT_EQ(-1, copy->SortingLayerPositionFromId(7));
    // The fixture deletes only its own manager, so this one has to be deleted here.
    Object::Delete(copy);
}

TEST_F(TagManagerTest, GameObjectTagsReadThroughTheManagerInTheTable)
{
    // Both free functions ask the manager in the table and have to cope with an empty slot; the
    // fixture's manager exists but has not been entered yet.
    EXPECT_EQ("", Str(TagToString(6))) << "no manager in the table";
    EXPECT_EQ(TagManager::kUnknownName, StringToTag("Player"));

    SetManagerInTable(ManagerContext::kTagManager, m_Manager);
    m_Manager->RegisterTag(20000, "Bowler");
    // The last two rows are a gap between the built-in tags and an id far outside them; both give
    // an empty name.
    const struct
    {
        uint32_t tag;
        const char* name;
    } rows[] = {{0, "Untagged"}, {6, "Player"}, {20000, "Bowler"}, {4, ""}, {0xffffffffu, ""}};
    for (const auto& row : rows)
        EXPECT_EQ(row.name, Str(TagToString(row.tag))) << row.tag;
    EXPECT_EQ(20000, StringToTag("Bowler"));
    EXPECT_EQ(TagManager::kUnknownName, StringToTag("Nobody"));
}
} // namespace
