#pragma once
// Adds the start-up and cleanup records of every library the player runs to the start-up
// registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterPlayerLibrary();
