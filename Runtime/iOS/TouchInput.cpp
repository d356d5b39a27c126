/*
 * Answers touch queries from whichever source is installed. When the touch table is that source,
 * its snapshot records are passed on whole; from another source a record is built field by field
 * out of the smaller TouchRecord.
 */
#include "Runtime/iOS/TouchInput.h"

#include "Runtime/Player/TouchSource.h"
#include "Runtime/iOS/TouchTable.h"

#include <cstring>

uint32_t GetTouchCount()
{
    const ITouchSource* source = GetTouchSource();
    if (source == nullptr)
        return 0;
    const int count = source->GetTouchCount();
    return count > 0 ? static_cast<uint32_t>(count) : 0u;
}

bool GetTouch(uint32_t index, PublicTouchRecord& out)
{
    // The shell's table keeps whole records: a byte-for-byte copy.
    if (IsTouchTableTheTouchSource())
    {
        const PublicTouchRecord* record = GetSnapshotTouch(index);
        if (record == nullptr)
            return false;
        out = *record;
        return true;
    }
    const ITouchSource* source = GetTouchSource();
    if (source == nullptr || index >= GetTouchCount())
        return false;
    TouchRecord touch;
    if (!source->GetTouch(static_cast<int>(index), touch))
        return false;
    PublicTouchRecord record;
    // Zeroing first gives movement, times, radius and angles a defined 0, since nothing below sets
    // them.
    std::memset(&record, 0, sizeof(record));
    record.fingerId = static_cast<int32_t>(index);
    record.position[0] = touch.position[0];
    record.position[1] = touch.position[1];
    record.rawPosition[0] = touch.position[0];
    // Flips y to a top-left origin: at a screen height of 1000, y 300 becomes 700.
    record.rawPosition[1] = source->GetScreenHeight() - touch.position[1];
    record.tapCount = touch.tapCount;
    record.phase = touch.phase;
    record.type = touch.type;
    record.pressure = 1.0f;
    record.maximumPossiblePressure = 1.0f;
    out = record;
    return true;
}
