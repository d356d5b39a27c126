#pragma once
// The do-not-back-up mark of a file: the one-byte extended attribute kFileBackupAttribute set to
// 1 (user attributes are the ones a file's owner may set). Files already marked carry this name,
// so it stays. Any thread.

// The extended attribute that marks a file not to be backed up.
extern const char kFileBackupAttribute[];

// Sets the mark when exclude is true, removes it otherwise. True when the file ends up as asked
// (removing the mark from a file without it succeeds); false, logged, for a null or empty path
// or when the file system refuses (a missing file, no user attributes).
bool SetFileBackupExclusion(const char* path, bool exclude);
