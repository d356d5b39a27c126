/*
 * Checks the input manager from key names up to stored settings. Key, joystick and mouse state is
 * fed in by hand, UpdateAxes turns it into axis values, queries by axis name read the result, and
 * EndFrame drops what lasts a single frame; most axis tests follow that order. They address axes
 * by their place in the default list of eighteen, so a change to that list shifts many tests at
 * once. The serialization tests write a manager to bytes and read it back, either directly or
 * guided by a type tree, which also lets them feed in older layouts.
 */
#include "Runtime/Player/InputManager.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Player/KeyCodeNames.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Streams the object into temporary blocks and copies them into one contiguous buffer. The cursor
// has to be finished before the length is taken, since the length sizes the buffer that CopyTo
// fills.
std::vector<uint8_t> WriteObject(Object& object)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    object.VirtualTransferWrite(write);
    write.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

// Reads with no type tree, so the bytes must have exactly the running layout. Success needs both
// no transfer error and a cursor that stopped at the very end; leftover bytes count as failure
// too.
bool ReadObject(Object& object, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> storage = bytes;
    // An empty vector may have a null data pointer and would give a block size of 0. One padding
    // byte avoids both, while the cursor is still opened with the true length of 0.
    if (storage.empty())
        storage.push_back(0);
    const uint8_t* blocks[] = {storage.data()};
    MemoryCacherReadBlocks reader(blocks, storage.size(), storage.size());
    BinaryReadTransfer read(0);
    read.GetCursor().Open(reader, 0, bytes.size());
    object.VirtualTransferRead(read);
    const bool ok = !read.HasError();
    return read.GetCursor().Close() == bytes.size() && ok;
}

// Writes any transfer-described value and its type tree, as an older build would have stored it.
template <typename T> std::vector<uint8_t> WriteStored(T& value, TypeTree& tree, const char* typeName)
{
    {
        // The tree comes from the same Transfer method that writes the bytes below, so the two
        // describe the same fields in the same order.
        TypeTreeTransfer describe(tree, 0);
        describe.TransferRoot(value, typeName);
    }
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer write(0);
    write.GetCursor().Open(writer);
    value.Transfer(write);
    write.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

// Reads bytes by the layout in the tree rather than by the running one, which is how settings with
// missing fields are loaded. Unlike ReadObject it looks only at the error flag, not at how many
// bytes were used.
bool ReadChecked(Object& object, const TypeTree& tree, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> storage = bytes;
    if (storage.empty())
        storage.push_back(0);
    const uint8_t* blocks[] = {storage.data()};
    MemoryCacherReadBlocks reader(blocks, storage.size(), storage.size());
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, bytes.size(), tree);
    TransferObjectCheckedRead(object, transfer);
    // Taken before EndRead, so the answer reflects the read itself and does not depend on what
    // ending it does to the transfer.
    const bool ok = !transfer.HasError();
    transfer.EndRead();
    return ok;
}

// Looks at direct children only. With no match the loop runs off the end and the null iterator is
// returned, so a caller unsure of the name has to test IsNull first.
TypeTreeIterator FindChild(const TypeTreeIterator& node, const char* name)
{
    TypeTreeIterator child = node.Children();
    while (!child.IsNull() && std::strcmp(name, child.Name()) != 0)
        child = child.Next();
    return child;
}

std::vector<std::string> ChildNames(const TypeTreeIterator& node)
{
    std::vector<std::string> names;
    for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
        names.push_back(child.Name());
    return names;
}

std::vector<std::string> AxisNames(const InputManager& manager)
{
    std::vector<std::string> names;
    for (const InputAxis& axis : manager.GetAxes())
        names.push_back(axis.GetName().c_str());
    return names;
}

core::string Name(const char* text)
{
    return core::string(text, kMemTempAlloc);
}

// Gives each test its own manager with the default axes. It is not entered in the manager table; a
// test that needs the global lookup does that itself.
class InputManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Input = Object::Produce<InputManager>();
        ASSERT_NE(nullptr, m_Input);
    }
    void TearDown() override
    {
        // The slot is emptied before the manager is deleted, so the table never holds a pointer to
        // a dead object, even when a test put it there.
        SetManagerInTable(ManagerContext::kInputManager, nullptr);
        Object::Delete(m_Input);
    }

    // The reference points into the manager's own axis list, so take it after any resize of that
    // list. Index 0 is the Horizontal key axis, 9 the pad's Horizontal and 10 the pad's Vertical.
    InputAxis& Axis(size_t index) { return m_Input->GetAxes()[index]; }
    // One frame: the axes move, then the one-frame state is forgotten.
    void Frame(float deltaTime)
    {
        m_Input->UpdateAxes(deltaTime);
        m_Input->EndFrame();
    }

    InputManager* m_Input = nullptr;
};
} // namespace

// Walks the edges of each run of codes as well as the gaps, which give an empty string and not
// null. Joystick buttons come in rows of twenty: 330 starts the row without a joystick number, and
// joystick n starts at 350 + 20 * (n - 1), so joystick 16 button 19 is 350 + 300 + 19 = 669, the
// last named code.
TEST(KeyCodeNames, NamesByCode)
{
    struct Case
    {
        int32_t code;
        const char* name;
    };
    const Case cases[] = {
        {0, ""},
        {8, "backspace"},
        {13, "return"},
        {27, "escape"},
        {32, "space"},
        {33, "!"},
        {36, "$"},
        {37, ""},
        {38, "&"},
        {48, "0"},
        {64, "@"},
        {65, ""},
        {90, ""},
        {91, "["},
        {96, "`"},
        {97, "a"},
        {122, "z"},
        {123, ""},
        {127, "delete"},
        {159, ""},
        {160, "world 0"},
        {255, "world 95"},
        {256, "[0]"},
        {265, "[9]"},
        {270, "[+]"},
        {271, "enter"},
        {275, "right"},
        {281, "page down"},
        {282, "f1"},
        {296, "f15"},
        {297, ""},
        {299, ""},
        {300, "numlock"},
        {313, "alt gr"},
        {322, "undo"},
        {323, "mouse 0"},
        {329, "mouse 6"},
        {330, "joystick button 0"},
        {349, "joystick button 19"},
        {350, "joystick 1 button 0"},
        {369, "joystick 1 button 19"},
        {370, "joystick 2 button 0"},
        {549, "joystick 10 button 19"},
        {669, "joystick 16 button 19"},
        {670, ""},
        {-1, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, KeyToName(c.code)) << c.code;
}

// The round trip holds only while no two codes share a name; a duplicate would come back as one
// code for both. Code 0 is left out because it is the answer for a name that is not found.
TEST(KeyCodeNames, EveryNamedCodeIsFoundByItsNameOnly)
{
    for (int32_t code = 1; code < KeyCodes::kKeyCount; ++code)
    {
        const char* name = KeyToName(code);
        if (name[0] != '\0')
        {
            EXPECT_EQ(code, KeyFromName(name)) << name;
        }
    }
    EXPECT_EQ(0, KeyFromName(""));
    EXPECT_EQ(0, KeyFromName(static_cast<const char*>(nullptr)));
    EXPECT_EQ(0, KeyFromName("Space"));
    EXPECT_EQ(0, KeyFromName("LEFT"));
    EXPECT_EQ(0, KeyFromName("joystick 17 button 0"));
    EXPECT_EQ(0, KeyFromName("mouse 0 "));
    // A stored name with a NUL inside is no key, not the key before the NUL.
    EXPECT_EQ(0, KeyFromName(core::string("up\0x", 4, kMemTempAlloc)));
}

// Looks the same names up with the map freed and then with it built. The answers are collected
// first and checked after the rebuild, so the map is back in place for later tests whatever the
// checks say.
TEST(KeyCodeNames, TheTableSearchAnswersAsTheMapDoes)
{
    FreeKeyNameMap();
    const int32_t searched[] = {KeyFromName("space"), KeyFromName("joystick 16 button 19"), KeyFromName("Space")};
    BuildKeyNameMap();
    EXPECT_EQ(32, searched[0]);
    EXPECT_EQ(669, searched[1]);
    EXPECT_EQ(0, searched[2]);
    EXPECT_EQ(32, KeyFromName("space"));
}

TEST_F(InputManagerTest, IsTheGlobalManagerOfSlotOne)
{
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(13);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("InputManager", type->className);
    EXPECT_TRUE(m_Input->Is<GlobalGameManager>());
    EXPECT_STREQ("InputManager", m_Input->GetName());
    EXPECT_EQ(type, GetExpectedManagerType(ManagerContext::kInputManager));
    // Producing the manager does not publish it: the global getter stays null until the table slot
    // is filled.
    EXPECT_EQ(nullptr, GetInputManager());
    SetManagerInTable(ManagerContext::kInputManager, m_Input);
    EXPECT_EQ(m_Input, GetInputManager());
    EXPECT_TRUE(m_Input->GetTouchSupported());
    EXPECT_FALSE(m_Input->GetResetRequested());
}

// Names may repeat: the list holds two Horizontal axes, one for keys and one for the pad, and two
// Submit axes. Queries by name have to weigh all axes of that name, so neither the duplicates nor
// their order can be tidied away.
TEST_F(InputManagerTest, NewManagerHasTheDefaultAxes)
{
    const std::vector<std::string> expected = {
        "Horizontal", "Vertical", "Fire1", "Fire2", "Fire3", "Jump", "Mouse X", "Mouse Y", "Mouse ScrollWheel",
        "Horizontal", "Vertical", "Fire1", "Fire2", "Fire3", "Jump", "Submit",  "Submit",  "Cancel"};
    EXPECT_EQ(expected, AxisNames(*m_Input));

    const InputAxis& horizontal = Axis(0);
    EXPECT_EQ(275, horizontal.m_PositiveButton);
    EXPECT_EQ(276, horizontal.m_NegativeButton);
    EXPECT_EQ('d', horizontal.m_AltPositiveButton);
    EXPECT_EQ('a', horizontal.m_AltNegativeButton);
    EXPECT_TRUE(horizontal.m_Snap);
    EXPECT_FLOAT_EQ(3.0f, horizontal.m_Gravity);
    EXPECT_FLOAT_EQ(3.0f, horizontal.m_Sensitivity);

    EXPECT_EQ(InputAxis::kMouseMovement, Axis(8).m_Type);
    EXPECT_EQ(2, Axis(8).m_Axis);
    const InputAxis& padVertical = Axis(10);
    EXPECT_EQ(InputAxis::kJoystickAxis, padVertical.m_Type);
    EXPECT_TRUE(padVertical.m_Invert);
    EXPECT_FLOAT_EQ(0.19f, padVertical.m_Dead);
    EXPECT_EQ(1, padVertical.m_Axis);
    // The codes follow the key table: 333 is joystick button 3, 271 is enter, 32 is space and 331
    // is joystick button 1.
    EXPECT_EQ(333, Axis(14).m_PositiveButton);
    EXPECT_EQ(271, Axis(16).m_PositiveButton);
    EXPECT_EQ(32, Axis(16).m_AltPositiveButton);
    EXPECT_EQ(331, Axis(17).m_AltPositiveButton);
    for (const InputAxis& axis : m_Input->GetAxes())
    {
        EXPECT_EQ(0, axis.m_JoyNum) << axis.GetName().c_str();
        // The hash is kept beside the name, so it has to match for every axis the defaults create.
        EXPECT_EQ(HashAxisName(axis.GetName()), axis.GetNameHash()) << axis.GetName().c_str();
    }
}

// Replaces the list with a single axis first, so the count of 18 can only come from rebuilding the
// defaults, not from axes that were still there.
TEST_F(InputManagerTest, ResetRestoresTheDefaultsAndEmptiesTheComposition)
{
    m_Input->GetAxes().clear();
    m_Input->GetAxes().push_back(InputAxis("Custom"));
    m_Input->SetCompositionString(Name("kana"));
    m_Input->Reset();
    EXPECT_EQ(18u, m_Input->GetAxes().size());
    EXPECT_TRUE(m_Input->GetCompositionString().empty());
}

TEST_F(InputManagerTest, KeyStatesThroughOneFrame)
{
    m_Input->SetKeyState(32, true);
    EXPECT_TRUE(m_Input->GetKey(32));
    EXPECT_TRUE(m_Input->GetKeyDown(32));
    EXPECT_FALSE(m_Input->GetKeyUp(32));
    m_Input->EndFrame();
    EXPECT_TRUE(m_Input->GetKey(32));
    EXPECT_FALSE(m_Input->GetKeyDown(32));
    // A second down while held is no new press.
    m_Input->SetKeyState(32, true);
    EXPECT_FALSE(m_Input->GetKeyDown(32));
    m_Input->SetKeyState(32, false);
    EXPECT_FALSE(m_Input->GetKey(32));
    EXPECT_TRUE(m_Input->GetKeyUp(32));
    m_Input->EndFrame();
    // Space is already up here, so another up is no release, just as a second down is no press.
    m_Input->SetKeyState(32, false);
    EXPECT_FALSE(m_Input->GetKeyUp(32));

    // Down and up within one frame: down, up and held for the whole frame.
    m_Input->SetKeyState(323, true);
    m_Input->SetKeyState(323, false);
    EXPECT_TRUE(m_Input->GetMouseButton(0));
    EXPECT_TRUE(m_Input->GetMouseButtonDown(0));
    EXPECT_TRUE(m_Input->GetMouseButtonUp(0));
    // The delayed release takes effect here: the button counted as held until the frame ended.
    m_Input->EndFrame();
    EXPECT_FALSE(m_Input->GetMouseButton(0));
    EXPECT_FALSE(m_Input->GetMouseButtonUp(0));
}

// Settable codes run from 1 to 669. The list takes both neighbours of that range and the extreme
// integers, where an index computed without a range check would reach outside the table.
TEST_F(InputManagerTest, CodesOutsideTheKeyTableAreIgnored)
{
    const int32_t outside[] = {-1, 0, 670, 671, 1000, INT32_MIN, INT32_MAX};
    for (int32_t code : outside)
    {
        m_Input->SetKeyState(code, true);
        EXPECT_FALSE(m_Input->GetKey(code)) << code;
        EXPECT_FALSE(m_Input->GetKeyDown(code)) << code;
        m_Input->SetKeyState(code, false);
        EXPECT_FALSE(m_Input->GetKeyUp(code)) << code;
    }
    // Sweeps the whole table afterwards, so a rejected code that had landed on some other key
    // would show up.
    for (int32_t code = 0; code < KeyCodes::kKeyCount; ++code)
        EXPECT_FALSE(m_Input->GetKey(code) || m_Input->GetKeyUp(code)) << code;
    // Code 0 is "no button": setting it must not drive every axis without a negative button.
    m_Input->UpdateAxes(0.1f);
    EXPECT_EQ(0.0f, m_Input->GetAxisRaw(Name("Fire1")));
    // Mouse buttons are 0 to 6, codes 323 to 329. Button 7 would come out as 330, which is already
    // a joystick button.
    for (int32_t button : {-1, 7, 100})
    {
        EXPECT_FALSE(m_Input->GetMouseButton(button)) << button;
        EXPECT_FALSE(m_Input->GetMouseButtonDown(button)) << button;
    }
}

TEST_F(InputManagerTest, HorizontalRisesAndFallsInAThirdOfASecond)
{
    const core::string horizontal = Name("Horizontal");
    m_Input->SetKeyState(275, true);
    // Sensitivity 3 over ten frames of 1/30 s adds 0.1 a frame and reaches 1 up to rounding. The
    // eleventh update would pass 1, and the exact comparison after it shows the clamp.
    for (int frame = 0; frame < 10; ++frame)
        Frame(1.0f / 30.0f);
    EXPECT_NEAR(1.0f, Axis(0).m_Value, 1e-5f);
    m_Input->UpdateAxes(1.0f / 30.0f);
    EXPECT_EQ(1.0f, Axis(0).m_Value);
    EXPECT_EQ(1.0f, m_Input->GetAxisRaw(horizontal));
    m_Input->EndFrame();

    m_Input->SetKeyState(275, false);
    // Gravity 3 takes 0.1 off each frame: five frames leave 0.5, and six more would end at -0.1 if
    // the fall did not stop at 0.
    for (int frame = 0; frame < 5; ++frame)
        Frame(1.0f / 30.0f);
    EXPECT_NEAR(0.5f, Axis(0).m_Value, 1e-5f);
    for (int frame = 0; frame < 6; ++frame)
        Frame(1.0f / 30.0f);
    EXPECT_EQ(0.0f, Axis(0).m_Value);
    EXPECT_EQ(0.0f, m_Input->GetAxisRaw(horizontal));
}

// Covers the update without an argument, which asks the time manager for the frame's length. With
// none in the table the value does not move, yet the raw value still follows the key, as it does
// not depend on time.
TEST_F(InputManagerTest, TheFrameUpdateMovesByTheTimeManagersDelta)
{
    // The table is shared by the whole process, so the earlier manager is kept and put back before
    // the one made here is deleted.
    GameManager* previous = GetManagerFromTable(ManagerContext::kTimeManager);
    SetManagerInTable(ManagerContext::kTimeManager, nullptr);
    m_Input->SetKeyState(275, true);
    m_Input->UpdateAxes();
    EXPECT_EQ(0.0f, Axis(0).m_Value);
    EXPECT_EQ(1.0f, Axis(0).m_RawValue);

    TimeManager* time = Object::Produce<TimeManager>();
    // A playing clock starts with a nominal frame.
    time->ResetTime(true);
    ASSERT_GT(time->GetDeltaTime(), 0.0f);
    SetManagerInTable(ManagerContext::kTimeManager, time);
    m_Input->UpdateAxes();
    // Starts from 0, so a single update is the delta times the sensitivity of 3.
    EXPECT_FLOAT_EQ(time->GetDeltaTime() * 3.0f, Axis(0).m_Value);
    SetManagerInTable(ManagerContext::kTimeManager, previous);
    Object::Delete(time);
}

TEST_F(InputManagerTest, KeyAxisSnapAndOpposingButtons)
{
    InputAxis& horizontal = Axis(0);
    // Starts on the side opposite to the press. Snap spends the first update on returning to 0,
    // and only the second moves the value by 0.1 * 3 = 0.3.
    horizontal.m_Value = -0.5f;
    m_Input->SetKeyState(275, true);
    m_Input->UpdateAxes(0.1f);
    EXPECT_EQ(0.0f, horizontal.m_Value);
    EXPECT_EQ(1.0f, horizontal.m_RawValue);
    m_Input->UpdateAxes(0.1f);
    EXPECT_NEAR(0.3f, horizontal.m_Value, 1e-6f);

    // Both directions: the value stays, the raw value is 0.
    m_Input->SetKeyState('a', true);
    m_Input->UpdateAxes(0.1f);
    EXPECT_NEAR(0.3f, horizontal.m_Value, 1e-6f);
    EXPECT_EQ(0.0f, horizontal.m_RawValue);

    // Without snap, pressing against the value adds the gravity as well.
    m_Input->EndFrame();
    // The frame had to end first: 275 went down within it, and a release in the same frame would
    // have kept the key held, leaving both directions pressed.
    m_Input->SetKeyState(275, false);
    horizontal.m_Snap = false;
    m_Input->UpdateAxes(0.05f);
    // Pressing left from 0.3 for 0.05 s takes off 0.15 for the sensitivity and 0.15 for the
    // gravity, which gives 0. The next update starts at 0, has nothing to pull back, and moves by
    // 0.15 alone.
    EXPECT_NEAR(0.3f - 0.15f - 0.15f, horizontal.m_Value, 1e-6f);
    m_Input->UpdateAxes(0.05f);
    EXPECT_NEAR(-0.15f, horizontal.m_Value, 1e-6f);
    EXPECT_EQ(-1.0f, horizontal.m_RawValue);
}

TEST_F(InputManagerTest, Fire1FollowsTheLeftMouseButton)
{
    const core::string fire1 = Name("Fire1");
    m_Input->SetKeyState(323, true);
    // Asked before any axis update: button queries read the key state directly, while GetAxisRaw
    // needs UpdateAxes to have run.
    EXPECT_TRUE(m_Input->GetButtonDown(fire1));
    m_Input->UpdateAxes(1.0f / 60.0f);
    EXPECT_EQ(1.0f, Axis(2).m_Value);
    EXPECT_EQ(1.0f, m_Input->GetAxisRaw(fire1));
    m_Input->EndFrame();
    m_Input->UpdateAxes(1.0f / 60.0f);
    EXPECT_FALSE(m_Input->GetButtonDown(fire1));
    EXPECT_EQ(1.0f, m_Input->GetAxisRaw(fire1));
    // A joystick button of a joystick axis counts only for type 0 axes.
    Axis(11).m_Type = InputAxis::kJoystickAxis;
    // The key goes down once. Only the type of the second Fire1 axis changes between the two
    // queries, so the type is looked at when the question is asked, not when the key is pressed.
    m_Input->SetKeyState(330, true);
    EXPECT_FALSE(m_Input->GetButtonDown(fire1));
    Axis(11).m_Type = InputAxis::kKeyOrMouseButton;
    EXPECT_TRUE(m_Input->GetButtonDown(fire1));
}

TEST_F(InputManagerTest, UnknownNamesGiveFalseAndZero)
{
    m_Input->SetKeyState(323, true);
    m_Input->UpdateAxes(0.1f);
    // The left mouse button is down, so a lookup that ignored case or trimmed the name would find
    // Fire1 and answer true or 1.
    for (const char* name : {"Nothing", "", "fire1", "Fire1 "})
    {
        EXPECT_FALSE(m_Input->GetButtonDown(Name(name))) << name;
        EXPECT_EQ(0.0f, m_Input->GetAxisRaw(Name(name))) << name;
        EXPECT_EQ(0.0f, m_Input->GetAxis(Name(name))) << name;
    }
}

// Inside the dead zone the value is 0; outside it the rest is stretched back to the full range,
// dividing by 1 - 0.19 = 0.81. An input of 0.5 gives 0.31 / 0.81, about 0.383. The value is
// clamped to -1 to 1, but the raw value keeps the input as it came, 1.5 included.
TEST_F(InputManagerTest, JoystickDeadZoneAndScaling)
{
    struct Case
    {
        float input;
        float value;
    };
    const Case cases[] = {
        {0.0f, 0.0f},
        {0.1f, 0.0f},
        {0.19f, 0.0f},
        {-0.19f, 0.0f},
        {0.5f, (0.5f - 0.19f) / 0.81f},
        {-0.5f, -(0.5f - 0.19f) / 0.81f},
        {1.0f, 1.0f},
        {1.5f, 1.0f},
        {-3.0f, -1.0f},
    };
    InputAxis& pad = Axis(9);
    for (const Case& c : cases)
    {
        // Joystick 3 reaches the axis because its m_JoyNum is 0, which reads the combined row and
        // not one joystick's own.
        m_Input->SetJoystickAxis(3, 0, c.input);
        m_Input->UpdateAxes(0.1f);
        EXPECT_NEAR(c.value, pad.m_Value, 1e-6f) << c.input;
        EXPECT_EQ(c.input, pad.m_RawValue) << c.input;
    }
    // 0.19 sits on the dead zone's edge, outside it, and maps to 0 from there.
    m_Input->SetJoystickAxis(3, 0, 0.19f);
    m_Input->UpdateAxes(0.1f);
    EXPECT_EQ(0.0f, pad.m_Value);
}

// Two axes answer to Horizontal, and the one of larger magnitude decides: -1 from the key beats
// 0.5 from the pad, with the sign kept.
TEST_F(InputManagerTest, TheKeyAxisWinsOverAWeakerPad)
{
    m_Input->SetJoystickAxis(1, 0, 0.5f);
    m_Input->SetKeyState(276, true);
    m_Input->UpdateAxes(0.1f);
    EXPECT_NEAR((0.5f - 0.19f) / 0.81f, Axis(9).m_Value, 1e-6f);
    EXPECT_EQ(-1.0f, m_Input->GetAxisRaw(Name("Horizontal")));
    // Of equal magnitudes the first axis stays.
    m_Input->SetJoystickAxis(1, 0, 1.0f);
    m_Input->UpdateAxes(0.1f);
    EXPECT_EQ(1.0f, Axis(9).m_Value);
    EXPECT_EQ(-1.0f, m_Input->GetAxisRaw(Name("Horizontal")));
    m_Input->SetKeyState(276, false);
    // Needed for the release to count: the key went down in this same frame and would otherwise
    // still be held in the next update, keeping the answer at -1.
    m_Input->EndFrame();
    m_Input->UpdateAxes(0.1f);
    EXPECT_EQ(1.0f, m_Input->GetAxisRaw(Name("Horizontal")));
}

// Rows 1 to 16 belong to the joysticks, and each update works row 0 out anew from them. A value
// written straight to row 0, such as the 0.9 here, therefore lasts only until the next update.
TEST_F(InputManagerTest, RowZeroCombinesTheJoysticksByMagnitude)
{
    m_Input->SetJoystickAxis(0, 5, 0.9f);
    m_Input->SetJoystickAxis(2, 5, -0.4f);
    m_Input->SetJoystickAxis(7, 5, 0.4f);
    m_Input->SetJoystickAxis(16, 27, -0.7f);
    m_Input->UpdateAxes(0.0f);
    // The stale row-0 value is dropped; of equal magnitudes the lower joystick wins.
    EXPECT_EQ(-0.4f, m_Input->GetJoystickAxis(0, 5));
    EXPECT_EQ(-0.7f, m_Input->GetJoystickAxis(0, 27));
    EXPECT_EQ(0.0f, m_Input->GetJoystickAxis(0, 0));

    // Valid entries are joysticks 0 to 16 and axes 0 to 27. The pair 0, 28 matters most: in a flat
    // table with 28 axes a row it would be joystick 1, axis 0, which is why that entry is checked
    // at the end.
    const int32_t outside[][2] = {{-1, 0}, {17, 0}, {0, -1}, {0, 28}, {100, 100}};
    for (const auto& entry : outside)
    {
        m_Input->SetJoystickAxis(entry[0], entry[1], 0.8f);
        EXPECT_EQ(0.0f, m_Input->GetJoystickAxis(entry[0], entry[1])) << entry[0] << "," << entry[1];
    }
    EXPECT_EQ(0.0f, m_Input->GetJoystickAxis(1, 0));
}

// The same input must give the same result in each frame. If the sign were flipped on the stored
// value instead of on the fresh one, the result would alternate between frames.
TEST_F(InputManagerTest, InversionDoesNotAccumulate)
{
    InputAxis& padVertical = Axis(10);
    m_Input->SetJoystickAxis(0, 1, 0.6f);
    m_Input->SetJoystickAxis(1, 1, 0.6f);
    for (int frame = 0; frame < 3; ++frame)
    {
        m_Input->UpdateAxes(0.1f);
        EXPECT_NEAR(-(0.6f - 0.19f) / 0.81f, padVertical.m_Value, 1e-6f) << frame;
        EXPECT_EQ(-0.6f, padVertical.m_RawValue) << frame;
    }
    // An inverted key axis keeps moving the same way from frame to frame.
    InputAxis& horizontal = Axis(0);
    horizontal.m_Invert = true;
    m_Input->SetKeyState(275, true);
    m_Input->UpdateAxes(0.1f);
    EXPECT_NEAR(-0.3f, horizontal.m_Value, 1e-6f);
    EXPECT_EQ(-1.0f, horizontal.m_RawValue);
    // Another 0.3 in the same direction; losing track of the inversion would bring the value back
    // toward 0.
    m_Input->UpdateAxes(0.1f);
    EXPECT_NEAR(-0.6f, horizontal.m_Value, 1e-6f);
}

TEST_F(InputManagerTest, MouseAxesFollowTheDeltaAndEndFrameClearsIt)
{
    m_Input->SetMouseDelta(10.0f, -4.0f, 1.5f, 2.0f);
    InputAxis& mouseX = Axis(6);
    // Axis 3 reads the third argument of SetMouseDelta and axis 2 the fourth, so the numbers do
    // not follow the order of the arguments.
    mouseX.m_Axis = 3;
    m_Input->UpdateAxes(0.1f);
    EXPECT_EQ(1.5f, mouseX.m_RawValue);
    EXPECT_FLOAT_EQ(0.15f, mouseX.m_Value);
    EXPECT_FLOAT_EQ(-0.4f, Axis(7).m_Value);
    EXPECT_FLOAT_EQ(0.2f, Axis(8).m_Value);
    // For a mouse axis the query gives the scaled 0.2, not the 2.0 that was fed in and that
    // m_RawValue holds.
    EXPECT_FLOAT_EQ(0.2f, m_Input->GetAxisRaw(Name("Mouse ScrollWheel")));
    // An axis number past those in use gives the same delta as axis 2, so 2.0 comes back.
    mouseX.m_Axis = 9;
    m_Input->UpdateAxes(0.1f);
    EXPECT_EQ(2.0f, mouseX.m_RawValue);
    m_Input->EndFrame();
    for (int i = 0; i < InputManager::kMouseDeltaCount; ++i)
        EXPECT_EQ(0.0f, m_Input->GetMouseDelta()[i]) << i;
}

// For an unknown type the update leaves the value alone and sets the raw value to 0, even with a
// key down.
TEST_F(InputManagerTest, OtherAxisTypesStayInert)
{
    InputAxis& jump = Axis(5);
    jump.m_Type = 7;
    jump.m_Value = 0.25f;
    m_Input->SetKeyState(32, true);
    m_Input->UpdateAxes(0.1f);
    EXPECT_EQ(0.25f, jump.m_Value);
    EXPECT_EQ(0.0f, jump.m_RawValue);
}

// Fills every kind of state before the check. Space also drives the second Submit axis through its
// alternate button, so there is an axis value to clear, and key 13 goes down and up so that a
// release is pending.
TEST_F(InputManagerTest, ConsistencyCheckForgetsAllInputState)
{
    m_Input->SetKeyState(32, true);
    m_Input->SetKeyState(13, true);
    m_Input->SetJoystickAxis(4, 2, 0.5f);
    m_Input->SetMouseDelta(1.0f, 1.0f, 1.0f, 1.0f);
    m_Input->UpdateAxes(0.1f);
    m_Input->SetKeyState(13, false);
    m_Input->CheckConsistency();
    EXPECT_FALSE(m_Input->GetKey(32));
    EXPECT_FALSE(m_Input->GetKeyDown(32));
    EXPECT_FALSE(m_Input->GetKeyUp(13));
    EXPECT_EQ(0.0f, m_Input->GetJoystickAxis(4, 2));
    EXPECT_EQ(0.0f, m_Input->GetMouseDelta()[0]);
    for (const InputAxis& axis : m_Input->GetAxes())
    {
        EXPECT_EQ(0.0f, axis.m_Value) << axis.GetName().c_str();
        EXPECT_EQ(0.0f, axis.m_RawValue) << axis.GetName().c_str();
    }
}

TEST_F(InputManagerTest, QuitRequestSetsBothFlags)
{
    EXPECT_FALSE(m_Input->GetQuitRequested());
    m_Input->RequestQuit();
    EXPECT_TRUE(m_Input->GetQuitRequested());
    EXPECT_TRUE(m_Input->GetQuitConfirmed());
}

TEST(InputCursor, DefaultCursorIsStoredAsRequestedAndCurrent)
{
    SetDefaultCursor(nullptr, 1.0f, 2.0f);
    // The state is fetched once; the second SetDefaultCursor call is then seen through the same
    // pointer.
    const CursorState* state = GetCursorState();
    ASSERT_NE(nullptr, state);
    EXPECT_FALSE(state->changed);
    // Only the instance ID of the texture is compared, so any object can serve as one here.
    InputManager* texture = Object::Produce<InputManager>();
    SetDefaultCursor(texture, 4.0f, 8.0f);
    EXPECT_TRUE(state->changed);
    EXPECT_EQ(0, state->currentMode);
    EXPECT_EQ(texture->GetInstanceID(), state->requestedTextureInstanceId);
    EXPECT_EQ(texture->GetInstanceID(), state->currentTextureInstanceId);
    EXPECT_EQ(4.0f, state->currentHotspot[0]);
    EXPECT_EQ(8.0f, state->requestedHotspot[1]);
    Object::Delete(texture);
}

// Pins the names, types and order of the stored fields, since both the streamed reader and
// existing data depend on them. The four buttons are strings because they are stored as key names
// rather than codes.
TEST_F(InputManagerTest, StoredFormListsTheAxisFieldsInOrder)
{
    TypeTree tree;
    GenerateObjectTypeTree(*m_Input, tree, 0);
    TypeTreeIterator root = tree.Root();
    EXPECT_EQ(InputManager::kSerializedVersion, root.GetNode()->m_Version);
    EXPECT_EQ(std::vector<std::string>{"m_Axes"}, ChildNames(root));
    TypeTreeIterator axes = FindChild(root, "m_Axes");
    EXPECT_STREQ("vector", axes.Type());
    TypeTreeIterator array = FindChild(axes, "Array");
    ASSERT_FALSE(array.IsNull());
    EXPECT_EQ((std::vector<std::string>{"size", "data"}), ChildNames(array));
    EXPECT_STREQ("int", FindChild(array, "size").Type());
    TypeTreeIterator axis = FindChild(array, "data");
    EXPECT_STREQ("InputAxis", axis.Type());
    EXPECT_EQ(InputAxis::kSerializedVersion, axis.GetNode()->m_Version);
    const std::vector<std::string> fields = {"m_Name",
                                             "descriptiveName",
                                             "descriptiveNegativeName",
                                             "negativeButton",
                                             "positiveButton",
                                             "altNegativeButton",
                                             "altPositiveButton",
                                             "gravity",
                                             "dead",
                                             "sensitivity",
                                             "snap",
                                             "invert",
                                             "type",
                                             "axis",
                                             "joyNum"};
    EXPECT_EQ(fields, ChildNames(axis));
    const char* const types[] = {"string", "string", "string", "string", "string", "string", "string", "float",
                                 "float",  "float",  "bool",   "bool",   "int",    "int",    "int"};
    size_t index = 0;
    for (TypeTreeIterator child = axis.Children(); !child.IsNull(); child = child.Next(), ++index)
        EXPECT_STREQ(types[index], child.Type()) << child.Name();
    // The two bools lie side by side, and alignment follows the second, so the int after them
    // starts on an aligned offset. Moving the flag would shift each field behind it.
    EXPECT_NE(0u, FindChild(axis, "invert").GetNode()->m_MetaFlag & kTypeTreeAlignBytes);
    EXPECT_EQ(0u, FindChild(axis, "snap").GetNode()->m_MetaFlag & kTypeTreeAlignBytes);
}

// Gives each field of the second axis a value of its own, so two fields swapped on either side of
// the transfer would be noticed.
TEST_F(InputManagerTest, AxesRoundTripThroughTheStreamedForm)
{
    m_Input->GetAxes().resize(2);
    InputAxis& custom = Axis(1);
    custom.SetName(Name("Throw"));
    custom.m_DescriptiveName = Name("Throw the ball");
    custom.m_DescriptiveNegativeName = Name("Hold");
    custom.m_PositiveButton = 669;
    custom.m_NegativeButton = 'q';
    custom.m_AltPositiveButton = 325;
    // No button is written as an empty name and has to come back as 0.
    custom.m_AltNegativeButton = 0;
    custom.m_Gravity = 2.5f;
    custom.m_Dead = 0.25f;
    custom.m_Sensitivity = 7.0f;
    custom.m_Snap = true;
    custom.m_Invert = true;
    custom.m_Type = InputAxis::kJoystickAxis;
    custom.m_Axis = 5;
    custom.m_JoyNum = 16;
    const std::vector<uint8_t> bytes = WriteObject(*m_Input);

    InputManager* loaded = Object::Produce<InputManager>();
    ASSERT_TRUE(ReadObject(*loaded, bytes));
    ASSERT_EQ(2u, loaded->GetAxes().size());
    EXPECT_STREQ("Horizontal", loaded->GetAxes()[0].GetName().c_str());
    const InputAxis& read = loaded->GetAxes()[1];
    EXPECT_STREQ("Throw", read.GetName().c_str());
    // The hash is not among the stored fields, so the reader has to work it out again from the
    // name.
    EXPECT_EQ(HashAxisName(Name("Throw")), read.GetNameHash());
    EXPECT_STREQ("Throw the ball", read.m_DescriptiveName.c_str());
    EXPECT_STREQ("Hold", read.m_DescriptiveNegativeName.c_str());
    EXPECT_EQ(669, read.m_PositiveButton);
    EXPECT_EQ('q', read.m_NegativeButton);
    EXPECT_EQ(325, read.m_AltPositiveButton);
    EXPECT_EQ(0, read.m_AltNegativeButton);
    EXPECT_EQ(2.5f, read.m_Gravity);
    EXPECT_EQ(0.25f, read.m_Dead);
    EXPECT_EQ(7.0f, read.m_Sensitivity);
    EXPECT_TRUE(read.m_Snap);
    EXPECT_TRUE(read.m_Invert);
    EXPECT_EQ(InputAxis::kJoystickAxis, read.m_Type);
    EXPECT_EQ(5, read.m_Axis);
    EXPECT_EQ(16, read.m_JoyNum);

    // The streamed read is of the running version: no UI axes are added.
    TypeTree tree;
    GenerateObjectTypeTree(*m_Input, tree, 0);
    InputManager* checked = Object::Produce<InputManager>();
    EXPECT_TRUE(ReadChecked(*checked, tree, bytes));
    EXPECT_EQ(AxisNames(*m_Input), AxisNames(*checked));
    EXPECT_EQ(669, checked->GetAxes()[1].m_PositiveButton);
    EXPECT_EQ(16, checked->GetAxes()[1].m_JoyNum);
    Object::Delete(loaded);
    Object::Delete(checked);
}

TEST_F(InputManagerTest, ATruncatedStreamIsAnErrorNotACrash)
{
    std::vector<uint8_t> bytes = WriteObject(*m_Input);
    // Half the bytes still hold a plausible axis count at the front, so the reader starts on the
    // axes and runs out of data partway.
    bytes.resize(bytes.size() / 2);
    InputManager* loaded = Object::Produce<InputManager>();
    {
        ConsoleCapture console;
        EXPECT_FALSE(ReadObject(*loaded, bytes));
        EXPECT_NE(std::string::npos, console.Text().find("out of bounds")) << console.Text();
    }
    Object::Delete(loaded);
}

// The functor counts the object references it is shown and hands each ID back unchanged. Axes hold
// none, so the count stays 0 and the axes themselves are untouched.
TEST_F(InputManagerTest, TheRemapTransferVisitsNoReference)
{
    struct Counter : GenerateIDFunctor
    {
        int calls = 0;
        int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
        {
            ++calls;
            return instanceId;
        }
    } counter;
    RemapTransfer remap(0, &counter, true);
    m_Input->VirtualTransferRemap(remap);
    EXPECT_EQ(0, counter.calls);
    EXPECT_EQ(18u, m_Input->GetAxes().size());
}

namespace
{
// An axis as older builds stored it: no negative descriptions, no inversion, one button name
// this build does not know.
struct OldAxis
{
    core::string name{"Bowl", kMemTempAlloc};
    core::string descriptiveName{"Bowl it", kMemTempAlloc};
    core::string negativeButton{"lefty", kMemTempAlloc};
    core::string positiveButton{"mouse 0", kMemTempAlloc};
    float gravity = 4.0f;
    bool snap = true;
    int32_t type = 0;

    static const char* GetTypeString() { return "InputAxis"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // This version belongs to the axis alone and is separate from the version that
        // OldInputManager sets for the whole object.
        transfer.SetVersion(1);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(descriptiveName, "descriptiveName");
        transfer.Transfer(negativeButton, "negativeButton");
        transfer.Transfer(positiveButton, "positiveButton");
        transfer.Transfer(gravity, "gravity");
        transfer.Transfer(snap, "snap");
        // Only one bool comes before the int here, so the alignment sits after snap and not after
        // an inversion flag.
        transfer.Align();
        transfer.Transfer(type, "type");
    }
};

struct OldInputManager
{
    // Left variable so that one layout can be written as version 1 or version 2, with nothing else
    // different between the cases.
    int version = 1;
    std::vector<OldAxis> axes = std::vector<OldAxis>(1);
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(axes, "m_Axes");
    }
};
} // namespace

TEST_F(InputManagerTest, OlderStoredSettingsReadAsTheyCanAndGainTheUIAxes)
{
    struct Case
    {
        int version;
        std::vector<std::string> names;
    };
    // Version 1 gains Submit twice and Cancel behind its own axes, while version 2 keeps just what
    // was stored. Adding them to version 2 as well would bring back axes that a user had removed.
    const Case cases[] = {
        {1, {"Bowl", "Submit", "Submit", "Cancel"}},
        {2, {"Bowl"}},
    };
    for (const Case& c : cases)
    {
        OldInputManager old;
        old.version = c.version;
        TypeTree tree;
        const std::vector<uint8_t> bytes = WriteStored(old, tree, "InputManager");
        InputManager* loaded = Object::Produce<InputManager>();
        EXPECT_TRUE(ReadChecked(*loaded, tree, bytes)) << c.version;
        EXPECT_EQ(c.names, AxisNames(*loaded)) << c.version;
        // Refers into the loaded manager, so it is valid only until the delete at the end of the
        // loop body.
        const InputAxis& bowl = loaded->GetAxes()[0];
        EXPECT_EQ(HashAxisName(Name("Bowl")), bowl.GetNameHash());
        EXPECT_STREQ("Bowl it", bowl.m_DescriptiveName.c_str());
        EXPECT_EQ(0, bowl.m_NegativeButton) << "an unknown key name is no button";
        EXPECT_EQ(323, bowl.m_PositiveButton);
        EXPECT_EQ(4.0f, bowl.m_Gravity);
        EXPECT_TRUE(bowl.m_Snap);
        // Fields the old axis lacks keep the values of a new axis.
        EXPECT_FALSE(bowl.m_Invert);
        EXPECT_EQ(0.001f, bowl.m_Dead);
        EXPECT_EQ(0.1f, bowl.m_Sensitivity);
        EXPECT_EQ(0, bowl.m_AltPositiveButton);
        EXPECT_TRUE(bowl.m_DescriptiveNegativeName.empty());
        Object::Delete(loaded);
    }
}
