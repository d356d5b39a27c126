// The input module base on the real engine: the input source it finds or adds, move directions
// with the dead zone, the first live hit, and enter and exit along the hierarchy as the hover
// target changes.
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Tests/Native/EventSystemTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using uievents::EventSystemTest;
using uievents::ScriptedModule;
using VirelEngineUI::InputModuleBase;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::RaycastResult;
using VirelEngineUI::UIEventHub;
using VirelEngineUI::UIInputSource;
using Events = std::vector<std::string>;

class InputModuleTest : public EventSystemTest
{
};

TEST(MoveDirectionTest, TheDeadZoneAndTheLargerAxisDecide)
{
    const struct
    {
        float x, y;
        int32_t direction;
    } cases[] = {
        {0.5f, 0.3f, VirelEngineUI::kNavNone}, // 0.25 + 0.09 < 0.36
        {0.5f, 0.5f, VirelEngineUI::kNavUp},   // a tie goes to the vertical axis
        {-0.7f, 0.2f, VirelEngineUI::kNavLeft}, {0.9f, -0.1f, VirelEngineUI::kNavRight},
        {0.0f, -0.8f, VirelEngineUI::kNavDown}, {-0.5f, -0.5f, VirelEngineUI::kNavDown},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(c.direction, InputModuleBase::MoveDirectionOf(c.x, c.y));
    }
    // The third argument replaces the default dead zone. The same sum of 0.34 now exceeds 0.5 *
    // 0.5 = 0.25, so the larger x axis decides and the move is to the right.
    EXPECT_EQ(VirelEngineUI::kNavRight, InputModuleBase::MoveDirectionOf(0.5f, 0.3f, 0.5f)) << "a smaller dead zone";
}

TEST_F(InputModuleTest, AModuleAddsAPlainSourceWhenTheObjectHasOnlyADerivedOne)
{
    ::GameObject* go = MakeGameObject("Hub");
    AddScript(go, UIEventHub::s_Class);
    // The derived source is in place before the module looks for one, so a lookup that accepted
    // subclasses would return it and fail the test.
    OzmirtObject* derived = AddScript(go, DerivedSourceClass());
    auto* module = reinterpret_cast<ScriptedModule*>(AddScript(go, ScriptedModule::s_Class));
    UIInputSource *source = nullptr, *again = nullptr;
    AsScript(
        [&]
        {
            source = InputModuleBase::GetInputSource(module);
            // The second call has to give back the source of the first; adding one per call would
            // pile up input sources on the object.
            again = InputModuleBase::GetInputSource(module);
        });
    ASSERT_NE(nullptr, source);
    EXPECT_NE(derived, &source->header);
    // The class is compared exactly, because an instance of a derived class would also pass as an
    // input source.
    EXPECT_EQ(UIInputSource::s_Class, source->header.klass);
    EXPECT_EQ(source, again);
}

TEST_F(InputModuleTest, TheFirstRaycastSkipsHitsOnDestroyedObjects)
{
    ::GameObject* gone = MakeGameObject("Gone");
    ::GameObject* live = MakeGameObject("Live");
    VirelEngineUI::ManagedList* hits = nullptr;
    AsScript(
        [&]
        {
            hits = VirelEngineUI::managed::NewValueList(RaycastResult::s_Class);
            RaycastResult hit{};
            hit.m_GameObject = ManagedGo(gone);
            VirelEngineUI::managed::ValueListAppend(hits, &hit);
            hit.m_GameObject = ManagedGo(live);
            hit.distance = 2.0f;
            VirelEngineUI::managed::ValueListAppend(hits, &hit);
        });
    // Destroying the object after the list is filled leaves a first entry that still refers to it,
    // so the search has to check that the object is alive, not merely that the reference is set.
    DestroyObjectImmediate(gone);
    RaycastResult first{};
    AsScript([&] { first = InputModuleBase::FindFirstRaycast(hits); });
    EXPECT_EQ(ManagedGo(live), first.m_GameObject);
    EXPECT_EQ(2.0f, first.distance);
    // The result still holds the live hit from the call before, so the null below shows that an
    // empty list gives a blank result.
    AsScript([&] { VirelEngineUI::managed::ValueListClear(hits); });
    AsScript([&] { first = InputModuleBase::FindFirstRaycast(hits); });
    EXPECT_EQ(nullptr, first.m_GameObject);
}

TEST_F(InputModuleTest, HoverMovesAlongTheHierarchyAndASharedParentGetsNeither)
{
    ::GameObject* parent = MakeGameObject("Parent");
    ::GameObject* a = MakeGameObject("A", parent);
    ::GameObject* b = MakeGameObject("B", parent);
    for (::GameObject* go : {parent, a, b})
        AddReceiver(go);
    ::GameObject* hubObject = MakeGameObject("Hub");
    AddScript(hubObject, UIEventHub::s_Class);
    auto* module = reinterpret_cast<ScriptedModule*>(AddScript(hubObject, ScriptedModule::s_Class));
    PointerEventRecord* record = nullptr;
    AsScript(
        [&]
        {
            // One record serves all the calls below, since it carries the hover state between
            // them: the current target and the list of hovered objects.
            record = PointerEventRecord::New(module->m_EventHub);
            InputModuleBase::UpdateHover(module, record, ManagedGo(a));
        });
    EXPECT_EQ((Events{"A:Enter", "Parent:Enter"}), TakeEvents());
    AsScript([&] { InputModuleBase::UpdateHover(module, record, ManagedGo(a)); });
    EXPECT_TRUE(TakeEvents().empty()) << "the same target again";
    // Only the branch below the shared parent changes. The hovered list goes from A, Parent to
    // Parent, B: A leaves it, Parent stays without an event, and B is added at the end. That is
    // why Parent exits before B when the target becomes null.
    AsScript([&] { InputModuleBase::UpdateHover(module, record, ManagedGo(b)); });
    EXPECT_EQ((Events{"A:Exit", "B:Enter"}), TakeEvents());
    AsScript([&] { InputModuleBase::UpdateHover(module, record, nullptr); });
    EXPECT_EQ((Events{"Parent:Exit", "B:Exit"}), TakeEvents()) << "every hovered object, in the order entered";
    EXPECT_EQ(nullptr, record->m_EnterTarget);
    EXPECT_EQ(0, record->m_HoveredObjects->size);
}
} // namespace
