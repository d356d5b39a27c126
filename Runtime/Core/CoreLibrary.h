#pragma once
// Adds the start-up and cleanup records of the core runtime, and first those of the libraries
// it builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterCoreLibrary();

// The records of the library's units; only RegisterCoreLibrary calls them.
void RegisterLogMessageOnceRecords();
void RegisterGlobalRandomRecords();
void RegisterHalfTableRecords();
void RegisterCommonStringPoolRecords();
void RegisterEngineVersionRecords();
void RegisterPoolAllocatorRecords();
void RegisterPluginInterfaceRegistryRecords();
void RegisterVRDevicePluginListRecords();
