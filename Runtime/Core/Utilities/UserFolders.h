#pragma once
// The user's folders as the XDG base-directory rules name them. Pure lookups of the
// environment: nothing is created, any thread may ask.

#include "Runtime/Core/Containers/String.h"

// The product's folder name inside the user's folders.
extern const char kProductFolderName[];

// $XDG_CONFIG_HOME when it is set to an absolute path, else $HOME/.config, joined with the
// product's folder; empty when neither variable gives a folder.
core::string GetUserConfigFolder();
// The same with $XDG_DATA_HOME, else $HOME/.local/share.
core::string GetUserDataFolder();
// The same with $XDG_CACHE_HOME, else $HOME/.cache.
core::string GetUserCacheFolder();
