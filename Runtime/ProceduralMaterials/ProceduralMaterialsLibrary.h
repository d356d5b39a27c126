#pragma once
// Procedural materials have no start-up or cleanup records: nothing in the player registers
// their classes or creates their system. The registration registers the libraries they build on
// (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterProceduralMaterialsLibrary();
