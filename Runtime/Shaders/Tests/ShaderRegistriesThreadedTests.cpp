/*
 * Runs the registries for property names, shader keywords and shader tags from several threads at
 * once. One test has a single writer that publishes its progress through an atomic counter, while
 * readers look up only what is already published. The other lets all threads register the same
 * names together and compares the ids afterwards. Results are gathered in plain vectors or an
 * atomic error count and checked after the threads are joined.
 */
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Readers on several threads see fixed answers for the builtin names and, for every name the
// registering thread has published, the id it got and that id's name, while the registries grow.
TEST(ShaderRegistriesThreaded, ReadersSeeStableIdsWhileOneThreadRegisters)
{
    const int kRegistered = 150; // keywords stay well below their limit
    const int kReaders = 4;
    // The vectors get their full size up front, so the writer fills elements in place and never
    // moves storage that readers are using.
    std::vector<int32_t> nameIds(kRegistered, -1);
    std::vector<int> keywordIds(kRegistered, -1);
    std::vector<ShaderTagID> tagIds(kRegistered, 0);
    std::atomic<int> published{0};
    std::atomic<int> wrong{0};

    auto nameOf = [](const char* prefix, int i) { return std::string(prefix) + std::to_string(i); };
    std::thread writer(
        [&]
        {
            for (int i = 0; i < kRegistered; ++i)
            {
                nameIds[i] = FastPropertyName::FromName(nameOf("_ThreadedName", i).c_str());
                keywordIds[i] = GetShaderKeywordIndex(nameOf("THREADED_KEYWORD_", i).c_str());
                tagIds[i] = GetShaderTagID(core::string(nameOf("ThreadedTag", i).c_str()));
                // Stored after all three ids of entry i are written. The release here pairs with
                // the readers' acquire loads, so a reader that sees i + 1 also sees the ids up to
                // i. Storing earlier would be a data race on the vectors.
                published.store(i + 1, std::memory_order_release);
            }
        });
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back(
            [&, r]
            {
                // Runs until the writer is done, and at least three rounds even if it finished
                // before this reader started.
                for (int round = 0; published.load(std::memory_order_acquire) < kRegistered || round < 3; ++round)
                {
                    // Fixed answers that must hold at any moment. The tag is asked for in lower
                    // case, since tag lookup ignores case, and property id 0 has the empty name.
                    if (FastPropertyName::FromName("virel_MatrixV") != static_cast<int32_t>(0x80000001u) ||
                        GetShaderKeywordIndex("FOG_EXP2") != 18 || GetShaderTagID(core::string("lightmode")) != 1 ||
                        std::string(FastPropertyName::GetName(0)) != "")
                        ++wrong;
                    const int count = published.load(std::memory_order_acquire);
                    // Readers start at different places and step by the reader count. The + 1
                    // keeps the modulo valid while count is 0, when the loop does nothing. With
                    // reader 3 and 150 entries the start is 21 % 151 = 21, then 25, 29 and so on.
                    for (int i = (r * 7) % (count + 1); i < count; i += kReaders)
                    {
                        const std::string name = nameOf("_ThreadedName", i);
                        if (FastPropertyName::FromName(name.c_str()) != nameIds[i] ||
                            name != FastPropertyName::GetName(nameIds[i]))
                            ++wrong;
                        if (GetShaderKeywordIndex(nameOf("THREADED_KEYWORD_", i).c_str()) != keywordIds[i] ||
                            nameOf("THREADED_KEYWORD_", i) != GetShaderKeywordName(keywordIds[i]).c_str())
                            ++wrong;
                        // The upper-case spelling must find the same tag, while the stored name
                        // keeps the spelling it was registered with.
                        if (GetShaderTagID(core::string(nameOf("THREADEDTAG", i).c_str())) != tagIds[i] ||
                            nameOf("ThreadedTag", i) != GetShaderTagName(tagIds[i]).c_str())
                            ++wrong;
                    }
                }
            });
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, wrong.load());
    // Ids are dense: each registry handed out consecutive ids to the new names.
    for (int i = 1; i < kRegistered; ++i)
    {
        // Consecutive ids can be expected because the writer alone adds names here; the readers
        // ask for builtin or already published ones.
        EXPECT_EQ(nameIds[i - 1] + 1, nameIds[i]);
        EXPECT_EQ(keywordIds[i - 1] + 1, keywordIds[i]);
        EXPECT_EQ(tagIds[i - 1] + 1, tagIds[i]);
    }
}

// Several threads registering the same new names at once agree on one id per name.
TEST(ShaderRegistriesThreaded, RacingRegistrationsAgreeOnOneId)
{
    const int kNames = 40;
    const int kThreads = 4;
    // Each thread writes only its own row, so no lock is needed. Even places hold property ids and
    // odd places tag ids.
    std::vector<std::vector<int32_t>> seen(kThreads, std::vector<int32_t>(kNames * 2));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kNames; ++i)
                {
                    seen[t][i * 2] = FastPropertyName::FromName(("_RacedName" + std::to_string(i)).c_str());
                    seen[t][i * 2 + 1] = GetShaderTagID(core::string(("RacedTag" + std::to_string(i)).c_str()));
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[0], seen[t]);
}
} // namespace
