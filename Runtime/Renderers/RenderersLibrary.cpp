#include "Runtime/Renderers/RenderersLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Textures/TexturesLibrary.h"

namespace
{
void AddSpriteClassRegistration()
{
    AddEngineClassRegistration(&RegisterSpriteClasses);
}
} // namespace

void RegisterRenderersLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterTexturesLibrary, &RegisterMeshesLibrary, &AddSpriteClassRegistration,
                                       &RegisterSpriteIDGeneratorRecords});
}
