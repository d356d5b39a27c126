// The GUI module's dispatch to scripts' OnGUI: the layout pass first, input front to back until
// used, the drawing pass back to front; used events leave the queue; a throwing OnGUI is logged
// once and the next is still called; destroyed behaviours are skipped; displays filter.
#include "Managed/VirelEngine/Tests/IMGUI/IMGUIScriptsTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include <gc/gc.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using imguitest::Reaction;
using Log = std::vector<std::string>;

constexpr int32_t kRepaint = 7;

// Drives the two ways into the dispatch apart from each other: ProcessQueue hands the queued input
// events to the scripts, and Repaint draws one display. Each call to a script leaves an entry
// "name:type" in the log, where 8 is the layout, 7 the drawing, 0 a mouse press and 4 a key press.
// TakeLog also empties the log, so every expectation covers only what ran since the last one.
class IMGUIDispatch : public imguitest::IMGUIScriptTest
{
protected:
    void Queue(const InputEventRecord& event) { GetGUIEventManager()->Push(event); }
    void ProcessQueue() { GetGUIManager()->ProcessGUIEventQueue(); }
    void Repaint(int32_t display = 0) { GetGUIManager()->RepaintDisplay(display); }
    const imguitest::Scripts& S() { return imguitest::DeclareScripts(); }
};

TEST_F(IMGUIDispatch, LayoutThenInputFrontToBackUntilUsedThenDrawingBackToFront)
{
    AddScript("A", S().plain);
    AddScript("B", S().plain);
    AddScript("C", S().plain);
    React("B", Reaction::kUse);
    Queue(Event(InputEventRecord::kMouseDown));
    ProcessQueue();
    // The layout reaches all three scripts before the press reaches any of them. B uses the press,
    // so C has its 8 but no 0.
    EXPECT_EQ((Log{"A:8", "B:8", "C:8", "A:0", "B:0"}), TakeLog());
    EXPECT_EQ(0, GetGUIEventManager()->Size()) << "the used press left the queue";

    Repaint();
    // Drawing runs a layout of its own, front to back, and then reverses the order so that the
    // script in front paints last and ends up on top.
    EXPECT_EQ((Log{"A:8", "B:8", "C:8", "C:7", "B:7", "A:7"}), TakeLog());
}

TEST_F(IMGUIDispatch, ANonLayoutScriptThatUsesAPressKeepsItFromTheLayoutScripts)
{
    AddScript("Layout", S().plain);
    AddScript("First", S().plain, false);
    AddScript("Second", S().plain, false);
    React("First", Reaction::kUse);
    Queue(Event(InputEventRecord::kMouseDown));
    ProcessQueue();
    // A script added with false gets no layout event, and its input comes before the layout
    // scripts' pass even though Layout was added first. First uses the press, so Second hears
    // nothing and Layout gets its layout but no press.
    EXPECT_EQ((Log{"First:0", "Layout:8"}), TakeLog());
}

TEST_F(IMGUIDispatch, OnlyUsedEventsLeaveTheQueueAndTheOthersKeepTheirOrder)
{
    AddScript("User", S().plain, false);
    React("User", Reaction::kUseKeyDowns);
    // Key presses at positions 1 and 3 of five.
    const int32_t types[] = {InputEventRecord::kKeyUp, InputEventRecord::kKeyDown, InputEventRecord::kKeyUp,
                             InputEventRecord::kKeyDown, InputEventRecord::kKeyUp};
    // The x coordinate carries the event's position in the queue, so the survivors can be told
    // apart afterwards.
    for (int i = 0; i < 5; ++i)
        Queue(Event(types[i], float(i)));
    ProcessQueue();
    // One entry per event: a script without layout is called once for each of the five.
    EXPECT_EQ(5u, TakeLog().size());
    GUIEventManager& queue = *GetGUIEventManager();
    ASSERT_EQ(3, queue.Size());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(InputEventRecord::kKeyUp, queue.At(i)->rawType);
        // With positions 1 and 3 used, 0, 2 and 4 remain, which is 2 * i for i from 0 to 2.
        EXPECT_FLOAT_EQ(float(2 * i), queue.At(i)->mousePosition[0]);
    }
}

TEST_F(IMGUIDispatch, EventsNoScriptUsedStayForScriptsToPop)
{
    AddScript("Watcher", S().plain);
    Queue(Event(InputEventRecord::kKeyDown));
    Queue(Event(InputEventRecord::kMouseMove));
    ProcessQueue();
    // The key press brings a layout and a call with it; the mouse move brings neither.
    EXPECT_EQ((Log{"Watcher:8", "Watcher:4"}), TakeLog()) << "mouse moves are not dispatched";
    EXPECT_EQ(2, GetGUIEventManager()->Size());
}

TEST_F(IMGUIDispatch, AThrowingOnGUIIsLoggedOnceAgainstItsBehaviourAndTheNextIsStillCalled)
{
    MonoBehaviour& thrower = AddScript("Thrower", S().plain, false);
    AddScript("After", S().plain, false);
    React("Thrower", Reaction::kThrow);
    // The capture has to exist before the queue is processed, or the logged exception would not be
    // in its text.
    ConsoleCapture console;
    Queue(Event(InputEventRecord::kKeyDown));
    ProcessQueue();
    // Thrower's entry is written before it throws, and After still gets the same key press.
    EXPECT_EQ((Log{"Thrower:4", "After:4"}), TakeLog());
    const std::string text = console.Text();
    const size_t first = text.find("gutter ball");
    ASSERT_NE(std::string::npos, first);
    // Searching again from one past the first match finds a second copy of the message if there is
    // one.
    EXPECT_EQ(std::string::npos, text.find("gutter ball", first + 1)) << text;
    // Leaving OnGUI by an exception must still unwind the GUI state: a depth or clip entry left
    // behind would carry over into the next script's call.
    EXPECT_EQ(0, GetGUIStateForDisplay(0)->nestingDepth) << "the GUI method was ended";
    EXPECT_EQ(0, GetGUIStateForDisplay(0)->clip.GetEntryCount());
    (void)thrower;
}

TEST_F(IMGUIDispatch, TheExitExceptionEndsThePassWithoutALog)
{
    AddScript("Leaver", S().plain, false);
    AddScript("After", S().plain, false);
    React("Leaver", Reaction::kExit);
    ConsoleCapture console;
    Queue(Event(InputEventRecord::kKeyDown));
    ProcessQueue();
    // The exit exception ends only Leaver's own call. After still receives the event, as it does
    // after an ordinary exception; the difference is that nothing is logged.
    EXPECT_EQ((Log{"Leaver:4", "After:4"}), TakeLog());
    EXPECT_EQ(std::string::npos, console.Text().find("ExitGUIException")) << console.Text();
}

TEST_F(IMGUIDispatch, ABehaviourDestroyedDuringTheDispatchIsSkipped)
{
    AddScript("Destroyer", S().plain);
    MonoBehaviour& victim = AddScript("Victim", S().plain);
    DestroyFrom("Destroyer", victim);
    Repaint();
    // Victim is in the list when the dispatch starts and is destroyed during Destroyer's layout
    // call, so it misses the rest of that layout pass as well as the drawing.
    EXPECT_EQ((Log{"Destroyer:8", "Destroyer:7"}), TakeLog());
}

TEST_F(IMGUIDispatch, ScriptsHearOnlyTheirTargetDisplays)
{
    AddScript("Main", S().plain);
    AddScript("Second", S().secondOnly);
    Repaint(0);
    // The display filter holds for the layout pass too: Second gets neither 8 nor 7 when display 0
    // is drawn.
    EXPECT_EQ((Log{"Main:8", "Main:7"}), TakeLog());
    Repaint(1);
    EXPECT_EQ((Log{"Second:8", "Second:7"}), TakeLog());
}

TEST_F(IMGUIDispatch, WithoutScriptsTheEventKeepsItsType)
{
    InputEventRecord event = Event(InputEventRecord::kMouseDown);
    // Dispatching the record directly, without the queue, lets the test read its type afterwards.
    GetGUIManager()->DispatchEvent(event, true);
    EXPECT_EQ(InputEventRecord::kMouseDown, event.rawType);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(IMGUIDispatch, DisabledScriptsLeaveTheList)
{
    MonoBehaviour& gone = AddScript("Gone", S().plain);
    AddScript("Stays", S().plain);
    // Disabling takes effect before the next dispatch, so Gone gets not even a layout.
    gone.SetEnabled(false);
    Repaint();
    EXPECT_EQ((Log{"Stays:8", "Stays:7"}), TakeLog());
}

TEST_F(IMGUIDispatch, AnEventForADisplayOutsideTheEightIsLoggedAndNotDispatched)
{
    AddScript("Main", S().plain);
    ConsoleCapture console;
    // Valid display indices run from 0 to 7; 9 must be reported by number and reach no script.
    InputEventRecord event = Event(InputEventRecord::kKeyDown, 0.0f, 0.0f, 9);
    GetGUIManager()->DispatchEvent(event, true);
    EXPECT_NE(std::string::npos, console.Text().find("display 9")) << console.Text();
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(IMGUIDispatch, AFrameThatDrawsTheSameAsTheLastMakesNoManagedGarbage)
{
    AddScript("A", S().plain);
    AddScript("B", S().plain);
    AddScript("Plain", S().plain, false);
    auto frame = [this]
    {
        Queue(Event(InputEventRecord::kMouseDown));
        ProcessQueue();
        Repaint();
        // No script uses the press, so it stays in the queue. Without this it would be dispatched
        // again in the next frame and the count of 10 would grow.
        GetGUIEventManager()->Clear();
        return TakeLog().size();
    };
    // The first frames make each script's layout state and the trees they swap between.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(10u, frame());
    // This counter only grows, so a collection during the measured frames cannot hide an
    // allocation.
    const size_t before = GC_get_total_bytes();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(10u, frame());
    EXPECT_EQ(0u, GC_get_total_bytes() - before) << "bytes allocated on the managed heap";
}

TEST_F(IMGUIDispatch, EachGUIMethodStartsWithTheBehavioursControlIdsAfresh)
{
    MonoBehaviour& drawer = AddScript("Drawer", S().plain);
    ObjectGUIState& ids = drawer.GetGUIState();
    // Every field gets a value it would not have after a reset, so one that is left alone shows up
    // below.
    ids.m_ControlIndex = 7;
    ids.m_FirstKeyControl = ids.m_LastKeyControl = ids.m_PreviousKeyControl = ids.m_NextKeyControl = 3;
    ids.m_HasKeyControl = true;
    ids.m_KeyControlCount = 5;
    Repaint();
    EXPECT_EQ((Log{"Drawer:8", "Drawer:7"}), TakeLog());
    // The drawing makes two calls, a layout and a repaint, yet the index ends at 1 instead of
    // counting on from 7.
    EXPECT_EQ(1, ids.m_ControlIndex);
    EXPECT_EQ(-1, ids.m_FirstKeyControl);
    EXPECT_EQ(-1, ids.m_LastKeyControl);
    EXPECT_EQ(-1, ids.m_PreviousKeyControl);
    EXPECT_EQ(-1, ids.m_NextKeyControl);
    EXPECT_FALSE(ids.m_HasKeyControl);
    EXPECT_EQ(0, ids.m_KeyControlCount);
}

TEST_F(IMGUIDispatch, TheDrawingPassClearsTheInputManagersResetRequestAndInputEventsDoNot)
{
    // The table's own manager is kept so that the test can put it back at the end.
    GameManager* previous = GetManagerFromTableUnchecked(ManagerContext::kInputManager);
    InputManager* input = Object::Produce<InputManager>();
    SetManagerInTable(ManagerContext::kInputManager, input);
    AddScript("Drawer", S().plain);
    input->SetResetRequested(true);
    Queue(Event(InputEventRecord::kKeyDown));
    ProcessQueue();
    // The key press has gone through a layout and an input call by now, and the request must still
    // stand for the drawing pass to clear.
    EXPECT_TRUE(input->GetResetRequested());
    Repaint();
    EXPECT_FALSE(input->GetResetRequested());
    // The table is restored before the delete, so that it never points at a destroyed manager.
    SetManagerInTable(ManagerContext::kInputManager, previous);
    Object::Delete(input);
}
} // namespace
