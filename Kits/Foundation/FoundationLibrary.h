#pragma once
// Adds the start-up and cleanup records of the foundation kit, and first those of the libraries
// it builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterFoundationLibrary();

// The records of the library's units; only RegisterFoundationLibrary calls them.
void RegisterUserDefaultsRecords();
void RegisterBundleRecords();
void RegisterNotificationCenterRecords();
void RegisterMainQueueRecords();
void RegisterDispatchRecords();
void RegisterWWWConnectionRecords();
