#pragma once
// Adds the start-up and cleanup records of the networking library, and first those of the
// libraries it builds on, to the start-up registry; its module callbacks go into the runtime
// lifecycle lists at registration.

void RegisterNetworkingLibrary();

// The records of the library's units; only RegisterNetworkingLibrary calls them.
void RegisterWebRequestManagerRecords();
