#pragma once
// The UI tests' stand-in for the engine log behind VirelEngine.ScriptLog: one function for the
// whole executable (an internal call keeps the first function it resolved), recording the log
// type of every entry (0 error, 2 warning, 3 message, 4 exception) and its context object.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace uitest
{
inline std::vector<int32_t>& LoggedTypes()
{
    static std::vector<int32_t> s_Types;
    return s_Types;
}

inline std::vector<VirelEngine::Object*>& LoggedContexts()
{
    static std::vector<VirelEngine::Object*> s_Contexts;
    return s_Contexts;
}

inline void RecordLog(int32_t type, OzmirtString*, VirelEngine::Object* context)
{
    LoggedTypes().push_back(type);
    LoggedContexts().push_back(context);
}

inline void RecordException(OzmirtObject*, VirelEngine::Object* context)
{
    RecordLog(4, nullptr, context);
}

// Installs the stand-in (the runtime started first) and forgets what was logged before.
inline void StartLogRecording()
{
    virelenginetest::AddStandIns(
        {{"VirelEngine.DebugLogHandler::Internal_Log", virelenginetest::StandInFunction<&RecordLog>()},
         {"VirelEngine.DebugLogHandler::Internal_LogException", virelenginetest::StandInFunction<&RecordException>()}});
    LoggedTypes().clear();
    LoggedContexts().clear();
}

inline int CountLogged(int32_t type)
{
    return int(std::count(LoggedTypes().begin(), LoggedTypes().end(), type));
}
} // namespace uitest
