/*
 * Points four of the player's hooks at the screen manager, cursor and preferences functions; it
 * calls none of them itself.
 */
#include "Runtime/iOS/PlatformStartup.h"

#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/iOS/Preferences.h"
#include "Runtime/iOS/ScreenManager.h"

void FillPlatformStartupHooks(PlayerStartupHooks& hooks)
{
    hooks.createScreenManager = &CreateScreenManager;
    hooks.destroyScreenManager = &DestroyScreenManager;
    hooks.resetCursor = &ResetScreenCursorForQuit;
    hooks.flushPreferences = &SynchronizePreferences;
}
