#pragma once
// Library registration. Each engine library exports Register<Name>Library() (in
// <Name>Library.h at the top of its folder), which adds its units' start-up and cleanup records
// to the start-up registry after those of the libraries it builds on. Executables call the
// registrations of the libraries they use, on the main thread, before InitializeCoreRuntime.
// No library declares its records as static objects: the linker drops such an object from a
// static library when nothing else in its file is referenced, and its state would silently
// never start. A second call of a registration does nothing.

#include <initializer_list>

typedef void (*LibraryRegistrationStep)();

// Runs the steps in order the first time it is called with this flag, and sets the flag.
void RegisterLibraryOnce(bool& registered, std::initializer_list<LibraryRegistrationStep> steps);

// Defined by each test and benchmark executable: the build generates it from the engine
// libraries the executable links, so the shared mains register exactly those.
void RegisterLinkedLibraries();
