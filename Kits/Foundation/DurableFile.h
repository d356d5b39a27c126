#pragma once
// Writing a small file so that a crash or a full disk never leaves it half written. Any
// thread; the caller keeps two writers away from one path.

#include "Runtime/Core/Containers/String.h"

// Creates the folder and its missing parents (mode 0700); true when it is a folder afterwards.
bool CreateFolders(const core::string& folder);

// Replaces the file at path with the bytes: they go to path + ".tmp", which is synced and
// renamed over path, then the folder is synced. Answers 0, or the system's error number; on
// failure the temporary file is removed and the old file at path is as it was. The folder
// must exist.
int ReplaceFileDurably(const core::string& path, const char* data, size_t size);
