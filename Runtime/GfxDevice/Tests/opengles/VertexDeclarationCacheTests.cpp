/*
 * Tests the cache that hands out one vertex declaration per distinct layout. A new declaration is
 * pending at first, MergePending moves it to the published set, and Clear destroys both kinds. The
 * tests drive this through a subclass that counts creations and collects destroyed pointers, first
 * on one thread and finally with several threads asking for the same layouts at once.
 */
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Counts what the cache makes and destroys; declarations are plain GL ones.
class CountingCache : public VertexDeclarationCacheGLES
{
public:
    // Clearing here, while this class is still whole, sends leftovers through the
    // DestroyVertexDecl below; from the base destructor a virtual call would no longer reach it.
    ~CountingCache() override { Clear(); }

    // Atomic because the concurrent test can reach creation from several threads.
    std::atomic<int> created{0};
    std::set<const VertexDeclaration*> destroyed;

protected:
    VertexDeclaration* CreateVertexDecl(const VertexChannelLayout& layout) override
    {
        ++created;
        return VertexDeclarationCacheGLES::CreateVertexDecl(layout);
    }
    void DestroyVertexDecl(VertexDeclaration* declaration) override
    {
        destroyed.insert(declaration);
        VertexDeclarationCacheGLES::DestroyVertexDecl(declaration);
    }
};

// Builds layouts that differ only in the dimension of channel 7, so each seed from 0 to 255 gives
// its own. The memset settles every byte first, because layouts are compared as raw memory.
VertexChannelLayout CacheLayout(uint8_t seed)
{
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[0] = {0, 0, 0, 3};
    layout.channels[3] = {0, 12, 0, 2};
    layout.channels[7].dimension = seed;
    return layout;
}

TEST(VertexDeclarationCache, OneDeclarationPerLayoutPendingUntilMerged)
{
    CountingCache cache;
    VertexDeclaration* first = cache.GetVertexDecl(CacheLayout(0));
    EXPECT_EQ(first, cache.GetVertexDecl(CacheLayout(0)));
    EXPECT_EQ(1, cache.created.load());
    EXPECT_EQ(1u, cache.GetPendingCount());
    EXPECT_EQ(0u, cache.GetPublishedCount());
    const VertexDeclarationGLES* gles = static_cast<const VertexDeclarationGLES*>(first);
    const VertexChannelLayout expected = CacheLayout(0);
    EXPECT_EQ(0, std::memcmp(&expected, &gles->GetLayout(), sizeof(expected)));

    cache.MergePending();
    EXPECT_EQ(0u, cache.GetPendingCount());
    EXPECT_EQ(1u, cache.GetPublishedCount());
    EXPECT_EQ(first, cache.GetVertexDecl(CacheLayout(0)));
    EXPECT_EQ(1, cache.created.load());
}

TEST(VertexDeclarationCache, LayoutsDifferingInAnyByteGetTheirOwn)
{
    CountingCache cache;
    std::set<VertexDeclaration*> seen;
    const VertexChannelLayout base = CacheLayout(0);
    seen.insert(cache.GetVertexDecl(base));
    for (size_t byte = 0; byte < sizeof(VertexChannelLayout); ++byte)
    {
        VertexChannelLayout changed = base;
        // Flipping the top bit of one byte leaves the rest equal to the base, so a lookup that
        // ignored this byte would return a pointer already seen.
        reinterpret_cast<uint8_t*>(&changed)[byte] ^= 0x80;
        EXPECT_TRUE(seen.insert(cache.GetVertexDecl(changed)).second) << "byte " << byte;
    }
    // The layout is 32 bytes long: one base plus 32 changed copies.
    EXPECT_EQ(33, cache.created.load());
}

TEST(VertexDeclarationCache, ClearDestroysPublishedAndPendingDeclarations)
{
    CountingCache cache;
    VertexDeclaration* published = cache.GetVertexDecl(CacheLayout(1));
    cache.MergePending();
    VertexDeclaration* pending = cache.GetVertexDecl(CacheLayout(2));
    cache.Clear();
    EXPECT_EQ(2u, cache.destroyed.size());
    EXPECT_EQ(1u, cache.destroyed.count(published));
    EXPECT_EQ(1u, cache.destroyed.count(pending));
    EXPECT_EQ(0u, cache.GetPublishedCount());
    EXPECT_EQ(0u, cache.GetPendingCount());
}

// Render jobs look layouts up while others are first asked for: every thread sees one
// declaration per layout, published ones without the lock.
TEST(VertexDeclarationCache, ConcurrentLookupsAgreeOnEveryLayout)
{
    CountingCache cache;
    const int kPublished = 16;
    const int kNew = 48;
    for (int i = 0; i < kPublished; ++i)
        cache.GetVertexDecl(CacheLayout(static_cast<uint8_t>(i)));
    cache.MergePending();

    const int kThreads = 6;
    std::vector<std::vector<VertexDeclaration*>> found(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Holding the threads until all are started makes their lookups overlap.
                while (!go.load())
                    std::this_thread::yield();
                for (int round = 0; round < 20; ++round)
                    for (int i = 0; i < kPublished + kNew; ++i)
                    {
                        // Each thread starts 7 layouts further on, so different threads can be the
                        // first to ask for a new layout: thread 0 begins at layout 0, thread 3 at
                        // 21.
                        const int which = (i + t * 7) % (kPublished + kNew);
                        VertexDeclaration* declaration = cache.GetVertexDecl(CacheLayout(static_cast<uint8_t>(which)));
                        if (round == 0)
                            found[t].push_back(declaration);
                        else
                            EXPECT_EQ(found[t][static_cast<size_t>(i)], declaration);
                    }
            });
    go = true;
    for (std::thread& thread : threads)
        thread.join();

    // 16 published and 48 new layouts give exactly 64 creations; a race that made one layout twice
    // would raise the count.
    EXPECT_EQ(kPublished + kNew, cache.created.load());
    for (int t = 1; t < kThreads; ++t)
        for (int i = 0; i < kPublished + kNew; ++i)
        {
            // Thread 0 has no shift, so its list is indexed by layout. Entry 50 of thread 3, for
            // example, is layout (50 + 21) % 64 = 7.
            const int which = (i + t * 7) % (kPublished + kNew);
            EXPECT_EQ(found[0][static_cast<size_t>(which)], found[t][static_cast<size_t>(i)]);
        }
    cache.MergePending();
    EXPECT_EQ(static_cast<size_t>(kPublished + kNew), cache.GetPublishedCount());
}
} // namespace
