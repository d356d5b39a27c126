#pragma once
// The graphics APIs' own checks of how they are called (Vulkan's validation layer, the GL debug
// output). A device turns them on only where a reporter is installed before it is made: the test
// executables install one that fails the running test, the player none, so it pays nothing for
// them. Devices report each message through ReportGraphicsValidationMessage, on whichever thread
// the API reports it; the reporter must be safe on any thread. The reporter is installed once,
// before any device is made.

typedef void (*GraphicsValidationReporter)(const char* api, const char* message);

void SetGraphicsValidationReporter(GraphicsValidationReporter reporter);
// Whether devices made now should turn their API's checks on.
bool IsGraphicsValidationOn();
// Hands one message of the API ("Vulkan", "OpenGL ES") to the reporter; nothing when none is installed.
void ReportGraphicsValidationMessage(const char* api, const char* message);
