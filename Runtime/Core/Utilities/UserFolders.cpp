#include "Runtime/Core/Utilities/UserFolders.h"

#include "Runtime/Core/Utilities/PathNameUtility.h"

#include <cstdlib>

const char kProductFolderName[] = "virel3d";

core::string GetUserConfigFolder()
{
    // A relative XDG_CONFIG_HOME is invalid by the rules and ignored.
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return JoinPath(core::string(config, kMemString), core::string(kProductFolderName, kMemString));
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == 0)
        return core::string(kMemString);
    return JoinPath(JoinPath(core::string(home, kMemString), core::string(".config", kMemString)),
                    core::string(kProductFolderName, kMemString));
}
