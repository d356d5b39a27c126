#pragma once
// Screens of the game service (sign-in, leaderboards, achievements) shown over the game in a
// window wait for the player: Return, Enter or Escape finishes the oldest one, as its Done
// button would. Headless runs keep the kit's default, which finishes each screen at once.

class SDLBackend;

void ConnectServiceScreensToKeys(SDLBackend& backend);
