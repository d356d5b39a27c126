#pragma once
// Adds the start-up and cleanup records of the graphics device interface (the capability
// record, the builtin shader parameter names), and first those of the libraries it builds on,
// to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterGfxDeviceLibrary();
