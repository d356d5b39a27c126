#pragma once
// The file hooks through which the audio kit reads sound files: each file is a FileAccessor
// (label Audio) on the engine's file system. The names come from data, so a name is opened only
// when it lies in the data folder or a mounted archive claims it: a ".." component, an absolute
// path and a URL scheme that no mounted archive serves are refused with a logged error, and the
// kit hears "file not found". The kit calls the hooks on its loading and streaming threads; the
// file system and the allocator they use are thread-safe.

namespace FMOD
{
class System;
}

// Installs the hooks on the system (a failure is logged).
void InstallAudioFileHooks(FMOD::System* system);

// Whether the kit may open the name (refusals are logged).
bool IsAudioFileNameAllowed(const char* name);

// The hooks themselves, for the tests. Results are the kit's codes: 0 success, 19 file could not
// be read or closed, 22 end of file, 23 file not found, 33 invalid handle, 43 out of memory.
int AudioFileOpen(const char* name, unsigned int* size, void** handle);
int AudioFileClose(void* handle);
int AudioFileRead(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead);
int AudioFileSeek(void* handle, unsigned int position);
