#include "Tools/DataBuilder/DataBuilderLibrary.h"

#include "Managed/Game/GameLibrary.h"
#include "Modules/Audio/AudioLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/GI/GILibrary.h"
#include "Runtime/Lighting/LightingLibrary.h"
#include "Runtime/Physics/PhysicsLibrary.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Text/TextLibrary.h"
#include "Runtime/UI/UILibrary.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

void RegisterDataBuilderLibrary()
{
    static bool s_Registered = false;
    // The game's scripts are made while the scenes are written: their classes, and the internal
    // calls their constructors make. The audio manager is one of the global managers it writes,
    // the fonts' class starts FreeType for the built-in font, every scene holds lightmap and
    // render settings, the game scene its key light, and both scenes their interface's canvas.
    RegisterLibraryOnce(s_Registered, {&RegisterPlayerLibrary, &RegisterPhysicsLibrary, &RegisterAudioLibrary,
                                       &RegisterTextLibrary, &RegisterGILibrary, &RegisterLightingLibrary,
                                       &RegisterUILibrary, &RegisterBindingsLibrary, &RegisterGameLibrary});
}
