// The touch input module and the event trigger table on the real engine. The module: its
// obsolete mark, a mouse click standing in for a touch where the device has no touch support
// (enter, down, up, click, exits; a mouse moved unpressed sends nothing), when it wants to
// activate with and without touch support and forceModuleActive, and an activation that leaves
// the selection alone. The table: entries of one kind running in list order, entries of other
// kinds and without a callback skipped, entries a listener adds waiting for the next event, a
// table with no entries, and a new entry's kind.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/EventTriggerTable.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/TouchInputModule.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/Tests/Native/EventSystemTestSupport.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/CloneObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using uievents::EventSystemTest;
using VirelEngineUI::EventTriggerTable;
using VirelEngineUI::TouchInputModule;
using VirelEngineUI::TriggerEntry;
using VirelEngineUI::UIEventHub;
using VirelEngineUI::UIEventRecord;
using Events = std::vector<std::string>;

// The touch support the test's input source reports.
bool s_TouchSupported = false;
// Answers from the static, not from the source it is called on, so a test can switch touch support
// midway by assigning s_TouchSupported and the next call sees the new value.
bool ReportedTouchSupport(VirelEngineUI::UIInputSource*)
{
    return s_TouchSupported;
}

// The class is declared on the first call and kept for the life of the process, so each test's
// SetUp shares one declaration instead of adding the same class to the image again.
OzmirtClass* TouchSourceClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("TouchModuleTests.dll");
        // The instance size is that of the base because the class adds no fields; AddScript's
        // result can therefore be read as a plain UIInputSource.
        s_Class = ozmirt::DeclareClass(image, "UIEventTests", "TouchSource", VirelEngineUI::UIInputSource::s_Class,
                                       sizeof(VirelEngineUI::UIInputSource));
        ozmirt::AddInstanceMethod<&VirelEngineUI::UIComponentBase::Construct>(s_Class, ".ctor");
        // Virtual and named like the property's getter, so that a virtual call made through
        // UIInputSource reaches ReportedTouchSupport.
        ozmirt::AddInstanceMethod<&ReportedTouchSupport>(s_Class, "get_touchSupported",
                                                         VirelEngineUI::managed::kVirtual);
    }
    return s_Class;
}

class TouchInputModuleTest : public EventSystemTest
{
protected:
    void SetUp() override
    {
        // The base comes first because MakeGameObject and AddScript below depend on what it sets
        // up.
        EventSystemTest::SetUp();
        // The static outlives a test. Without the reset, a test that left it true would change the
        // starting point of the next one.
        s_TouchSupported = false;
        ::GameObject* hubObject = MakeGameObject("Hub");
        m_Hub = reinterpret_cast<UIEventHub*>(AddScript(hubObject, UIEventHub::s_Class));
        m_Module = reinterpret_cast<TouchInputModule*>(AddScript(hubObject, TouchInputModule::s_Class));
        // The override is in place before a frame runs, so the module asks this source about touch
        // support from its first update on.
        m_Module->m_InputSourceOverride =
            reinterpret_cast<VirelEngineUI::UIInputSource*>(AddScript(hubObject, TouchSourceClass()));
        m_Raycaster = AddScript(MakeGameObject("Caster"), uievents::FixedRaycaster::s_Class);
    }
    // Places the given object under the pointer by making it the one hit the fixed raycaster
    // reports; null leaves the pointer over nothing.
    void Over(::GameObject* object)
    {
        // Cleared first so that a second call replaces the earlier hit instead of adding to it.
        uievents::Raycasters()[m_Raycaster].hits.clear();
        if (object != nullptr)
            uievents::Raycasters()[m_Raycaster].hits.push_back({object, 1.0f});
    }
    // Counts as one update of the module followed by its question. The update has to come first,
    // since it takes in the mouse position: after a move to (20, 20) the first call answers true
    // and the second, with the mouse where it was, answers false.
    bool WantsActivation()
    {
        bool wants = false;
        AsScript(
            [&]
            {
                TouchInputModule::UpdateModule(m_Module);
                wants = TouchInputModule::ShouldActivateModule(m_Module);
            });
        return wants;
    }

    UIEventHub* m_Hub = nullptr;
    TouchInputModule* m_Module = nullptr;
    OzmirtObject* m_Raycaster = nullptr;
};

TEST_F(TouchInputModuleTest, TheClassIsMarkedObsoleteWithItsMessage)
{
    OzmirtArray* marks = nullptr;
    AsScript(
        [&]
        {
            // The lookup creates managed attribute objects, which is why it runs inside AsScript.
            marks = ozmirt::GetCustomAttributes(TouchInputModule::s_Class,
                                                ozmirt::CorlibClass("System", "ObsoleteAttribute"), true);
        });
    // Fatal checks, because the lines below read element 0 without looking again.
    ASSERT_NE(nullptr, marks);
    ASSERT_EQ(1u, ozmirt_array_length(marks));
    // The array holds references, so a slot is one pointer wide and contains the address of the
    // attribute object, not the object itself.
    auto* mark = *static_cast<ozmirt::ObsoleteAttributeObject**>(ozmirt_array_addr(marks, sizeof(void*), 0));
    EXPECT_EQ("TouchInputModule is no longer required as Touch input is now handled in StandaloneInputModule.",
              VirelEngine::ScriptText::Utf8(mark->message));
    // With the error flag false, a compiler warns about a use of the class but still accepts it.
    EXPECT_FALSE(mark->error);
}

TEST_F(TouchInputModuleTest, WithoutTouchSupportAMouseClickIsATapAndAMovedMouseSendsNothing)
{
    // Touch support is reported as false here, so without this flag the module would not count as
    // supported and the hub would have no module to make current.
    m_Module->m_ForceModuleActive = true;
    // The hub picks its current module during a frame, so one has to pass before the check.
    Frame();
    ASSERT_EQ(&m_Module->header, &m_Hub->m_CurrentInputModule->header) << "the only module, supported when forced";
    ::GameObject* panel = MakeGameObject("Panel");
    ::GameObject* button = MakeGameObject("Button", panel);
    // Both the panel and the button inside it record events, so the expectations below also show
    // which events reach the parent and which stay with the child.
    AddReceiver(panel);
    AddReceiver(button);
    InputManager* input = m_Input->Get();
    const int32_t kLeftButton = 323;
    Over(button);
    input->SetMousePosition(10.0f, 10.0f);
    Frame();
    // Moves four units along x with the button up and stays over the same hit, so a module that
    // hovered or dragged without a press would leave events behind.
    input->SetMousePosition(14.0f, 10.0f);
    Frame();
    EXPECT_EQ((Events{}), TakeEvents()) << "an unpressed mouse neither hovers nor drags";
    input->SetKeyState(kLeftButton, true);
    Frame();
    // The enter travels from the button up to its parent, while the down and the drag preparation
    // stop at the button, the first object able to take them. The order matters: the pointer
    // enters before it presses.
    EXPECT_EQ((Events{"Button:Enter", "Panel:Enter", "Button:Down", "Button:InitDrag"}), TakeEvents());
    input->SetKeyState(kLeftButton, false);
    Frame();
    // The release delivers the up before the click. The exit comes last because a lifted touch,
    // unlike a resting mouse, is over nothing.
    EXPECT_EQ((Events{"Button:Up", "Button:Click", "Button:Exit"}), TakeEvents());
    EXPECT_EQ((std::vector<int32_t>{1}), uievents::ClickCounts());
}

TEST_F(TouchInputModuleTest, ItWantsToActivateForTouchesPressesMovesOrWhenForced)
{
    InputManager* input = m_Input->Get();
    // Faking touches: a press or a move of the mouse.
    EXPECT_FALSE(WantsActivation());
    // The previous call has already taken in the old position, so this difference is the one
    // reason for the next answer.
    input->SetMousePosition(20.0f, 20.0f);
    EXPECT_TRUE(WantsActivation()) << "the mouse moved";
    EXPECT_FALSE(WantsActivation()) << "and then stood still";
    input->SetKeyState(323, true);
    EXPECT_TRUE(WantsActivation()) << "the left button went down";
    // Closes the frame of the press, then the frame of the release, so that no change of the
    // button is left to influence the checks with touch support.
    input->EndFrame();
    input->SetKeyState(323, false);
    input->EndFrame();

    // With touch support, only a touch, whatever the mouse does.
    s_TouchSupported = true;
    // The same kind of move gave true a few lines above, when touches were being faked.
    input->SetMousePosition(40.0f, 40.0f);
    EXPECT_FALSE(WantsActivation());
    // One touch in its began phase is enough. Clearing the list afterwards brings the answer back
    // to false, so the wish to activate does not outlast the touch.
    m_Touches.touches = {TouchRecord{{10.0f, 10.0f}, TouchRecord::kBegan, 0, 1}};
    EXPECT_TRUE(WantsActivation());
    m_Touches.touches.clear();
    EXPECT_FALSE(WantsActivation());
    bool supported = true;
    AsScript([&] { supported = TouchInputModule::IsModuleSupported(m_Module); });
    EXPECT_TRUE(supported);

    // No touch is left in the list at this point, so the flag alone must produce the answer.
    m_Module->m_ForceModuleActive = true;
    EXPECT_TRUE(WantsActivation()) << "forced, a frame without touches";
    s_TouchSupported = false;
    AsScript([&] { supported = TouchInputModule::IsModuleSupported(m_Module); });
    EXPECT_TRUE(supported) << "forced, without touch support";
    // With neither the flag nor touch support, nothing is left to make the module supported.
    m_Module->m_ForceModuleActive = false;
    AsScript([&] { supported = TouchInputModule::IsModuleSupported(m_Module); });
    EXPECT_FALSE(supported);
}

TEST_F(TouchInputModuleTest, ActivatingTheModuleLeavesTheSelectionAsItWas)
{
    ::GameObject* first = MakeGameObject("First");
    ::GameObject* chosen = MakeGameObject("Chosen");
    AddReceiver(chosen);
    AsScript(
        [&]
        {
            // A first selected object is given on purpose: a module that selects it on activation
            // would fail the check below.
            m_Hub->m_FirstSelected = ManagedGo(first);
            VirelEngineUI::InputModuleBase::CallActivateModule(m_Module);
        });
    EXPECT_EQ(nullptr, m_Hub->m_CurrentSelected) << "the first selected object is not selected";
    AsScript(
        [&]
        {
            // This call is the source of the single Select event. The activation after it finds a
            // selection in place and must add nothing.
            UIEventHub::SetSelected(m_Hub, ManagedGo(chosen));
            VirelEngineUI::InputModuleBase::CallActivateModule(m_Module);
        });
    EXPECT_EQ(ManagedGo(chosen), m_Hub->m_CurrentSelected);
    EXPECT_EQ((Events{"Chosen:Select"}), TakeEvents()) << "no deselect and no second select";
}

// What each listener of the trigger table heard: "<listener>:<record's class>", and a listener
// that adds an entry to the table while it runs.
std::vector<std::string> s_Heard;
// The listeners are static functions that receive just the record, so HeardAndAdded finds the
// table through this pointer. SetUp sets it and TearDown clears it.
EventTriggerTable* s_Table = nullptr;
void HeardFirst(UIEventRecord* record)
{
    // The name comes from the object's own class, not from the parameter type, so a pointer event
    // shows up as "first:PointerEventRecord" although the parameter is a UIEventRecord.
    s_Heard.push_back(std::string("first:") + ozmirt_class_get_name(ozmirt_object_get_class(&record->header)));
}
void HeardSecond(UIEventRecord*)
{
    s_Heard.push_back("second");
}
// Declared ahead because SetUp takes its address before the definition appears.
void HeardAndAdded(UIEventRecord*);

class EventTriggerTableTest : public EventSystemTest
{
protected:
    void SetUp() override
    {
        EventSystemTest::SetUp();
        m_Object = MakeGameObject("Triggered");
        m_Table = reinterpret_cast<EventTriggerTable*>(AddScript(m_Object, EventTriggerTable::s_Class));
        s_Table = m_Table;
        s_Heard.clear();
        // The listener class and its methods live in statics shared by the tests, so they are
        // declared once and reused.
        if (s_Listeners == nullptr)
        {
            OzmirtImage* image = ozmirt_image_create("TriggerTableTests.dll");
            s_Listeners = ozmirt::DeclareClass(image, "UIEventTests", "TriggerListeners",
                                               ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
            s_First = ozmirt::AddStaticMethod<&HeardFirst>(s_Listeners, "First");
            s_Second = ozmirt::AddStaticMethod<&HeardSecond>(s_Listeners, "Second");
            s_Adding = ozmirt::AddStaticMethod<&HeardAndAdded>(s_Listeners, "Adding");
        }
    }
    void TearDown() override
    {
        s_Table = nullptr;
        EventSystemTest::TearDown();
    }
    // A new entry of the kind whose callback calls the listener; no callback for a null one.
    static TriggerEntry* Entry(int32_t kind, OzmirtMethod* listener)
    {
        // Allocation alone does not run a constructor; Construct does, and it supplies the
        // callback object that the listener is added to. The callers run this inside AsScript
        // because it creates managed objects.
        auto* entry = reinterpret_cast<TriggerEntry*>(ozmirt_object_new(TriggerEntry::s_Class));
        TriggerEntry::Construct(entry);
        entry->m_EventKind = kind;
        if (listener == nullptr)
        {
            entry->m_Callback = nullptr;
            return entry;
        }
        OzmirtClass* recordClass = UIEventRecord::s_Class;
        // The listener's delegate type takes one UIEventRecord, matching the parameter of the
        // static functions.
        OzmirtClass* delegateClass = VirelEngine::Events::ListenerDelegateOver(&recordClass, 1);
        OzmirtMethod* add = nullptr;
        // OwnMethod is asked about one class at a time, so the search climbs from the callback's
        // own class through its parents until one of them declares AddRuntimeListener with one
        // parameter.
        for (OzmirtClass* k = ozmirt_object_get_class(&entry->m_Callback->base.header); k != nullptr && add == nullptr;
             k = ozmirt_class_get_parent(k))
            add = VirelEngineUI::managed::OwnMethod(k, "AddRuntimeListener", 1);
        EXPECT_NE(nullptr, add);
        // The delegate's target is null because the listener is a static method.
        void* args[] = {ozmirt::CreateDelegate(delegateClass, nullptr, listener)};
        ozmirt::CallManaged(add, entry->m_Callback, args);
        return entry;
    }
    // Goes through GetTriggers instead of the field, since the field is null until the list is
    // first asked for.
    void Append(TriggerEntry* entry)
    {
        VirelEngine::Events::ManagedListAppend(EventTriggerTable::GetTriggers(m_Table), &entry->header);
    }
    // The event sent to the object as the input module sends it.
    void Send(VirelEngineUI::EventKind kind)
    {
        AsScript(
            [&]
            {
                // Kinds up to and including kIScrollReceiver get a pointer record and later ones
                // the plain record, so the choice depends on the order of the enum. A pointer
                // down, for example, arrives as a PointerEventRecord.
                UIEventRecord* record = kind <= VirelEngineUI::kIScrollReceiver
                                            ? VirelEngineUI::PointerEventRecord::New(nullptr)
                                            : UIEventRecord::New(nullptr);
                VirelEngineUI::UIEventDispatch::Execute(kind, ManagedGo(m_Object), record);
            });
    }

    static inline OzmirtClass* s_Listeners = nullptr;
    static inline OzmirtMethod* s_First = nullptr;
    static inline OzmirtMethod* s_Second = nullptr;
    static inline OzmirtMethod* s_Adding = nullptr;
    ::GameObject* m_Object = nullptr;
    EventTriggerTable* m_Table = nullptr;
};

// Adds a click entry while the click entries are being run, which is when a loop reading the live
// size would carry on into the new one. It is called from managed code already, so it needs no
// AsScript.
void HeardAndAdded(UIEventRecord*)
{
    s_Heard.push_back("adding");
    auto* entry = reinterpret_cast<TriggerEntry*>(ozmirt_object_new(TriggerEntry::s_Class));
    TriggerEntry::Construct(entry);
    entry->m_EventKind = VirelEngineUI::kIPointerClickReceiver;
    VirelEngine::Events::ManagedListAppend(EventTriggerTable::GetTriggers(s_Table), &entry->header);
}

TEST_F(EventTriggerTableTest, ATableWithoutEntriesIgnoresEveryEventAndAnswersAnEmptyList)
{
    // Checked before anything calls GetTriggers: sending events must cope with the missing list
    // itself.
    EXPECT_EQ(nullptr, m_Table->m_Triggers);
    for (int32_t kind = 0; kind < VirelEngineUI::kEventKindCount; ++kind)
        Send(VirelEngineUI::EventKind(kind));
    EXPECT_EQ(Events{}, s_Heard);
    VirelEngine::Events::ManagedList* triggers = nullptr;
    // Asking for the entries turns the missing list into an empty one, so a caller can append
    // without a null check.
    AsScript([&] { triggers = EventTriggerTable::GetTriggers(m_Table); });
    ASSERT_NE(nullptr, triggers);
    EXPECT_EQ(0, triggers->size);
    TriggerEntry* fresh = nullptr;
    AsScript([&] { fresh = Entry(VirelEngineUI::kIPointerClickReceiver, nullptr); });
    // Entry removed the callback; constructing the same object again shows that the constructor
    // provides one.
    AsScript([&] { TriggerEntry::Construct(fresh); });
    EXPECT_EQ(4, fresh->m_EventKind) << "a new entry reacts to the pointer click";
    EXPECT_NE(nullptr, fresh->m_Callback);
}

TEST_F(EventTriggerTableTest, EntriesOfTheKindRunInListOrderAndTheOthersAreSkipped)
{
    AsScript(
        [&]
        {
            // Of the four entries, a pointer down must run the second and the fourth: the first is
            // of another kind and the third has no callback. The two that run have different
            // listeners, so their order shows.
            Append(Entry(VirelEngineUI::kISubmitReceiver, s_Second));
            Append(Entry(VirelEngineUI::kIPointerDownReceiver, s_First));
            Append(Entry(VirelEngineUI::kIPointerDownReceiver, nullptr));
            Append(Entry(VirelEngineUI::kIPointerDownReceiver, s_Second));
        });
    Send(VirelEngineUI::kIPointerDownReceiver);
    EXPECT_EQ((Events{"first:PointerEventRecord", "second"}), s_Heard);
    s_Heard.clear();
    Send(VirelEngineUI::kISubmitReceiver);
    EXPECT_EQ((Events{"second"}), s_Heard);
    s_Heard.clear();
    // The table has no entry of this kind, so nothing may be heard.
    Send(VirelEngineUI::kIPointerUpReceiver);
    EXPECT_EQ(Events{}, s_Heard);
}

TEST_F(EventTriggerTableTest, AnEntryAListenerAddsWaitsForTheNextEvent)
{
    AsScript([&] { Append(Entry(VirelEngineUI::kIPointerClickReceiver, s_Adding)); });
    Send(VirelEngineUI::kIPointerClickReceiver);
    EXPECT_EQ((Events{"adding"}), s_Heard);
    // The entry is in the list once the event is over, although the event itself did not run it.
    EXPECT_EQ(2, m_Table->m_Triggers->size);
    s_Heard.clear();
    // The added entry's callback has no listener; the first adds another.
    Send(VirelEngineUI::kIPointerClickReceiver);
    EXPECT_EQ((Events{"adding"}), s_Heard);
    // Sizes go from 1 to 2 to 3: each click runs the adding entry once, and the silent entries it
    // leaves behind add nothing themselves.
    EXPECT_EQ(3, m_Table->m_Triggers->size);
}
// A copy of the object keeps the table's entries, as entries of its own with the same kinds.
TEST_F(EventTriggerTableTest, ACopyKeepsTheEntriesAsItsOwn)
{
    AsScript(
        [&]
        {
            // One entry with a callback and one without, so the copy has to cope with both.
            Append(Entry(VirelEngineUI::kISubmitReceiver, s_Second));
            Append(Entry(VirelEngineUI::kIPointerDownReceiver, nullptr));
        });
    auto* copy = static_cast<::GameObject*>(CloneObject(m_Object));
    ASSERT_NE(nullptr, copy);
    Keep(copy);
    EventTriggerTable* table = nullptr;
    // The copy is a native object, so its table is found by going through the components for a
    // script whose managed class is the table's; the search stops at the first match.
    for (size_t i = 0; i < copy->GetComponentCount() && table == nullptr; ++i)
        if (auto* behaviour = dynamic_cast<::MonoBehaviour*>(&copy->GetComponentAtIndex(i)))
            if (behaviour->GetManagedClass() == EventTriggerTable::s_Class)
                table = reinterpret_cast<EventTriggerTable*>(behaviour->GetInstance());
    ASSERT_NE(nullptr, table);
    ASSERT_NE(nullptr, table->m_Triggers) << "the copy has the list";
    // A shared list would let a change to the copy's entries alter the original as well.
    EXPECT_NE(m_Table->m_Triggers, table->m_Triggers);
    ASSERT_EQ(2, table->m_Triggers->size);
    const int32_t kinds[] = {VirelEngineUI::kISubmitReceiver, VirelEngineUI::kIPointerDownReceiver};
    for (int32_t i = 0; i < 2; ++i)
    {
        auto* entry = reinterpret_cast<TriggerEntry*>(VirelEngine::Events::ManagedListAt(table->m_Triggers, i));
        ASSERT_NE(nullptr, entry) << i;
        // Separate lists are not enough: the entries must be separate objects too, or editing a
        // kind on one table would change the other.
        EXPECT_NE(VirelEngine::Events::ManagedListAt(m_Table->m_Triggers, i), &entry->header) << i;
        EXPECT_EQ(kinds[i], entry->m_EventKind) << i;
    }
}
} // namespace
