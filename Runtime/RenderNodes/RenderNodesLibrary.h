#pragma once
// Adds the start-up and cleanup records of the render nodes, and first those of the libraries
// it builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterRenderNodesLibrary();
