#pragma once
// The named debug switches read from the command line. Each library registers the switches it
// reads, with a one-line description, from its registration function on the main thread
// before the arguments are read; the core's own (read while the allocators come up, before any
// registration) are always known. Reads may then come from any thread. A switch matches as
// HasCommandLineArgument does ("-" + name, ASCII case ignored); a read of a name no library
// registered logs an error naming it, once, and still answers from the arguments. The names,
// values and descriptions are string constants that outlive the run; nothing is allocated.

#include "Runtime/Core/Containers/String.h"

#include <cstddef>

struct CommandLineSwitch
{
    const char* name;        // without the leading "-"
    const char* value;       // the value's placeholder, as "<file>"; null for a plain switch
    const char* description; // one line
};

// Adds the switches; a name already known keeps its first registration. Past the registry's
// fixed room an error names the switch left out.
void RegisterCommandLineSwitches(const CommandLineSwitch* switches, size_t count);
template <size_t N> void RegisterCommandLineSwitches(const CommandLineSwitch (&switches)[N])
{
    RegisterCommandLineSwitches(switches, N);
}

// The registered switch of the name (ASCII case ignored), or null.
const CommandLineSwitch* FindCommandLineSwitch(const char* name);
size_t GetCommandLineSwitchCount();
const CommandLineSwitch& GetCommandLineSwitch(size_t index);

// Whether "-" + name is among the saved arguments (see SetupCommandLine).
bool IsCommandLineSwitchSet(const char* name);
// The switch's first value (GetFirstCommandLineValue), or an empty string.
core::string GetCommandLineSwitchValue(const char* name);

// Prints every registered switch, sorted by name, one a line: "-name <value>  description".
void PrintCommandLineSwitches();
