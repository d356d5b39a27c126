/*
 * Maps a directory code to a fixed folder name under the user's data or cache folder.
 */
#include "Kits/Foundation/SearchPaths.h"

#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Core/Utilities/UserFolders.h"

core::string GetSearchPathForDirectory(SearchPathDirectory directory)
{
    core::string home(kMemString);
    const char* name = nullptr;
    switch (directory)
    {
    case kLibraryDirectory:
        home = GetUserDataFolder();
        name = "Library";
        break;
    case kDocumentDirectory:
        home = GetUserDataFolder();
        name = "Documents";
        break;
    case kCachesDirectory:
        home = GetUserCacheFolder();
        name = "Caches";
        break;
    }
    // An unlisted code leaves name null and a failed lookup leaves home empty; both return before
    // the join, so no partial path comes out.
    if (name == nullptr || home.empty())
        return core::string(kMemString);
    return JoinPath(home, core::string(name, kMemString));
}
