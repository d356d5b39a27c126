/*
 * Checks MethodLookupCache, which maps a class and a method name to the instance method found on
 * that class or its bases. Each test declares its own image with a base class and a derived class
 * that overrides one method, so the expected method pointers are known and no earlier lookup can
 * have touched them. The tests then follow the entry and bucket counts: a miss takes an entry just
 * like a hit, the table grows with its load, and a method added after its miss stays unseen until
 * a reset or clear. The last two tests cover equal name hashes and the process-wide cache.
 */
#include "Runtime/Scripting/MethodLookupCache.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
struct Thing
{
    OzmirtObject header;
};

int32_t AnswerOne(Thing*)
{
    return 1;
}
int32_t AnswerTwo(Thing*)
{
    return 2;
}
int32_t AnswerStatic()
{
    return 3;
}

// gtest builds a new fixture object for each test, so m_Cache starts out empty every time. The
// runtime is started at most once and nothing here stops it again.
class MethodCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!ozmirt_is_running())
            ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
        static int s_ImageCount = 0;
        // A fresh image per test: tests add methods to their classes after lookups.
        const std::string name = "MethodCacheTests" + std::to_string(s_ImageCount++) + ".dll";
        m_Image = ozmirt_image_create(name.c_str());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the
        // classes without checking the image themselves.
        ASSERT_NE(nullptr, m_Image);
        OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
        m_Base = ozmirt::DeclareClass(m_Image, "Game", "Walker", object, sizeof(Thing));
        m_Derived = ozmirt::DeclareClass(m_Image, "Game", "Runner", m_Base, sizeof(Thing));
        m_BaseSpeak = ozmirt::AddInstanceMethod<&AnswerOne>(m_Base, "Speak");
        m_BaseWalk = ozmirt::AddInstanceMethod<&AnswerOne>(m_Base, "Walk");
        // A static method: the cache looks for instance methods, so looking up "Shout" has to miss
        // although the class declares it.
        ozmirt::AddStaticMethod<&AnswerStatic>(m_Base, "Shout");
        m_DerivedSpeak = ozmirt::AddInstanceMethod<&AnswerTwo>(m_Derived, "Speak");
    }

    OzmirtImage* m_Image = nullptr;
    OzmirtClass* m_Base = nullptr;
    OzmirtClass* m_Derived = nullptr;
    OzmirtMethod* m_BaseSpeak = nullptr;
    OzmirtMethod* m_BaseWalk = nullptr;
    OzmirtMethod* m_DerivedSpeak = nullptr;
    MethodLookupCache m_Cache;
};

TEST_F(MethodCacheTest, FindsInstanceMethodsThroughTheBasesPerClass)
{
    struct Row
    {
        OzmirtClass* klass;
        const char* name;
        OzmirtMethod* expected;
    };
    const Row rows[] = {
        {m_Derived, "Speak", m_DerivedSpeak}, {m_Base, "Speak", m_BaseSpeak}, {m_Derived, "Walk", m_BaseWalk},
        {m_Base, "Shout", nullptr},           {m_Derived, "Fly", nullptr},
    };
    // The first pass makes five entries, three hits and two misses. The second has to give the
    // same answers without adding any.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const Row& row : rows)
            EXPECT_EQ(row.expected, m_Cache.Lookup(row.klass, row.name))
                << ozmirt_class_get_name(row.klass) << "." << row.name << " pass " << pass;
        // The same name on the base and on the derived class are separate entries, misses included.
        EXPECT_EQ(5u, m_Cache.GetEntryCount());
    }
    // A null class or a null name answers null and leaves no entry behind.
    EXPECT_EQ(nullptr, m_Cache.Lookup(nullptr, "Speak"));
    EXPECT_EQ(nullptr, m_Cache.Lookup(m_Base, nullptr));
    EXPECT_EQ(5u, m_Cache.GetEntryCount());
}

TEST_F(MethodCacheTest, MissIsRememberedUntilReset)
{
    EXPECT_EQ(nullptr, m_Cache.Lookup(m_Derived, "Jump"));
    // Added only after the miss above. The other way round the first lookup would find the method
    // and there would be no stale answer to observe.
    OzmirtMethod* jump = ozmirt::AddInstanceMethod<&AnswerTwo>(m_Derived, "Jump");
    ASSERT_NE(nullptr, jump);
    EXPECT_EQ(nullptr, m_Cache.Lookup(m_Derived, "Jump")) << "a cached miss is not searched again";
    m_Cache.Reset();
    EXPECT_EQ(0u, m_Cache.GetEntryCount());
    EXPECT_EQ(jump, m_Cache.Lookup(m_Derived, "Jump"));
}

TEST_F(MethodCacheTest, GrowsBeyondHalfLoadAndResetReturnsToThirtyTwoBuckets)
{
    EXPECT_EQ(32u, m_Cache.GetBucketCount());
    std::vector<std::string> names;
    for (int i = 0; i < 17; ++i)
        names.push_back("Missing" + std::to_string(i));
    for (int i = 0; i < 16; ++i)
        m_Cache.Lookup(m_Base, names[i].c_str());
    EXPECT_EQ(32u, m_Cache.GetBucketCount()) << "half full is not more than half full";
    // The 17th entry is the first to exceed half of 32, so the table doubles.
    m_Cache.Lookup(m_Base, names[16].c_str());
    EXPECT_EQ(64u, m_Cache.GetBucketCount());
    for (int i = 0; i < 200; ++i)
        m_Cache.Lookup(m_Derived, ("Other" + std::to_string(i)).c_str());
    // 17 + 200 = 217 entries. The table doubles again on passing 32, 64 and 128 entries, which
    // gives 512 buckets, and 217 is not more than half of that.
    EXPECT_EQ(512u, m_Cache.GetBucketCount());
    m_Cache.Reset();
    EXPECT_EQ(32u, m_Cache.GetBucketCount());
    EXPECT_EQ(m_BaseSpeak, m_Cache.Lookup(m_Base, "Speak"));
}

// Two different names with the same name hash, found by search over a fixed pattern.
std::pair<std::string, std::string> FindCollidingNames()
{
    std::unordered_map<uint32_t, uint32_t> seen;
    seen.reserve(1 << 18);
    char name[32];
    // With 32-bit hashes, a million names make about 5 * 10^11 pairs, so over a hundred collisions
    // are to be expected and the loop normally ends long before its limit.
    for (uint32_t i = 0; i < 1000000; ++i)
    {
        snprintf(name, sizeof(name), "Msg%u", i);
        // emplace leaves the map alone when the hash is already there and returns the older
        // element, whose number rebuilds the earlier of the two names.
        const auto inserted = seen.emplace(MethodLookupCache::HashMethodName(name), i);
        if (!inserted.second)
            return {"Msg" + std::to_string(inserted.first->second), name};
    }
    return {};
}

TEST_F(MethodCacheTest, CollidingNamesNeverAnswerEachOthersMethod)
{
    const std::string hello = "Hello";
    // Pins the hash to XXH32 with this seed over the five characters of the name, without the
    // terminating zero.
    EXPECT_EQ(XXH32(hello.data(), hello.size(), 0x8F37154B), MethodLookupCache::HashMethodName("Hello"));

    const std::pair<std::string, std::string> names = FindCollidingNames();
    ASSERT_FALSE(names.first.empty()) << "no collision in the searched names";
    const char* first = names.first.c_str();
    const char* second = names.second.c_str();
    ASSERT_STRNE(first, second);
    ASSERT_EQ(MethodLookupCache::HashMethodName(first), MethodLookupCache::HashMethodName(second));

    // On the base class only the first name exists; the derived class has both.
    OzmirtMethod* baseFirst = ozmirt::AddInstanceMethod<&AnswerOne>(m_Base, first);
    OzmirtMethod* derivedSecond = ozmirt::AddInstanceMethod<&AnswerTwo>(m_Derived, second);

    EXPECT_EQ(baseFirst, m_Cache.Lookup(m_Base, first));
    EXPECT_EQ(nullptr, m_Cache.Lookup(m_Base, second)) << "the colliding name must not reuse the entry of " << first;
    EXPECT_EQ(derivedSecond, m_Cache.Lookup(m_Derived, second));
    EXPECT_EQ(baseFirst, m_Cache.Lookup(m_Derived, first));
    // Two classes times two names, with the miss of the second name on the base class counted as
    // well.
    EXPECT_EQ(4u, m_Cache.GetEntryCount());
    // Looked up again in the other order, each name still gets its own answer.
    EXPECT_EQ(nullptr, m_Cache.Lookup(m_Base, second));
    EXPECT_EQ(baseFirst, m_Cache.Lookup(m_Base, first));
    EXPECT_STREQ(second, ozmirt_method_get_name(m_Cache.Lookup(m_Derived, second)));
}

TEST_F(MethodCacheTest, ProcessWideCacheIsClearedBeforeTheDomainUnloads)
{
    ASSERT_NE(nullptr, MethodLookupCache::GetInstance());
    EXPECT_TRUE(GetGlobalCallbackTable().beforeScriptingDomainUnload.IsRegistered(&MethodLookupCache::Clear));
    // The process-wide cache outlives the test, but m_Base was declared for this test alone, so no
    // earlier entry can match. This miss is remembered and hides the method added next until
    // Clear.
    EXPECT_EQ(nullptr, MethodLookupCache::Find(m_Base, "Sit"));
    OzmirtMethod* sit = ozmirt::AddInstanceMethod<&AnswerOne>(m_Base, "Sit");
    EXPECT_EQ(nullptr, MethodLookupCache::Find(m_Base, "Sit"));
    MethodLookupCache::Clear();
    EXPECT_EQ(32u, MethodLookupCache::GetInstance()->GetBucketCount());
    EXPECT_EQ(sit, MethodLookupCache::Find(m_Base, "Sit"));
}
} // namespace
