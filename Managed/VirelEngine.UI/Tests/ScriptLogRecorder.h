#pragma once
// The UI tests' stand-in for the engine log behind VirelEngine.ScriptLog: one function for the
// whole executable (an internal call keeps the first function it resolved), recording the log
// type of every entry (0 error, 2 warning, 3 message).

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/Tests/VirelEngineTestSupport.h"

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

inline void RecordLog(int32_t type, OzmirtString*, VirelEngine::Object*)
{
    LoggedTypes().push_back(type);
}

// Installs the stand-in (the runtime started first) and forgets what was logged before.
inline void StartLogRecording()
{
    virelenginetest::AddStandIns(
        {{"VirelEngine.DebugLogHandler::Internal_Log", virelenginetest::StandInFunction(&RecordLog)}});
    LoggedTypes().clear();
}

inline int CountLogged(int32_t type)
{
    return int(std::count(LoggedTypes().begin(), LoggedTypes().end(), type));
}
} // namespace uitest
