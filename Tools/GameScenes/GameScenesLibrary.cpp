/*
 * Passes the registration functions of the game, camera, interface and audio libraries to
 * RegisterLibraryOnce, with a static flag that outlives each call.
 */
#include "Tools/GameScenes/GameScenesLibrary.h"

#include "Managed/Game/GameLibrary.h"
#include "Modules/Audio/AudioLibrary.h"
#include "Runtime/Camera/CameraLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/UI/UILibrary.h"

void RegisterGameScenesLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterGameLibrary, &RegisterCameraLibrary, &RegisterUILibrary, &RegisterAudioLibrary});
}
