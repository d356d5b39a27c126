/*
 * Builds the product's config, data and cache folder paths from environment variables through one
 * shared helper, which prefers the XDG variable and falls back to a folder under HOME.
 */
#include "Runtime/Core/Utilities/UserFolders.h"

#include "Runtime/Core/Utilities/PathNameUtility.h"

#include <cstdlib>

const char kProductFolderName[] = "virel3d";

namespace
{
// With HOME=/home/u and no XDG_DATA_HOME the data folder is /home/u/.local/share/virel3d; with
// XDG_DATA_HOME=/d it is /d/virel3d.
core::string ProductFolderIn(const char* variable, const char* homeRelative)
{
    const core::string product(kProductFolderName, kMemString);
    // A relative XDG path is invalid by the rules and ignored.
    const char* base = getenv(variable);
    if (base != nullptr && base[0] == '/')
        return JoinPath(core::string(base, kMemString), product);
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == 0)
        return core::string(kMemString);
    return JoinPath(JoinPath(core::string(home, kMemString), core::string(homeRelative, kMemString)), product);
}
} // namespace

core::string GetUserConfigFolder()
{
    return ProductFolderIn("XDG_CONFIG_HOME", ".config");
}

core::string GetUserDataFolder()
{
    return ProductFolderIn("XDG_DATA_HOME", ".local/share");
}

core::string GetUserCacheFolder()
{
    return ProductFolderIn("XDG_CACHE_HOME", ".cache");
}
