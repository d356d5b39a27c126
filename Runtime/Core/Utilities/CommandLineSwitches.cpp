/*
 * Holds a registry of the known command-line switches, sorted by name, and answers switch queries
 * through it. The core switches are added on first use, ahead of those a library registers.
 * IsCommandLineSwitchSet and GetCommandLineSwitchValue first report a name that is not registered,
 * then pass the question on to the command line, so the registry never changes the answer. The
 * table and its count have no lock, so registration must not overlap with lookups on other
 * threads.
 */
#include "Runtime/Core/Utilities/CommandLineSwitches.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/CommandLine.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace
{
// Read by SetupCommandLine and the allocators' set-up.
const CommandLineSwitch kCoreSwitches[] = {
    {"batchmode", nullptr, "Runs without rendering or presenting anything."},
    {"runTests", nullptr, "Marks the run as a test run: it is not interactive."},
    {"runEditorTests", nullptr, "Marks the run as a test run, as -runTests does."},
    {"automated", nullptr, "Marks the run as automated: it is not interactive."},
    {"stackTraceLogType", "<None|ScriptOnly|Full>", "Sets the stack traces of every log type."},
    {"debugallocator", "[0|1]",
     "Takes allocations from the debug allocator: guard pages inaccessible, 1 read-only, 0 none."},
};

constexpr size_t kMaxSwitches = 128;
const CommandLineSwitch* s_Switches[kMaxSwitches];
size_t s_Count = 0;
// Names read without registration, each reported once.
constexpr size_t kMaxReported = 16;
const char* s_Reported[kMaxReported];
std::atomic<size_t> s_ReportedCount{0};

void AddSwitch(const CommandLineSwitch& entry)
{
    // A name already present, in whatever letter case, keeps its first entry and the later one is
    // dropped without a message.
    for (size_t i = 0; i < s_Count; ++i)
        if (CompareNoCase(s_Switches[i]->name, entry.name) == 0)
            return;
    if (s_Count == kMaxSwitches)
    {
        ErrorStringMsg("The command-line switch -%s is not registered: the registry holds %zu switches.", entry.name,
                       kMaxSwitches);
        return;
    }
    // Kept sorted by name, for the help listing.
    size_t at = s_Count;
    // Larger names move up one slot until the new one fits: adding "c" to a, b, d moves d from
    // slot 2 to 3 and puts c in slot 2.
    while (at > 0 && CompareNoCase(s_Switches[at - 1]->name, entry.name) > 0)
    {
        s_Switches[at] = s_Switches[at - 1];
        --at;
    }
    // Only the address is stored, so the caller's array and its strings must stay alive and
    // unmoved as long as the registry is used.
    s_Switches[at] = &entry;
    ++s_Count;
}

// The initializer of a local static runs once, even when several threads arrive together.
// AddSwitch must not call back into this function, as that would re-enter the initialization.
void EnsureCoreSwitches()
{
    // The main thread reaches this first, from the allocators' set-up or a registration.
    static const bool s_Added = []
    {
        for (const CommandLineSwitch& entry : kCoreSwitches)
            AddSwitch(entry);
        return true;
    }();
    (void)s_Added;
}

void CheckRegistered(const char* name)
{
    if (name == nullptr || FindCommandLineSwitch(name) != nullptr)
        return;
    // The counter goes on rising once the slots are used up, so it is clamped to 16 before it
    // bounds the loop.
    const size_t reported = std::min(s_ReportedCount.load(std::memory_order_acquire), kMaxReported);
    for (size_t i = 0; i < reported; ++i)
        if (s_Reported[i] != nullptr && CompareNoCase(s_Reported[i], name) == 0)
            return;
    const size_t slot = s_ReportedCount.fetch_add(1, std::memory_order_acq_rel);
    // The pointer is kept, not a copy, so the name must outlive the call, as a string literal
    // does.
    if (slot < kMaxReported)
        s_Reported[slot] = name;
    ErrorStringMsg("The command-line switch -%s is read but no library registered it; register it with its "
                   "description where its library registers.",
                   name);
}
} // namespace

void RegisterCommandLineSwitches(const CommandLineSwitch* switches, size_t count)
{
    EnsureCoreSwitches();
    // Entries lacking a name or description are passed over, since sorting and the listing use
    // both without a null test. A null value is allowed and means the switch takes none.
    for (size_t i = 0; i < count; ++i)
        if (switches[i].name != nullptr && switches[i].description != nullptr)
            AddSwitch(switches[i]);
}

const CommandLineSwitch* FindCommandLineSwitch(const char* name)
{
    EnsureCoreSwitches();
    if (name == nullptr)
        return nullptr;
    for (size_t i = 0; i < s_Count; ++i)
        if (CompareNoCase(s_Switches[i]->name, name) == 0)
            return s_Switches[i];
    return nullptr;
}

size_t GetCommandLineSwitchCount()
{
    EnsureCoreSwitches();
    return s_Count;
}

const CommandLineSwitch& GetCommandLineSwitch(size_t index)
{
    EnsureCoreSwitches();
    // An index past the end gives the first switch; one always exists because the core switches
    // were added just above.
    return *s_Switches[index < s_Count ? index : 0];
}

bool IsCommandLineSwitchSet(const char* name)
{
    CheckRegistered(name);
    return HasCommandLineArgument(name);
}

core::string GetCommandLineSwitchValue(const char* name)
{
    CheckRegistered(name);
    return GetFirstCommandLineValue(name);
}

void PrintCommandLineSwitches()
{
    EnsureCoreSwitches();
    size_t width = 0;
    for (size_t i = 0; i < s_Count; ++i)
    {
        const CommandLineSwitch& entry = *s_Switches[i];
        // The extra 1 is the space between name and value, so "debugallocator [0|1]" counts 14 + 1
        // + 5 = 20.
        const size_t length = std::strlen(entry.name) + (entry.value != nullptr ? std::strlen(entry.value) + 1 : 0);
        width = std::max(width, length);
    }
    for (size_t i = 0; i < s_Count; ++i)
    {
        const CommandLineSwitch& entry = *s_Switches[i];
        const size_t length = std::strlen(entry.name) + (entry.value != nullptr ? std::strlen(entry.value) + 1 : 0);
        // The empty string printed with a field width of width - length supplies the padding that
        // lines up the descriptions. With a width of 40, "batchmode" (9) gets 31 spaces before the
        // fixed two.
        PrintConsole("  -%s%s%s%*s  %s\n", entry.name, entry.value != nullptr ? " " : "",
                     entry.value != nullptr ? entry.value : "", int(width - length), "", entry.description);
    }
}
