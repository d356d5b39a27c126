#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"

// The swapped read is the native read with every multi-byte value reversed: its table holds the
// same callbacks instantiated for SwappedBinaryReadTransfer (ScriptFieldRead.cpp).
void BuildScriptReadSwappedTable(ScriptFieldTransferTable& table)
{
    FillScriptReadTable(table, true);
}

// No class keeps a cached list for this kind, so each call builds the class's list and drops it.
void TransferScriptFieldsSwapped(SwappedBinaryReadTransfer& transfer, ScriptingObjectPtr object,
                                 ScriptingClassPtr klass)
{
    if (object == nullptr || klass == nullptr)
        return;
    const ScriptFieldTransferTable* table = GetScriptFieldTransferTable(kScriptReadSwapped);
    if (table == nullptr)
    {
        ErrorString("Script fields cannot be read byte-swapped: no transfer table is registered for that kind");
        return;
    }
    ScriptFieldCommandList list;
    const ScriptClassWalker walker = {klass, GetCoreModuleClassCache(), 0, {kScriptReadSwapped, 0}, table};
    BuildScriptFieldCommands(walker, list, false, nullptr);
    ScriptFieldContext context = {1, object, klass, -1, nullptr, &transfer, nullptr};
    RunScriptFieldCommands(list.commands.data(), list.commands.size(), &transfer, context);
}
