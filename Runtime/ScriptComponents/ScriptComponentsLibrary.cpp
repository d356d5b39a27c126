/*
 * Registers the libraries that script components build on, followed by the start-up records of the
 * rect transform handler, the component requirement table and the send-message queue, through one
 * call to RegisterLibraryOnce.
 */
#include "Runtime/ScriptComponents/ScriptComponentsLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Objects/ObjectsLibrary.h"
#include "Runtime/Persistent/PersistentLibrary.h"
#include "Runtime/ScriptComponents/ComponentRequirementTable.h"
#include "Runtime/ScriptComponents/RectTransformScriptCalls.h"
#include "Runtime/ScriptComponents/SendMessageQueue.h"
#include "Runtime/ScriptFields/ScriptFieldsLibrary.h"
#include "Runtime/Scripting/ScriptingLibrary.h"
#include "Runtime/Serialize/SerializeLibrary.h"
#include "Runtime/Transform/TransformLibrary.h"

void RegisterScriptComponentsLibrary()
{
    // Static, so the flag outlives the call and a second registration, for instance through
    // another library that needs this one, can be told from the first.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterSerializeLibrary, &RegisterObjectsLibrary,
                                       &RegisterTransformLibrary, &RegisterPersistentLibrary, &RegisterScriptingLibrary,
                                       &RegisterScriptFieldsLibrary, &RegisterRectTransformScriptCallRecords,
                                       &RegisterComponentRequirementTableRecords, &RegisterSendMessageQueueRecords});
}
