/*
 * Puts the start-up and cleanup work of the text code into the engine's registries.
 * RegisterTextLibrary hands over a list of functions that starts with the libraries this one
 * builds on and ends with the two local ones adding the font class and the run-time records, all
 * under one static flag.
 */
#include "Runtime/Text/TextLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Materials/MaterialsLibrary.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Scripting/ScriptingLibrary.h"
#include "Runtime/Text/CachedTextMesh.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/TextRenderingModule.h"

namespace
{
void AddFontClassRegistration()
{
    AddEngineClassRegistration(&TextRendering::RegisterFontClass);
}

void CreateCachedTextMeshes(void*)
{
    CreateCachedTextMeshList();
}

void DestroyCachedTextMeshes(void*)
{
    DestroyCachedTextMeshList();
}

void AddTextRenderingModule(void*)
{
    RegisterTextRenderingModule();
}

void AddTextRenderingRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateCachedTextMeshes, &DestroyCachedTextMeshes, 0);
    // No cleanup function is given, as this record only has start-up work.
    RegisterRuntimeInitializeAndCleanup::Register(&AddTextRenderingModule, nullptr, 0);
}
} // namespace

void RegisterTextLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterPlayerLibrary, &RegisterScriptingLibrary, &RegisterMaterialsLibrary,
                                       &RegisterMeshesLibrary, &AddFontClassRegistration, &AddTextRenderingRecords});
}
