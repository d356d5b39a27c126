/*
 * Passes the registration functions of the core library, the scripting library and the script
 * modules to RegisterLibraryOnce in one call, guarded by a single flag.
 */
#include "Managed/VirelEngine/VirelEngineLibrary.h"

#include "Managed/VirelEngine/AnimationModule.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/PhysicsModule.h"
#include "Managed/VirelEngine/SocialPlatforms.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Managed/VirelEngine/TilemapModule.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Managed/VirelEngine/WebRequest.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Scripting/ScriptingLibrary.h"

void RegisterVirelEngineLibrary()
{
    // Static so that repeated calls share one flag; an ordinary local would start at false each
    // time.
    static bool s_Registered = false;
    // A new script module needs its register function added to this list.
    RegisterLibraryOnce(s_Registered,
                        {&RegisterCoreLibrary, &RegisterScriptingLibrary, &RegisterCoreModuleRecords,
                         &RegisterGameCenterModuleRecords, &RegisterPhysicsModuleRecords,
                         &RegisterAudioScriptModuleRecords, &RegisterAnimationModuleRecords,
                         &RegisterTilemapModuleRecords, &RegisterWebRequestModuleRecords,
                         &RegisterTextRenderingModuleRecords, &RegisterUIModuleRecords, &RegisterIMGUIModuleRecords});
}
