/*
 * Shell callbacks end in UpdateTouchTable, which merges the changed touches into slots stamped
 * with the current frame number and cancels those missing from the event. UpdateTouchesForFrame
 * then updates the slots no callback reached, copies the occupied ones into the snapshot, advances
 * the frame number and only then frees the ended slots. Touch queries read the snapshot, so
 * callbacks arriving between frames do not change their answers. ResetTouchInput has to run before
 * the first touch, because it numbers the slots and starts the frame counter at 1.
 */
#include "Runtime/iOS/TouchTable.h"

#include "Kits/UIKit/UITouch.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Player/TouchEmulation.h"
#include "Runtime/Player/TouchSource.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/SensorState.h"
#include "Runtime/iOS/ShellSlots.h"
#include "Runtime/iOS/TouchInput.h"

#include <cmath>

namespace
{
struct TouchSlot
{
    PublicTouchRecord record;
    // Retained while the slot is occupied; null marks a free slot.
    UITouch* touch;
    uint32_t lastFrame;
    double lastTimestamp;
    // An end that came in the same frame as the start and waits for the next frame; 0 means none
    // is waiting.
    int32_t deferredEndPhase;
};

constexpr int kViewSetCapacity = 8;

struct ViewSet
{
    UIView* views[kViewSetCapacity];
    int count;

    bool Contains(const UIView* view) const
    {
        for (int i = 0; i < count; ++i)
        {
            if (views[i] == view)
                return true;
        }
        return false;
    }
    void Remove(const UIView* view)
    {
        for (int i = 0; i < count; ++i)
        {
            if (views[i] == view)
            {
                // The last view fills the gap, so the set keeps no order.
                views[i] = views[--count];
                return;
            }
        }
    }
    void Add(UIView* view)
    {
        // A view already present, or one beyond the capacity, is dropped silently.
        if (!Contains(view) && count < kViewSetCapacity)
            views[count++] = view;
    }
};

struct TouchState
{
    TouchSlot table[kTouchSlotCount];
    // One above the highest occupied slot; slots below it can be free, so loops still test touch
    // for null.
    uint32_t usedCount;
    TouchSlot snapshot[kTouchSlotCount];
    uint32_t frameTouchCount;
    uint32_t frameCounter;
    ViewSet ignoredViews;
    ViewSet mainViewCoordinateViews;
};

// Plain data, zero at program start.
TouchState s_Touches;

bool IsEndPhase(int32_t phase)
{
    return phase == kUITouchPhaseEnded || phase == kUITouchPhaseCancelled;
}

// Only the reference goes: the record keeps its fingerId, which belongs to the slot and serves the
// next finger there.
void ReleaseTouch(TouchSlot& slot)
{
    if (slot.touch != nullptr)
        slot.touch->Release();
    slot.touch = nullptr;
}

// View points to screen pixels with the origin at the bottom-left.
void ConvertViewPointToScreen(const UIView* view, const CGPoint& point, float out[2])
{
    const ScreenManager* screen = GetScreenManager();
    const double width = screen != nullptr ? screen->GetWidth() : 0.0;
    const double height = screen != nullptr ? screen->GetHeight() : 0.0;
    const CGRect bounds = view != nullptr ? view->GetBounds() : CGRect{{0.0, 0.0}, {0.0, 0.0}};
    // Scales by the view's share of the screen: x 100 in a view 390 wide on a 1170 pixel screen
    // gives 300; y 211 of 844 on 2532 pixels gives 2532 * (1 - 0.25) = 1899. An empty view yields
    // 0 instead of a division by zero.
    out[0] = bounds.size.width > 0.0 ? float(width * point.x / bounds.size.width) : 0.0f;
    out[1] = bounds.size.height > 0.0 ? float(height * (1.0 - point.y / bounds.size.height)) : 0.0f;
}

// Finds the slot that still follows this touch. A slot with a waiting end, or one that ended in
// this frame, is passed over, so the same UITouch object starting again gets a slot of its own and
// the earlier end is still reported.
TouchSlot* FindSlot(const UITouch* touch, uint32_t frame)
{
    for (uint32_t i = 0; i < s_Touches.usedCount; ++i)
    {
        TouchSlot& slot = s_Touches.table[i];
        if (slot.touch != touch || slot.deferredEndPhase == kUITouchPhaseEnded ||
            slot.deferredEndPhase == kUITouchPhaseCancelled)
            continue;
        if (slot.lastFrame >= frame && IsEndPhase(slot.record.phase))
            continue;
        return &slot;
    }
    return nullptr;
}

// Searches from slot 0, which is what makes the lowest fingerId come back first. The Retain keeps
// the object alive for the pointer comparisons in FindSlot and is balanced by ReleaseTouch. Null
// when all slots are taken.
TouchSlot* TakeFreeSlot(UITouch* touch)
{
    for (uint32_t i = 0; i < uint32_t(kTouchSlotCount); ++i)
    {
        TouchSlot& slot = s_Touches.table[i];
        if (slot.touch != nullptr)
            continue;
        slot.touch = touch;
        touch->Retain();
        if (s_Touches.usedCount < i + 1)
            s_Touches.usedCount = i + 1;
        return &slot;
    }
    return nullptr;
}

void RecordTouch(UITouch& touch, uint32_t frame)
{
    if (s_Touches.ignoredViews.Contains(touch.view))
        return;
    TouchSlot* slot = FindSlot(&touch, frame);
    if (slot == nullptr)
        slot = TakeFreeSlot(&touch);
    if (slot == nullptr)
    {
        ErrorString("Out of free touches!");
        return;
    }
    PublicTouchRecord& record = slot->record;
    const int32_t phase = touch.phase;
    // Starts the clock at this touch, so the elapsed time below is 0 and not measured from the
    // slot's previous finger.
    if (phase == kUITouchPhaseBegan)
        slot->lastTimestamp = touch.timestamp;
    // The first event of a frame resets the per-frame sums; later events of the same frame add to
    // them. A reused slot also passes here, as slots are freed only after the frame number has
    // advanced.
    if (phase == kUITouchPhaseBegan || slot->lastFrame < frame)
    {
        record.deltaPosition[0] = record.deltaPosition[1] = 0.0f;
        record.deltaTime = 0.0f;
        record.tapCount = 0;
        record.phase = phase;
        slot->deferredEndPhase = 0;
        record.pressure = record.maximumPossiblePressure = 1.0f;
        record.altitudeAngle = record.azimuthAngle = 0.0f;
    }
    else if (IsEndPhase(phase))
    {
        // A tap within one frame must still show its start. Began and Ended both in frame 5 leave
        // Began in that snapshot, and UpdateTouchesForFrame turns the slot to Ended in frame 6.
        if (record.phase == kUITouchPhaseBegan)
            slot->deferredEndPhase = phase;
        else
            record.phase = phase;
    }
    else if (phase == kUITouchPhaseMoved && record.phase == kUITouchPhaseStationary)
    {
        // Only Stationary is raised to Moved; a Began of this frame stays Began, so the start is
        // not lost.
        record.phase = kUITouchPhaseMoved;
    }

    const ShellSlots& shell = GetShellSlots();
    UIView* coordinateView = touch.view;
    // Both the point and the bounds it is scaled by must come from the same view, so the
    // replacement is made before either is read.
    if (s_Touches.mainViewCoordinateViews.Contains(touch.view) && shell.getAppVirelView != nullptr)
        coordinateView = shell.getAppVirelView();
    // Every version check of the touch reading holds on this platform: the type and the radius
    // are always read. Neither force touch nor a stylus exists, so the pressure stays 1.
    record.type = touch.type;
    const CGPoint location = touch.LocationInView(coordinateView);
    const CGPoint previous = touch.PreviousLocationInView(coordinateView);
    float position[2];
    float previousPosition[2];
    ConvertViewPointToScreen(coordinateView, location, position);
    ConvertViewPointToScreen(coordinateView, previous, previousPosition);
    record.position[0] = position[0];
    record.position[1] = position[1];
    record.rawPosition[0] = float(location.x);
    record.rawPosition[1] = float(location.y);
    // Adds up over the frame: two moves of 4 and 6 pixels report 10.
    record.deltaPosition[0] += position[0] - previousPosition[0];
    record.deltaPosition[1] += position[1] - previousPosition[1];
    record.radius = touch.majorRadius;
    record.radiusVariance = touch.majorRadiusTolerance;
    record.tapCount = touch.tapCount;
    const double elapsed = touch.timestamp - slot->lastTimestamp;
    record.deltaTime += float(elapsed > 0.0 ? elapsed : 0.0);
    slot->lastTimestamp = touch.timestamp;
    slot->lastFrame = frame;
    if (touch.type == kUITouchTypeStylus)
    {
        record.pressure = touch.force;
        record.maximumPossiblePressure = touch.maximumPossibleForce;
    }
    // The negated comparison catches NaN as well as negative values.
    if (!(record.deltaTime >= 0.0f))
        record.deltaTime = 0.0f;
    if (!(slot->lastTimestamp >= 0.0))
        slot->lastTimestamp = 0.0;
}

// Presents the snapshot, not the live table, through the player's interface; it holds no data of
// its own.
class TouchTableSource : public ITouchSource
{
public:
    int GetTouchCount() const override { return int(s_Touches.frameTouchCount); }
    int GetActiveTouchCount() const override { return int(CountActiveDirectTouches()); }
    bool GetTouch(int index, TouchRecord& touch) const override
    {
        // A negative index is refused before the cast would turn it into a large unsigned one.
        const PublicTouchRecord* record = index >= 0 ? GetSnapshotTouch(uint32_t(index)) : nullptr;
        if (record == nullptr)
            return false;
        touch.position[0] = record->position[0];
        touch.position[1] = record->position[1];
        touch.phase = record->phase;
        touch.type = record->type;
        touch.tapCount = record->tapCount;
        return true;
    }
    float GetScreenHeight() const override
    {
        const ScreenManager* screen = GetScreenManager();
        return screen != nullptr ? float(screen->GetHeight()) : 0.0f;
    }
};

// No state and no constructor work: constant-initialised.
TouchTableSource s_Source;
} // namespace

void UpdateTouchTable(const UITouchSet& changed, const UITouchSet& all)
{
    const uint32_t frame = s_Touches.frameCounter;
    // Recording comes first, so the pass below also checks touches that have just taken a slot.
    for (int i = 0; i < changed.Count(); ++i)
        RecordTouch(*changed.At(i), frame);
    for (uint32_t i = 0; i < s_Touches.usedCount; ++i)
    {
        TouchSlot& slot = s_Touches.table[i];
        // Slots that have ended, or have an end waiting, are left alone so that a real end is not
        // overwritten by a cancel.
        if (slot.touch == nullptr || IsEndPhase(slot.record.phase) || IsEndPhase(slot.deferredEndPhase))
            continue;
        if (!all.Contains(slot.touch))
            slot.record.phase = kUITouchPhaseCancelled;
    }
}

void TouchesBeganFromShell(const UITouchSet& touches, const UIEvent& event)
{
    UpdateTouchTable(touches, event.allTouches);
}

void TouchesMovedFromShell(const UITouchSet& touches, const UIEvent& event)
{
    UpdateTouchTable(touches, event.allTouches);
}

void TouchesEndedFromShell(const UITouchSet& touches, const UIEvent& event)
{
    UpdateTouchTable(touches, event.allTouches);
}

void TouchesCancelledFromShell(const UITouchSet& touches, const UIEvent& event)
{
    UpdateTouchTable(touches, event.allTouches);
}

// Closes the frame. The order matters: settle phases, copy, advance the counter, free. Freeing
// before the copy would lose the ended touches from the snapshot.
void UpdateTouchesForFrame()
{
    const uint32_t frame = s_Touches.frameCounter;
    for (uint32_t i = 0; i < s_Touches.usedCount; ++i)
    {
        TouchSlot& slot = s_Touches.table[i];
        // A slot recorded in this frame already has its phase, and one cancelled by
        // UpdateTouchTable must keep it.
        if (slot.lastFrame >= frame || slot.touch == nullptr || IsEndPhase(slot.record.phase))
            continue;
        if (IsEndPhase(slot.deferredEndPhase))
        {
            slot.record.phase = slot.deferredEndPhase;
            slot.deferredEndPhase = 0;
        }
        else
        {
            slot.record.phase = kUITouchPhaseStationary;
        }
        slot.record.deltaPosition[0] = slot.record.deltaPosition[1] = 0.0f;
        slot.lastFrame = frame;
    }
    uint32_t copied = 0;
    for (uint32_t i = 0; i < s_Touches.usedCount; ++i)
    {
        // Closes the gaps: occupied slots 0 and 2 become snapshot indices 0 and 1, while their
        // fingerIds stay 0 and 2. An index therefore does not identify a finger across frames.
        if (s_Touches.table[i].touch != nullptr)
            s_Touches.snapshot[copied++] = s_Touches.table[i];
    }
    s_Touches.frameTouchCount = copied;
    // From here on callbacks count towards the next frame, so their first event resets the sums.
    ++s_Touches.frameCounter;
    for (uint32_t i = 0; i < s_Touches.usedCount; ++i)
    {
        TouchSlot& slot = s_Touches.table[i];
        // The snapshot still holds this pointer afterwards; it may be compared with null but not
        // dereferenced.
        if (slot.touch != nullptr && IsEndPhase(slot.record.phase))
            ReleaseTouch(slot);
    }
    // Trims free slots at the top only; a free slot below an occupied one stays inside the range.
    while (s_Touches.usedCount > 0 && s_Touches.table[s_Touches.usedCount - 1].touch == nullptr)
        --s_Touches.usedCount;
    // Runs last, once the snapshot is complete.
    EmulateMouseFromTouches(0);
}

// The frame now being collected, which is one ahead of the frame in the snapshot.
uint32_t GetTouchFrameCounter()
{
    return s_Touches.frameCounter;
}

uint32_t CountActiveDirectTouches()
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < s_Touches.frameTouchCount; ++i)
    {
        const TouchSlot& slot = s_Touches.snapshot[i];
        if (slot.touch != nullptr && !IsEndPhase(slot.record.phase) && slot.record.type != kUITouchTypeIndirect)
            ++count;
    }
    return count;
}

bool IsMousePresent()
{
    return false;
}

// Points into the snapshot array, which the next UpdateTouchesForFrame overwrites; copy the record
// to keep it longer.
const PublicTouchRecord* GetSnapshotTouch(uint32_t index)
{
    return index < s_Touches.frameTouchCount ? &s_Touches.snapshot[index].record : nullptr;
}

uint32_t GetSnapshotTouchCount()
{
    return s_Touches.frameTouchCount;
}

void SetViewTouchHandling(UIView* view, int mode)
{
    // Leaving both sets first means a view is never in two sets, and any other mode simply
    // restores the default. The sets take no reference to the view.
    s_Touches.ignoredViews.Remove(view);
    s_Touches.mainViewCoordinateViews.Remove(view);
    if (mode == 0)
        s_Touches.ignoredViews.Add(view);
    else if (mode == 1)
        s_Touches.mainViewCoordinateViews.Add(view);
}

void ClearTouchTable()
{
    s_Touches.usedCount = 0;
    s_Touches.frameTouchCount = 0;
    // Covers the whole array, not just the used part, because this is where each slot receives its
    // fingerId.
    for (int i = 0; i < kTouchSlotCount; ++i)
    {
        TouchSlot& slot = s_Touches.table[i];
        slot.record.fingerId = i;
        ReleaseTouch(slot);
        slot.lastFrame = 0;
        slot.record.phase = kUITouchPhaseCancelled;
        slot.deferredEndPhase = 0;
        // The snapshot only copies; its references are the table's.
        s_Touches.snapshot[i].touch = nullptr;
    }
}

void ResetTouchInput()
{
    // Must lie above the lastFrame of 0 that clearing leaves, or slots would look already recorded
    // in this frame.
    s_Touches.frameCounter = 1;
    ClearTouchTable();
    ClearAccelerationSamples();
}

void ShutdownTouchInput()
{
    ClearTouchTable();
    ClearAccelerationSamples();
}

void InstallTouchTableAsTouchSource()
{
    SetTouchSource(&s_Source);
}

void RemoveTouchTableAsTouchSource()
{
    // Another source installed in the meantime is left in place.
    if (GetTouchSource() == &s_Source)
        SetTouchSource(nullptr);
}

bool IsTouchTableTheTouchSource()
{
    return GetTouchSource() == &s_Source;
}
