/*
 * Checks that touches become mouse state in the InputManager and mouse events in the GUI queue,
 * then checks the event record and the queue on their own. The fixture plants its own manager and
 * a fake touch source in the engine's global slots, and a test passes one touch array per
 * simulated frame to Frame. Emulation remembers its last position and buttons between calls, so
 * the frames of a test build on one another and the state has to be reset around it. Expected
 * values mix two vertical directions: touches and the manager count y upwards, event positions
 * count it downwards.
 */
#include "Runtime/Player/TouchEmulation.h"

#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/TouchSource.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

namespace
{
// This frame's touch array, as a test sets it.
class FakeTouches : public ITouchSource
{
public:
    std::vector<TouchRecord> touches;
    // Event positions are flipped against this height, so a touch at y 80 is expected at 480 - 80
    // = 400 in the event.
    float screenHeight = 480.0f;

    int GetTouchCount() const override { return static_cast<int>(touches.size()); }
    // Ended and canceled touches stay in the array for their last frame, so this count can be
    // lower than GetTouchCount. One moving and one ended touch give 2 there and 1 here; indirect
    // touches are left out as well.
    int GetActiveTouchCount() const override
    {
        int count = 0;
        for (const TouchRecord& touch : touches)
        {
            if (touch.phase != TouchRecord::kEnded && touch.phase != TouchRecord::kCanceled &&
                touch.type != TouchRecord::kIndirectType)
                ++count;
        }
        return count;
    }
    // An index outside the array returns false and leaves the caller's record as it was.
    bool GetTouch(int index, TouchRecord& touch) const override
    {
        if (index < 0 || index >= GetTouchCount())
            return false;
        touch = touches[static_cast<size_t>(index)];
        return true;
    }
    float GetScreenHeight() const override { return screenHeight; }
};

// The defaults describe a direct finger that is already down and moving, with one tap; tests
// override just the phase, tap count or type they are about.
TouchRecord Touch(float x, float y, int32_t phase = TouchRecord::kMoved, int32_t tapCount = 1, int32_t type = 0)
{
    TouchRecord touch;
    touch.position[0] = x;
    touch.position[1] = y;
    touch.phase = phase;
    touch.type = type;
    touch.tapCount = tapCount;
    return touch;
}

class TouchEmulationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The manager and the source have to be in their global slots before the first emulation
        // call, which finds nothing to drive without them. The reset then drops the position and
        // buttons an earlier test may have left.
        m_Input = Object::Produce<InputManager>();
        SetManagerInTable(ManagerContext::kInputManager, m_Input);
        SetTouchSource(&m_Touches);
        ResetTouchEmulationState();
        ASSERT_NE(nullptr, GetGUIEventManager());
        Queue().Clear();
    }
    void TearDown() override
    {
        // The queue, the source and the manager slot are global and outlive the fixture. The
        // source points at a member and the slot at m_Input, so both are set to null before those
        // objects go away.
        Queue().Clear();
        ResetTouchEmulationState();
        SetTouchSource(nullptr);
        SetManagerInTable(ManagerContext::kInputManager, nullptr);
        Object::Delete(m_Input);
    }

    static GUIEventManager& Queue() { return *GetGUIEventManager(); }

    // The platform's frame: touches fixed, emulation, then the scripts' frame ends.
    std::vector<InputEventRecord> Frame(std::vector<TouchRecord> touches)
    {
        // Ending the previous frame comes first: it drops the old button-down and button-up edges,
        // while those that emulation produces now stay readable after Frame returns.
        m_Input->EndFrame();
        Queue().Clear();
        m_Touches.touches = std::move(touches);
        EmulateMouseFromTouches(0);
        // The events are copied out because the next Frame call clears the queue.
        std::vector<InputEventRecord> events;
        for (int i = 0; i < Queue().Size(); ++i)
            events.push_back(*Queue().At(i));
        return events;
    }

    std::vector<int32_t> Types(const std::vector<InputEventRecord>& events)
    {
        std::vector<int32_t> types;
        for (const InputEventRecord& event : events)
            types.push_back(event.rawType);
        return types;
    }

    InputManager* m_Input = nullptr;
    FakeTouches m_Touches;
};

const int32_t kDown = InputEventRecord::kMouseDown;
const int32_t kUp = InputEventRecord::kMouseUp;
const int32_t kMove = InputEventRecord::kMouseMove;
const int32_t kDrag = InputEventRecord::kMouseDrag;
} // namespace

TEST_F(TouchEmulationTest, ASingleTapPressesAndReleasesButtonZero)
{
    std::vector<InputEventRecord> events = Frame({Touch(0.0f, 0.0f, TouchRecord::kBegan, 2)});
    // The touch is where the mouse already was: no move.
    EXPECT_EQ((std::vector<int32_t>{kDown}), Types(events));
    EXPECT_TRUE(m_Input->GetMouseButtonDown(0));
    EXPECT_EQ(0, events[0].button);
    EXPECT_EQ(2, events[0].clickCount);
    EXPECT_EQ(1.0f, events[0].pressure);
    EXPECT_EQ(0, events[0].displayIndex);

    events = Frame({Touch(0.0f, 0.0f, TouchRecord::kEnded, 2)});
    EXPECT_TRUE(m_Input->GetMouseButtonUp(0));
    EXPECT_FALSE(m_Input->GetMouseButton(0));
    // The second release is an extra event that puts the pointer at FLT_MAX, away from the whole
    // GUI. It carries no pressure and no clicks, unlike the real release before it.
    ASSERT_EQ((std::vector<int32_t>{kUp, kUp}), Types(events));
    EXPECT_EQ(0, events[0].button);
    EXPECT_EQ(1.0f, events[0].pressure);
    // No active touch: the click count is at least 1.
    EXPECT_EQ(1, events[0].clickCount);
    const InputEventRecord& away = events[1];
    EXPECT_EQ(FLT_MAX, away.mousePosition[0]);
    EXPECT_EQ(FLT_MAX, away.mousePosition[1]);
    EXPECT_EQ(0, away.button);
    EXPECT_EQ(0.0f, away.pressure);
    EXPECT_EQ(0, away.clickCount);

    // Released once: the next empty frame changes nothing.
    events = Frame({});
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(m_Input->GetMouseButtonUp(0));
}

TEST_F(TouchEmulationTest, AOneFingerDragMovesThenDrags)
{
    std::vector<InputEventRecord> events = Frame({Touch(100.0f, 80.0f, TouchRecord::kBegan)});
    ASSERT_EQ((std::vector<int32_t>{kMove, kDown}), Types(events));
    // The jump from the last emulated position, in GUI coordinates (origin top-left).
    EXPECT_EQ(100.0f, events[0].delta[0]);
    // The delta keeps the touch's upward y, 80 - 0 = 80, although the event's position is flipped
    // to 400. The next frame goes from 80 to 70 and gives -10.
    EXPECT_EQ(80.0f, events[0].delta[1]);
    EXPECT_EQ(100.0f, events[0].mousePosition[0]);
    EXPECT_EQ(400.0f, events[0].mousePosition[1]);
    EXPECT_EQ(100.0f, m_Input->GetMousePositionX());
    EXPECT_EQ(80.0f, m_Input->GetMousePositionY());

    events = Frame({Touch(110.0f, 70.0f)});
    ASSERT_EQ((std::vector<int32_t>{kDrag}), Types(events));
    EXPECT_EQ(0, events[0].button);
    EXPECT_EQ(10.0f, events[0].delta[0]);
    EXPECT_EQ(-10.0f, events[0].delta[1]);
    EXPECT_EQ(10.0f, m_Input->GetMouseDelta()[InputManager::kMouseX]);
    EXPECT_EQ(0.0f, m_Input->GetMouseDelta()[InputManager::kScrollX]);

    // An unmoved finger yields no drag event; the button stays held, but its down edge lasted one
    // frame.
    events = Frame({Touch(110.0f, 70.0f, TouchRecord::kStationary)});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(m_Input->GetMouseButton(0));
    EXPECT_FALSE(m_Input->GetMouseButtonDown(0));
}

TEST_F(TouchEmulationTest, TwoFingersAverageAndDragWithButtonOne)
{
    std::vector<InputEventRecord> events =
        Frame({Touch(100.0f, 100.0f, TouchRecord::kBegan), Touch(200.0f, 300.0f, TouchRecord::kBegan, 3)});
    ASSERT_EQ((std::vector<int32_t>{kMove, kDown, kDown}), Types(events));
    EXPECT_EQ(0, events[1].button);
    EXPECT_EQ(1, events[2].button);
    EXPECT_EQ(3, events[2].clickCount);
    // The mouse sits at the mean of both fingers: (100 + 200) / 2 = 150 and (100 + 300) / 2 = 200.
    EXPECT_EQ(150.0f, m_Input->GetMousePositionX());
    EXPECT_EQ(200.0f, m_Input->GetMousePositionY());
    EXPECT_TRUE(m_Input->GetMouseButton(1));

    // The mean moves from 150 to 160. With buttons 0 and 1 both held there is still one drag
    // event, and it names button 1.
    events = Frame({Touch(110.0f, 100.0f), Touch(210.0f, 300.0f)});
    ASSERT_EQ((std::vector<int32_t>{kDrag}), Types(events));
    EXPECT_EQ(1, events[0].button);

    // One finger lifts: button 1 is released, button 0 stays.
    events = Frame({Touch(110.0f, 100.0f, TouchRecord::kStationary), Touch(210.0f, 300.0f, TouchRecord::kEnded)});
    // The two positions still average to (160, 200), the same point as a frame ago, and no drag
    // accompanies the releases.
    ASSERT_EQ((std::vector<int32_t>{kUp, kUp}), Types(events));
    EXPECT_EQ(1, events[0].button);
    EXPECT_TRUE(m_Input->GetMouseButtonUp(1));
    EXPECT_TRUE(m_Input->GetMouseButton(0));
}

TEST_F(TouchEmulationTest, ThreeFingersHoldButtonTwoWithoutEvents)
{
    std::vector<InputEventRecord> events =
        Frame({Touch(0.0f, 0.0f, TouchRecord::kBegan), Touch(0.0f, 0.0f, TouchRecord::kBegan),
               Touch(0.0f, 0.0f, TouchRecord::kBegan)});
    // Button 2 changes in the manager alone. The two queued events belong to other buttons, and
    // there is no move because the mean is (0, 0), where the mouse started.
    EXPECT_TRUE(m_Input->GetMouseButtonDown(2));
    for (const InputEventRecord& event : events)
        EXPECT_NE(2, event.button);
    EXPECT_EQ(2u, events.size());

    // Dropping from three fingers to two releases button 2, again without an event.
    events = Frame({Touch(0.0f, 0.0f), Touch(0.0f, 0.0f)});
    EXPECT_TRUE(m_Input->GetMouseButtonUp(2));
    EXPECT_TRUE(events.empty());
}

TEST_F(TouchEmulationTest, IndirectTouchesDriveNothing)
{
    std::vector<InputEventRecord> events =
        Frame({Touch(50.0f, 50.0f, TouchRecord::kBegan, 1, TouchRecord::kIndirectType)});
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(m_Input->GetMouseButton(0));
    // The position also stays at its starting 0 instead of jumping to 50.
    EXPECT_EQ(0.0f, m_Input->GetMousePositionX());
}

TEST_F(TouchEmulationTest, APauseKeepsThePositionAndTheNextTouchJumps)
{
    Frame({Touch(30.0f, 40.0f, TouchRecord::kBegan)});
    Frame({Touch(30.0f, 40.0f, TouchRecord::kEnded)});
    std::vector<InputEventRecord> events = Frame({});
    EXPECT_TRUE(events.empty());
    // The release's FLT_MAX position goes into the event only; the manager keeps (30, 40).
    EXPECT_EQ(30.0f, m_Input->GetMousePositionX());
    EXPECT_EQ(40.0f, m_Input->GetMousePositionY());
    EXPECT_EQ(0.0f, m_Input->GetMouseDelta()[InputManager::kMouseX]);

    events = Frame({Touch(90.0f, 10.0f, TouchRecord::kBegan)});
    ASSERT_EQ((std::vector<int32_t>{kMove, kDown}), Types(events));
    // The jump is measured from the kept position: 90 - 30 = 60 and 10 - 40 = -30.
    EXPECT_EQ(60.0f, events[0].delta[0]);
    EXPECT_EQ(-30.0f, events[0].delta[1]);
}

TEST_F(TouchEmulationTest, WithoutAManagerOrSourceNothingHappens)
{
    // Emulation is called directly here, since Frame would do its own setup. The manager is out of
    // the table but still alive, so its buttons can be checked.
    SetManagerInTable(ManagerContext::kInputManager, nullptr);
    m_Touches.touches = {Touch(5.0f, 5.0f, TouchRecord::kBegan)};
    EmulateMouseFromTouches(0);
    EXPECT_EQ(0, Queue().Size());
    EXPECT_FALSE(m_Input->GetMouseButton(0));

    // Putting the manager back leaves the missing source as the one reason for nothing to happen.
    SetManagerInTable(ManagerContext::kInputManager, m_Input);
    SetTouchSource(nullptr);
    ResetTouchEmulationState();
    EmulateMouseFromTouches(0);
    EXPECT_EQ(0, Queue().Size());
    EXPECT_FALSE(m_Input->GetMouseButton(0));
}

TEST(InputEventRecord, CopiesOwnTheirCommandName)
{
    InputEventRecord record(3);
    EXPECT_EQ(InputEventRecord::kIgnore, record.rawType);
    EXPECT_EQ(3, record.displayIndex);
    EXPECT_EQ(nullptr, record.commandName);
    record.SetCommandName("Copy");
    record.reserved = 0x1122334455667788ull;
    InputEventRecord copy(record);
    ASSERT_NE(nullptr, copy.commandName);
    // Different pointers with equal text show a deep copy; a shared pointer would be released by
    // two records.
    EXPECT_NE(record.commandName, copy.commandName);
    EXPECT_STREQ("Copy", copy.commandName);
    EXPECT_EQ(record.reserved, copy.reserved);

    InputEventRecord target;
    target.SetCommandName("Paste");
    target = record;
    EXPECT_STREQ("Copy", target.commandName);
    const InputEventRecord& self = target;
    // Self-assignment must not release the name before it has been copied.
    target = self;
    EXPECT_STREQ("Copy", target.commandName);
    InputEventRecord plain;
    // Assigning a record without a name has to drop the old one, not keep "Copy".
    target = plain;
    EXPECT_EQ(nullptr, target.commandName);
    record.Init(1);
    EXPECT_EQ(nullptr, record.commandName);
    EXPECT_EQ(0u, record.reserved);
}

TEST(GUIEventManager, QueueInOrder)
{
    GUIEventManager queue;
    InputEventRecord popped(7);
    popped.SetCommandName("kept");
    // A failed pop leaves the output record untouched, including the name it owns.
    EXPECT_FALSE(queue.PopFront(popped));
    EXPECT_EQ(7, popped.displayIndex);
    EXPECT_STREQ("kept", popped.commandName);

    for (int32_t i = 0; i < 5; ++i)
    {
        // Displays alternate 0, 1, 0, 1, 0 while buttons run from 0 to 4, so the last record is
        // button 4 for display 0 and button 3 for display 1.
        InputEventRecord record(i % 2);
        record.button = i;
        if (i == 2)
            record.SetCommandName("SelectAll");
        queue.Push(record);
    }
    ASSERT_EQ(5, queue.Size());
    EXPECT_EQ(4, queue.FindLastForDisplay(0)->button);
    EXPECT_EQ(3, queue.FindLastForDisplay(1)->button);
    EXPECT_EQ(nullptr, queue.FindLastForDisplay(2));
    EXPECT_EQ(nullptr, queue.At(5));
    EXPECT_EQ(nullptr, queue.At(-1));

    // Erasing index 1 leaves buttons 0, 2, 3, 4 in order; index 9 is out of range and changes
    // nothing.
    queue.Erase(1);
    queue.Erase(9);
    ASSERT_EQ(4, queue.Size());
    EXPECT_EQ(2, queue.At(1)->button);

    ASSERT_TRUE(queue.PopFront(popped));
    EXPECT_EQ(0, popped.button);
    // A successful pop overwrites the whole record, so the earlier "kept" is gone.
    EXPECT_EQ(nullptr, popped.commandName);
    ASSERT_TRUE(queue.PopFront(popped));
    EXPECT_STREQ("SelectAll", popped.commandName);
    EXPECT_EQ(2, queue.Size());
    queue.Clear();
    EXPECT_EQ(0, queue.Size());
    EXPECT_FALSE(queue.PopFront(popped));
}
