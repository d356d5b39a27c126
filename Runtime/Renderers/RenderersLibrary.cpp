#include "Runtime/Renderers/RenderersLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Materials/MaterialsLibrary.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Textures/TexturesLibrary.h"

namespace
{
void AddRendererClassRegistration()
{
    AddEngineClassRegistration(&RegisterRendererClasses);
    AddEngineClassRegistration(&RegisterSpriteClasses);
}
} // namespace

void RegisterRenderersLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterTexturesLibrary, &RegisterMaterialsLibrary, &RegisterMeshesLibrary,
                                       &AddRendererClassRegistration, &RegisterSpriteIDGeneratorRecords});
}
