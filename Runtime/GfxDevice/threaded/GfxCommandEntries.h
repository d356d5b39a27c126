#pragma once
// The command table's entries as data the compiler can read: each command's item list and its
// GfxCommandInfo, in id order. For the code that walks or checks the table while it compiles
// (the stream's reader and writer, the generated forwarders); everything else asks
// FindGfxCommand (GfxCommandStream.h).

#include "Runtime/GfxDevice/threaded/GfxCommandStream.h"

namespace GfxCommandEntries
{
using namespace GfxItems;

#define VIREL_GFX_UNPAREN(...) __VA_ARGS__
// The leading placeholder lets a command with no items expand to a valid list.
#define VIREL_GFX_COMMAND_ITEMS(id, name, marks, items)                                                                \
    inline constexpr GfxItemLayout kItems##name[] = {Int(), VIREL_GFX_UNPAREN items};
VIREL_GFX_COMMANDS(VIREL_GFX_COMMAND_ITEMS)
#undef VIREL_GFX_COMMAND_ITEMS

#define VIREL_GFX_COMMAND_INFO(id, name, marks, items)                                                                 \
    {id, #name, marks, kItems##name + 1, static_cast<uint32_t>(sizeof(kItems##name) / sizeof(GfxItemLayout) - 1)},
inline constexpr GfxCommandInfo kCommands[] = {VIREL_GFX_COMMANDS(VIREL_GFX_COMMAND_INFO)};
#undef VIREL_GFX_COMMAND_INFO

// The index of an id's entry, -1 for an id no command has.
constexpr int IndexOf(uint32_t id)
{
    for (int i = 0; i < static_cast<int>(sizeof(kCommands) / sizeof(kCommands[0])); ++i)
        if (kCommands[i].id == id)
            return i;
    return -1;
}
} // namespace GfxCommandEntries
