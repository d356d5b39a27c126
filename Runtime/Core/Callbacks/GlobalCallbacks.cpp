#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

#include <new>
#include <type_traits>

namespace
{
// Constant-initialised: usable from the first static initialiser on, with no constructor run.
GlobalCallbacks s_GlobalCallbacks;
} // namespace

GlobalCallbacks& GetGlobalCallbackTable()
{
    return s_GlobalCallbacks;
}

void ClearGlobalCallbackTable()
{
    // Rebuilt in place: the table is too large to assign from a temporary on the stack.
    static_assert(std::is_trivially_destructible<GlobalCallbacks>::value, "the table owns nothing");
    new (&s_GlobalCallbacks) GlobalCallbacks();
}
