#pragma once
// Test support of the engine's script classes: the managed runtime started as the player
// starts it, so the core module is declared by its start-up record.

namespace virelenginetest
{
// Starts the managed runtime once per process (main thread); later calls do nothing.
void StartRuntime();
} // namespace virelenginetest
