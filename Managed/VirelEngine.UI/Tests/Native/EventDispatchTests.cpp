// The event records and the dispatch to receivers on the real engine: construction values, the
// press-target rule, hits with destroyed objects, delivery in component order to eligible
// receivers, the upward walk, faulty receivers and records of the wrong kind, get-or-add and
// the layout property setter.
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/Layout/LayoutPropertySetter.h"
#include "Managed/VirelEngine.UI/Tests/Native/EventSystemTestSupport.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using uievents::EventSystemTest;
using VirelEngineUI::Execute;
using VirelEngineUI::ExecuteUpHierarchy;
using VirelEngineUI::FindOrAddComponent;
using VirelEngineUI::FindReceiver;
using VirelEngineUI::IPointerClickReceiver;
using VirelEngineUI::IPointerDownReceiver;
using VirelEngineUI::IPointerEnterReceiver;
using VirelEngineUI::IPointerUpReceiver;
using VirelEngineUI::ISubmitReceiver;
using VirelEngineUI::kNavNone;
using VirelEngineUI::kPointerLeft;
using VirelEngineUI::MoveEventRecord;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::RaycasterBase;
using VirelEngineUI::RaycastResult;
using VirelEngineUI::SetLayoutProperty;
using VirelEngineUI::UIComponentBase;
using VirelEngineUI::UIEventDispatch;
using VirelEngineUI::UIEventRecord;
using VirelEngineUI::UIInputSource;
using Events = std::vector<std::string>;

// Managed calls of these tests run inside AsScript, which copies results out to native locals by
// reference. Deliveries are read afterwards with TakeEvents as texts of the form object:event.
class EventDispatchTest : public EventSystemTest
{
protected:
    PointerEventRecord* NewPointer()
    {
        PointerEventRecord* record = nullptr;
        AsScript([&] { record = PointerEventRecord::New(nullptr); });
        return record;
    }
};

TEST_F(EventDispatchTest, ANewPointerRecordStartsWithTheDocumentedValues)
{
    PointerEventRecord* record = NewPointer();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(-1, record->m_PointerId);
    EXPECT_EQ(kPointerLeft, record->m_Button);
    EXPECT_TRUE(record->m_ApplyDragThreshold);
    EXPECT_FALSE(record->m_Dragging);
    EXPECT_FALSE(record->m_Used);
    // The list exists from the start and is empty, so it can be read without a null check. ASSERT
    // is needed because the next line follows the pointer.
    ASSERT_NE(nullptr, record->m_HoveredObjects);
    EXPECT_EQ(0, record->m_HoveredObjects->size);
    MoveEventRecord* move = nullptr;
    AsScript([&] { move = MoveEventRecord::New(nullptr); });
    EXPECT_EQ(kNavNone, move->m_MoveDir);
}

TEST_F(EventDispatchTest, ThePressTargetMovesToTheLastOneOnlyWhenItChanges)
{
    VirelEngine::GameObject* a = ManagedGo(MakeGameObject("A"));
    VirelEngine::GameObject* b = ManagedGo(MakeGameObject("B"));
    PointerEventRecord* record = NewPointer();
    AsScript(
        [&]
        {
            // The first call sets A, the second moves A to the last target and sets B, and the
            // third finds B already there. Without that test for equality, the third would
            // overwrite A with B.
            PointerEventRecord::SetPressTarget(record, a);
            PointerEventRecord::SetPressTarget(record, b);
            PointerEventRecord::SetPressTarget(record, b);
        });
    EXPECT_EQ(b, record->m_PressTarget);
    EXPECT_EQ(a, record->m_LastPressTarget) << "setting the same object twice keeps the last one";
    // Null counts as a change like any other object, so B becomes the last target.
    AsScript([&] { PointerEventRecord::SetPressTarget(record, nullptr); });
    EXPECT_EQ(nullptr, record->m_PressTarget);
    EXPECT_EQ(b, record->m_LastPressTarget);
}

TEST_F(EventDispatchTest, AHitIsValidWhileItsObjectLivesAndClearLeavesTheNormalUp)
{
    ::GameObject* native = MakeGameObject("Hit");
    OzmirtObject* raycaster = AddScript(MakeGameObject("Caster"), uievents::FixedRaycaster::s_Class);
    // Value-initialised, so the fields not set below start at zero.
    RaycastResult hit{};
    hit.m_GameObject = ManagedGo(native);
    hit.raycaster = reinterpret_cast<RaycasterBase*>(raycaster);
    hit.distance = 3.0f;
    bool valid = false;
    std::string text;
    AsScript(
        [&]
        {
            // The text is turned into a native string within the script call, so no managed string
            // has to be kept until the checks.
            valid = RaycastResult::IsValid(&hit);
            text = VirelEngine::ScriptText::Utf8(RaycastResult::ToString(&hit));
        });
    EXPECT_TRUE(valid);
    EXPECT_NE("", text);
    // The hit still holds its reference to the managed object, so a validity check by null alone
    // would go on answering true.
    DestroyObjectImmediate(native);
    AsScript(
        [&]
        {
            valid = RaycastResult::IsValid(&hit);
            text = VirelEngine::ScriptText::Utf8(RaycastResult::ToString(&hit));
            // Comes after the two queries because it wipes the fields they read.
            RaycastResult::Clear(&hit);
        });
    EXPECT_FALSE(valid) << "a destroyed object counts as none";
    EXPECT_EQ("", text);
    EXPECT_EQ(nullptr, hit.raycaster);
    EXPECT_EQ(0.0f, hit.distance);
    EXPECT_EQ(0.0f, hit.worldNormal.x);
    // The cleared normal is (0, 1, 0) and not the zero vector, unlike the other fields checked
    // here.
    EXPECT_EQ(1.0f, hit.worldNormal.y);
    EXPECT_EQ(0.0f, hit.worldNormal.z);
}

TEST_F(EventDispatchTest, ADestroyedComponentAnswersThatItIsDestroyed)
{
    ::GameObject* go = MakeGameObject("Gone");
    auto* component = reinterpret_cast<UIComponentBase*>(AddReceiver(go));
    // Starts as the opposite of the expected answer, so the check cannot pass unless the call has
    // written to it.
    bool destroyed = true;
    AsScript([&] { destroyed = UIComponentBase::CallIsDestroyed(component); });
    EXPECT_FALSE(destroyed);
    // The managed component outlives its native side and can still be called, which is the state
    // the second call asks about.
    DestroyObjectImmediate(go);
    AsScript([&] { destroyed = UIComponentBase::CallIsDestroyed(component); });
    EXPECT_TRUE(destroyed);
}

TEST_F(EventDispatchTest, ExecuteReachesEveryEligibleReceiverInComponentOrder)
{
    ::GameObject* go = MakeGameObject("Target");
    // Three receivers with the middle one disabled, so a delivery that stopped at the disabled one
    // would give one event instead of two.
    AddReceiver(go);
    OzmirtObject* disabled = AddReceiver(go);
    AddReceiver(go);
    NativeBehaviour(disabled)->SetEnabled(false);
    ::GameObject* inactive = MakeGameObject("Inactive");
    AddReceiver(inactive);
    inactive->SetActive(false);
    PointerEventRecord* record = NewPointer();
    // Each flag starts opposite to its expected value, so a call that did not run would fail its
    // check.
    bool delivered = false, toInactive = true, toNull = true;
    AsScript(
        [&]
        {
            delivered = Execute<IPointerClickReceiver>(ManagedGo(go), record);
            toInactive = Execute<IPointerClickReceiver>(ManagedGo(inactive), record);
            toNull = Execute<IPointerClickReceiver>(nullptr, record);
        });
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(toInactive);
    EXPECT_FALSE(toNull);
    EXPECT_EQ((Events{"Target:Click", "Target:Click"}), TakeEvents()) << "the disabled receiver is skipped";
}

TEST_F(EventDispatchTest, AThrowingReceiverIsLoggedAndTheNextOneStillRuns)
{
    ::GameObject* go = MakeGameObject("Faulty");
    AddReceiver(go);
    AddReceiver(go);
    // The key names the object and the event, so both receivers on this object throw.
    uievents::Throwing().insert("Faulty:Down");
    PointerEventRecord* record = NewPointer();
    bool delivered = false;
    AsScript([&] { delivered = Execute<IPointerDownReceiver>(ManagedGo(go), record); });
    EXPECT_TRUE(delivered);
    // The event is listed although the receiver throws, so two entries show that the second
    // receiver was still called after the first one failed.
    EXPECT_EQ((Events{"Faulty:Down", "Faulty:Down"}), TakeEvents());
    EXPECT_NE(std::string::npos, Logged().find("thrown by Faulty:Down"));
}

TEST_F(EventDispatchTest, AWrongRecordKindRaisesTheArgumentErrorWhichExecuteLogs)
{
    ::GameObject* go = MakeGameObject("Picky");
    AddReceiver(go);
    UIEventRecord* plain = nullptr;
    OzmirtObject* raised = virelenginetest::RunAsManaged(
        [&]
        {
            // Assigned before the check raises, so the plain record is still there for the
            // deliveries further down.
            plain = UIEventRecord::New(nullptr);
            UIEventDispatch::RequireRecordType(PointerEventRecord::s_Class, plain);
        });
    EXPECT_EQ("System.ArgumentException", virelenginetest::ClassNameOf(raised));
    bool delivered = false;
    // The same argument error arises inside the delivery, but there it ends in the log instead of
    // reaching the caller.
    AsScript([&] { delivered = Execute<IPointerEnterReceiver>(ManagedGo(go), plain); });
    EXPECT_TRUE(delivered) << "the receiver was there, though its call failed";
    EXPECT_TRUE(TakeEvents().empty()) << "the receiver is not called with the wrong record";
    EXPECT_NE(std::string::npos, Logged().find("ArgumentException"));
    // The unchecked kinds take any record.
    AsScript([&] { Execute<ISubmitReceiver>(ManagedGo(go), plain); });
    EXPECT_EQ((Events{"Picky:Submit"}), TakeEvents());
}

TEST_F(EventDispatchTest, ANullFunctorFailsEachCallWithALoggedNullReference)
{
    ::GameObject* go = MakeGameObject("NoFunctor");
    AddReceiver(go);
    PointerEventRecord* record = NewPointer();
    bool delivered = false;
    // The third argument replaces the functor that the other tests leave to its default. The
    // receiver is found before the call fails, so the result is still true.
    AsScript([&] { delivered = Execute<IPointerUpReceiver>(ManagedGo(go), record, nullptr); });
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_NE(std::string::npos, Logged().find("NullReferenceException"));
}

TEST_F(EventDispatchTest, TheUpwardWalkStopsAtTheNearestObjectWithAReceiver)
{
    ::GameObject* top = MakeGameObject("Top");
    ::GameObject* parent = MakeGameObject("Parent", top);
    ::GameObject* child = MakeGameObject("Child", parent);
    // The child gets no receiver, so the walk has to climb one step, and the one on the top object
    // shows whether it goes too far.
    AddReceiver(top);
    AddReceiver(parent);
    PointerEventRecord* record = NewPointer();
    VirelEngine::GameObject* handled = nullptr;
    VirelEngine::GameObject* found = nullptr;
    // Both start with a real object, so the null expected later must have come from the calls.
    VirelEngine::GameObject* fromNull = ManagedGo(child);
    VirelEngine::GameObject* foundFromNull = ManagedGo(child);
    AsScript(
        [&]
        {
            handled = ExecuteUpHierarchy<IPointerDownReceiver>(ManagedGo(child), record);
            // FindReceiver walks the same way but delivers nothing, so the single event below
            // comes from ExecuteUpHierarchy.
            found = FindReceiver<IPointerDownReceiver>(ManagedGo(child));
            fromNull = ExecuteUpHierarchy<IPointerDownReceiver>(nullptr, record);
            foundFromNull = FindReceiver<IPointerDownReceiver>(nullptr);
        });
    EXPECT_EQ(ManagedGo(parent), handled);
    EXPECT_EQ(ManagedGo(parent), found);
    EXPECT_EQ(nullptr, fromNull);
    EXPECT_EQ(nullptr, foundFromNull);
    EXPECT_EQ((Events{"Parent:Down"}), TakeEvents()) << "the parent only, not the top";
    AsScript([&] { handled = ExecuteUpHierarchy<IPointerDownReceiver>(ManagedGo(parent), record); });
    EXPECT_EQ(ManagedGo(parent), handled) << "an object that handles the event itself";
    ::GameObject* lone = MakeGameObject("Lone");
    // Neither a receiver nor a parent, so the walk runs out and overwrites the object left in
    // handled with null.
    AsScript([&] { handled = ExecuteUpHierarchy<IPointerDownReceiver>(ManagedGo(lone), record); });
    EXPECT_EQ(nullptr, handled);
}

TEST_F(EventDispatchTest, GatherRefusesANullListAndFindOrAddAddsOnlyWhenMissing)
{
    ::GameObject* go = MakeGameObject("Holder");
    OzmirtObject* raised = virelenginetest::RunAsManaged(
        [&] { UIEventDispatch::GatherReceivers(IPointerClickReceiver::s_Class, ManagedGo(go), nullptr); });
    EXPECT_EQ("System.ArgumentException", virelenginetest::ClassNameOf(raised));
    UIInputSource *first = nullptr, *second = nullptr;
    AsScript(
        [&]
        {
            // The first call finds nothing and adds the component; the second has to return that
            // same one and add no other.
            first = FindOrAddComponent<UIInputSource>(ManagedGo(go));
            second = FindOrAddComponent<UIInputSource>(ManagedGo(go));
        });
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(2, go->GetComponentCount()) << "the transform and one input source";
}

TEST(LayoutPropertySetterTest, StoresAndMarksOnlyADifferentValue)
{
    int marks = 0;
    auto mark = [&] { ++marks; };
    int32_t count = 2;
    SetLayoutProperty(count, 2, mark);
    // NaN does not equal itself under ==, so a setter using that alone would mark on each write of
    // NaN and the count below would not stay at 0.
    float spacing = std::nanf("");
    SetLayoutProperty(spacing, std::nanf(""), mark);
    VirelEngine::Vector2 padding(1.0f, 2.0f);
    SetLayoutProperty(padding, VirelEngine::Vector2(1.0f, 2.0f), mark);
    // A scoped-to-test enum with a fixed underlying type, to show that the setter takes enums as
    // well as numbers, vectors and references.
    enum Corner : int32_t
    {
        kUpperLeft,
        kLowerRight
    } corner = kUpperLeft;
    SetLayoutProperty(corner, kUpperLeft, mark);
    OzmirtObject* none = nullptr;
    SetLayoutProperty(none, static_cast<OzmirtObject*>(nullptr), mark);
    EXPECT_EQ(0, marks) << "equal values, NaN over NaN included, mark nothing";
    SetLayoutProperty(count, 3, mark);
    SetLayoutProperty(corner, kLowerRight, mark);
    // One differing component is enough: x stays 1 and y goes from 2 to 2.5. With the two calls
    // above, that makes three marks.
    SetLayoutProperty(padding, VirelEngine::Vector2(1.0f, 2.5f), mark);
    EXPECT_EQ(3, marks);
    EXPECT_EQ(3, count);
    EXPECT_EQ(kLowerRight, corner);
    EXPECT_EQ(2.5f, padding.y);
}
} // namespace
