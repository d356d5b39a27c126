#pragma once
// Adds the start-up and cleanup records of the lightmap and light data, and first those of the
// libraries they build on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterGILibrary();
