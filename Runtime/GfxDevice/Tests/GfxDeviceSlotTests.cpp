/*
 * Drives a recording device through its two interface classes and checks what its log holds. The
 * slot lists expand into two tables of callers; the first test runs them in order with zero
 * arguments, expects one record per call, and then one more for the destruction. The other tests
 * call chosen methods by hand to check how arguments are stored, how an answer is set for a slot,
 * and what pass-through adds. Slots appear here as plain numbers, so renumbering them means
 * changing these tests too.
 */
#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

namespace
{
// A zero value of any parameter type: references refer to zeroed storage that is never read
// through (the recording device takes only the address of what it cannot copy).
alignas(64) uint8_t s_ZeroStorage[16384];

template <typename P> P ZeroArgument()
{
    // A reference cannot be value-initialised, so P{} must not be compiled for one; the discarded
    // branch of if constexpr is not instantiated.
    if constexpr (std::is_reference<P>::value)
    {
        // Cleared on each use because an earlier call may have written through its reference. Two
        // reference parameters of one call share these same bytes.
        std::memset(s_ZeroStorage, 0, sizeof(s_ZeroStorage));
        return *reinterpret_cast<typename std::remove_reference<P>::type*>(s_ZeroStorage);
    }
    else
    {
        return P{};
    }
}

// The parameter types are deduced from the member pointer, so a table entry needs no argument
// list; a pointer to a virtual method still reaches the device's override.
template <typename Class, typename Device, typename R, typename... P>
void CallWithZeroArguments(Device& device, R (Class::*slot)(P...))
{
    (device.*slot)(ZeroArgument<P>()...);
}

struct SlotEntry
{
    int slot;
    const char* name;
    void (*call)(RecordingGfxDevice& device);
};

#define SLOT_ENTRY(slot, name, result, params, args, kind, command) SLOT_ENTRY_##kind(slot, name)
// Expands to nothing, not even a comma, so destructor slots leave no entry and the first table
// starts at slot 2.
#define SLOT_ENTRY_Destructor(slot, name)
#define SLOT_ENTRY_CALL(slot, name, Class)                                                                             \
    {slot, #name,                                                                                                      \
     [](RecordingGfxDevice& device) { CallWithZeroArguments<Class>(static_cast<Class&>(device), &Class::name); }},
#define SLOT_ENTRY_Body(slot, name) SLOT_ENTRY_CALL(slot, name, GfxDevice)
#define SLOT_ENTRY_NoOp(slot, name) SLOT_ENTRY_CALL(slot, name, GfxDevice)
#define SLOT_ENTRY_Required(slot, name) SLOT_ENTRY_CALL(slot, name, GfxDevice)
const SlotEntry kDeviceSlots[] = {VIREL_GFX_DEVICE_SLOTS(SLOT_ENTRY)};
#undef SLOT_ENTRY_Body
#undef SLOT_ENTRY_NoOp
#undef SLOT_ENTRY_Required
// The first table is already expanded, so giving the three kinds another class here affects the
// second table alone.
#define SLOT_ENTRY_Body(slot, name) SLOT_ENTRY_CALL(slot, name, GfxThreadableDevice)
#define SLOT_ENTRY_NoOp(slot, name) SLOT_ENTRY_CALL(slot, name, GfxThreadableDevice)
#define SLOT_ENTRY_Required(slot, name) SLOT_ENTRY_CALL(slot, name, GfxThreadableDevice)
const SlotEntry kThreadableSlots[] = {VIREL_GFX_THREADABLE_SLOTS(SLOT_ENTRY)};

TEST(GfxDeviceSlots, EveryCallThroughTheInterfaceLeavesOneRecordWithItsSlot)
{
    GfxCallLog log;
    {
        // The inner scope ends the device while the log still exists, so the destructor can write
        // the record checked below.
        RecordingGfxDevice device(&log);
        std::vector<SlotEntry> entries(std::begin(kDeviceSlots), std::end(kDeviceSlots));
        entries.insert(entries.end(), std::begin(kThreadableSlots), std::end(kThreadableSlots));
        // Everything but the two destructor slots is called directly.
        ASSERT_EQ(entries.size(), static_cast<size_t>(kGfxThreadableDeviceSlotCount - 2));
        int expectedSlot = 2;
        for (const SlotEntry& entry : entries)
        {
            // Counting on across both tables exposes a gap, a repeat or a swapped pair, since the
            // second table must continue where the first ends.
            ASSERT_EQ(entry.slot, expectedSlot++);
            const size_t before = log.Size();
            entry.call(device);
            ASSERT_EQ(log.Size(), before + 1) << entry.name;
            EXPECT_EQ(log.Last().slot, entry.slot) << entry.name;
            EXPECT_STREQ(log.Last().name, entry.name);
            EXPECT_STREQ(RecordingGfxDevice::GetSlotName(entry.slot), entry.name);
        }
        log.Clear();
    }
    // Destruction is the last call a device receives.
    ASSERT_EQ(log.Size(), 1u);
    EXPECT_EQ(log[0].slot, 0);
    EXPECT_STREQ(log[0].name, "~GfxDevice");
}

TEST(GfxDeviceSlots, RecordsHoldValuesAndIdentitiesAndAnswersCanBeSet)
{
    RecordingGfxDevice device;
    GfxDevice& interface = device;
    const RectInt rect = {1, 2, 3, 4};
    interface.SetViewport(rect);
    // Just an address to compare with the record; no surface lives there.
    RenderSurfaceBase* surface = reinterpret_cast<RenderSurfaceBase*>(&device);
    interface.SetBackBufferSurfaces(surface, nullptr);
    Matrix4x4f out;
    interface.GetStereoMatrix(1, 5, out);
    interface.Clear(kGfxClearDepth, nullptr, 0.5f, -3);

    const GfxCallLog& log = device.GetLog();
    ASSERT_EQ(log.Size(), 4u);
    ASSERT_EQ(log[0].arguments.size(), 1u);
    EXPECT_EQ(log[0].arguments[0].kind, GfxCallArgument::kBytes);
    RectInt recorded;
    ASSERT_EQ(log[0].arguments[0].bytes.size(), sizeof(recorded));
    std::memcpy(&recorded, log[0].arguments[0].bytes.data(), sizeof(recorded));
    EXPECT_EQ(recorded, rect);
    EXPECT_EQ(log[1].arguments[0].kind, GfxCallArgument::kPointer);
    EXPECT_EQ(log[1].arguments[0].pointer, surface);
    EXPECT_EQ(log[1].arguments[1].pointer, nullptr);
    // An output parameter is an identity, not a value.
    EXPECT_EQ(log[2].arguments[0].integer, 1);
    EXPECT_EQ(log[2].arguments[1].integer, 5);
    EXPECT_EQ(log[2].arguments[2].kind, GfxCallArgument::kPointer);
    EXPECT_EQ(log[2].arguments[2].pointer, &out);
    EXPECT_EQ(log[3].arguments[0].unsignedValue, static_cast<uint64_t>(kGfxClearDepth));
    EXPECT_EQ(log[3].arguments[2].floatValue, 0.5);
    EXPECT_EQ(log[3].arguments[3].integer, -3);

    // Neutral answers until the test sets one.
    EXPECT_EQ(interface.GetViewport(), (RectInt{0, 0, 0, 0}));
    EXPECT_FALSE(interface.IsValidState());
    // The first argument is the slot to answer for: 50 is GetViewport, 149 IsValidState and 43
    // GetWorldMatrix.
    device.SetAnswer(50, RectInt{5, 6, 7, 8});
    device.SetAnswer(149, true);
    Matrix4x4f world = Matrix4x4f::identity;
    device.SetAnswer(43, world);
    EXPECT_EQ(interface.GetViewport(), (RectInt{5, 6, 7, 8}));
    EXPECT_TRUE(interface.IsValidState());
    EXPECT_TRUE(interface.GetWorldMatrix().IsIdentity());
}

TEST(GfxDeviceSlots, PassThroughRunsTheBaseBodyAfterRecording)
{
    RecordingGfxDevice device;
    GfxDevice& interface = device;
    interface.SetWorldMatrixAndType(Matrix4x4f::identity, kTransformTypeOddNegativeScale);
    EXPECT_EQ(device.GetLog().Slots(), std::vector<int>({28}));

    device.GetLog().Clear();
    device.SetPassThrough(28, true);
    interface.SetWorldMatrixAndType(Matrix4x4f::identity, kTransformTypeOddNegativeScale);
    // The base body of slot 28 itself calls slots 29 and 48 on the device, so their records follow
    // its own.
    EXPECT_EQ(device.GetLog().Slots(), std::vector<int>({28, 29, 48}));
    ASSERT_EQ(device.GetLog()[2].arguments.size(), 1u);
    EXPECT_EQ(device.GetLog()[2].arguments[0].unsignedValue, 1u);
}
} // namespace
