#include "Runtime/Scripting/ScriptingManagerHooks.h"

#include <atomic>

namespace
{
std::atomic<const ScriptingManagerHooks*> s_ScriptingManagerHooks{nullptr};
}

void SetScriptingManagerHooks(const ScriptingManagerHooks* hooks)
{
    s_ScriptingManagerHooks.store(hooks, std::memory_order_release);
}

const ScriptingManagerHooks* GetScriptingManagerHooks()
{
    return s_ScriptingManagerHooks.load(std::memory_order_acquire);
}
