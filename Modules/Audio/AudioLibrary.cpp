/*
 * Queues audio's start-up records together with those of the FMOD, player and physics libraries it
 * builds on, and hooks the registration functions of the audio classes into the engine's class
 * registration.
 */
#include "Modules/Audio/AudioLibrary.h"

#include "Kits/FMOD/FMODLibrary.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/AudioModule.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Physics/PhysicsLibrary.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerStartup.h"

namespace
{
void AddAudioClassRegistration()
{
    AddEngineClassRegistration(&RegisterAudioManagerClasses);
    AddEngineClassRegistration(&RegisterAudioClipClasses);
    AddEngineClassRegistration(&RegisterAudioListenerClasses);
    AddEngineClassRegistration(&RegisterAudioSourceClasses);
}
} // namespace

void RegisterAudioLibrary()
{
    // Static, so the flag outlives the call and a repeated call can be told from the first.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterFMODLibrary, &RegisterPlayerLibrary, &RegisterPhysicsLibrary,
                                       &AddAudioClassRegistration, &RegisterAudioModuleRecords});
}
