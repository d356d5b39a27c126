#pragma once
// How the audio code reports a failed kit call off the start-up path: an error entry
// "<path>(<line>) : Error executing <call> (<result text>)", the path taken from
// "Modules/Audio/Public" on, and the caller goes on. Any thread may log.

#include <cstdint>

// The kit's text for a result code ("Unknown error." past the table).
const char* GetAudioResultText(int32_t result);

// Logs the failure when result is not 0; answers whether it was 0.
bool CheckAudioCall(int32_t result, const char* file, int line, const char* call);

// The part of a source path from "Modules/Audio/Public" on (the path itself when it has none).
const char* AudioSourcePathForLog(const char* file);

#define AUDIO_CHECK(call) CheckAudioCall(static_cast<int32_t>(call), __FILE__, __LINE__, #call)
