/*
 * Checks the cache that keeps one built mesh for each distinct text request, through its free
 * functions and through the module that wraps them. A Request holds the arguments of one call; a
 * test sends it, sends it again or with a change, and judges a hit or a miss by the address
 * returned and by the entry count. Age is counted in frames of a clock the fixture installs, which
 * moves only in NextFrame. The cache outlives a single test, so the fixture empties it on both
 * sides of each one. The later tests look at cursor and hit positions, at requests without a font,
 * and at the callbacks that empty the cache.
 */
#include "Runtime/Text/CachedTextMesh.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Text/Testing/FontTestSupport.h"
#include "Runtime/Text/TextRenderingModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace
{
// Counts the warnings logged while it lives.
class WarningLogCounter
{
public:
    WarningLogCounter()
    {
        // The callback is a plain static function with no user data, so the live counter is found
        // through s_Current. It is set before registering so that the first message already has a
        // target. Only one counter may live at a time, since a second one would take the pointer
        // over.
        s_Current = this;
        GetGlobalCallbackTable().logMessage.Register(&Record);
    }
    ~WarningLogCounter()
    {
        // Unregistering comes first, so no message arrives once the pointer is cleared.
        GetGlobalCallbackTable().logMessage.Unregister(&Record);
        s_Current = nullptr;
    }
    int Count(const std::string& message) const
    {
        // Whole messages are compared, so a warning with extra text around the expected words does
        // not count.
        int count = 0;
        for (const std::string& logged : m_Messages)
            count += logged == message ? 1 : 0;
        return count;
    }

private:
    static void Record(const LogEntry* entry, LogType type, bool)
    {
        // The null check on the message matters because building a std::string from a null pointer
        // is undefined.
        if (s_Current != nullptr && type == kLogTypeWarning && entry->message != nullptr)
            s_Current->m_Messages.push_back(entry->message);
    }
    static inline WarningLogCounter* s_Current = nullptr;
    // Copies of the texts, so they can be compared after the log entries themselves are gone.
    std::vector<std::string> m_Messages;
};

// One cached-mesh request; the defaults are the immediate-mode GUI's.
struct Request
{
    // Nine characters, of which eight are visible; the vertex and index counts expected below rest
    // on this.
    std::u16string text = u"Score 120";
    int32_t anchor = 0;
    int32_t alignment = kCachedTextMeshAlignmentFromAnchor;
    bool richText = false;
    bool pixelSnap = true;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    // Zero leaves the font at its own size; another value is an override, which only dynamic fonts
    // take.
    int32_t size = 0;
    int32_t style = 0;
    float widthLimit = 0.0f;
    float tabWidth = 16.0f;
    float lineSpacing = 1.0f;
    float pixelScale = 1.0f;
};

class CachedTextMeshTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The recording device gives the uploaded mesh contents back as a real device does.
        const int kReleaseSharedMeshContentsSlot = 84;
        m_Scope.device.SetPassThrough(kReleaseSharedMeshContentsSlot, true);
        // Kept so that TearDown can put the earlier clock back for whatever runs next in the
        // process.
        m_PreviousTime = GetManagerFromTable(ManagerContext::kTimeManager);
        m_Time = Object::Produce<TimeManager>();
        m_Time->ResetTime(true);
        SetManagerInTable(ManagerContext::kTimeManager, m_Time);
        m_Font = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 16);
        // Entries left from before would spoil the exact counts the tests expect.
        ReleaseAllTextMeshes();
    }
    void TearDown() override
    {
        // The entries go before the font they were built from is replaced.
        ReleaseAllTextMeshes();
        m_Font = fonttest::TestFont();
        // The table gets its old manager back before the test's clock is deleted, so it never
        // points at a deleted object.
        SetManagerInTable(ManagerContext::kTimeManager, m_PreviousTime);
        Object::Delete(m_Time);
    }

    CachedTextMesh& Get(const Request& r, TextRendering::FontImpl* font)
    {
        // Both character types are 16 bits wide, so the cast leaves the data as it is. The length
        // is passed in UTF-16 units.
        return GetCachedTextMesh(reinterpret_cast<const uint16_t*>(r.text.data()), int32_t(r.text.size()), font,
                                 r.anchor, r.alignment, r.richText, r.pixelSnap, r.color, r.size, r.style, r.widthLimit,
                                 r.tabWidth, r.lineSpacing, r.pixelScale);
    }
    CachedTextMesh& Get(const Request& r) { return Get(r, &m_Font.Impl()); }

    // One frame: the clock moves on and the frame's release pass runs.
    void NextFrame()
    {
        // The clock must move first: the release pass then sees an entry last requested in the
        // previous frame as one frame old.
        m_Time->UpdateFrameTime();
        ReleaseUnusedTextMeshes();
    }

    // Declared before the font, so it is constructed earlier and destroyed later than the font
    // that is used within it.
    fonttest::FontTestScope m_Scope;
    fonttest::TestFont m_Font;
    TimeManager* m_Time = nullptr;
    GameManager* m_PreviousTime = nullptr;
};

TEST_F(CachedTextMeshTest, BuildsAMeshOfTheLaidOutText)
{
    Request r;
    CachedTextMesh& entry = Get(r);
    ASSERT_NE(nullptr, entry.mesh);
    // Four vertices for each character, the blank included, and four more: 9 * 4 + 4 = 40.
    EXPECT_EQ(entry.mesh->GetVertexCount(), r.text.size() * 4 + 4);
    EXPECT_EQ(entry.mesh->GetSubMeshCount(), 1u);
    // Eight glyphs draw; the blank is a flat quad without indices.
    EXPECT_EQ(entry.mesh->GetSubMesh(0).indexCount, 8u * 6u);
    // One position before each character and one after the last, so ten for nine characters.
    EXPECT_EQ(entry.cursorPositions.size(), r.text.size() + 1);
    // A loose lower bound, because the exact width depends on the font's metrics.
    EXPECT_GT(entry.extents.width, 50.0f);
    EXPECT_EQ(entry.extents.y, 0.0f);
    EXPECT_EQ(entry.mesh->GetBounds().GetCenter().x, entry.extents.x + entry.extents.width / 2.0f);
    EXPECT_EQ(entry.fontInstanceID, m_Font.font->GetInstanceID());
    EXPECT_EQ(GetCachedTextMeshCount(), 1u);
}

TEST_F(CachedTextMeshTest, TheSameRequestReturnsTheSameEntry)
{
    Request r;
    CachedTextMesh* first = &Get(r);
    NextFrame();
    EXPECT_EQ(first, &Get(r));
    // A hit also stamps the entry with the current frame, which is what keeps a text in use from
    // ageing out.
    EXPECT_EQ(first->lastUsedFrame, m_Time->GetFrameCount());
    EXPECT_EQ(GetCachedTextMeshCount(), 1u);
}

struct Difference
{
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::function<void(Request&)> change;
};

class CachedTextMeshDifference : public CachedTextMeshTest, public testing::WithParamInterface<Difference>
{
};

TEST_P(CachedTextMeshDifference, MakesASecondEntry)
{
    Request r;
    CachedTextMesh* first = &Get(r);
    // Starts from the same defaults as the first request, so the parameter's change is the sole
    // difference in the key.
    Request other;
    GetParam().change(other);
    CachedTextMesh* second = &Get(other);
    EXPECT_NE(first, second);
    EXPECT_EQ(GetCachedTextMeshCount(), 2u);
    // Asking again finds the second entry, so the changed value was stored in it and not merely
    // compared.
    EXPECT_EQ(second, &Get(other));
}

// "Score 121" has the same length as the default text, so it is told apart by content, while
// "Score 1200" differs in length too. The rich text case has no markup in its text and still gets
// its own entry: the flag itself is compared, not what it does to the layout.
INSTANTIATE_TEST_SUITE_P(Text, CachedTextMeshDifference,
                         testing::Values(Difference{"Text", [](Request& r) { r.text = u"Score 121"; }},
                                         Difference{"LongerText", [](Request& r) { r.text = u"Score 1200"; }},
                                         Difference{"Colour",
                                                    [](Request& r) { r.color = ColorRGBA32(255, 0, 0, 255); }},
                                         Difference{"PixelScale", [](Request& r) { r.pixelScale = 2.0f; }},
                                         Difference{"Size", [](Request& r) { r.size = 20; }},
                                         Difference{"Style", [](Request& r) { r.style = 1; }},
                                         Difference{"Anchor", [](Request& r) { r.anchor = 4; }},
                                         Difference{"Alignment", [](Request& r) { r.alignment = 2; }},
                                         Difference{"WidthLimit", [](Request& r) { r.widthLimit = 30.0f; }},
                                         Difference{"TabWidth", [](Request& r) { r.tabWidth = 4.0f; }},
                                         Difference{"LineSpacing", [](Request& r) { r.lineSpacing = 2.0f; }},
                                         Difference{"RichText", [](Request& r) { r.richText = true; }},
                                         Difference{"PixelSnap", [](Request& r) { r.pixelSnap = false; }}),
                         [](const testing::TestParamInfo<Difference>& info) { return std::string(info.param.name); });

TEST_F(CachedTextMeshTest, AnyAnchorTakesTheFirstEntryThatMatchesTheRest)
{
    Request centred;
    centred.anchor = 4;
    CachedTextMesh* first = &Get(centred);
    Request any;
    any.anchor = kCachedTextMeshAnyAnchor;
    // The stored entry has anchor 4 and is still returned, so this value takes the anchor out of
    // the comparison.
    EXPECT_EQ(first, &Get(any));
    EXPECT_EQ(GetCachedTextMeshCount(), 1u);

    // A new entry asked for with any anchor is stored at anchor 0.
    any.text = u"other";
    EXPECT_EQ(Get(any).anchor, 0);
}

TEST_F(CachedTextMeshTest, ANaNPixelScaleFindsItsEntryAgain)
{
    Request r;
    // NaN is unequal to itself, so an entry stored with it would never match and every request
    // would add another. The scale is stored as 1 instead, which is why a plain request at scale 1
    // finds the same entry below.
    r.pixelScale = std::numeric_limits<float>::quiet_NaN();
    CachedTextMesh* first = &Get(r);
    EXPECT_EQ(first->pixelScale, 1.0f);
    EXPECT_EQ(first, &Get(r));
    Request one;
    EXPECT_EQ(first, &Get(one));
    EXPECT_EQ(GetCachedTextMeshCount(), 1u);
}

TEST_F(CachedTextMeshTest, AnEntryUnusedForMoreThanFiveFramesIsReleased)
{
    Request kept;
    Request dropped;
    dropped.text = u"dropped";
    Get(kept);
    Get(dropped);
    for (int frame = 1; frame <= 5; ++frame)
    {
        NextFrame();
        // Requested after each release pass, so this entry is one frame old whenever a pass looks
        // at it. The other one was last requested before the loop: its age is 5 at the fifth pass,
        // which is still allowed, and 6 at the next.
        Get(kept);
        EXPECT_EQ(GetCachedTextMeshCount(), 2u) << frame;
    }
    NextFrame(); // six frames after its last request
    EXPECT_EQ(GetCachedTextMeshCount(), 1u);
    EXPECT_EQ(Get(kept).text.size(), kept.text.size());
}

TEST_F(CachedTextMeshTest, EveryEntryIsReleasedWhenASceneLoadCompletes)
{
    Request a;
    Request b;
    // Moved in whole: assigning the literal trips the optimised build's overlap analysis.
    b.text = std::u16string(u"b");
    Get(a);
    Get(b);
    // Both entries were requested in this very frame, so it is the callback and not their age that
    // removes them.
    GetGlobalCallbackTable().levelLoaded.Invoke();
    EXPECT_EQ(GetCachedTextMeshCount(), 0u);
}

TEST_F(CachedTextMeshTest, AnAtlasRebuildReleasesTheEntriesOfEveryFont)
{
    fonttest::TestFont other = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 16, "Other");
    Request small;
    Get(small);
    // The same request with another font makes its own entry, so the font is part of the key.
    Get(small, &other.Impl());
    ASSERT_EQ(GetCachedTextMeshCount(), 2u);

    // Large glyphs of many characters overflow the first atlas, which is rebuilt larger.
    const int32_t widthBefore = m_Font.Impl().GetAtlasWidth() * m_Font.Impl().GetAtlasHeight();
    Request large;
    // Some sixty characters at size 90 need far more room than an atlas that starts at 256 by 256
    // has.
    large.size = 90;
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        large.text += c;
    for (char16_t c = u'a'; c <= u'z'; ++c)
        large.text += c;
    CachedTextMesh& built = Get(large);
    // The product of both sides is compared, because growing can double one side and leave the
    // other.
    EXPECT_GT(m_Font.Impl().GetAtlasWidth() * m_Font.Impl().GetAtlasHeight(), widthBefore);
    // The rebuild happens while this entry is being made. The release takes the two small entries,
    // also the one whose own font was not rebuilt, but must leave the new one in place.
    EXPECT_EQ(GetCachedTextMeshCount(), 1u);
    EXPECT_EQ(&built, &Get(large));
}

TEST_F(CachedTextMeshTest, OverridesOnABitmapFontWarnOncePerNewEntry)
{
    // This makes the dynamic test font behave as a bitmap font for the rest of the test.
    m_Font.Impl().SetConvertCase(0);
    const std::string warning = "Font size and style overrides are only supported for dynamic fonts.";
    WarningLogCounter warnings;
    Request r;
    r.size = 20;
    CachedTextMesh* first = &Get(r);
    EXPECT_EQ(first->size, 0);
    EXPECT_EQ(warnings.Count(warning), 1);
    // The override is dropped before the lookup: the entry is stored under size 0, yet a request
    // for size 20 finds it. A hit logs nothing, so the count stays at 1.
    EXPECT_EQ(first, &Get(r));
    EXPECT_EQ(warnings.Count(warning), 1);
    // Built at the font's size and style 0 either way, so a plain request finds it too.
    Request plain;
    EXPECT_EQ(first, &Get(plain));
    Request styled;
    styled.style = 2;
    // With the default text this request would be reduced to the first entry's key, hit it and log
    // nothing; new text forces a new entry and so a second warning.
    styled.text = u"other";
    EXPECT_EQ(Get(styled).style, 0);
    EXPECT_EQ(warnings.Count(warning), 2);
}

TEST_F(CachedTextMeshTest, CursorPositionsFollowTheCharactersFromThePlacedAnchor)
{
    Request r;
    // The indices are a 0, b 1, line break 2, c 3, d 4, and 5 is the position after the last
    // character.
    r.text = u"ab\ncd";
    CachedTextMesh& entry = Get(r);
    const Rectf rect(10.0f, 20.0f, 200.0f, 100.0f);
    const Vector2f a = entry.GetCursorPosition(rect, 0);
    EXPECT_EQ(a, Vector2f(10.0f, 20.0f));
    // Indices outside the text are clamped: -1 is taken as 0, and 99 further down as 5.
    EXPECT_EQ(entry.GetCursorPosition(rect, -1), a);
    const Vector2f b = entry.GetCursorPosition(rect, 1);
    EXPECT_GT(b.x, a.x);
    EXPECT_EQ(b.y, a.y);
    const Vector2f c = entry.GetCursorPosition(rect, 3);
    EXPECT_EQ(c.x, a.x);
    EXPECT_GT(c.y, a.y); // the second line, further down
    const Vector2f end = entry.GetCursorPosition(rect, 5);
    EXPECT_EQ(entry.GetCursorPosition(rect, 99), end);

    // Anchored at the bottom right, the block's top is the rectangle's bottom less its height.
    Request right = r;
    right.anchor = 8;
    CachedTextMesh& placed = Get(right);
    // The x is the rectangle's right edge, 10 + 200 = 210, not reduced by the width of the text.
    // The y is rounded to a whole pixel: a height of 37.3 would give 82.7 and so 83.
    EXPECT_EQ(placed.GetPlacedAnchorPosition(rect),
              Vector2f(210.0f, std::floor(120.0f - placed.extents.height + 0.5f)));
}

TEST_F(CachedTextMeshTest, TheCharacterAtAPointIsTheOneWhoseCellHoldsIt)
{
    Request r;
    r.text = u"ab\ncd";
    CachedTextMesh& entry = Get(r);
    const Rectf rect(0.0f, 0.0f, 200.0f, 100.0f);
    // Index 2 is the line break: a point just right of "b" belongs to it and not to the first
    // character of the next line.
    for (int k = 0; k < 5; ++k)
    {
        const Vector2f cursor = entry.GetCursorPosition(rect, k);
        // A little right of the cursor and a little into the line.
        EXPECT_EQ(entry.GetCharacterIndexAtPosition(rect, Vector2f(cursor.x + 1.0f, cursor.y + 3.0f)), k) << k;
    }
    EXPECT_EQ(entry.GetCharacterIndexAtPosition(rect, Vector2f(-50.0f, -50.0f)), 0);
}

TEST_F(CachedTextMeshTest, WithoutAnyFontTheEntryIsEmpty)
{
    // The test needs this to hold, as a built-in font could otherwise take the place of the null
    // one.
    ASSERT_EQ(nullptr, TextRendering::GetBuiltinFont());
    Request r;
    CachedTextMesh& entry = Get(r, nullptr);
    EXPECT_EQ(nullptr, entry.mesh);
    EXPECT_TRUE(entry.cursorPositions.empty());
    // With no cursor positions, any index gives the corner of the rectangle.
    EXPECT_EQ(entry.GetCursorPosition(Rectf(5.0f, 6.0f, 10.0f, 10.0f), 3), Vector2f(5.0f, 6.0f));
    EXPECT_EQ(entry.GetCharacterIndexAtPosition(Rectf(0.0f, 0.0f, 10.0f, 10.0f), Vector2f(3.0f, 3.0f)), 0);
    // The empty entry is cached like any other, so asking again adds nothing.
    EXPECT_EQ(&entry, &Get(r, nullptr));
}

TEST_F(CachedTextMeshTest, TheModuleIsPublishedAndServesTheCache)
{
    TextRendering::TextRenderingModule* module = TextRendering::GetTextRenderingModule();
    ASSERT_NE(nullptr, module);
    Request r;
    const std::u16string& t = r.text;
    // The module takes the font object where the free function takes its implementation. The
    // literal arguments repeat the defaults of Request, so both calls must reach one entry.
    CachedTextMesh& entry =
        module->GetCachedTextMesh(reinterpret_cast<const uint16_t*>(t.data()), int32_t(t.size()), m_Font.font.get(),
                                  r.anchor, r.alignment, false, true, r.color, 0, 0, 0.0f, 16.0f, 1.0f, 1.0f);
    EXPECT_EQ(&entry, &Get(r));
    EXPECT_EQ(module->GetCursorPosition(entry, Rectf(0, 0, 1, 1), 0), entry.GetCursorPosition(Rectf(0, 0, 1, 1), 0));
    // Without a font the answer is -1, which stays distinct from 0 characters fitting.
    EXPECT_EQ(module->GetCharactersThatFit(nullptr, nullptr, 0, 0, 0, 10.0f), -1);
    EXPECT_EQ(
        module->GetCharactersThatFit(m_Font.font.get(), reinterpret_cast<const uint16_t*>(u"iiii"), 4, 16, 0, 1000.0f),
        4);
    module->ReleaseAllTextMeshes();
    EXPECT_EQ(GetCachedTextMeshCount(), 0u);
}

TEST_F(CachedTextMeshTest, TheModuleHooksReleaseTheEntriesAndGoAtShutdown)
{
    Request r;
    Get(r);
    // A reference into the callback table, so the later check for null sees what the cleanup wrote
    // there.
    PlayerLoopCallback& frameHook = GetPlayerLoopCallbacks().slots[kPlayerLoopRenderResourceHookSlot];
    ASSERT_EQ(frameHook, &ReleaseUnusedTextMeshes);
    GetGfxMeshReleaseCallbacks().Invoke();
    EXPECT_EQ(GetCachedTextMeshCount(), 0u);

    // A graphics reset clears every font's atlas, and the entries built over it go.
    Get(r);
    GetGfxFontTextureResetCallbacks().Invoke();
    EXPECT_EQ(GetCachedTextMeshCount(), 0u);
    // The glyph lookup is emptied as well, so the next request has to render its glyphs again
    // before a mesh can be built from them.
    EXPECT_TRUE(m_Font.Impl().GetCharacterLookup().empty());

    Get(r);
    // The entry made just before shows that the cleanup empties the cache itself, besides taking
    // its callbacks out.
    CleanupTextRenderingModule();
    EXPECT_EQ(nullptr, GetTextRenderingInterface());
    EXPECT_EQ(nullptr, frameHook);
    EXPECT_EQ(GetCachedTextMeshCount(), 0u);
    // Without the module a scene load leaves entries alone; with it again they go.
    Get(r);
    GetGlobalCallbackTable().levelLoaded.Invoke();
    EXPECT_EQ(GetCachedTextMeshCount(), 1u);
    // Starting the module again registers the scene load callback anew, and leaves the module in
    // place for tests that run later.
    InitializeTextRenderingModule();
    EXPECT_NE(nullptr, GetTextRenderingInterface());
    GetGlobalCallbackTable().levelLoaded.Invoke();
    EXPECT_EQ(GetCachedTextMeshCount(), 0u);
}
} // namespace
