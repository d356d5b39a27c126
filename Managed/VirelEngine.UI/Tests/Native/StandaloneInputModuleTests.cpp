// The standalone input module on the real engine, driven by touches through the input manager's
// touch table and a raycaster of fixed hits: a tap's events in order, click counts by unscaled
// time, a finger lifted over another object, and the drag threshold with drop before end-drag.
#include "Managed/VirelEngine.UI/EventSystem/StandaloneInputModule.h"
#include "Managed/VirelEngine.UI/Tests/Native/EventSystemTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/InputManager.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using uievents::EventLog;
using uievents::EventSystemTest;
using VirelEngineUI::MouseButtonFrameData;
using VirelEngineUI::PointerEventRecord;
using VirelEngineUI::StandaloneInputModule;
using VirelEngineUI::UIEventHub;
using Events = std::vector<std::string>;

// Every test starts with a hub whose current module is the standalone one, and with a raycaster on
// an object of its own. A test sets what lies under the pointer with Over, sets the finger with
// Touch, runs a Frame and compares the events taken from the log.
class StandaloneInputModuleTest : public EventSystemTest
{
protected:
    void SetUp() override
    {
        EventSystemTest::SetUp();
        ::GameObject* hubObject = MakeGameObject("Hub");
        m_Hub = reinterpret_cast<UIEventHub*>(AddScript(hubObject, UIEventHub::s_Class));
        m_Module = reinterpret_cast<StandaloneInputModule*>(AddScript(hubObject, StandaloneInputModule::s_Class));
        m_Raycaster = AddScript(MakeGameObject("Caster"), uievents::FixedRaycaster::s_Class);
        // The first frame makes the module current and sends nothing.
        Frame();
        TakeEvents();
    }
    // Sets the single object the raycaster reports, or none for null. The hits do not depend on
    // the pointer's position, so the coordinates given to Touch matter for the drag distance,
    // while Over alone decides the target.
    void Over(::GameObject* object)
    {
        uievents::Raycasters()[m_Raycaster].hits.clear();
        if (object != nullptr)
            uievents::Raycasters()[m_Raycaster].hits.push_back({object, 1.0f});
    }
    // Replaces the whole table, so there is one finger at most. A new position and phase describe
    // the same finger in its next state.
    void Touch(float x, float y, int32_t phase) { m_Touches.touches = {TouchRecord{{x, y}, phase, 0, 1}}; }
    void Lift() { m_Touches.touches.clear(); }

    UIEventHub* m_Hub = nullptr;
    StandaloneInputModule* m_Module = nullptr;
    OzmirtObject* m_Raycaster = nullptr;
};

TEST_F(StandaloneInputModuleTest, ATapSendsEnterDownUpClickAndExitInOrder)
{
    // The touches are handled by the hub's current module, so the rest of the test means nothing
    // unless the frame in SetUp made this one current.
    ASSERT_EQ(&m_Module->header, &m_Hub->m_CurrentInputModule->header);
    ::GameObject* panel = MakeGameObject("Panel");
    ::GameObject* button = MakeGameObject("Button", panel);
    AddReceiver(panel);
    AddReceiver(button);
    Over(button);
    Touch(10.0f, 10.0f, TouchRecord::kEnded); // pressed and released within one frame
    Frame();
    Lift();
    // Enter goes to the button and on to its parent, while down, up and click stop at the button,
    // which handles them. When the finger lifts, the exit is likewise sent to the button alone, so
    // Panel logs none.
    EXPECT_EQ((Events{"Button:Enter", "Panel:Enter", "Button:Down", "Button:InitDrag", "Button:Up", "Button:Click",
                      "Button:Exit"}),
              TakeEvents());
    EXPECT_EQ((std::vector<int32_t>{1}), uievents::ClickCounts());
}

TEST_F(StandaloneInputModuleTest, ClickCountsGrowOnlyForPressesWithinTheDoubleClickTime)
{
    // The mouse record keeps its last press between clicks (a touch's goes with the finger), so
    // the count is driven through the mouse press road with one record.
    ::GameObject* button = MakeGameObject("Button");
    AddReceiver(button);
    PointerEventRecord* record = nullptr;
    MouseButtonFrameData* frame = nullptr;
    AsScript(
        [&]
        {
            record = PointerEventRecord::New(m_Hub);
            // No raycast runs on this road, so the object under the pointer is written into the
            // record by hand.
            record->m_PointerCurrentRaycast.m_GameObject = ManagedGo(button);
            frame = reinterpret_cast<MouseButtonFrameData*>(ozmirt_object_new(MouseButtonFrameData::s_Class));
            frame->m_State = VirelEngineUI::kButtonPressedAndReleased;
            frame->m_Record = record;
        });
    // Each pause is measured from the previous click, not from the first: the third click comes
    // 0.5 s after the first and still counts 3, because only 0.25 s passed since the second. The
    // pause of 0.35 s is too long and starts again at 1.
    const struct
    {
        float pause;
        int32_t count;
    } clicks[] = {{0.0f, 1}, {0.25f, 2}, {0.25f, 3}, {0.35f, 1}};
    for (const auto& click : clicks)
    {
        SCOPED_TRACE(click.pause);
        // The frame moves the clock on by the pause before the click. With no touch in the table
        // it sends no click of its own.
        Frame(click.pause);
        uievents::ClickCounts().clear();
        AsScript([&] { StandaloneInputModule::ProcessMousePress(m_Module, frame); });
        EXPECT_EQ((std::vector<int32_t>{click.count}), uievents::ClickCounts());
    }
}

TEST_F(StandaloneInputModuleTest, AFingerLiftedOverAnotherObjectClicksNothing)
{
    ::GameObject* first = MakeGameObject("First");
    ::GameObject* second = MakeGameObject("Second");
    AddReceiver(first);
    AddReceiver(second);
    Over(first);
    Touch(10.0f, 10.0f, TouchRecord::kBegan);
    Frame();
    EXPECT_EQ((Events{"First:Enter", "First:Down", "First:InitDrag"}), TakeEvents());
    // Moving by less than the drag threshold over the second object.
    Over(second);
    // Two pixels to the right is 4 square pixels against a threshold of 25, so no drag starts. The
    // hover follows the finger to the second object, but the press stays with the first.
    Touch(12.0f, 10.0f, TouchRecord::kMoved);
    Frame();
    EXPECT_EQ((Events{"First:Exit", "Second:Enter"}), TakeEvents());
    Touch(12.0f, 10.0f, TouchRecord::kEnded);
    Frame();
    Lift();
    // The up goes to the object that was pressed, not to the one under the finger. A click needs
    // both to be the same object, and with no drag begun there is no drop or end-drag either.
    EXPECT_EQ((Events{"First:Up", "Second:Exit"}), TakeEvents()) << "no click";
}

TEST_F(StandaloneInputModuleTest, ADragStartsPastTheThresholdAndDropsBeforeItEnds)
{
    ::GameObject* dragged = MakeGameObject("Dragged");
    ::GameObject* target = MakeGameObject("Target");
    AddReceiver(dragged);
    AddReceiver(target);
    Over(dragged);
    // A finger first seen moving counts as pressed, with no movement.
    Touch(100.0f, 100.0f, TouchRecord::kMoved);
    Frame();
    EXPECT_EQ((Events{"Dragged:Enter", "Dragged:Down", "Dragged:InitDrag"}), TakeEvents());
    Touch(103.0f, 103.0f, TouchRecord::kMoved); // 18 square pixels: short of 5 * 5
    Frame();
    EXPECT_EQ((Events{}), TakeEvents());
    // The distance is taken from where the finger was pressed, not from the last frame, in which
    // it moved by one pixel only. Reaching the threshold exactly is enough to start the drag.
    Touch(103.0f, 104.0f, TouchRecord::kMoved); // 3 right and 4 up: 25, the threshold
    Frame();
    EXPECT_EQ((Events{"Dragged:BeginDrag", "Dragged:Drag"}), TakeEvents());
    Over(target);
    Touch(150.0f, 150.0f, TouchRecord::kEnded);
    Frame();
    Lift();
    // The drop goes to the object under the finger, the other events to the dragged one. The
    // releasing frame does not move the hover first, so Target gets no enter and the exit goes to
    // Dragged.
    EXPECT_EQ((Events{"Dragged:Up", "Target:Drop", "Dragged:EndDrag", "Dragged:Exit"}), TakeEvents())
        << "the drop comes before the end of the drag, and no click";
}
TEST_F(StandaloneInputModuleTest, ADragStartedOffThePressedObjectCancelsItsClick)
{
    ::GameObject* list = MakeGameObject("List");
    ::GameObject* item = MakeGameObject("Item", list);
    AddReceiver(list);
    // Item takes only down, up and click, so its enter and drag events pass up to List. The
    // pressed object and the dragged object are therefore different, which is the case under test.
    AddScript(item, PressReceiverClass());
    Over(item);
    Touch(100.0f, 100.0f, TouchRecord::kBegan);
    Frame();
    EXPECT_EQ((Events{"List:Enter", "Item:Down", "List:InitDrag"}), TakeEvents());
    Touch(100.0f, 110.0f, TouchRecord::kMoved);
    Frame();
    // Ten pixels is 100 square pixels, well past 25. In the test before, the pressed object was
    // also the dragged one and kept its press until the release.
    EXPECT_EQ((Events{"List:BeginDrag", "Item:Up", "List:Drag"}), TakeEvents())
        << "the pressed object gets its pointer-up at the first drag frame";
    Touch(100.0f, 110.0f, TouchRecord::kEnded);
    Frame();
    Lift();
    // Item gets no second up, since its press ended when the drag began. The drop also climbs to
    // List, because Item under the finger does not receive drops.
    EXPECT_EQ((Events{"List:Drop", "List:EndDrag", "List:Exit"}), TakeEvents()) << "no click follows";
    EXPECT_TRUE(uievents::ClickCounts().empty());
}

TEST_F(StandaloneInputModuleTest, HeldNavigationRepeatsAfterTheDelayAtTheRate)
{
    ::GameObject* button = MakeGameObject("Button");
    AddReceiver(button);
    // Moves are sent to the selected object, so without a selection no move would be logged. The
    // events of selecting are then thrown away.
    AsScript([&] { UIEventHub::SetSelected(m_Hub, ManagedGo(button)); });
    TakeEvents();
    const int32_t kRight = 275;
    m_Input->Get()->SetKeyState(kRight, true);
    std::vector<int> moves;
    for (int frame = 0; frame < 20; ++frame)
    {
        Frame(0.04f);
        for (const std::string& event : TakeEvents())
            if (event == "Button:Move")
                moves.push_back(frame);
    }
    // The delay of 0.5 s is 12.5 frames, so the first repeat falls on frame 13, at 0.52 s. The
    // interval of 0.1 s is 2.5 frames, rounded up to 3, which gives 16 and 19.
    EXPECT_EQ((std::vector<int>{0, 13, 16, 19}), moves) << "at once, after 0.5 s, then every 0.1 s (frames of 0.04 s)";
    // Pressing the key again sends a move at once.
    m_Input->Get()->SetKeyState(kRight, false);
    m_Input->Get()->SetKeyState(kRight, true);
    Frame(0.04f);
    // The loop's last TakeEvents emptied the log, so this counts one frame alone. That frame comes
    // 0.04 s after the move of frame 19, too soon for a repeat, so the move is due to the new
    // press.
    EXPECT_EQ(1, std::count(EventLog().begin(), EventLog().end(), "Button:Move"));
    m_Input->Get()->SetKeyState(kRight, false);
}

TEST_F(StandaloneInputModuleTest, SubmitComesBeforeCancelAndNavigationCanBeSwitchedOff)
{
    ::GameObject* button = MakeGameObject("Button");
    AddReceiver(button);
    AsScript([&] { UIEventHub::SetSelected(m_Hub, ManagedGo(button)); });
    TakeEvents();
    const int32_t kReturn = 13, kEscape = 27;
    m_Input->Get()->SetKeyState(kReturn, true);
    m_Input->Get()->SetKeyState(kEscape, true);
    Frame();
    EXPECT_EQ((Events{"Button:UpdateSelected", "Button:Submit", "Button:Cancel"}), TakeEvents());
    m_Input->Get()->SetKeyState(kReturn, false);
    m_Input->Get()->SetKeyState(kEscape, false);
    // A frame with both keys up separates the two halves, so that Return below counts as a new
    // press and its missing submit is due to the switch alone.
    Frame();
    TakeEvents();
    m_Hub->m_NavigationEventsEnabled = false;
    m_Input->Get()->SetKeyState(kReturn, true);
    m_Input->Get()->SetKeyState(275, true);
    Frame();
    EXPECT_EQ((Events{"Button:UpdateSelected"}), TakeEvents()) << "only the update-selected event";
    m_Input->Get()->SetKeyState(kReturn, false);
    m_Input->Get()->SetKeyState(275, false);
}

TEST_F(StandaloneInputModuleTest, TheMouseHoversPressesAndReleasesWithoutAClickOverAnotherObject)
{
    // The platform reports no mouse, so the frames call the mouse pass themselves.
    ::GameObject* first = MakeGameObject("First");
    ::GameObject* second = MakeGameObject("Second");
    AddReceiver(first);
    AddReceiver(second);
    InputManager* input = m_Input->Get();
    const int32_t kLeftButton = 323;
    auto mouseFrame = [&]
    {
        AsScript([&] { StandaloneInputModule::ProcessMouse(m_Module, 0); });
        // Ends the input frame by hand, as Frame does elsewhere, so that a button change is seen
        // as a press or release by one pass only.
        input->EndFrame();
        return TakeEvents();
    };
    Over(first);
    input->SetMousePosition(10.0f, 10.0f);
    EXPECT_EQ((Events{"First:Enter"}), mouseFrame());
    input->SetKeyState(kLeftButton, true);
    EXPECT_EQ((Events{"First:Down", "First:InitDrag"}), mouseFrame()) << "a mouse press changes no hover";
    Over(second);
    input->SetMousePosition(12.0f, 10.0f);
    EXPECT_EQ((Events{"First:Exit", "Second:Enter"}), mouseFrame());
    input->SetKeyState(kLeftButton, false);
    // Unlike a lifted finger, a released mouse button sends no exit, because the mouse is still
    // there to hover.
    EXPECT_EQ((Events{"First:Up"}), mouseFrame()) << "no click, and the mouse still hovers the second object";
    bool over = false;
    AsScript([&] { over = UIEventHub::IsPointerOverObject(m_Hub, -1); });
    EXPECT_TRUE(over);
}

TEST_F(StandaloneInputModuleTest, NoPointerIsOverAnObjectBeforeTheMouseRecordExists)
{
    // Starts as true so that the check proves the call returned false. No mouse pass has run in
    // this test, so the hub has to answer for a pointer it has no record of.
    bool over = true;
    AsScript([&] { over = UIEventHub::IsPointerOverObject(m_Hub, -1); });
    EXPECT_FALSE(over);
}
} // namespace
