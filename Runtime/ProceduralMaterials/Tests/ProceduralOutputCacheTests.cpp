// The procedural output cache in a download cache under a temporary Library folder: files of the
// stored layout written after a computation and shown again without computing, tampered files
// and folder info refused (the file deleted and its output generated), emptied folders removed,
// and hash folder names that cannot collide.
#include "Runtime/Core/Testing/ScopedEnvironment.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Player/CachingManager.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"
#include "Runtime/ProceduralMaterials/Tests/ProceduralTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using procedural_test::ProceduralTest;

// Reads the raw bytes; stream-buffer iterators skip no whitespace, as formatted extraction would.
// A file that cannot be opened gives an empty vector and no error, so tests check the size before
// they index the header words.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Replaces the whole content: truncation means that a shorter vector leaves no tail of the old
// file, and an empty vector leaves a file of zero bytes. The stream closes on return, so a load
// that follows sees everything.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Holds one material state with two outputs and the pixels they are compared with. Tests write
// m_Generated through m_State, change files on disk, then call Load and look at three places: the
// loaded set, the system's generated outputs and the folder's info.
class ProceduralOutputCacheTest : public ProceduralTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Home.Create("procedural-cache"));
        m_Environment.reset(new ScopedEnvironment("XDG_CONFIG_HOME", m_Home.Path().c_str()));
        // Destroyed after the variable is set, so that the manager made by the next
        // GetCachingManager call finds its folder under the temporary home and not under one
        // chosen earlier.
        DestroyCachingManager();
        ASSERT_NE(nullptr, GetCachingManager().GetCurrentCache());
        m_System = CreateSubstanceSystem(SubstanceSystemSettings());
        ASSERT_NE(nullptr, m_System);

        m_State.m_LoadingBehavior = kLoadingGenerateAndCache;
        // Bytes 200 to 215 are sixteen different values, so the folder name starts c8c9ca and ends
        // in d7; a swapped or dropped byte would change it.
        for (int i = 0; i < 16; ++i)
            m_State.m_Hash.bytes[i] = uint8_t(200 + i);
        // Two numberings meet here. Files and loaded sets use the identifier kept in the upper 32
        // bits of the UID (10, 11), while generated outputs are keyed by texture ID (20, 22). The
        // file 10.cache therefore belongs to map entry 20.
        for (uint32_t uid : {10u, 11u})
        {
            ProceduralOutputDesc output;
            output.textureID = int32_t(uid) * 2;
            output.m_SubstanceTextureUID = uint64_t(uid) << 32;
            output.textureFormat = kTexFormatRGBA32;
            m_State.outputs.push_back(output);
        }
    }
    // The order matters: buffers go back through SubstanceSystem::FreeOutput first, the base
    // fixture is torn down while the system still exists, and pending work is waited for before
    // the system and then the caching manager are destroyed.
    void TearDown() override
    {
        for (auto& entry : m_Generated)
            SubstanceSystem::FreeOutput(entry.second);
        ClearLoaded();
        ProceduralTest::TearDown();
        m_System->WaitUntilIdle();
        DestroySubstanceSystem();
        DestroyCachingManager();
    }
    // The map entries hold raw buffers, so each is freed before the map is emptied: clearing alone
    // would leak them, and freeing alone would leave entries that name freed memory.
    void ClearLoaded()
    {
        for (auto& entry : m_System->GetGeneratedOutputs())
            SubstanceSystem::FreeOutput(entry.second);
        m_System->GetGeneratedOutputs().clear();
    }
    // Two 4 x 4 outputs with a full mip chain, their pixels numbered (a block that LZ4 cannot
    // shrink) or, repeating, in runs of a few values (a block smaller than its pixels).
    void Generate(bool repeating = false)
    {
        for (const ProceduralOutputDesc& output : m_State.outputs)
        {
            GeneratedOutput generated;
            generated.width = generated.height = 4;
            generated.pixelFormat = 0;
            // The buffer below holds three levels although the count is 0; the first test expects
            // the same 0 back from the cache.
            generated.mipCount = 0;
            // Levels of 4 x 4, 2 x 2 and 1 x 1 texels at 4 bytes each: 21 texels, 84 bytes, the
            // raw size expected in the files.
            const size_t size = (16 + 4 + 1) * 4;
            // Taken from the system's own allocator because FreeOutput later releases it.
            generated.buffer = SubstanceSystem::OnMalloc(size, 16);
            // For texture 20 the numbered form gives 20, 23, 26 and so on; a step of 3 repeats no
            // byte value within 84 bytes, so LZ4 finds no match. The repeating form gives sixteen
            // bytes of 20, sixteen of 21, up to a last four of 25.
            for (size_t i = 0; i < size; ++i)
                static_cast<uint8_t*>(generated.buffer)[i] =
                    repeating ? uint8_t(i / 16 + output.textureID) : uint8_t(i * 3 + output.textureID);
            m_Generated[output.textureID] = generated;
        }
    }
    // The path depends on the hash alone, so another state with the same hash reads and writes the
    // same folder.
    std::string Folder() const
    {
        return JoinPath(GetCachingManager().GetCurrentCache()->GetFolder(), GetCacheFolderName(m_State.m_Hash)).c_str();
    }
    std::string FileOf(uint32_t uid) const { return Folder() + "/" + std::to_string(uid) + ".cache"; }
    // Works on a copy with the written flag cleared, leaving m_State as the test set it. Earlier
    // loaded outputs are freed first, so what the system holds afterwards came from this call. The
    // caller's set is not cleared here: a test that checks it after a second load must empty it
    // itself.
    bool Load(std::set<uint32_t>& loaded)
    {
        ClearLoaded();
        SubstanceState state = m_State;
        state.m_Flags &= ~uint32_t(kSubstanceCacheWritten);
        return LoadOutputsFromCache(state, loaded);
    }
    // Gives the names in their stored order, unsorted. Info that cannot be read becomes the single
    // entry "(no info)", which no expected list contains, so the comparison fails with a readable
    // message.
    std::vector<std::string> ListedNames()
    {
        int64_t time = 0;
        dynamic_array<core::string> files;
        if (!ReadItemInfo(core::string(Folder().c_str()), time, &files))
            return {"(no info)"};
        std::vector<std::string> names;
        for (const core::string& name : files)
            names.push_back(name.c_str());
        return names;
    }

    // Members are destroyed in reverse order, so the environment object goes before the folder
    // that its variable names.
    ScopedTempDirectory m_Home;
    std::unique_ptr<ScopedEnvironment> m_Environment;
    SubstanceSystem* m_System = nullptr;
    SubstanceState m_State;
    GeneratedOutputMap m_Generated;
};

TEST_F(ProceduralOutputCacheTest, FilesOfTheLayoutAreWrittenAndShownAgain)
{
    Generate();
    Cache& cache = *GetCachingManager().GetCurrentCache();
    // Taken before the write, so the later check measures growth and does not depend on what the
    // cache already held.
    const int64_t usedBefore = cache.GetBytesUsed();
    WriteOutputsToCache(m_State, m_Generated, {});
    EXPECT_NE(0u, m_State.m_Flags & kSubstanceCacheWritten);
    EXPECT_EQ((std::vector<std::string>{"10.cache", "11.cache"}), ListedNames());

    const std::vector<uint8_t> file = ReadAll(FileOf(10));
    ASSERT_GT(file.size(), 20u);
    // Compared byte for byte, which fixes the byte order too: the first four bytes form the
    // little-endian word 0xF0000D01.
    const uint8_t header[12] = {0x01, 0x0D, 0x00, 0xF0, 4, 0, 4, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(header, file.data(), sizeof(header)));
    // The word at 12 is the compressed size and the word at 16 the raw size; the block starts at
    // 20. Hence a file is exactly 20 bytes longer than its compressed size.
    uint32_t compressed = 0, raw = 0;
    std::memcpy(&compressed, &file[12], 4);
    std::memcpy(&raw, &file[16], 4);
    EXPECT_EQ(file.size(), size_t(compressed) + 20);
    EXPECT_EQ(84u, raw) << "three levels of 4-byte texels";
    EXPECT_GE(cache.GetBytesUsed() - usedBefore, int64_t(file.size())) << "registered with the download cache";

    std::set<uint32_t> loaded;
    EXPECT_TRUE(Load(loaded));
    EXPECT_EQ((std::set<uint32_t>{10, 11}), loaded);
    for (const auto& entry : m_Generated)
    {
        // The lookup throws if the texture was not loaded, so an absent output fails the test here
        // and no buffer is compared.
        const GeneratedOutput& read = m_System->GetGeneratedOutputs().at(entry.first);
        EXPECT_EQ(4, read.width);
        EXPECT_EQ(0, read.mipCount);
        EXPECT_EQ(0, std::memcmp(read.buffer, entry.second.buffer, 84)) << entry.first;
    }

    // Writing again skips what the cache gave.
    std::remove(FileOf(11).c_str());
    // The flag is cleared on the copy so that it cannot be the reason why 11.cache stays absent;
    // the set holding 11 has to be.
    SubstanceState again = m_State;
    again.m_Flags &= ~uint32_t(kSubstanceCacheWritten);
    WriteOutputsToCache(again, m_Generated, {11});
    EXPECT_FALSE(FileExists(FileOf(11).c_str())) << "a loaded output is not rewritten";
}

TEST_F(ProceduralOutputCacheTest, TamperedFilesAreDeletedAndTheirOutputsGenerated)
{
    Generate();
    WriteOutputsToCache(m_State, m_Generated, {});
    const std::vector<uint8_t> good = ReadAll(FileOf(10));
    // Patches one 32-bit word of a copy and leaves the length alone, so each row made with it
    // differs from a good file in a single header or block word.
    auto withWord = [&](size_t at, uint32_t value)
    {
        std::vector<uint8_t> bytes = good;
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    uint32_t compressed = 0;
    std::memcpy(&compressed, &good[12], 4);
    // The declared size and the file both grow by 4096, so the rule that the file is 20 bytes
    // longer than its block still holds. What is left to refuse it is the limit on how large a
    // block for 84 bytes can be.
    std::vector<uint8_t> oversized = withWord(12, compressed + 4096);
    oversized.resize(oversized.size() + 4096, 0);
    struct Row
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A good file declares 84 raw bytes; 88 is one texel too many. In the last row the block
    // starts with 0xFF, a literal count of 15 or more, and three further 0xFF bytes add 255 each:
    // at least 780 literals, far beyond 84 pixel bytes.
    std::vector<Row> rows = {
        {"one byte longer", good},
        {"one byte shorter", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"another magic", withWord(0, 0xF0000D02u)},
        {"a raw size that is not the image's", withWord(16, 88)},
        {"a zero raw size", withWord(16, 0)},
        {"a block beyond the compressor's bound", oversized},
        {"a corrupt block", withWord(20, 0xFFFFFFFFu)},
    };
    // The header still declares the old compressed size, so the extra byte breaks the match
    // between that size and the file's length.
    rows[0].bytes.push_back(0);
    for (const Row& row : rows)
    {
        // The previous row ended with 10.cache deleted, so each row writes a full set anew, with
        // the written flag cleared.
        m_State.m_Flags &= ~uint32_t(kSubstanceCacheWritten);
        WriteOutputsToCache(m_State, m_Generated, {});
        // Proves that the file exists before it is changed; without this the check for its
        // deletion could pass on a file that was never written.
        ASSERT_TRUE(FileExists(FileOf(10).c_str())) << row.what;
        WriteAll(FileOf(10), row.bytes);
        std::set<uint32_t> loaded;
        EXPECT_FALSE(Load(loaded)) << row.what;
        // One refused file must not cost the other output: 11 still loads, nothing is kept for
        // texture 20, and the info is rewritten without the deleted name.
        EXPECT_EQ((std::set<uint32_t>{11}), loaded) << row.what;
        EXPECT_FALSE(FileExists(FileOf(10).c_str())) << row.what;
        EXPECT_EQ(0u, m_System->GetGeneratedOutputs().count(20)) << row.what;
        EXPECT_EQ((std::vector<std::string>{"11.cache"}), ListedNames()) << row.what;
    }
}

// A block smaller than its pixels is decoded inside the output's own buffer, a larger one from a
// buffer of its own: both give the pixels back, and a corrupt block fails either way.
TEST_F(ProceduralOutputCacheTest, BlocksSmallerAndLargerThanTheirPixelsAreShownAgain)
{
    for (bool repeating : {true, false})
    {
        SCOPED_TRACE(repeating ? "a block smaller than its pixels" : "a block no smaller than its pixels");
        // Generate overwrites the map entries without freeing what they held, so the buffers of
        // the previous pass are released here.
        for (auto& entry : m_Generated)
            SubstanceSystem::FreeOutput(entry.second);
        m_Generated.clear();
        Generate(repeating);
        m_State.m_Flags &= ~uint32_t(kSubstanceCacheWritten);
        WriteOutputsToCache(m_State, m_Generated, {});
        const std::vector<uint8_t> good = ReadAll(FileOf(10));
        ASSERT_GT(good.size(), 20u);
        uint32_t compressed = 0, raw = 0;
        std::memcpy(&compressed, &good[12], 4);
        std::memcpy(&raw, &good[16], 4);
        // With no repeated byte, LZ4 stores all 84 bytes as literals behind a token and one length
        // byte, 86 in all, so the block is larger than its pixels. The runs of sixteen shrink well
        // below 84.
        EXPECT_EQ(repeating, compressed < raw) << compressed << " of " << raw;

        std::set<uint32_t> loaded;
        EXPECT_TRUE(Load(loaded));
        for (const auto& entry : m_Generated)
        {
            ASSERT_EQ(1u, m_System->GetGeneratedOutputs().count(entry.first));
            const GeneratedOutput& read = m_System->GetGeneratedOutputs().at(entry.first);
            EXPECT_EQ(0, std::memcmp(read.buffer, entry.second.buffer, 84)) << entry.first;
        }

        // A block whose first literal run claims more bytes than the block holds.
        std::vector<uint8_t> corrupt = good;
        // The token 0xF0 asks for 15 literals plus the length bytes that follow, and each 0xFF
        // adds 255 and continues the count to the end of the block. File length and header stay
        // valid, so the decoder itself has to report the failure.
        corrupt[20] = 0xF0;
        std::fill(corrupt.begin() + 21, corrupt.end(), uint8_t(0xFF));
        WriteAll(FileOf(10), corrupt);
        EXPECT_FALSE(Load(loaded));
        EXPECT_EQ(0u, m_System->GetGeneratedOutputs().count(20));
        EXPECT_FALSE(FileExists(FileOf(10).c_str()));
    }
}

TEST_F(ProceduralOutputCacheTest, AFolderWhoseLastFileFailsDisappears)
{
    Generate();
    WriteOutputsToCache(m_State, m_Generated, {});
    // Three bytes and zero bytes are both shorter than the 20-byte header, so these files must be
    // refused before any size word is read from them.
    WriteAll(FileOf(10), {1, 2, 3});
    WriteAll(FileOf(11), {});
    std::set<uint32_t> loaded;
    EXPECT_FALSE(Load(loaded));
    EXPECT_TRUE(loaded.empty());
    // With both files refused nothing is left to list, and the folder goes together with its info.
    EXPECT_FALSE(DirectoryExists(Folder().c_str()));
}

TEST_F(ProceduralOutputCacheTest, ListedNamesMustBeCacheFilesInsideTheFolder)
{
    Generate();
    WriteOutputsToCache(m_State, m_Generated, {});
    const std::string notes = Folder() + "/notes.txt";
    WriteAll(notes, {1});
    WriteAll(m_Home.PathOf("outside.cache"), {1});
    // The foreign name stands between the two good ones, so the test also shows that reading goes
    // on after a name is left out.
    dynamic_array<core::string> files;
    files.push_back(core::string("10.cache"));
    files.push_back(core::string("notes.txt"));
    files.push_back(core::string("11.cache"));
    ASSERT_TRUE(WriteItemInfo(core::string(Folder().c_str()), files, GetCacheTimeNow()));
    std::set<uint32_t> loaded;
    EXPECT_TRUE(Load(loaded)) << "a name that is no cache file of ours is left out";
    EXPECT_TRUE(FileExists(notes.c_str())) << "and never deleted";
    EXPECT_EQ((std::vector<std::string>{"10.cache", "11.cache"}), ListedNames());

    // A name leaving the folder makes the whole info unreadable: nothing is taken or deleted.
    const std::string info = Folder() + "/__info";
    WriteAll(info, {});
    // Written by hand to control the exact text: a -1, a time, the count 2 and two names, the
    // second climbing out of the folder with "..".
    std::ofstream(info) << "-1\n" << GetCacheTimeNow() << "\n2\n10.cache\n../../outside.cache\n";
    // The set still holds 10 and 11 from the load above, and Load would not empty it.
    loaded.clear();
    EXPECT_FALSE(Load(loaded));
    EXPECT_TRUE(loaded.empty());
    EXPECT_TRUE(FileExists(m_Home.PathOf("outside.cache").c_str()));
    // The first listed name was valid, yet it is neither loaded nor deleted: the info is refused
    // as a whole, before any entry is acted on.
    EXPECT_TRUE(FileExists(FileOf(10).c_str()));
}

TEST_F(ProceduralOutputCacheTest, OnlyCachingMaterialsWithUnchangedInputsUseTheCache)
{
    Generate();
    struct Row
    {
        int32_t behavior;
        uint32_t flags;
        bool uses;
    };
    // Two conditions are varied: the loading behaviour must be a caching one, and the
    // inputs-changed flag must be clear. The second row has a caching behaviour and is still kept
    // from the cache by the flag.
    const Row rows[] = {{kLoadingGenerate, 0, false},
                        {kLoadingGenerateAndCache, kSubstanceInputsChanged, false},
                        {kLoadingNoneCached, 0, true},
                        {kLoadingGenerateAndCache, 0, true}};
    for (const Row& row : rows)
    {
        // Starts each row from an absent folder, so that a file found afterwards can only come
        // from this row's write.
        DeletePath(Folder().c_str());
        SubstanceState state = m_State;
        state.m_LoadingBehavior = row.behavior;
        // Replaces the flags outright, which also drops any written flag copied from m_State.
        state.m_Flags = row.flags;
        WriteOutputsToCache(state, m_Generated, {});
        EXPECT_EQ(row.uses, FileExists(FileOf(10).c_str())) << row.behavior;
        if (!row.uses)
        {
            // Files another material wrote are not read either.
            WriteOutputsToCache(m_State, m_Generated, {});
            // m_State has just written good files, so an empty result below is due to the row's
            // state and not to an empty folder. The flag is cleared again for the next row that
            // needs this write.
            m_State.m_Flags &= ~uint32_t(kSubstanceCacheWritten);
            std::set<uint32_t> loaded;
            ClearLoaded();
            EXPECT_FALSE(LoadOutputsFromCache(state, loaded)) << row.behavior;
            EXPECT_TRUE(loaded.empty());
        }
    }
}

// In decimal, bytes 1, 23 and bytes 12, 3 both join to "123". With two hex digits a byte they
// become 0117 and 0c03, and each name is 32 characters long.
TEST(ProceduralCacheFolderName, TwoHexDigitsAByteSoHashesCannotCollide)
{
    Hash128 first, second;
    first.bytes[0] = 1;
    first.bytes[1] = 23;
    second.bytes[0] = 12;
    second.bytes[1] = 3;
    EXPECT_STREQ("01170000000000000000000000000000", GetCacheFolderName(first).c_str());
    EXPECT_NE(GetCacheFolderName(first), GetCacheFolderName(second)) << "\"%d\" joined both as 123";
    // Bytes above 0x7F must still take two digits; printing them as signed values would widen 0xAB
    // to ffffffab.
    Hash128 high;
    std::memset(high.bytes, 0xAB, 16);
    EXPECT_STREQ("abababababababababababababababab", GetCacheFolderName(high).c_str());
}

// Through the system: a caching material writes its outputs, and another of the same hash shows
// them without computing anything.
TEST_F(ProceduralOutputCacheTest, ACachingMaterialIsShownAgainWithoutComputing)
{
    SubstanceArchive* archive = Archive(SubstanceAssemblyBuilder()
                                            .FloatInput(1, kSubstanceInputFloat4, 0.0f, 1.0f, 0.0f, 1.0f)
                                            .Output(10, kSubstancePatternSolid, 8, 8, 1)
                                            .Output(11, kSubstancePatternChecker, 8, 8, 1)
                                            .Build());
    // Both materials get m_State's hash and so share one cache folder. Hash and flags are set
    // before AwakeFromLoad, since the load uses them, and waiting for the system means that files
    // and outputs are settled on return.
    auto make = [&](const char* name)
    {
        std::vector<SubstanceInput> inputs = {Input("Colour", 3, 0, {0.0f, 1.0f, 0.0f, 1.0f}, {10, 11})};
        ProceduralMaterial* material =
            MakeMaterial(archive, {{10, 1, 0, 0}, {11, 1, 0, 0}}, inputs, kLoadingGenerateAndCache, name);
        material->GetState().m_Hash = m_State.m_Hash;
        material->GetState().m_Flags |= kSubstanceReadable;
        for (PPtr<ProceduralTexture>& texture : material->m_Textures)
            texture.Get()->GetOutputDesc().AlphaSourceIsGrayscale = 0;
        material->SetupOutputs();
        material->AwakeFromLoad(kDidLoadFromDisk);
        m_System->WaitUntilIdle();
        return material;
    };
    ProceduralMaterial* first = make("First");
    ASSERT_NE(nullptr, first->GetState().linked);
    // The count belongs to the material's own handle: 2 for the first material, one per output.
    // The second has a linked handle too, so its 0 means that nothing was computed, not that there
    // was nothing to ask.
    SubstanceHandleStats stats;
    substanceHandleGetStats(first->GetState().linked->handle, &stats);
    EXPECT_EQ(2u, stats.computedOutputs);
    EXPECT_TRUE(FileExists(FileOf(10).c_str()));
    EXPECT_TRUE(FileExists(FileOf(11).c_str()));

    ProceduralMaterial* second = make("Second");
    ASSERT_NE(nullptr, second->GetState().linked);
    substanceHandleGetStats(second->GetState().linked->handle, &stats);
    EXPECT_EQ(0u, stats.computedOutputs) << "every output came from the cache";
    ProceduralTexture& shown = *second->m_Textures[0].Get();
    EXPECT_TRUE(shown.HasGeneratedOutput());
    EXPECT_EQ((TextureParameters{8, 8, 4, kTexFormatRGBA32}), shown.GetTextureParameters());
    // 8 x 8 texels of 4 bytes, a single level. The first texel is the input colour 0, 1, 0, 1
    // scaled to bytes, so the right pixels came back and not just the right size.
    ASSERT_EQ(256u, shown.m_BakedData.size());
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}),
              std::vector<uint8_t>(shown.m_BakedData.begin(), shown.m_BakedData.begin() + 4));
}
} // namespace
