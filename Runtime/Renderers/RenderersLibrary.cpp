/*
 * Wires the renderer code into engine start-up. One entry function hands RegisterLibraryOnce a
 * list of registration functions, with the textures, materials and meshes libraries at its head
 * because the steps after them build on those. The local functions exist for steps that need
 * arguments of their own: adding class registrations, hooking sprite refresh into Texture, passing
 * the LOD fade table and pairing the creation of the skinned mesh bindings with their destruction.
 */
#include "Runtime/Renderers/RenderersLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Materials/MaterialsLibrary.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/Renderers/LODGroupRegistry.h"
#include "Runtime/Renderers/LODManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Renderers/SortGroupRegistry.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Renderers/SpriteAtlasManager.h"
#include "Runtime/Renderers/SpriteRenderer.h"
#include "Runtime/Renderers/TerrainRegistrations.h"
#include "Runtime/Renderers/TrailRenderer.h"
#include "Runtime/Renderers/TreeWind.h"
#include "Runtime/Renderers/WindZone.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/TexturesLibrary.h"

namespace
{
void AddRendererClassRegistration()
{
    AddEngineClassRegistration(&RegisterRendererClasses);
    AddEngineClassRegistration(&RegisterSpriteClasses);
    AddEngineClassRegistration(&RegisterSpriteRendererClass);
    AddEngineClassRegistration(&RegisterTerrainMessages);
    AddEngineClassRegistration(&RegisterTrailRendererClass);
}

// Sprites rebuild their render data once the textures' GPU copies were rebuilt.
void RefreshAllSprites()
{
    // The list holds plain object pointers in temporary memory and is gone when this call returns.
    dynamic_array<Object*> sprites(kMemTempAlloc);
    Object::CollectObjectsOfType(Sprite::GetTypeStatic(), sprites, false);
    for (Object* sprite : sprites)
        static_cast<Sprite*>(sprite)->MarkRenderDataChanged();
}

void InstallSpriteRefresh()
{
    Texture::SetRefreshSpritesHook(&RefreshAllSprites);
}

// The nodes culling builds for renderers of a fading LOD group carry their share of the fade.
const RenderNodeLODFadeHooks kLODFadeHooks = {&CalculateLODFade};

void InstallLODFade()
{
    // The address of the table is handed over, not a copy, so the table has to be a constant with
    // static lifetime.
    SetRenderNodeLODFadeHooks(&kLODFadeHooks);
}

// The unused void pointer is there so that this wrapper and its destroying twin fit the callback
// type of the start-up record.
void CreateSkinnedMeshBindings(void*)
{
    CreateSkinnedMeshBindingManager();
}

void DestroySkinnedMeshBindings(void*)
{
    DestroySkinnedMeshBindingManager();
}

void RegisterSkinnedMeshBindingRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateSkinnedMeshBindings, &DestroySkinnedMeshBindings, 0);
}
} // namespace

void RegisterRenderersLibrary()
{
    // Static, so the flag keeps its value from one call of this function to the next.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterTexturesLibrary, &RegisterMaterialsLibrary, &RegisterMeshesLibrary,
                         &AddRendererClassRegistration, &RegisterRendererTypeUpdaterRecord,
                         &RegisterSpriteIDGeneratorRecords, &RegisterSpriteAtlasManagerRecord, &InstallSpriteRefresh,
                         &InstallLODFade, &RegisterLODManagerRecords, &RegisterLODGroupRegistryRecord,
                         &RegisterSkinnedMeshBindingRecord, &RegisterSortGroupRegistryRecord, &RegisterWindZoneRecords,
                         &RegisterTreeWindRecords, &RegisterTerrainRegistrations});
}
