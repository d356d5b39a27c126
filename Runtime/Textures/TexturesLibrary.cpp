#include "Runtime/Textures/TexturesLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
void AddTextureClassRegistration()
{
    AddEngineClassRegistration(&RegisterTextureClasses);
}
} // namespace

void RegisterTexturesLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterPlayerLibrary, &AddTextureClassRegistration});
}
