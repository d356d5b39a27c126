/*
 * Checks Navigation as a value by calling its managed methods by name: first the default value,
 * then Equals over pairs that differ in one field. The neighbours are bare managed Selectables
 * whose m_NativeObject decides whether they count as live or destroyed. GC handles root them until
 * TearDown, because only native locals point at them.
 */
#include "Managed/VirelEngine.UI/Controls/Navigation.h"

#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace virelenginetest;
using VirelEngineUI::Navigation;
using VirelEngineUI::Selectable;

namespace
{
int s_NativeStandIn = 0;

class NavigationTest : public testing::Test
{
protected:
    void SetUp() override { StartRuntime(); }
    void TearDown() override
    {
        for (uint32_t handle : m_Handles)
            ozmirt_gchandle_free(handle);
    }
    // With live false the native pointer stays null, which is how a destroyed engine object looks
    // to the comparison.
    Selectable* NewSelectable(bool live)
    {
        OzmirtObject* object = ozmirt_object_new(Selectable::s_Class);
        m_Handles.push_back(ozmirt_gchandle_new(object, 0));
        Selectable* selectable = reinterpret_cast<Selectable*>(object);
        selectable->m_NativeObject = live ? &s_NativeStandIn : nullptr;
        return selectable;
    }
    bool Equals(Navigation a, Navigation b) { return Call(Navigation::s_Class, "Equals", &a, {&b}).AsBool(); }
    std::vector<uint32_t> m_Handles;
};

TEST_F(NavigationTest, TheDefaultSearchesBothAxesWithoutNeighbours)
{
    CallResult result = Call(Navigation::s_Class, "get_DefaultNavigation", nullptr);
    ASSERT_EQ(nullptr, result.exception);
    // The getter's struct arrives boxed, so it is copied out before the checks.
    const Navigation defaults = *static_cast<Navigation*>(ozmirt_object_unbox(result.reference));
    EXPECT_EQ(VirelEngineUI::kNavigationAutomatic, defaults.m_Mode);
    EXPECT_NE(0, defaults.m_Mode & VirelEngineUI::kNavigationHorizontal);
    EXPECT_NE(0, defaults.m_Mode & VirelEngineUI::kNavigationVertical);
    EXPECT_EQ(0, VirelEngineUI::kNavigationExplicit &
                     (VirelEngineUI::kNavigationHorizontal | VirelEngineUI::kNavigationVertical));
    EXPECT_EQ(nullptr, defaults.m_SelectOnUp);
    EXPECT_EQ(nullptr, defaults.m_SelectOnRight);
}

TEST_F(NavigationTest, NeighboursCompareAsEngineObjects)
{
    Selectable* live = NewSelectable(true);
    Selectable* other = NewSelectable(true);
    Selectable* destroyed = NewSelectable(false);
    struct Case
    {
        const char* name;
        int32_t modeB;
        Selectable* upA;
        Selectable* upB;
        bool equal;
    };
    // Mode 4 is kNavigationExplicit, which a carries in each row, so the first four rows turn on
    // the up neighbour and the last on the mode alone. The second row is the one a plain pointer
    // comparison would fail: destroyed is not null, yet must equal none.
    const Case cases[] = {
        {"the same neighbour", 4, live, live, true}, {"a destroyed neighbour and none", 4, destroyed, nullptr, true},
        {"two neighbours", 4, live, other, false},   {"a neighbour and none", 4, live, nullptr, false},
        {"another mode", 3, live, live, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Navigation a = {};
        a.m_Mode = VirelEngineUI::kNavigationExplicit;
        a.m_SelectOnUp = c.upA;
        a.m_SelectOnLeft = live;
        // Copying a gives both sides the same left neighbour, so just the mode and the up
        // neighbour can decide.
        Navigation b = a;
        b.m_Mode = c.modeB;
        b.m_SelectOnUp = c.upB;
        EXPECT_EQ(c.equal, Equals(a, b));
    }
    EXPECT_TRUE(GetFieldRenameRegistry().IsFormerName("Navigation", "m_SelectOnDown", "selectOnDown"));
    EXPECT_TRUE(GetFieldRenameRegistry().IsFormerName("Navigation", "m_Mode", "mode"));
}
} // namespace
