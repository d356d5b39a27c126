#include "Runtime/iOS/Displays.h"

#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/iOS/DeferredApplicationEvents.h"
#include "Runtime/iOS/ScreenManager.h"
#include "Runtime/iOS/ShellSlots.h"

namespace
{
// Only its address is used: it names the main display until the shell lists displays.
const char s_MainDisplayStandIn = 0;

// count is the number of slots in use so far, emptied ones included, and it does not shrink when a
// display goes away. Code that walks the entries must therefore expect a null display below count.
struct DisplayTable
{
    uint32_t count;
    DisplayRecord entries[kMaxDisplayCount];
    bool sizeKnown[kMaxDisplayCount];
};
DisplayTable s_Table = {};

// Null would match an emptied entry, so callers rule it out first.
int FindEntry(const void* display)
{
    for (uint32_t i = 0; i < s_Table.count; ++i)
        if (s_Table.entries[i].display == display)
            return int(i);
    return -1;
}

bool IsListed(const void* display, const void* const* displays, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (displays[i] == display)
            return true;
    return false;
}

void RecreateScriptDisplayList()
{
    if (GetMonoManagerPtr() == nullptr)
        return;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->m_DisplayRecreateDisplayList == nullptr)
        return;
    ScriptingClassPtr pointerClass = ManagedRuntime::RequireCorlibClass("System", "IntPtr");
    if (pointerClass == nullptr)
        return;
    ScriptingArrayPtr list = ManagedRuntime::NewArray(pointerClass, sizeof(void*), int(s_Table.count));
    if (list == nullptr)
        return;
    // Emptied entries are passed on as null pointers, so an index in the script array equals the
    // index in the table.
    for (uint32_t i = 0; i < s_Table.count; ++i)
        *static_cast<const void**>(ManagedRuntime::GetArrayElementAddress(list, int(i), sizeof(void*))) =
            s_Table.entries[i].display;
    void* arguments[1] = {list};
    ScriptingObjectPtr exception = nullptr;
    ManagedRuntime::InvokeMethod(classes->m_DisplayRecreateDisplayList, nullptr, arguments, &exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, 0);
}

bool IsMainStandIn(const void* display)
{
    return display == &s_MainDisplayStandIn && s_Table.count == 0;
}

bool MainScreenSize(int32_t& width, int32_t& height)
{
    const ScreenManager* screen = GetScreenManager();
    if (screen == nullptr)
        return false;
    width = screen->GetWidth();
    height = screen->GetHeight();
    return true;
}
} // namespace

void UpdateDisplayListFromShell(const void* const* displays, uint32_t count)
{
    // With count 0 the null list is not read below, and each listed display is removed.
    if (displays == nullptr)
        count = 0;
    QueueDisplaysChanged();
    // Removal comes before insertion so that a new display can take a freed slot. If the table
    // holds A, B, C and the shell lists A, C, D, B's slot is emptied and D takes it, giving A, D,
    // C.
    for (uint32_t i = 0; i < s_Table.count; ++i)
        if (s_Table.entries[i].display != nullptr && !IsListed(s_Table.entries[i].display, displays, count))
            s_Table.entries[i] = DisplayRecord{};
    for (uint32_t i = 0; i < count; ++i)
    {
        // Null entries are skipped, and so are displays already in the table, which also covers a
        // display listed twice.
        if (displays[i] == nullptr || FindEntry(displays[i]) >= 0)
            continue;
        uint32_t slot = 0;
        while (slot < s_Table.count && s_Table.entries[slot].display != nullptr)
            ++slot;
        // No emptied slot was found, so the table grows by one; a display beyond the eighth is
        // left out.
        if (slot == s_Table.count)
        {
            if (s_Table.count == kMaxDisplayCount)
                continue;
            ++s_Table.count;
        }
        s_Table.entries[slot] = DisplayRecord{displays[i], 0, 0};
    }
    // Displays that stayed are marked too, since their sizes may have changed along with the list.
    for (uint32_t i = 0; i < s_Table.count; ++i)
        s_Table.sizeKnown[i] = false;
    RecreateScriptDisplayList();
}

void MarkDisplaySizeStale(const void* display)
{
    const int index = display != nullptr ? FindEntry(display) : -1;
    if (index >= 0)
        s_Table.sizeKnown[index] = false;
}

const DisplayRecord* GetDisplayRecord(int32_t index)
{
    if (index < 0 || uint32_t(index) >= s_Table.count)
        return nullptr;
    DisplayRecord& record = s_Table.entries[index];
    if (record.display == nullptr)
        return nullptr;
    if (!s_Table.sizeKnown[index])
    {
        // Without this shell function the record keeps the size it had, 0 by 0 for a new display,
        // and still counts as known until it is marked stale again.
        if (const ShellSlots& slots = GetShellSlots(); slots.queryDisplayRenderingSize != nullptr)
            slots.queryDisplayRenderingSize(record.display, &record.renderingWidth, &record.renderingHeight);
        s_Table.sizeKnown[index] = true;
    }
    return &record;
}

uint32_t GetDisplayRecordCount()
{
    return s_Table.count;
}

bool IsDisplayActive(int32_t index)
{
    return index == 0;
}

void ResetDisplayTable()
{
    s_Table = DisplayTable{};
}

const void* GetMainDisplayHandle()
{
    return s_Table.count > 0 && s_Table.entries[0].display != nullptr ? s_Table.entries[0].display
                                                                      : &s_MainDisplayStandIn;
}

void GetDisplaySystemSize(const void* display, int32_t& width, int32_t& height)
{
    if (display == nullptr)
        return;
    if (IsMainStandIn(display))
    {
        MainScreenSize(width, height);
        return;
    }
    if (FindEntry(display) < 0)
        return;
    // This size is not cached: the shell is asked on each call, unlike the rendering size.
    if (const ShellSlots& slots = GetShellSlots(); slots.queryDisplaySystemSize != nullptr)
        slots.queryDisplaySystemSize(display, &width, &height);
}

void GetDisplayRenderingSize(const void* display, int32_t& width, int32_t& height)
{
    if (display == nullptr)
        return;
    if (IsMainStandIn(display))
    {
        MainScreenSize(width, height);
        return;
    }
    const int index = FindEntry(display);
    if (const DisplayRecord* record = index >= 0 ? GetDisplayRecord(index) : nullptr)
    {
        width = record->renderingWidth;
        height = record->renderingHeight;
    }
}

int32_t RelativeMouseAt(int32_t, int32_t, int32_t& relativeX, int32_t& relativeY)
{
    relativeX = 0;
    relativeY = 0;
    return 0;
}
