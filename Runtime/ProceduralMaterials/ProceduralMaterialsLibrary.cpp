/*
 * Hands the material and Substance kit registrations to the shared once-only helper, adding no
 * classes itself.
 */
#include "Runtime/ProceduralMaterials/ProceduralMaterialsLibrary.h"

#include "Kits/Substance/SubstanceLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Materials/MaterialsLibrary.h"

void RegisterProceduralMaterialsLibrary()
{
    // Static so that repeated calls share one flag.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterMaterialsLibrary, &RegisterSubstanceLibrary});
}
