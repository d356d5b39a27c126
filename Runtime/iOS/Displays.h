#pragma once
// The engine's table of connected displays, in the order the shell's display manager lists
// them (the main display first): at most 8 entries, each the shell's screen object (not owned)
// and its rendering size, asked of the shell once and again only after the size was marked
// stale or the list changed. A display that goes away leaves its entry empty, so indices stay
// stable; a later display takes the first empty entry. Scripts hold a display as its screen
// object's address. Main thread only.

#include <cstdint>

struct DisplayRecord
{
    const void* display;
    int32_t renderingWidth;
    int32_t renderingHeight;
};

constexpr uint32_t kMaxDisplayCount = 8;

// The shell's list after displays connected or disconnected: the list is merged into the table,
// the scripts' Display list is rebuilt at once and the display-change event is queued for the
// next frame.
void UpdateDisplayListFromShell(const void* const* displays, uint32_t count);
// The shell rebuilt this display's surface: its size is asked again at its next use.
void MarkDisplaySizeStale(const void* display);
// Null for an index outside the table or an empty entry.
const DisplayRecord* GetDisplayRecord(int32_t index);
uint32_t GetDisplayRecordCount();
// Only the main display renders every frame.
bool IsDisplayActive(int32_t index);
// The table back to empty (engine shutdown, tests).
void ResetDisplayTable();

// The main display's screen object as scripts hold it: the table's first entry, or a stand-in
// before the shell listed any display.
const void* GetMainDisplayHandle();
// The system and rendering sizes of a display: the shell's answer for a listed display, the
// screen manager's size for the main display before the shell lists one. An unknown display or
// null leaves the outputs unchanged.
void GetDisplaySystemSize(const void* display, int32_t& width, int32_t& height);
void GetDisplayRenderingSize(const void* display, int32_t& width, int32_t& height);

// There is no display-relative mouse position here: both outputs 0, and the answer 0.
int32_t RelativeMouseAt(int32_t x, int32_t y, int32_t& relativeX, int32_t& relativeY);
