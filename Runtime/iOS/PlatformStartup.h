#pragma once
// What the platform layer adds to the player's start-up and shutdown: the screen manager is
// created with the engine and destroyed with it, and the preferences are written when the
// player shuts down. The entry point that starts the player fills its hooks with these before
// it installs them (SetPlayerStartupHooks).

struct PlayerStartupHooks;

void FillPlatformStartupHooks(PlayerStartupHooks& hooks);
