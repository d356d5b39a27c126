// The clip state of one display: the root entry and the mouse in content coordinates, the
// balance errors of End, and the device set-up of the drawing event on displays of different
// sizes.
#include "Runtime/IMGUI/GUIClipState.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Player/InputEventRecord.h"
#include "Runtime/UI/Canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// The recording device files its calls under slot numbers, and these three pick out the calls the
// drawing tests look at.
constexpr int kSetProjectionSlot = 31;
constexpr int kSetViewSlot = 30;
constexpr int kViewportSlot = 49;
constexpr int32_t kRepaint = 7;

// Begin and End take the event by reference, and the tests read its mouse position and delta again
// afterwards, so each test builds its own event here.
InputEventRecord MouseEvent(int32_t type, float x, float y, float dx, float dy, int32_t display = 0)
{
    InputEventRecord event(display);
    event.rawType = type;
    event.mousePosition[0] = x;
    event.mousePosition[1] = y;
    event.delta[0] = dx;
    event.delta[1] = dy;
    return event;
}

// Begin takes the identity's inverse without elimination: the elimination gives it exactly.
TEST(GUIClipState, TheIdentityInverseBeginTakesIsTheEliminationsToTheBit)
{
    // The comparison is by bytes and not by value, so even a negative zero in place of a zero
    // would fail it.
    Matrix4x4f inverse;
    ASSERT_TRUE(InvertMatrixGaussJordan(Matrix4x4f::identity, inverse));
    EXPECT_EQ(0, std::memcmp(&inverse, &Matrix4x4f::identity, sizeof(Matrix4x4f)));
}

// The root rectangle starts at -10000 and its scroll offset is 10000, so the two cancel: a mouse
// at 120, 45 keeps those coordinates inside the root. The delta is a distance and passes through
// unchanged.
TEST(GUIClipState, BeginPutsTheRootEntryAndTheMouseInContentCoordinates)
{
    GUIClipState clip;
    InputEventRecord event = MouseEvent(InputEventRecord::kMouseDown, 120.0f, 45.0f, 3.0f, -2.0f);
    clip.Begin(event);
    ASSERT_EQ(1, clip.GetEntryCount());
    const GUIClipEntry& root = *clip.GetTopEntry();
    EXPECT_FLOAT_EQ(-10000.0f, root.rect.x);
    EXPECT_FLOAT_EQ(40000.0f, root.rect.width);
    EXPECT_FLOAT_EQ(10000.0f, root.scrollOffset.y);
    EXPECT_FLOAT_EQ(120.0f, event.mousePosition[0]);
    EXPECT_FLOAT_EQ(45.0f, event.mousePosition[1]);
    EXPECT_EQ(-1, clip.GetInsideFlag());
    EXPECT_FLOAT_EQ(3.0f, event.delta[0]);
    EXPECT_FLOAT_EQ(-2.0f, event.delta[1]);
    const Rectf visible = clip.GetVisibleRect();
    EXPECT_FLOAT_EQ(-10000.0f, visible.x);
    EXPECT_FLOAT_EQ(-10000.0f, visible.y);
    EXPECT_FLOAT_EQ(40000.0f, visible.width);
    EXPECT_FLOAT_EQ(40000.0f, visible.height);

    // The capture starts after Begin, so the text checked below can only come from End.
    ConsoleCapture console;
    clip.End(event);
    EXPECT_EQ("", console.Text());
    EXPECT_EQ(0, clip.GetEntryCount());
    EXPECT_FLOAT_EQ(120.0f, event.mousePosition[0]);
    EXPECT_FLOAT_EQ(3.0f, event.delta[0]);
    // With no entry left there is nothing to convert against, and Unclip answers zero instead of
    // handing back the point 5, 5.
    EXPECT_EQ(Vector2f(0.0f, 0.0f), clip.Unclip(Vector2f(5.0f, 5.0f)));
}

// Each case calls End on a fresh state that never saw Begin. A mouse press and a repaint must log
// the balance error, while ignored and used events must stay silent.
TEST(GUIClipState, EndWithoutBeginIsAnErrorExceptForIgnoredAndUsedEvents)
{
    struct Case
    {
        int32_t type;
        bool logged;
    };
    for (const Case& c : {Case{InputEventRecord::kMouseDown, true}, Case{kRepaint, true},
                          Case{InputEventRecord::kIgnore, false}, Case{InputEventRecord::kUsed, false}})
    {
        GUIClipState clip;
        InputEventRecord event = MouseEvent(c.type, 1.0f, 2.0f, 0.0f, 0.0f);
        ConsoleCapture console;
        clip.End(event);
        const bool logged =
            console.Text().find("You are popping more GUIClips than you are pushing") != std::string::npos;
        EXPECT_EQ(c.logged, logged) << c.type;
    }
}

// No End is called between the two Begins. A count of 1 and not 2 at the end shows that the second
// root does not stack on a leftover one.
TEST(GUIClipState, ClearDropsTheRootSoTheNextBeginStartsAfresh)
{
    GUIClipState clip;
    InputEventRecord event = MouseEvent(InputEventRecord::kMouseUp, 10.0f, 20.0f, 0.0f, 0.0f);
    clip.Begin(event);
    clip.Clear();
    EXPECT_EQ(0, clip.GetEntryCount());
    clip.Begin(event);
    EXPECT_EQ(1, clip.GetEntryCount());
}

int TwoDisplays()
{
    return 2;
}
// Display 1 differs from display 0 in both width and height, so a set-up that took the wrong
// display's size would show in the viewport and in the projection.
void DisplaySize(int index, int& width, int& height)
{
    width = index == 1 ? 640 : 1024;
    height = index == 1 ? 480 : 768;
}
void ScreenSize(int& width, int& height)
{
    width = 1024;
    height = 768;
}

// Swaps the global display hooks and the graphics device for test ones and puts the earlier ones
// back afterwards, so other tests in the same process are not affected.
class GUIClipDrawingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedHooks = &UI::GetCanvasDisplayHooks();
        // Only a pointer to the table is handed over, so the table is static and outlives the
        // call.
        static const UI::CanvasDisplayHooks kTestHooks = {&TwoDisplays, &DisplaySize, &ScreenSize};
        UI::SetCanvasDisplayHooks(&kTestHooks);
        m_PreviousDevice = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        // Cleared after the device is installed, so the log starts empty for the test body.
        m_Device.GetLog().Clear();
    }
    void TearDown() override
    {
        // The recording device is a member of the fixture and dies with it, so the global pointer
        // must be moved off it first.
        SetGfxDevice(m_PreviousDevice);
        UI::SetCanvasDisplayHooks(m_SavedHooks);
    }
    // Copies the raw bytes of the first argument of the latest call in the slot, so T must be the
    // plain type that was recorded there. Without a call it adds a non-fatal failure and returns a
    // zeroed value, and the test carries on.
    template <typename T> T LastArgument(int slot)
    {
        const std::vector<const GfxCallRecord*> calls = m_Device.GetLog().Calls(slot);
        T value{};
        if (calls.empty())
        {
            ADD_FAILURE() << "no call of slot " << slot;
            return value;
        }
        std::memcpy(&value, calls.back()->arguments[0].bytes.data(), sizeof(value));
        return value;
    }

    RecordingGfxDevice m_Device;
    GfxDevice* m_PreviousDevice = nullptr;
    const UI::CanvasDisplayHooks* m_SavedHooks = nullptr;
};

TEST_F(GUIClipDrawingTest, TheDrawingEventMapsGUIPointsOntoTheWholeDisplay)
{
    struct Case
    {
        int32_t display;
        int width;
        int height;
    };
    for (const Case& c : {Case{0, 1024, 768}, Case{1, 640, 480}})
    {
        m_Device.GetLog().Clear();
        GUIClipState clip;
        InputEventRecord event = MouseEvent(kRepaint, 0.0f, 0.0f, 0.0f, 0.0f, c.display);
        clip.Begin(event);
        const RectInt viewport = LastArgument<RectInt>(kViewportSlot);
        EXPECT_EQ(0, viewport.x);
        EXPECT_EQ(0, viewport.y);
        EXPECT_EQ(c.width, viewport.width);
        EXPECT_EQ(c.height, viewport.height);
        const Matrix4x4f projection = LastArgument<Matrix4x4f>(kSetProjectionSlot);
        Vector3f topLeft, bottomRight;
        // GUI y grows downwards while clip space y grows upwards, so the point 0, 0 lands at -1, 1
        // and the far corner at 1, -1.
        ASSERT_TRUE(projection.PerspectiveMultiplyPoint3(Vector3f(0.0f, 0.0f, 0.0f), topLeft));
        ASSERT_TRUE(projection.PerspectiveMultiplyPoint3(Vector3f(float(c.width), float(c.height), 0.0f), bottomRight));
        EXPECT_NEAR(-1.0f, topLeft.x, 1e-4f) << c.display;
        EXPECT_NEAR(1.0f, topLeft.y, 1e-4f) << c.display;
        EXPECT_NEAR(1.0f, bottomRight.x, 1e-4f) << c.display;
        EXPECT_NEAR(-1.0f, bottomRight.y, 1e-4f) << c.display;
        EXPECT_TRUE(LastArgument<Matrix4x4f>(kSetViewSlot).IsIdentity());

        // The root's visible rectangle maps onto [0.0625, 0.9375] of the clip texture.
        const Matrix4x4f& clipMatrix = m_Device.GetBuiltinParams().matrices[14];
        // The 40000 units of the rectangle cover 0.875 of the texture, so the GUI origin, 10000
        // units in, falls at 0.0625 + 0.21875 = 0.28125.
        const Vector3f low = clipMatrix.MultiplyPoint3(Vector3f(-10000.0f, -10000.0f, 0.0f));
        const Vector3f high = clipMatrix.MultiplyPoint3(Vector3f(30000.0f, 30000.0f, 0.0f));
        EXPECT_NEAR(0.0625f, low.x, 1e-5f);
        EXPECT_NEAR(0.9375f, high.y, 1e-5f);
        EXPECT_FLOAT_EQ(1.0f, low.z);
        EXPECT_TRUE(m_Device.GetBuiltinParams().dirty);
        clip.End(event);
    }
}

// At 2 pixels per point the 1024 by 768 display is only 512 by 384 points large, so the point 512,
// 384 is already its bottom right corner at 1, -1.
TEST_F(GUIClipDrawingTest, HigherPixelsPerPointShrinkTheProjectedPoints)
{
    GUIClipState clip;
    clip.SetPixelsPerPoint(2.0f);
    InputEventRecord event = MouseEvent(kRepaint, 0.0f, 0.0f, 0.0f, 0.0f);
    clip.Begin(event);
    const Matrix4x4f projection = LastArgument<Matrix4x4f>(kSetProjectionSlot);
    Vector3f halfWay;
    ASSERT_TRUE(projection.PerspectiveMultiplyPoint3(Vector3f(512.0f, 384.0f, 0.0f), halfWay));
    EXPECT_NEAR(1.0f, halfWay.x, 1e-3f);
    EXPECT_NEAR(-1.0f, halfWay.y, 1e-3f);
    clip.End(event);
}

// Counts the calls instead of using LastArgument, which would itself report a failure for an empty
// slot.
TEST_F(GUIClipDrawingTest, InputEventsLeaveTheDeviceAlone)
{
    GUIClipState clip;
    InputEventRecord event = MouseEvent(InputEventRecord::kMouseDown, 3.0f, 4.0f, 0.0f, 0.0f);
    clip.Begin(event);
    clip.End(event);
    EXPECT_EQ(0, m_Device.GetLog().Count(kSetProjectionSlot));
    EXPECT_EQ(0, m_Device.GetLog().Count(kViewportSlot));
}
} // namespace
