#pragma once
// The touch table between the shell's touch callbacks and the engine's once-per-frame input.
// The shell's view hands every touch callback to the table (TouchesBeganFromShell and the
// three others, with the changed touches and all touches of the event), at any time on the
// main thread; once per frame, UpdateTouchesForFrame turns the table into the frame's snapshot,
// which GetTouchCount and GetTouch (Runtime/iOS/TouchInput.h) and the touch-to-mouse emulation
// read until the next frame. A finger keeps its slot (its fingerId) from its start to its end;
// an end in the frame of its start is reported in the next frame; a finger that did not move
// reports Stationary; a finger that vanished from the event without an end is cancelled; an
// end is reported once and then frees the slot (fingerIds are reused, lowest first). Positions
// are screen pixels with the origin at the bottom-left. More than kTouchSlotCount fingers:
// "Out of free touches!" is logged for each one left out. The table and the snapshot are fixed
// arrays: nothing is allocated per touch or per frame. Main thread only; no locks.

#include <cstdint>

class UITouchSet;
class UIView;
struct UIEvent;
struct PublicTouchRecord;

constexpr int kTouchSlotCount = 128;

void TouchesBeganFromShell(const UITouchSet& touches, const UIEvent& event);
void TouchesMovedFromShell(const UITouchSet& touches, const UIEvent& event);
void TouchesEndedFromShell(const UITouchSet& touches, const UIEvent& event);
void TouchesCancelledFromShell(const UITouchSet& touches, const UIEvent& event);
void UpdateTouchTable(const UITouchSet& changed, const UITouchSet& all);

// The frame's snapshot, then the touch-to-mouse emulation and the game controllers.
void UpdateTouchesForFrame();
uint32_t GetTouchFrameCounter();
// Snapshot records in progress (not ended or cancelled) whose type is not indirect.
uint32_t CountActiveDirectTouches();
bool IsMousePresent();
// Snapshot record index of this frame; null at or beyond the count.
const PublicTouchRecord* GetSnapshotTouch(uint32_t index);
uint32_t GetSnapshotTouchCount();

// mode 0: the view's touches are ignored; 1: they are read in the coordinates of the shell's
// rendering view; anything else: the default handling. At most a few views of each kind.
void SetViewTouchHandling(UIView* view, int mode);

// Frame counter 1, table cleared, acceleration samples cleared.
void ResetTouchInput();
void ClearTouchTable();
void ShutdownTouchInput();

// The table as the player's touch source (Runtime/Player/TouchSource.h); the shell's launch
// installs it and its shutdown removes it.
void InstallTouchTableAsTouchSource();
void RemoveTouchTableAsTouchSource();
bool IsTouchTableTheTouchSource();
