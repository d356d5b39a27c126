/*
 * Exercises LayoutQuery against rects that carry test components with chosen hints and priorities.
 * Some checks call ResolveLayoutValue directly, to see the winning source as well as the value;
 * the others call the query methods by name and read the float out of the returned bits. Together
 * they pin down what happens for destroyed rects, competing sources, absent hints, disabled
 * behaviours and preferred sizes smaller than the minimum. Each test builds its rects afresh in
 * the scene of the base fixture.
 */
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"

#include "Managed/VirelEngine.UI/Tests/Layout/LayoutTestHierarchy.h"

#include <cmath>

using namespace virelenginetest;
using uitest::LayoutComponent;
using VirelEngine::RectTransform;
using VirelEngineUI::LayoutQuery;
using VirelEngineUI::LayoutSource;

namespace
{
// Indices into LayoutComponent::hints. The values must match the HintOf<n> getters registered in
// GetLayoutClasses, or a test would set one hint and query another.
enum Hint
{
    kMinWidth = 0,
    kPreferredWidth = 1,
    kFlexibleWidth = 2,
    kMinHeight = 3,
    kPreferredHeight = 4,
};

class LayoutQueryTest : public uitest::LayoutSceneTest
{
protected:
    float Resolve(RectTransform* rect, OzmirtMethod* hint, float fallback, OzmirtObject** winner)
    {
        // Starts at a value no test expects, so a call that throws before assigning cannot pass
        // for a correct answer.
        float value = -99.0f;
        EXPECT_EQ(nullptr,
                  RunAsManaged([&] { value = LayoutQuery::ResolveLayoutValue(rect, hint, fallback, winner); }));
        return value;
    }
    float Query(const char* name, RectTransform* rect)
    {
        CallResult result = Call(LayoutQuery::s_Class, name, nullptr, {rect});
        EXPECT_EQ(nullptr, result.exception) << name;
        float value;
        // The result carries the float as raw bits, so they are copied out rather than converted
        // as a number.
        std::memcpy(&value, &result.value, sizeof(value));
        return value;
    }
    float QueryOnAxis(const char* name, RectTransform* rect, int32_t axis)
    {
        // The rect is a reference and is passed as it is, while the axis is a value and is passed
        // by its address.
        CallResult result = Call(LayoutQuery::s_Class, name, nullptr, {rect, &axis});
        EXPECT_EQ(nullptr, result.exception) << name;
        float value;
        std::memcpy(&value, &result.value, sizeof(value));
        return value;
    }
    LayoutComponent* Source(RectTransform* rect, const char* name, int32_t priority, float minWidth)
    {
        LayoutComponent* source = Add(rect, classes.source, name);
        source->priority = priority;
        // The other five hints keep the -1 that Add gave them, so this source answers for the
        // minimum width alone.
        source->hints[kMinWidth] = minWidth;
        return source;
    }
};

TEST_F(LayoutQueryTest, ADeadRectAnswersZeroWhateverTheFallback)
{
    RectTransform* rect = Rect("rect");
    Source(rect, "source", 1, 40.0f);
    Destroy(rect);
    // Starts non-null, so the null check below proves that the query cleared it. The source's 40
    // and the fallback of 25 both differ from the expected 0, so neither can slip through.
    OzmirtObject* winner = &rect->header;
    EXPECT_EQ(0.0f, Resolve(rect, LayoutSource::s_MinWidth, 25.0f, &winner));
    EXPECT_EQ(nullptr, winner);
    EXPECT_EQ(0.0f, Resolve(nullptr, LayoutSource::s_MinWidth, 25.0f, &winner));
    for (const char* name : {"QueryMinWidth", "QueryPreferredWidth", "QueryFlexibleHeight"})
        EXPECT_EQ(0.0f, Query(name, rect)) << name;
    EXPECT_TRUE(m_Scene.log.empty());
}

TEST_F(LayoutQueryTest, TheHighestPriorityDecidesAndAmongItTheLargestHint)
{
    // The steps build on one another. After "higher" answers 5 at priority 2, a hint of 100 at
    // priority 0 loses, a hint of -1 at priority 3 is passed over, and a 4 at the same priority 2
    // loses to the 5.
    struct Step
    {
        const char* name;
        int32_t priority;
        float minWidth;
        float expected;
        const char* winner;
    };
    // Each step adds one source to the same rect.
    const Step steps[] = {
        {"first", 1, 10.0f, 10.0f, "first"},   {"second", 1, 30.0f, 30.0f, "second"},
        {"higher", 2, 5.0f, 5.0f, "higher"},   {"lower", 0, 100.0f, 5.0f, "higher"},
        {"no hint", 3, -1.0f, 5.0f, "higher"}, {"equal smaller", 2, 4.0f, 5.0f, "higher"},
    };
    RectTransform* rect = Rect("rect");
    std::map<std::string, OzmirtObject*> sources;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // Kept by name because the expected winner may be a source added in an earlier step.
        sources[step.name] = &Source(rect, step.name, step.priority, step.minWidth)->header;
        OzmirtObject* winner = nullptr;
        EXPECT_EQ(step.expected, Resolve(rect, LayoutSource::s_MinWidth, 0.0f, &winner));
        EXPECT_EQ(sources[step.winner], winner);
    }
}

TEST_F(LayoutQueryTest, SourcesWithoutAHintOrDisabledLeaveTheFallback)
{
    struct Case
    {
        const char* name;
        bool plainComponent;
        bool enabled;
        float minWidth;
        float expected;
    };
    // The last row shows that the fallback is no lower bound: a hint of 3 replaces a fallback of
    // 7.
    const Case cases[] = {
        {"a hint of -1", false, true, -1.0f, 7.0f},
        {"a NaN hint, as a corrupt scene may store", false, true, std::nanf(""), 7.0f},
        {"a disabled behaviour", false, false, 40.0f, 7.0f},
        {"a plain component, never disabled", true, false, 40.0f, 40.0f},
        {"an enabled source below the fallback", false, true, 3.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rect for each case keeps the sources of earlier cases out of the answer.
        RectTransform* rect = Rect(c.name);
        EXPECT_EQ(7.0f, Resolve(rect, LayoutSource::s_MinWidth, 7.0f, nullptr)) << "no sources";
        LayoutComponent* source = Add(rect, c.plainComponent ? classes.plainSource : classes.source, c.name, c.enabled);
        source->hints[kMinWidth] = c.minWidth;
        EXPECT_EQ(c.expected, Resolve(rect, LayoutSource::s_MinWidth, 7.0f, nullptr));
    }
}

TEST_F(LayoutQueryTest, APreferredSizeIsNeverBelowTheMinimumOnEitherAxis)
{
    RectTransform* rect = Rect("rect");
    LayoutComponent* minimum = Add(rect, classes.source, "minimum");
    // Width and height take opposite branches: the minimum width 50 exceeds the preferred 20, so
    // 50 is the answer, while the preferred height 12 exceeds the minimum 8 and stands.
    minimum->hints[kMinWidth] = 50.0f;
    minimum->hints[kMinHeight] = 8.0f;
    EXPECT_EQ(50.0f, Query("QueryPreferredWidth", rect)) << "no preferred hint";
    LayoutComponent* preferred = Add(rect, classes.source, "preferred");
    preferred->hints[kPreferredWidth] = 20.0f;
    preferred->hints[kPreferredHeight] = 12.0f;
    EXPECT_EQ(50.0f, Query("QueryPreferredWidth", rect));
    EXPECT_EQ(12.0f, Query("QueryPreferredHeight", rect));
    EXPECT_EQ(50.0f, Query("QueryMinWidth", rect));
    EXPECT_EQ(0.0f, Query("QueryFlexibleWidth", rect));

    // Axis 0 is horizontal, every other value vertical.
    struct Axis
    {
        int32_t axis;
        float min;
        float preferred;
    };
    for (const Axis& a : {Axis{0, 50.0f, 50.0f}, Axis{1, 8.0f, 12.0f}, Axis{-1, 8.0f, 12.0f}, Axis{7, 8.0f, 12.0f}})
    {
        EXPECT_EQ(a.min, QueryOnAxis("QueryMinSize", rect, a.axis)) << a.axis;
        EXPECT_EQ(a.preferred, QueryOnAxis("QueryPreferredSize", rect, a.axis)) << a.axis;
    }
}
} // namespace
