// The sprite atlas manager with atlases the tests make: textures stand for atlas objects, each
// with a tag and packed render data by sprite key, through the manager's atlas access.

#include "Runtime/Renderers/SpriteAtlasManager.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sprite_atlas_manager_tests
{
// Drives the sprite atlas manager through registering, lookup, tag requests and purging, and
// checks the packed data container by itself. The manager reaches atlases through a table of two
// functions, which here read a map keyed by the texture's instance ID. A sprite looked up without
// a matching atlas waits under its tag, Update sends the request to a recording function, and a
// later Register binds the waiting sprites. Map, request log and answer are globals, so SetUp and
// TearDown reset them around each run.
struct TestAtlas
{
    core::string tag;
    SpriteAtlasPackedData packed;
};
std::map<int32_t, std::unique_ptr<TestAtlas>> s_Atlases;

// The first function returns null for an object that is no test atlas, while the second uses at()
// and needs an ID that is in the map. Both hand out pointers into s_Atlases, valid until the map
// is cleared.
const SpriteAtlasAccess kTestAccess = {[](Object& object) -> const core::string*
                                       {
                                           auto found = s_Atlases.find(object.GetInstanceID());
                                           return found != s_Atlases.end() ? &found->second->tag : nullptr;
                                       },
                                       [](Object& atlas, const SpriteRenderDataKey& key) -> const SpriteAtlasData*
                                       { return s_Atlases.at(atlas.GetInstanceID())->packed.Find(key); }};

std::vector<std::string> s_Requests;
SpriteAtlasRequestResult s_Answer = kSpriteAtlasRequestListened;
SpriteAtlasRequestResult RecordRequest(const core::string& tag)
{
    // Logged before the answer is returned, so requests that fail are counted as well.
    s_Requests.push_back(tag.c_str());
    return s_Answer;
}

// Some tests call SetUp and TearDown again inside a loop to start each case afresh. Both must
// therefore bear being run twice in a row, which is why the manager is replaced and the lists are
// cleared.
class SpriteAtlasManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Manager.reset(new SpriteAtlasManager());
        m_Manager->SetRequestFunction(&RecordRequest);
        SetSpriteAtlasAccess(&kTestAccess);
        s_Requests.clear();
        s_Answer = kSpriteAtlasRequestListened;
    }
    void TearDown() override
    {
        // Taken away before the textures and the map go, so that no lookup can reach them through
        // the table.
        SetSpriteAtlasAccess(nullptr);
        for (Object* object : m_Objects)
            if (object != nullptr)
                Object::Delete(object);
        m_Objects.clear();
        s_Atlases.clear();
    }

    // An atlas of the tag that packs every sprite of the test into a 64-texel-wide rectangle.
    Object* MakeAtlas(const char* tag)
    {
        // The one texture serves both as the atlas object and as the texture its packed data
        // refers to. Registering it is left to the test, which decides when the atlas arrives.
        Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
        m_Objects.push_back(texture);
        std::unique_ptr<TestAtlas> atlas(new TestAtlas());
        atlas->tag = tag;
        SpriteAtlasData data;
        data.texture = PPtr<Texture2D>(texture);
        data.textureRect = Rectf(0, 0, 64, 16);
        data.settingsRaw = kSpriteSettingPacked;
        // Stored under the key that MakeSprite gives its sprites, so any sprite of the fixture
        // finds this rectangle. Its width of 64 is what the binding test looks for.
        EXPECT_TRUE(atlas->packed.Add(m_Key, data));
        s_Atlases[texture->GetInstanceID()] = std::move(atlas);
        return texture;
    }

    Sprite* MakeSprite(std::initializer_list<const char*> tags, const char* name = "hero")
    {
        Sprite* sprite = Object::Produce<Sprite>();
        m_Objects.push_back(sprite);
        sprite->SetName(name);
        dynamic_array<core::string> list(kMemTempAlloc);
        for (const char* tag : tags)
            list.push_back(core::string(tag));
        sprite->SetAtlasTags(list);
        sprite->SetRenderDataKey(m_Key);
        return sprite;
    }

    std::unique_ptr<SpriteAtlasManager> m_Manager;
    std::vector<Object*> m_Objects;
    SpriteRenderDataKey m_Key{GUID(1, 2, 3, 4), 7};
};

TEST_F(SpriteAtlasManagerTest, SeveralMatchingAtlasesGiveTheSmallestIdWithAWarning)
{
    for (bool smallerFirst : {true, false})
    {
        SCOPED_TRACE(smallerFirst ? "smaller registered first" : "larger registered first");
        SetUp();
        Object* smaller = MakeAtlas("ui");
        Object* larger = MakeAtlas("ui");
        // Creation order does not promise ascending instance IDs, so the two are sorted before the
        // names are relied on.
        if (larger->GetInstanceID() < smaller->GetInstanceID())
            std::swap(smaller, larger);
        m_Manager->Register((smallerFirst ? smaller : larger)->GetInstanceID());
        m_Manager->Register((smallerFirst ? larger : smaller)->GetInstanceID());
        // A repeat in both rounds: three calls, yet two stored atlases.
        m_Manager->Register(smaller->GetInstanceID());
        ASSERT_NE(nullptr, m_Manager->GetAtlases("ui"));
        EXPECT_EQ(2u, m_Manager->GetAtlases("ui")->size()) << "the same atlas is stored once";
        Sprite* sprite = MakeSprite({"ui"});
        ConsoleCapture capture;
        EXPECT_EQ(smaller, m_Manager->FindAtlasForSprite(*sprite));
        // The list in the message has one tag per matching atlas, each followed by a comma, so two
        // atlases of the same tag read as "ui,ui,".
        EXPECT_TRUE(capture.Contains("Sprite hero matches more than one atlases (ui,ui,). Default to first atlas."))
            << capture.Text();
        TearDown();
    }
}

TEST_F(SpriteAtlasManagerTest, WaitingSpritesAreRequestedOnceAndBoundWhenTheirAtlasArrives)
{
    Sprite* first = MakeSprite({"late"});
    Sprite* second = MakeSprite({"late"}, "villain");
    // A failed lookup has a side effect: it puts the sprite on the waiting list of its tag, and
    // the tag on the list to request.
    EXPECT_EQ(nullptr, m_Manager->FindAtlasForSprite(*first));
    EXPECT_EQ(nullptr, m_Manager->FindAtlasForSprite(*second));
    EXPECT_TRUE(s_Requests.empty()) << "requests go out with the frame's update";
    EXPECT_EQ(2u, m_Manager->GetWaitingSpriteCount("late"));
    m_Manager->Update();
    EXPECT_EQ(std::vector<std::string>{"late"}, s_Requests);
    EXPECT_TRUE(m_Manager->GetRequestedTags().empty());
    // The sprites are still waiting, but the tag was answered as listened and has left the
    // requested list, so nothing is sent again.
    m_Manager->Update();
    EXPECT_EQ(1u, s_Requests.size()) << "one request per tag";

    Object* atlas = MakeAtlas("late");
    // Registering binds the waiting sprites at once; no Update comes between this call and the
    // checks.
    m_Manager->Register(atlas->GetInstanceID());
    for (Sprite* sprite : {first, second})
    {
        EXPECT_EQ(atlas->GetInstanceID(), sprite->GetSpriteAtlasInstanceID());
        EXPECT_FLOAT_EQ(64.0f, sprite->GetRenderData().textureRect.width) << "the packed render data is taken";
        // The sprite now has another texture rectangle, so UVs worked out before the binding no
        // longer fit.
        EXPECT_TRUE(sprite->GetRenderData().AreUVsStale());
    }
    EXPECT_EQ(0u, m_Manager->GetWaitingSpriteCount("late"));
}

TEST_F(SpriteAtlasManagerTest, UnansweredRequestsWarnEachTimeAndStayRequested)
{
    struct Case
    {
        SpriteAtlasRequestResult answer;
        const char* message;
    } cases[] = {
        {kSpriteAtlasRequestNotListened, "SpriteAtlasManager.atlasRequested wasn't listened to while a requested."},
        {kSpriteAtlasRequestException,
         "Sprite Atlas : Exception triggering SpriteAtlasManager.atlasRequested callback."},
    };
    for (const Case& c : cases)
    {
        SetUp();
        s_Answer = c.answer;
        // Requested in byte order, "a" first; the stop leaves both for the next request.
        m_Manager->FindAtlasForSprite(*MakeSprite({"b"}));
        // Looked up after "b" but requested before it, which shows that the order comes from the
        // tags and not from the lookups.
        m_Manager->FindAtlasForSprite(*MakeSprite({"a"}));
        ConsoleCapture capture;
        m_Manager->Update();
        EXPECT_EQ(std::vector<std::string>{"a"}, s_Requests);
        // One warning for two tags, because the update stops at the first request that fails.
        EXPECT_EQ(1, capture.Count(c.message)) << capture.Text();
        EXPECT_EQ(2u, m_Manager->GetRequestedTags().size());
        // Both tags stay listed but nothing is pending, so a failed request is not repeated each
        // frame; it takes a new tag to start another round.
        EXPECT_FALSE(m_Manager->AreRequestsPending());
        // A new tag sends the whole list again, with the warning again.
        s_Answer = kSpriteAtlasRequestListened;
        m_Manager->FindAtlasForSprite(*MakeSprite({"c"}));
        m_Manager->Update();
        // The first "a" is the failed attempt from the earlier update; "a", "b" and "c" after it
        // are the full second round.
        EXPECT_EQ((std::vector<std::string>{"a", "a", "b", "c"}), s_Requests);
        EXPECT_TRUE(m_Manager->GetRequestedTags().empty());
        TearDown();
    }
}

TEST_F(SpriteAtlasManagerTest, DeadAtlasesAreSkippedAndPurgedNextFrame)
{
    Object* atlas = MakeAtlas("gone");
    m_Manager->Register(atlas->GetInstanceID());
    Object::Delete(atlas);
    // The atlas was the first object made, so it has index 0. Clearing the entry keeps TearDown
    // from deleting it twice.
    m_Objects[0] = nullptr;
    Sprite* sprite = MakeSprite({"gone"});
    EXPECT_EQ(nullptr, m_Manager->FindAtlasForSprite(*sprite));
    // The lookup skips the dead atlas but leaves its ID stored; the entry goes away in the next
    // Update.
    EXPECT_NE(nullptr, m_Manager->GetAtlases("gone"));
    m_Manager->Update();
    EXPECT_EQ(nullptr, m_Manager->GetAtlases("gone"));
    EXPECT_EQ(1u, m_Manager->GetWaitingSpriteCount("gone")) << "the sprite waits for a live one";
}

// Tags are keys like any other: the empty tag and "~" find their atlases too.
TEST_F(SpriteAtlasManagerTest, EveryTagIsAKey)
{
    for (const char* tag : {"", "~"})
    {
        SCOPED_TRACE(tag);
        Object* atlas = MakeAtlas(tag);
        m_Manager->Register(atlas->GetInstanceID());
        EXPECT_EQ(atlas, m_Manager->FindAtlasForSprite(*MakeSprite({tag})));
    }
    ASSERT_NE(nullptr, m_Manager->GetAtlases(""));
    ASSERT_NE(nullptr, m_Manager->GetAtlases("~"));
    // Two different atlases show that neither tag is folded into the other.
    EXPECT_NE(m_Manager->GetAtlases("")->front(), m_Manager->GetAtlases("~")->front());
}

TEST(SpriteAtlasPackedDataTest, KeysFindTheirDataAndTheMarkerKeysAreRefused)
{
    SpriteAtlasPackedData packed;
    SpriteAtlasData data;
    for (int i = 0; i < 100; ++i)
    {
        // The same data object is reused with a new value each time. Finding every value again
        // below shows that Add keeps a copy.
        data.downscaleMultiplier = float(i);
        EXPECT_TRUE(packed.Add(SpriteRenderDataKey{GUID(uint32_t(i), 0, 0, 0), i * 3}, data));
    }
    EXPECT_EQ(100u, packed.GetCount());
    for (int i = 0; i < 100; ++i)
    {
        const SpriteAtlasData* found = packed.Find(SpriteRenderDataKey{GUID(uint32_t(i), 0, 0, 0), i * 3});
        ASSERT_NE(nullptr, found) << i;
        EXPECT_FLOAT_EQ(float(i), found->downscaleMultiplier);
    }
    // GUID 1 was stored with 1 * 3 = 3, so asking for it with 4 must fail: both parts of the key
    // have to match.
    EXPECT_EQ(nullptr, packed.Find(SpriteRenderDataKey{GUID(1, 0, 0, 0), 4}));
    const GUID marker(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Two keys cannot be stored, and Add reports this by returning false. They share the all-ones
    // GUID and differ by one in the number.
    EXPECT_FALSE(packed.Add(SpriteRenderDataKey{marker, INT64_MIN}, data));
    EXPECT_FALSE(packed.Add(SpriteRenderDataKey{marker, INT64_MIN + 1}, data));
}
} // namespace sprite_atlas_manager_tests
