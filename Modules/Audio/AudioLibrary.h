#pragma once
// Adds the start-up records of audio, and first those of the libraries it builds on, to the
// start-up registry (see Runtime/Core/Startup/LibraryRegistration.h); the audio classes join the
// engine's class registration.

void RegisterAudioLibrary();
