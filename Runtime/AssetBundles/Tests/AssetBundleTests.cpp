/*
 * Checks how an asset bundle is stored, read back and searched. The round-trip tests fill a
 * bundle, write it to bytes, read these into a new bundle, with or without a type tree, and
 * compare the two. Small record structs reproduce older stored versions and go through the same
 * checked read. Further tests cover remapping, path flags, preload runs and damaged input. A
 * bundle filled by hand needs RebuildLookups before it can be searched, while a read is expected
 * to build the lookups itself.
 */
#include "Runtime/AssetBundles/AssetBundle.h"

#include "Runtime/AssetBundles/Tests/AssetBundleTestSupport.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/StoredMapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

class AssetBundleTest : public AssetBundleFixture
{
protected:
    // A bundle with two assets, a duplicate path, a preload run and two dependencies.
    AssetBundle& MakeFilled()
    {
        // AddAsset appends each run to one shared table, so the order of these calls fixes the
        // indices: 2001 gets index 0 and size 2, 2002 index 2 and size 0, 2003 index 2 and size 1,
        // and the second 2001 entry index 3 and size 0.
        AssetBundle& bundle = MakeBundle("characters");
        AddAsset(bundle, "Assets/Art/Hero.prefab", 2001, {3001, 3002});
        AddAsset(bundle, "Assets/Art/Villain.mat", 2002);
        AddAsset(bundle, "Assets/Art/Hero.prefab", 2003, {3003});
        AddAsset(bundle, "Assets/Other/Hero.asset", 2001);
        bundle.m_MainAsset.asset.SetInstanceID(2001);
        bundle.m_MainAsset.preloadSize = 2;
        // This value, the scene flag and the path flags differ from the constructed 1, false and
        // 3, so a field that a read skips shows up in the comparison.
        bundle.m_RuntimeCompatibility = 7;
        bundle.m_Dependencies.resize(2);
        bundle.m_Dependencies[0].Create("shared", kMemString);
        bundle.m_Dependencies[1].Create("textures", kMemString);
        bundle.m_IsStreamedSceneAssetBundle = true;
        bundle.m_PathFlags = 2;
        // AddAsset writes only the container and the preload table, so the lookups are built after
        // the last entry and after the path flags are set.
        bundle.RebuildLookups();
        return bundle;
    }

    // Flattens a map to "path=id" strings in iteration order, so that comparing two results checks
    // order and duplicates too. Preload index and size are left out.
    static std::vector<std::string> Keys(const AssetBundle::AssetMap& map)
    {
        std::vector<std::string> keys;
        for (const AssetBundle::AssetMap::value_type& entry : map)
            keys.push_back(std::string(entry.first.c_str()) + "=" + std::to_string(entry.second.asset.GetInstanceID()));
        return keys;
    }

    // An ASSERT that fails here ends only this helper, not the calling test. The ids searched for
    // are fixed, so it works only for bundles that hold MakeFilled's three assets.
    static void ExpectSameBundle(const AssetBundle& a, const AssetBundle& b)
    {
        EXPECT_EQ(Keys(a.m_Container), Keys(b.m_Container));
        EXPECT_EQ(Keys(a.m_NameLookup), Keys(b.m_NameLookup));
        EXPECT_EQ(Keys(a.m_FileNameLookup), Keys(b.m_FileNameLookup));
        ASSERT_EQ(a.m_PreloadTable.size(), b.m_PreloadTable.size());
        for (size_t i = 0; i < a.m_PreloadTable.size(); ++i)
            EXPECT_EQ(a.m_PreloadTable[i].GetInstanceID(), b.m_PreloadTable[i].GetInstanceID());
        EXPECT_EQ(a.m_MainAsset.asset.GetInstanceID(), b.m_MainAsset.asset.GetInstanceID());
        EXPECT_EQ(a.m_MainAsset.preloadSize, b.m_MainAsset.preloadSize);
        EXPECT_EQ(a.m_RuntimeCompatibility, b.m_RuntimeCompatibility);
        EXPECT_STREQ(a.m_AssetBundleName.c_str(), b.m_AssetBundleName.c_str());
        ASSERT_EQ(a.m_Dependencies.size(), b.m_Dependencies.size());
        for (size_t i = 0; i < a.m_Dependencies.size(); ++i)
            EXPECT_STREQ(a.m_Dependencies[i].c_str(), b.m_Dependencies[i].c_str());
        EXPECT_EQ(a.m_IsStreamedSceneAssetBundle, b.m_IsStreamedSceneAssetBundle);
        EXPECT_EQ(a.m_PathFlags, b.m_PathFlags);
        for (int32_t id : {2001, 2002, 2003})
        {
            // Keys ignores preload indices, so they are compared here through the id lookup, which
            // also proves that b's lookup was built.
            ASSERT_NE(nullptr, b.FindAsset(id)) << id;
            EXPECT_EQ(a.FindAsset(id)->preloadIndex, b.FindAsset(id)->preloadIndex) << id;
        }
    }
};

TEST_F(AssetBundleTest, ConstructionDefaults)
{
    AssetBundle& bundle = MakeBundle();
    EXPECT_EQ(1u, bundle.m_RuntimeCompatibility);
    EXPECT_EQ(3, bundle.m_PathFlags);
    EXPECT_FALSE(bundle.m_IsStreamedSceneAssetBundle);
    EXPECT_EQ(61u, bundle.GetHideFlags());
    EXPECT_EQ(nullptr, bundle.m_ArchiveStorage);
    EXPECT_STREQ("AssetBundle", bundle.GetType()->className);
    EXPECT_EQ(142, bundle.GetType()->persistentTypeID);
}

TEST_F(AssetBundleTest, StreamedWriteAndReadRestoreEveryFieldAndTheLookups)
{
    AssetBundle& original = MakeFilled();
    const std::vector<uint8_t> bytes = Write(original);
    AssetBundle& copy = MakeBundle();
    // No RebuildLookups call is made on the copy, so matching name tables and working id searches
    // show that the read builds them.
    ASSERT_TRUE(Read(bytes, copy));
    ExpectSameBundle(original, copy);
    // Duplicate paths both stay; the id lookup takes the first entry in container order.
    EXPECT_EQ(4u, copy.m_Container.size());
    EXPECT_EQ(0, copy.FindAsset(2001)->preloadIndex);
    EXPECT_EQ(2, copy.FindAsset(2001)->preloadSize);
}

TEST_F(AssetBundleTest, StreamedLayoutIsTheStoredOrder)
{
    AssetBundle& bundle = MakeBundle("b");
    AddAsset(bundle, "ab", 5, {9});
    bundle.m_RuntimeCompatibility = 0x11223344;
    bundle.m_PathFlags = 1;
    const std::vector<uint8_t> bytes = Write(bundle);
    // The object's own name comes before the bundle's fields. Writing an empty one alone measures
    // that prefix, so the offsets below count from the preload table.
    const std::vector<uint8_t> nameOnly = WriteWith(
        [](BinaryWriteTransfer& transfer)
        {
            core::string name("");
            transfer.Transfer(name, "m_Name");
        });
    const size_t base = nameOnly.size();
    auto word = [&](size_t at)
    {
        int32_t value = 0;
        std::memcpy(&value, &bytes[base + at], 4);
        return value;
    };
    EXPECT_EQ(1, word(0));                // preload count
    // A reference takes 12 bytes, this 4-byte slot and 8 more, which is why the next count is at 4
    // + 12 = 16.
    EXPECT_EQ(9, word(4));                // the entry's file id slot carries the id
    EXPECT_EQ(1, word(16));               // container count
    EXPECT_EQ(2, word(20));               // "ab"
    // The padded path fills 20 to 28. Index, size and a 12-byte reference follow, so the entry
    // ends at 48, where the main asset starts.
    EXPECT_EQ(0, word(28));               // preloadIndex
    EXPECT_EQ(1, word(32));               // preloadSize
    EXPECT_EQ(5, word(36));               // asset
    EXPECT_EQ(0x11223344, word(48 + 20)); // after the main asset's 20 bytes
    EXPECT_EQ(1, word(72));               // name "b"
    EXPECT_EQ(0, word(80));               // no dependencies
    // The one-byte flag is padded to four, which puts the path flags at 88 and the end at 92.
    // Comparing the whole word also checks that the padding is zero.
    EXPECT_EQ(0, word(84));               // scene flag, aligned
    EXPECT_EQ(1, word(88));               // path flags
    EXPECT_EQ(base + 92, bytes.size());
}

TEST_F(AssetBundleTest, TypeTreeAndCheckedReadOfTheCurrentForm)
{
    AssetBundle& original = MakeFilled();
    const TypeTree tree = Tree(original);
    EXPECT_EQ(3, tree.Root().GetNode()->m_Version);
    EXPECT_EQ(
        (std::vector<std::string>{"m_Name:string", "m_PreloadTable:vector", "m_Container:map", "m_MainAsset:AssetInfo",
                                  "m_RuntimeCompatibility:unsigned int", "m_AssetBundleName:string",
                                  "m_Dependencies:vector", "m_IsStreamedSceneAssetBundle:bool", "m_PathFlags:int"}),
        RootFields(tree));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_PreloadTable")));
    EXPECT_FALSE(IsAligned(Child(tree.Root(), "m_Container")));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_IsStreamedSceneAssetBundle")));

    AssetBundle& copy = MakeBundle();
    ASSERT_TRUE(CheckedRead(Write(original), tree, copy));
    ExpectSameBundle(original, copy);
}

// The oldest stored form: paths to assets, and the main asset as a bare reference.
using Version1Entry = StoredPair<core::string, PPtr<Object>>;

// Holds no preload table, compatibility, bundle name or path flags, so the bundle has to end up
// with usable values for them by itself.
struct Version1Record
{
    dynamic_array<Version1Entry> container;
    PPtr<Object> mainAsset;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        TransferStoredMap(transfer, container, "m_Container");
        transfer.Transfer(mainAsset, "m_MainAsset");
    }
};

TEST_F(AssetBundleTest, Version1FormReadsPathsWithEmptyRuns)
{
    Version1Record record;
    record.container.push_back({core::string("Assets/B.prefab"), PPtr<Object>(41)});
    record.container.push_back({core::string("Assets/A.mat"), PPtr<Object>(42)});
    record.mainAsset.SetInstanceID(41);
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(record, "AssetBundle", bytes, tree);
    AssetBundle& bundle = MakeBundle();
    ASSERT_TRUE(CheckedRead(bytes, tree, bundle));
    EXPECT_TRUE(bundle.m_PreloadTable.empty());
    // The constructor sets 1, so 0 means that the read changed the value. The path flags, also
    // absent from this form, keep their constructed 3.
    EXPECT_EQ(0u, bundle.m_RuntimeCompatibility);
    EXPECT_EQ(3, bundle.m_PathFlags);
    EXPECT_EQ((std::vector<std::string>{"Assets/A.mat=42", "Assets/B.prefab=41"}), Keys(bundle.m_Container));
    for (const AssetBundle::AssetMap::value_type& entry : bundle.m_Container)
    {
        EXPECT_EQ(0, entry.second.preloadIndex);
        EXPECT_EQ(0, entry.second.preloadSize);
    }
    EXPECT_EQ(41, bundle.m_MainAsset.asset.GetInstanceID());
    EXPECT_EQ(0, bundle.m_MainAsset.preloadSize);
    // Directory and extension are both dropped, so Assets/A.mat becomes A.
    EXPECT_EQ((std::vector<std::string>{"A=42", "B=41"}), Keys(bundle.m_NameLookup));
    ASSERT_NE(nullptr, bundle.FindAsset(42));
}

// Version 2 did not store the runtime compatibility.
struct Version2Record
{
    dynamic_array<PPtr<Object>> preload;
    AssetInfo mainAsset;
    core::string name = "old";
    int32_t flags = 1;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(preload, "m_PreloadTable");
        transfer.Align();
        transfer.Transfer(mainAsset, "m_MainAsset");
        transfer.Transfer(name, "m_AssetBundleName");
        transfer.Transfer(flags, "m_PathFlags");
    }
};

TEST_F(AssetBundleTest, Version2FormKeepsTheCompatibilityAtZero)
{
    Version2Record record;
    record.preload.push_back(PPtr<Object>(77));
    record.mainAsset.preloadSize = 1;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(record, "AssetBundle", bytes, tree);
    AssetBundle& bundle = MakeBundle();
    // The record has no m_Container, yet the read must succeed: a field absent from the stored
    // tree is not an error.
    ASSERT_TRUE(CheckedRead(bytes, tree, bundle));
    EXPECT_EQ(0u, bundle.m_RuntimeCompatibility);
    EXPECT_STREQ("old", bundle.m_AssetBundleName.c_str());
    EXPECT_EQ(1, bundle.m_PathFlags);
    ASSERT_EQ(1u, bundle.m_PreloadTable.size());
    EXPECT_EQ(77, bundle.m_PreloadTable[0].GetInstanceID());
}

TEST_F(AssetBundleTest, RemapRewritesEveryReferenceAndRebuildsTheLookups)
{
    AssetBundle& bundle = MakeFilled();
    MapReferences functor;
    functor.table = {{2001, 9001}, {3003, 9303}};
    Remap(bundle, functor);
    EXPECT_EQ(9001, bundle.m_MainAsset.asset.GetInstanceID());
    EXPECT_EQ(9303, bundle.m_PreloadTable[2].GetInstanceID());
    // A stale lookup would still find 2001, so this miss and the hit on 9001 together show that it
    // was rebuilt.
    EXPECT_EQ(nullptr, bundle.FindAsset(2001));
    ASSERT_NE(nullptr, bundle.FindAsset(9001));
    EXPECT_EQ(0, bundle.FindAsset(9001)->preloadIndex);
    // Preload entries, container assets and the main asset are all visited.
    EXPECT_EQ(3u + 4u + 1u, functor.visited.size());
}

TEST_F(AssetBundleTest, PathFlagsChooseTheNameTables)
{
    // Bit 1 selects names without the extension and bit 2 file names with it, so 3 fills both
    // tables and 0 neither.
    const struct
    {
        int32_t flags;
        std::vector<std::string> names;
        std::vector<std::string> fileNames;
    } cases[] = {
        {0, {}, {}},
        {1, {"Hero=7"}, {}},
        {2, {}, {"Hero.prefab=7"}},
        {3, {"Hero=7"}, {"Hero.prefab=7"}},
    };
    for (const auto& c : cases)
    {
        AssetBundle& bundle = MakeBundle();
        AddAsset(bundle, "Assets/Art/Hero.prefab", 7);
        bundle.m_PathFlags = c.flags;
        bundle.RebuildLookups();
        EXPECT_EQ(c.names, Keys(bundle.m_NameLookup)) << c.flags;
        EXPECT_EQ(c.fileNames, Keys(bundle.m_FileNameLookup)) << c.flags;
    }
}

TEST_F(AssetBundleTest, PreloadDataFollowsTheStoredRunAndRefusesOneOutsideTheTable)
{
    AssetBundle& bundle = MakeFilled();
    dynamic_array<int32_t> output;
    // A value already in the output shows that runs are appended, and that an unknown id or an
    // empty run leaves earlier contents alone.
    output.push_back(1);
    EXPECT_FALSE(bundle.GetPreloadData(4444, output));
    EXPECT_EQ(1u, output.size());
    EXPECT_TRUE(bundle.GetPreloadData(2002, output)); // an empty run
    EXPECT_EQ(1u, output.size());
    EXPECT_TRUE(bundle.GetPreloadData(2001, output));
    ASSERT_EQ(3u, output.size());
    EXPECT_EQ(3001, output[1]);
    EXPECT_EQ(3002, output[2]);

    // The table has three entries. A run of 2 at index 2, or of 1 at index 3, would end at 4, one
    // past it. In the last case a 32-bit sum is 0xfffffffe, or -2 when signed, so a plain test of
    // index + size against 3 would let it through.
    const struct
    {
        int32_t index;
        int32_t size;
    } bad[] = {{-1, 1}, {0, -1}, {2, 2}, {3, 1}, {0x7fffffff, 0x7fffffff}};
    for (const auto& b : bad)
    {
        AssetBundle& crafted = MakeBundle();
        AddAsset(crafted, "Assets/x", 11, {1, 2, 3});
        crafted.m_Container.begin()->second.preloadIndex = b.index;
        crafted.m_Container.begin()->second.preloadSize = b.size;
        crafted.RebuildLookups();
        ErrorLogCounter errors;
        dynamic_array<int32_t> out;
        EXPECT_FALSE(crafted.GetPreloadData(11, out)) << b.index << "," << b.size;
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(1, errors.Count());
    }
}

TEST_F(AssetBundleTest, TruncatedAndHugeCountsAreRefusedWithoutAllocating)
{
    AssetBundle& original = MakeFilled();
    std::vector<uint8_t> bytes = Write(original);
    // Every truncation fails the read and leaves a consistent bundle behind.
    for (size_t length = 0; length < bytes.size(); length += 7)
    {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        AssetBundle& copy = MakeBundle();
        EXPECT_FALSE(Read(cut, copy)) << length;
        dynamic_array<int32_t> out;
        // Results are ignored: a failed read may leave some entries behind, and the point is that
        // looking up their runs stays within the table.
        for (const AssetBundle::AssetMap::value_type& entry : copy.m_Container)
            copy.GetPreloadData(entry.second.asset.GetInstanceID(), out);
    }
    // A preload count of two billion in a few hundred bytes.
    const std::vector<uint8_t> nameOnly = WriteWith(
        [](BinaryWriteTransfer& transfer)
        {
            core::string name("");
            transfer.Transfer(name, "m_Name");
        });
    std::vector<uint8_t> huge = bytes;
    const int32_t count = 0x7ffffff0;
    // The preload count comes right after the object's name, so this replaces it. At 12 bytes a
    // reference, 0x7ffffff0 of them would need over 25 billion bytes.
    std::memcpy(&huge[nameOnly.size()], &count, 4);
    AssetBundle& copy = MakeBundle();
    EXPECT_FALSE(Read(huge, copy));
    EXPECT_TRUE(copy.m_PreloadTable.empty());
}
} // namespace
