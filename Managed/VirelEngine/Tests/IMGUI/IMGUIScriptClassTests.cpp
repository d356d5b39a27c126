// The GUI's script classes on their native records: events and their type filter, the queue
// scripts pop, the master event, equality and hashing; styles, their offsets and the blank
// style; contents; the copy buffer and window rectangles; the pass protocol's exit exception,
// pass check and target attribute.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Tests/IMGUI/IMGUIScriptsTestSupport.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/IMGUI/IMGUIModule.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/ScriptFields/ScriptFieldNativeTypes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace VE = VirelEngine;
using virelenginetest::ClassNameOf;
using virelenginetest::RunAsManaged;
using virelenginetest::Utf8;

// Allocating does not run a constructor, and it is ConstructForDisplay that gives the event its
// native record. An event that only went through ozmirt_object_new has none, as the GetRef test
// shows.
VE::Event* NewEvent(int32_t display = 0)
{
    auto* event = reinterpret_cast<VE::Event*>(ozmirt_object_new(VE::Event::s_Class));
    EXPECT_EQ(nullptr, RunAsManaged([&] { VE::Event::ConstructForDisplay(event, display); }));
    return event;
}

// Reads and writes the event's native record directly, past the filtering that GetType applies.
// The reference points into the event's own record and must not be used after the event is gone.
InputEventRecord& RecordOf(VE::Event* event)
{
    return *static_cast<InputEventRecord*>(event->m_NativeEvent);
}

// The same for a style: a change made here is seen by the managed accessors, and the other way
// round.
GUIStyleRecord& RecordOf(VE::GUIStyle* style)
{
    return *static_cast<GUIStyleRecord*>(style->m_NativeStyle);
}

// Works on the GUI state of display 0, which outlives a single test. The enabled flag is changed
// by the type filter's cases, so it is saved before each test and put back after it.
class IMGUIScriptClasses : public imguitest::IMGUIScriptTest
{
protected:
    void SetUp() override
    {
        IMGUIScriptTest::SetUp();
        m_State = GetGUIStateForDisplay(0);
        m_SavedEnabled = m_State->enabled;
    }
    void TearDown() override
    {
        // Restored before the base class tears down, while the state can still be reached.
        m_State->enabled = m_SavedEnabled;
        IMGUIScriptTest::TearDown();
    }
    // Runs the body as managed code and hands its result out through the capture. If the body
    // raises, the expectation fails and the caller gets a value-initialised result. A body that
    // returns nothing cannot be used here, because there would be no result to declare; such calls
    // go to RunAsManaged directly.
    template <typename F> auto Managed(F body)
    {
        decltype(body()) result{};
        EXPECT_EQ(nullptr, RunAsManaged([&] { result = body(); }));
        return result;
    }
    GUIState* m_State = nullptr;
    int32_t m_SavedEnabled = 1;
};

TEST_F(IMGUIScriptClasses, TheEventTypeIsFilteredByItsDisplaysGUIState)
{
    VE::Event* event = NewEvent();
    // A newly made event has type 11, the same value the filter gives for an event it hides.
    EXPECT_EQ(11, Managed([&] { return VE::Event::GetRawType(event); }));
    struct Case
    {
        int32_t stored;
        int32_t enabled;
        bool mouseInside;
        int32_t seen;
    };
    // Each row gives the stored type, the enabled flag, whether the mouse is inside the clip, and
    // the type scripts see. While enabled, types 0 and 16 turn into 11 only when the mouse is
    // outside, and 4 passes even then. While disabled, 0 is hidden although the mouse is inside,
    // but 8, 7 and 12 still pass.
    const Case cases[] = {
        {11, 1, true, 11}, {0, 1, true, 0}, {0, 1, false, 11}, {16, 1, false, 11}, {4, 1, false, 4},
        {0, 0, true, 11},  {8, 0, true, 8}, {7, 0, false, 7},  {12, 0, false, 12},
    };
    for (const Case& c : cases)
    {
        InputEventRecord mouse(0);
        mouse.rawType = InputEventRecord::kMouseDown;
        // The position -20000 lies outside the clip that Begin opens, and 5 lies inside.
        mouse.mousePosition[0] = c.mouseInside ? 5.0f : -20000.0f;
        m_State->clip.Begin(mouse);
        m_State->enabled = c.enabled;
        RecordOf(event).rawType = c.stored;
        EXPECT_EQ(c.seen, Managed([&] { return VE::Event::GetType(event); })) << c.stored << " " << c.enabled;
        // Begin and End are paired within each case, so no clip is left over for the next one.
        m_State->clip.End(mouse);
    }
    // An event with no command name answers with an empty string.
    EXPECT_EQ("", Utf8(Managed([&] { return VE::Event::GetCommandName(event); })));
}

TEST_F(IMGUIScriptClasses, PopEventTakesTheOldestQueuedEventAndAnswersFalseWhenNoneIsLeft)
{
    VE::Event* event = NewEvent();
    // With nothing queued the answer is false and the event passed in keeps its type, so callers
    // have to check the result before they read the event.
    EXPECT_FALSE(Managed([&] { return VE::Event::PopEvent(event); }));
    EXPECT_EQ(11, RecordOf(event).rawType) << "left unchanged";
    InputEventRecord first(0);
    first.rawType = InputEventRecord::kKeyDown;
    first.keyCode = 97;
    first.SetCommandName("Copy");
    InputEventRecord second(0);
    second.rawType = InputEventRecord::kKeyUp;
    GetGUIEventManager()->Push(first);
    GetGUIEventManager()->Push(second);
    EXPECT_TRUE(Managed([&] { return VE::Event::PopEvent(event); }));
    // The first pop brings the key code and the command name along with the type, and the second
    // event is still waiting.
    EXPECT_EQ(97, Managed([&] { return VE::Event::GetKeyCode(event); }));
    EXPECT_EQ("Copy", Utf8(Managed([&] { return VE::Event::GetCommandName(event); })));
    EXPECT_TRUE(Managed([&] { return VE::Event::PopEvent(event); }));
    EXPECT_EQ(InputEventRecord::kKeyUp, RecordOf(event).rawType);
    // Each pop removed its event, so the queue is empty after two.
    EXPECT_FALSE(Managed([&] { return VE::Event::PopEvent(event); }));
}

TEST_F(IMGUIScriptClasses, AnEventWithoutANativeRecordRaisesGetRef)
{
    // Allocated but never constructed, so its native pointer is null. Using it must raise an
    // exception in managed code, not crash in native code.
    auto* bare = reinterpret_cast<VE::Event*>(ozmirt_object_new(VE::Event::s_Class));
    OzmirtObject* raised = RunAsManaged([&] { VE::Event::GetModifiers(bare); });
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(raised));
    EXPECT_EQ("GetRef", virelenginetest::MessageOf(raised));
    raised = RunAsManaged([&] { VE::Event::PopEvent(bare); });
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(raised));
}

TEST_F(IMGUIScriptClasses, OnlyEventsMadeByInitBecomeCurrent)
{
    InputEventRecord* before = m_State->currentEvent;
    // A valid record, but one on the stack that belongs to no event object. Making it current
    // would leave the state pointing at memory that ends with this test.
    InputEventRecord stranger(0);
    ConsoleCapture console;
    // The refusal is a console message and not an exception, which is why the run returns null,
    // and the current event stays what it was.
    EXPECT_EQ(nullptr, RunAsManaged([&] { VE::Event::InternalSetNativeEvent(&stranger); }));
    EXPECT_NE(std::string::npos, console.Text().find("no event made by Event.Init")) << console.Text();
    EXPECT_EQ(before, m_State->currentEvent);

    VE::Event* event = NewEvent(0);
    // The same call accepts this record, because the event's constructor made it.
    EXPECT_EQ(nullptr, RunAsManaged([&] { VE::Event::InternalSetNativeEvent(event->m_NativeEvent); }));
    EXPECT_EQ(event->m_NativeEvent, m_State->currentEvent);
}

TEST_F(IMGUIScriptClasses, TheMasterEventIsReusedForEveryDisplay)
{
    EXPECT_EQ(nullptr, RunAsManaged([] { VE::Event::InternalMakeMasterEventCurrent(0); }));
    VE::Event* master = Managed([] { return VE::Event::GetCurrent(); });
    ASSERT_NE(nullptr, master);
    EXPECT_EQ(nullptr, RunAsManaged([] { VE::Event::InternalMakeMasterEventCurrent(1); }));
    // Moving to display 1 keeps the same managed object and the same record. Only the display
    // index in it changes, so a script must not hold on to the current event as if it belonged to
    // one display.
    EXPECT_EQ(master, Managed([] { return VE::Event::GetCurrent(); }));
    EXPECT_EQ(1, RecordOf(master).displayIndex);
    EXPECT_EQ(master->m_NativeEvent, GetGUIStateForDisplay(1)->currentEvent);
    // Puts the master event back on display 0, which the other tests use.
    EXPECT_EQ(nullptr, RunAsManaged([] { VE::Event::InternalMakeMasterEventCurrent(0); }));
}

TEST_F(IMGUIScriptClasses, EqualityAndHashFollowTheEventKind)
{
    InputEventRecord inside(0);
    inside.rawType = InputEventRecord::kMouseDown;
    m_State->clip.Begin(inside);
    auto make = [&](int32_t type, int32_t modifiers, int32_t keyCode)
    {
        VE::Event* event = NewEvent();
        RecordOf(event).rawType = type;
        RecordOf(event).modifiers = modifiers;
        // The native key code has 16 bits, so anything above them is cut off here.
        RecordOf(event).keyCode = uint16_t(keyCode);
        return event;
    };
    VE::Event* key = make(InputEventRecord::kKeyDown, 0, 65);
    // Key events are equal when key and modifiers match, but the modifier bit 32 is left out of
    // the comparison. Bit 1 is not, as the next case shows.
    EXPECT_TRUE(Managed([&] { return VE::Event::Equals(key, &make(InputEventRecord::kKeyDown, 32, 65)->header); }));
    EXPECT_FALSE(Managed([&] { return VE::Event::Equals(key, &make(InputEventRecord::kKeyDown, 1, 65)->header); }));
    EXPECT_FALSE(Managed([&] { return VE::Event::Equals(key, &make(InputEventRecord::kKeyDown, 0, 66)->header); }));
    VE::Event* layout = make(InputEventRecord::kLayout, 0, 0);
    // Layout events have nothing to compare by, so two with identical fields still differ and only
    // the same object equals itself.
    EXPECT_FALSE(Managed([&] { return VE::Event::Equals(layout, &make(InputEventRecord::kLayout, 0, 0)->header); }));
    EXPECT_TRUE(Managed([&] { return VE::Event::Equals(layout, &layout->header); }));
    EXPECT_FALSE(Managed([&] { return VE::Event::Equals(layout, nullptr); }));
    EXPECT_EQ(37, Managed([&] { return VE::Event::GetHashCode(layout); }));
    // The code 0x10041 is cut to 0x41 when stored, so the hash is 65 * 37 = 2405.
    EXPECT_EQ(0x41 * 37, Managed([&] { return VE::Event::GetHashCode(make(InputEventRecord::kKeyDown, 0, 0x10041)); }));
    const std::string text = Utf8(Managed([&] { return VE::Event::ToString(key); }));
    EXPECT_NE(std::string::npos, text.find("KeyDown")) << text;
    EXPECT_NE(std::string::npos, text.find("65")) << text;
    m_State->clip.End(inside);
}

TEST_F(IMGUIScriptClasses, StyleOffsetsAreTheNativeRecordsOwnAndOnlyFourExist)
{
    VE::GUIStyle* style = Managed([] { return VE::GUIStyle::New(); });
    ASSERT_NE(nullptr, style);
    void* address = nullptr;
    static const VE::InternalCall<void(VE::GUIStyle*, int32_t, void**)> getOffset(
        "VirelEngine.GUIStyle::INTERNAL_CALL_GetRectOffsetPtr(VirelEngine.GUIStyle,System.Int32,System.IntPtr&)");
    // Index 2 is the padding, and the address must be that of the field in the style's own record,
    // not of a copy.
    EXPECT_EQ(nullptr, RunAsManaged([&] { getOffset(style, 2, &address); }));
    EXPECT_EQ(&RecordOf(style).m_Padding, address);
    // Only 0 to 3 are valid. The values 4 and -1 lie just outside on either side, and the output
    // pointer must stay null when the call raises.
    for (int32_t index : {4, -1, 1000})
    {
        void* outside = nullptr;
        OzmirtObject* raised = RunAsManaged([&] { getOffset(style, index, &outside); });
        EXPECT_EQ("System.ArgumentOutOfRangeException", ClassNameOf(raised)) << index;
        EXPECT_EQ(nullptr, outside) << index;
    }

    VE::RectOffset* margin = Managed([&] { return VE::GUIStyle::GetMargin(style); });
    // The offset object is made once per style and handed out again, so a script that asks twice
    // changes the same margin.
    EXPECT_EQ(margin, Managed([&] { return VE::GUIStyle::GetMargin(style); }));
    static const VE::InternalCall<void(VE::RectOffset*, int32_t)> setLeft(
        "VirelEngine.RectOffset::set_left(System.Int32)");
    EXPECT_EQ(nullptr, RunAsManaged([&] { setLeft(margin, 7); }));
    // A set through the managed offset lands in the native record at once; nothing has to be
    // written back to the style.
    EXPECT_EQ(7, RecordOf(style).m_Margin.m_Left);

    VE::GUIStyle* blank = Managed([] { return VE::GUIStyle::GetBlank(); });
    // The blank style is one shared object, so changing it would change it for every user.
    EXPECT_EQ(blank, Managed([] { return VE::GUIStyle::GetBlank(); }));
    EXPECT_NE(blank, style);
    // It stretches in width but not in height and has no fixed width.
    EXPECT_TRUE(Managed([&] { return VE::GUIStyle::GetStretchWidth(blank); }));
    EXPECT_FALSE(Managed([&] { return VE::GUIStyle::GetStretchHeight(blank); }));
    EXPECT_EQ(0.0f, Managed([&] { return VE::GUIStyle::GetFixedWidth(blank); }));
}

TEST_F(IMGUIScriptClasses, TheCopyBufferKeepsTextAndWindowsAreEmpty)
{
    OzmirtString* text = ozmirt_string_new("strike, spare");
    EXPECT_EQ(nullptr, RunAsManaged([&] { VE::GUIUtility::SetSystemCopyBuffer(text); }));
    EXPECT_EQ("strike, spare", Utf8(Managed([] { return VE::GUIUtility::GetSystemCopyBuffer(); })));
    // The text is checked on the native side too, so the managed getter cannot pass by handing
    // back a string of its own.
    EXPECT_EQ("strike, spare", GetGUICopyBuffer());
    // No window has been laid out, so any id, zero and negative ones included, gives an empty
    // rectangle and raises nothing.
    for (int32_t id : {0, 5, -3})
    {
        const VE::Rect rect = Managed([&] { return VE::GUILayoutUtility::GetWindowRect(id); });
        EXPECT_EQ(0.0f, rect.m_XMin);
        EXPECT_EQ(0.0f, rect.m_Width);
        EXPECT_EQ(0.0f, rect.m_Height);
    }
}

TEST_F(IMGUIScriptClasses, ClearingTheScratchContentsLeavesEmptyTooltips)
{
    EXPECT_EQ(nullptr, RunAsManaged([] { VE::GUIContent::ClearStaticCache(); }));
    // Mirrors the static fields of GUIContent in their order in memory. The data is read through a
    // plain cast, so a static field added or moved in that class has to be followed here, or these
    // pointers would read the wrong ones.
    struct Statics
    {
        VE::GUIContent* text;
        VE::GUIContent* image;
        VE::GUIContent* textImage;
        VE::GUIContent* empty;
    };
    auto* statics = static_cast<Statics*>(ozmirt_class_get_static_data(VE::GUIContent::s_Class));
    ASSERT_NE(nullptr, statics->text);
    EXPECT_EQ(nullptr, statics->text->m_Text);
    EXPECT_EQ("", Utf8(statics->text->m_Tooltip));
    // The cleared text is null, but the tooltip has to be a real empty string, so it is checked
    // for null on its own as well.
    EXPECT_NE(nullptr, statics->text->m_Tooltip);
    EXPECT_EQ("", Utf8(statics->image->m_Tooltip));
    EXPECT_EQ(nullptr, statics->textImage->m_Image);
}

TEST_F(IMGUIScriptClasses, OnlyTheExitExceptionItselfEndsAPassInOrder)
{
    OzmirtClass* wrapperClass = ozmirt::CorlibClass("System.Reflection", "TargetInvocationException");
    ASSERT_NE(nullptr, wrapperClass);
    auto wrap = [&](OzmirtObject* inner)
    {
        OzmirtObject* wrapper = ozmirt_object_new(wrapperClass);
        // The inner exception is set directly in the object, which allows a chain of any depth
        // without running the wrapper's constructor.
        reinterpret_cast<OzmirtException*>(wrapper)->innerException = inner;
        return wrapper;
    };
    OzmirtObject* exit = ozmirt_object_new(VE::GUIExitException::s_Class);
    OzmirtObject* other = ozmirt_object_new(ozmirt::CorlibClass("System", "InvalidOperationException"));
    struct Case
    {
        OzmirtObject* exception;
        bool orderly;
    };
    // The wrappers are peeled off until the innermost exception is reached, so two layers around
    // the exit exception still count as orderly. A wrapper around nothing, another exception,
    // wrapped or not, and null do not.
    for (const Case& c : {Case{exit, true}, Case{wrap(wrap(exit)), true}, Case{wrap(nullptr), false},
                          Case{other, false}, Case{wrap(other), false}, Case{nullptr, false}})
        EXPECT_EQ(c.orderly, Managed([&] { return VE::GUIUtility::EndGUIFromException(c.exception); }));
}

TEST_F(IMGUIScriptClasses, TheSkinIsForGUIPassesOnly)
{
    // Depth 0 means that no GUI pass is running. It is asserted first because the call is only
    // expected to raise outside a pass.
    ASSERT_EQ(0, GetGUIStateForDisplay(0)->nestingDepth);
    OzmirtObject* raised = RunAsManaged([] { VE::GUI::GetSkin(); });
    EXPECT_EQ("System.ArgumentException", ClassNameOf(raised));
}

TEST_F(IMGUIScriptClasses, TheTargetAttributeNamesTheDisplays)
{
    const imguitest::Scripts& scripts = imguitest::DeclareScripts();
    auto displays = [&](OzmirtClass* klass, const char* method)
    {
        return Managed(
            [&]
            {
                return VE::GUITargetAttribute::GetGUITargetAttrValue(ozmirt_class_get_type_object(klass),
                                                                     ozmirt_string_new(method));
            });
    };
    // The value 2 is 1 << 1, which fits the one display this script hears, the one with index 1. A
    // method without the attribute answers -1.
    EXPECT_EQ(2, displays(scripts.secondOnly, "OnGUI"));
    EXPECT_EQ(-1, displays(scripts.plain, "OnGUI"));
    // The attribute belongs to the method and not to the class: the script that limits its OnGUI
    // still answers -1 for another method name.
    EXPECT_EQ(-1, displays(scripts.secondOnly, "Update"));
}
} // namespace
