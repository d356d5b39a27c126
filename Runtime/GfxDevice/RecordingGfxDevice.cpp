/*
 * Generates one override per slot by expanding the slot lists with macros chosen by each slot's
 * kind. A call is logged first; then it either runs the base body, where the slot has one and its
 * pass-through flag is set, or returns the bytes stored as that slot's answer. The log helpers at
 * the top let a test count, order and filter what was recorded.
 */
#include "Runtime/GfxDevice/RecordingGfxDevice.h"

#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"

int GfxCallLog::Count(int slot) const
{
    int count = 0;
    for (const GfxCallRecord& record : m_Records)
        count += record.slot == slot ? 1 : 0;
    return count;
}

std::vector<int> GfxCallLog::Slots() const
{
    std::vector<int> slots;
    slots.reserve(m_Records.size());
    for (const GfxCallRecord& record : m_Records)
        slots.push_back(record.slot);
    return slots;
}

// The pointers point into the log's own vector, so a later Append that reallocates it, or a Clear,
// leaves them dangling.
std::vector<const GfxCallRecord*> GfxCallLog::Calls(int slot) const
{
    std::vector<const GfxCallRecord*> calls;
    for (const GfxCallRecord& record : m_Records)
        if (record.slot == slot)
            calls.push_back(&record);
    return calls;
}

namespace
{
#define VIREL_GFX_SLOT_NAME(slot, name, result, params, args, kind, command) #name,
// Indexed by slot number, so the lists must run in slot order, threadable slots last.
const char* const kSlotNames[] = {VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_SLOT_NAME)
                                      VIREL_GFX_THREADABLE_SLOTS(VIREL_GFX_SLOT_NAME)};
#undef VIREL_GFX_SLOT_NAME
// Catches a missing or extra name, but not two names in swapped order.
static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) == kGfxThreadableDeviceSlotCount, "a name per slot");
} // namespace

RecordingGfxDevice::RecordingGfxDevice(GfxCallLog* log)
    : GfxThreadableDevice(kMemGfxDevice), m_Log(log != nullptr ? log : &m_OwnLog)
{
    ClearAnswers();
    SetPassThroughAll(false);
    // The slots that take over a reference (mesh contents, texture data, command arguments) drop
    // it as a real device does, so that what a test hands over is not leaked; a test that keeps
    // it held turns the slot off.
    for (int slot : {kReleaseSharedMeshContentsSlot, kReleaseSharedTextureDataSlot, kReleaseAsyncCommandArgSlot})
        m_PassThrough[slot] = true;
}

RecordingGfxDevice::~RecordingGfxDevice()
{
    // Runs while this class's overrides are still in force, so virtual calls made from here are
    // logged, ahead of the closing record for slot 0. A log passed in must still be alive.
    ReleaseDeviceResources();
    Record(0);
}

void RecordingGfxDevice::ClearAnswers()
{
    // With zeroed bytes an integer answer reads as 0, a bool as false and a pointer as null.
    std::memset(m_Answers, 0, sizeof(m_Answers));
}

void RecordingGfxDevice::SetPassThroughAll(bool enable)
{
    for (bool& passThrough : m_PassThrough)
        passThrough = enable;
}

const char* RecordingGfxDevice::GetSlotName(int slot)
{
    return slot >= 0 && slot < kGfxThreadableDeviceSlotCount ? kSlotNames[slot] : "";
}

// Slots with a base body or no-op record, then run the base while passed through; required
// slots record and answer.
#define VIREL_GFX_RECORD_DEFINE(slot, name, result, params, args, kind, command)                                       \
    VIREL_GFX_RECORD_DEFINE_##kind(slot, name, result, params, args)
// Expands to nothing, because the destructor is written by hand above.
#define VIREL_GFX_RECORD_DEFINE_Destructor(slot, name, result, params, args)
// args is the parenthesised argument list, so it completes both the recorder call and the base
// call. Recording first puts the outer call ahead of the calls its body makes.
#define VIREL_GFX_RECORD_DEFINE_Body(slot, name, result, params, args)                                                 \
    result RecordingGfxDevice::name params                                                                             \
    {                                                                                                                  \
        SlotRecorder{*this, slot} args;                                                                                \
        if (m_PassThrough[slot])                                                                                       \
            return GfxThreadableDevice::name args;                                                                     \
        return AnswerFor<result>(slot);                                                                                \
    }
#define VIREL_GFX_RECORD_DEFINE_NoOp VIREL_GFX_RECORD_DEFINE_Body
// There is no base body to run, so the pass-through flag has no effect here.
#define VIREL_GFX_RECORD_DEFINE_Required(slot, name, result, params, args)                                             \
    result RecordingGfxDevice::name params                                                                             \
    {                                                                                                                  \
        SlotRecorder{*this, slot} args;                                                                                \
        return AnswerFor<result>(slot);                                                                                \
    }
VIREL_GFX_DEVICE_SLOTS(VIREL_GFX_RECORD_DEFINE)
VIREL_GFX_THREADABLE_SLOTS(VIREL_GFX_RECORD_DEFINE)
