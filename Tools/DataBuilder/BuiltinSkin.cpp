/*
 * Turns the caller's GUISkin script into a skin object inside the file and then fills in the
 * managed object behind it. The script's class is checked before anything is added, so a wrong
 * script leaves the file as it was.
 */
#include "Tools/DataBuilder/BuiltinSkin.h"

#include "Managed/VirelEngine/IMGUIModule.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Tools/DataBuilder/DataFileBuilder.h"

bool AddBuiltinSkin(DataFileBuilder& file, const MonoScript& script, Object* font)
{
    if (VirelEngine::GUISkin::s_Class == nullptr || script.GetManagedClass() != VirelEngine::GUISkin::s_Class)
    {
        ErrorString("The built-in GUI skin needs the script of the immediate-mode GUI's GUISkin class.");
        return false;
    }
    MonoBehaviour* skin = file.Add<MonoBehaviour>(kBuiltinSkinLocalId);
    if (skin == nullptr)
        return false;
    skin->SetName("GameSkin");
    skin->SetScript(script.GetInstanceID());
    // The instance is asked for after SetScript, which tells the behaviour its class. The cast
    // relies on the comparison at the top, which let through no class but GUISkin.
    auto* managed = reinterpret_cast<VirelEngine::GUISkin*>(skin->GetInstance());
    if (managed == nullptr)
    {
        ErrorString("The built-in GUI skin has no managed object.");
        return false;
    }
    managed->m_Font = font != nullptr ? ManagedRuntime::GetOrCreateManagedObject(font) : nullptr;
    // Each control a default style of its own.
    for (int i = 0; i < VirelEngine::GUISkin::kControlStyleCount; ++i)
        managed->m_ControlStyles[i] = VirelEngine::GUIStyle::New();
    return true;
}
