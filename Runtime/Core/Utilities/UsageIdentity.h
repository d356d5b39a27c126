#pragma once
// The diagnostic texts the platform layer asks for: the text that heads the graphics
// capabilities record and the installation's usage identity. The core cannot see the graphics
// device or the connect-settings manager, so each installs a provider at start-up (and null at
// shutdown); while no provider is installed, or one returns null, the answer is the empty
// string. The providers return a text they own that stays valid until the next call.
//
// The platform layer keeps C copies of these texts for its crash and diagnostic reports: its
// callbacks in the global callback table (graphicsSettingsChanged refreshes the device text,
// platformIdentity the usage identity) write them into buffers owned here, which live from
// RegisterPlatformDiagnosticCallbacks to UnregisterPlatformDiagnosticCallbacks. Everything here
// runs on the main thread.

#include "Runtime/Core/Containers/String.h"

typedef const char* (*DiagnosticTextProvider)();

void SetGraphicsDeviceTextProvider(DiagnosticTextProvider provider);
core::string GetGraphicsDeviceText();

void SetUsageIdentityProvider(DiagnosticTextProvider provider);
core::string GetUsageIdentity();

// Registers the platform layer's two callbacks and takes the first copies; a second call
// without an unregister in between does nothing. Unregistering frees the copies.
void RegisterPlatformDiagnosticCallbacks();
void UnregisterPlatformDiagnosticCallbacks();
// The kept copies; "" while the callbacks are not registered.
const char* GetPlatformGraphicsDeviceText();
const char* GetPlatformUsageIdentity();
