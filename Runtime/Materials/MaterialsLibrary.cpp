/*
 * Queues the material and graphics-settings class registrations with the engine, listed after the
 * textures and shaders libraries that are passed along with them.
 */
#include "Runtime/Materials/MaterialsLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Shaders/ShadersLibrary.h"
#include "Runtime/Textures/TexturesLibrary.h"

namespace
{
void AddMaterialClassRegistration()
{
    AddEngineClassRegistration(&RegisterMaterialClasses);
    AddEngineClassRegistration(&RegisterGraphicsSettingsClasses);
}
} // namespace

void RegisterMaterialsLibrary()
{
    // Static, so the flag RegisterLibraryOnce is given outlasts this call.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterTexturesLibrary, &RegisterShadersLibrary, &AddMaterialClassRegistration});
}
