#pragma once
// Adds the start-up and cleanup records of script-field serialization, and first those of the
// libraries it builds on, to the start-up registry (see
// Runtime/Core/Startup/LibraryRegistration.h).

void RegisterScriptFieldsLibrary();

// The records of the library's units; only RegisterScriptFieldsLibrary calls them.
void RegisterScriptFieldSerializationRecords();
