#include "Runtime/Text/TextLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Materials/MaterialsLibrary.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Scripting/ScriptingLibrary.h"
#include "Runtime/Text/Font.h"

namespace
{
void AddFontClassRegistration()
{
    AddEngineClassRegistration(&TextRendering::RegisterFontClass);
}
} // namespace

void RegisterTextLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterPlayerLibrary, &RegisterScriptingLibrary, &RegisterMaterialsLibrary,
                                       &AddFontClassRegistration});
}
