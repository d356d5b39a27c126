/*
 * Turns the serialized fields of a managed class into a flat list of commands and runs that list
 * on an object for one kind of transfer. Building walks base classes first and looks each field's
 * type up in the kind's transfer table, whose callback goes into a command beside a descriptor of
 * the field. Running hands a callback its descriptor and a context that says where the data lives,
 * and nested classes take their sub-commands from a shared cursor. Tables, installed lists and
 * logged mismatches live in s_Globals, so initialisation and table registration have to come
 * before the first transfer.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Interfaces/IIMGUI.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/ScriptFields/ScriptFieldsLibrary.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptFields/ScriptFieldKindSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

namespace
{
// Process-wide state, created and freed by the start-up and cleanup records below.
struct ScriptFieldGlobals
{
    // Indexed by ScriptTransferKind. A kind that was not registered is either past the end or a
    // null entry, and GetScriptFieldTransferTable answers null for both.
    dynamic_array<ScriptFieldTransferTable*> tables{kMemSerialization};
    // Tables replaced by a later registration: a caller may still hold one, so they live on
    // until cleanup.
    dynamic_array<ScriptFieldTransferTable*> retired{kMemSerialization};
    // Class pairs (field class, object class) whose mismatched reference was already logged.
    Mutex mismatchLock;
    dynamic_array<std::pair<ScriptingClassPtr, ScriptingClassPtr>> mismatchesLogged{kMemSerialization};
    // Every installed set of class lists: the cache records never free them, the cleanup does.
    Mutex installedLock;
    dynamic_array<ScriptClassCommandLists*> installed{kMemMono};
};

// Null until the initialise record runs and again after cleanup, so the functions here test it
// before use.
ScriptFieldGlobals* s_Globals = nullptr;

// Optional hook for finding the managed object of a native one. While it is null,
// InstanceIdToScriptingObject resolves the native object's own managed handle instead.
ScriptingObjectForNativeFunction s_ScriptingObjectForNative = nullptr;
// Optional hook that names the script a depth-limit warning belongs to. Without it the warning is
// logged with instance id 0.
ScriptInstanceIdForClassFunction s_ScriptInstanceIdForClass = nullptr;
// Decides which assemblies may supply nested serializable classes. While it is null,
// IsSerializableNestedClass rejects every class, so lists built before it is set lack nested
// fields for as long as they stay cached.
IsLoadedScriptAssemblyFunction s_IsLoadedScriptAssembly = nullptr;

void FreeTableList(dynamic_array<ScriptFieldTransferTable*>& tables)
{
    for (ScriptFieldTransferTable*& table : tables)
    {
        if (table != nullptr)
            VIREL_DELETE(table, kMemSerialization);
        table = nullptr;
    }
    tables.clear();
}

// No transfer may be running or start afterwards with an old pointer: the tables and command lists
// handed out earlier are gone once this returns.
void FreeTables(ScriptFieldGlobals& globals)
{
    FreeTableList(globals.tables);
    FreeTableList(globals.retired);
    for (ScriptClassCommandLists* lists : globals.installed)
        VIREL_DELETE(lists, kMemMono);
    globals.installed.clear();
}

// Called by the thread whose list set won the class's slot, so a set is entered once and cleanup
// frees it once.
void TrackInstalledLists(ScriptClassCommandLists* lists)
{
    if (s_Globals == nullptr)
        return;
    ScopedMutexLock lock(s_Globals->installedLock);
    s_Globals->installed.push_back(lists);
}

// False when the set is not tracked (installed before the runtime initialised).
bool ForgetInstalledLists(ScriptClassCommandLists* lists)
{
    if (s_Globals == nullptr)
        return false;
    ScopedMutexLock lock(s_Globals->installedLock);
    dynamic_array<ScriptClassCommandLists*>& installed = s_Globals->installed;
    for (size_t i = 0; i < installed.size(); ++i)
    {
        if (installed[i] == lists)
        {
            installed.erase(installed.begin() + i);
            return true;
        }
    }
    return false;
}

// The storage is allocated raw and the object constructed in place, which is why the cleanup runs
// the destructor by hand before it frees the memory.
void InitializeScriptFieldGlobals(void*)
{
    void* memory = VIREL_MALLOC_ALIGNED(kMemSerialization, sizeof(ScriptFieldGlobals), 16);
    s_Globals = new (memory) ScriptFieldGlobals();
}

void FreeCorlibClasses();

void CleanupScriptFieldGlobals(void*)
{
    // The core library classes are kept outside s_Globals and can be found without it, so they are
    // freed before the null test below can return.
    FreeCorlibClasses();
    if (s_Globals == nullptr)
        return;
    FreeTables(*s_Globals);
    s_Globals->~ScriptFieldGlobals();
    VIREL_FREE(kMemSerialization, s_Globals);
    s_Globals = nullptr;
}

// The core library classes the field selection compares against, found once.
struct CorlibClasses
{
    ScriptingClassPtr multicastDelegate;
    ScriptingClassPtr fixedBufferAttribute;
};

// Published once by compare-exchange, so readers need no lock. Null means not looked up yet, or
// freed by cleanup.
std::atomic<CorlibClasses*> s_CorlibClasses{nullptr};

const CorlibClasses& GetCorlibClasses()
{
    CorlibClasses* classes = s_CorlibClasses.load(std::memory_order_acquire);
    if (classes != nullptr)
        return *classes;
    ScriptingImagePtr corlib = ManagedRuntime::GetCorlibImage();
    if (corlib == nullptr)
    {
        // The core library is not available yet. An all-null answer is returned but not published,
        // so a later call looks again; callers therefore have to test each class for null.
        static const CorlibClasses kNone = {};
        return kNone;
    }
    CorlibClasses* built = VIREL_NEW(CorlibClasses, kMemSerialization)();
    built->multicastDelegate = ManagedRuntime::FindClassInImage(corlib, "System", "MulticastDelegate");
    built->fixedBufferAttribute =
        ManagedRuntime::FindClassInImage(corlib, "System.Runtime.CompilerServices", "FixedBufferAttribute");
    // Two threads may both build the record. The first exchange wins; for the loser, the failed
    // exchange has loaded the winner's pointer into classes, so its own copy is deleted and the
    // winner's returned.
    if (s_CorlibClasses.compare_exchange_strong(classes, built, std::memory_order_acq_rel))
        return *built;
    VIREL_DELETE(built, kMemSerialization);
    return *classes;
}

void FreeCorlibClasses()
{
    if (CorlibClasses* classes = s_CorlibClasses.exchange(nullptr, std::memory_order_acq_rel))
        VIREL_DELETE(classes, kMemSerialization);
}

// A List without a recognisable items field gives a null element class, which yields kind 0 here
// instead of a call into the runtime.
int32_t ClassTypeKind(ScriptingClassPtr klass)
{
    return klass != nullptr ? ManagedRuntime::GetTypeKind(ManagedRuntime::GetClassType(klass)) : 0;
}

// A List has no type kind of its own that tells it from other generic instances, so it is
// recognised by class, whereas an array is recognised by kind.
bool IsArrayOrList(int32_t typeKind, ScriptingClassPtr fieldClass)
{
    return typeKind == kManagedTypeSzArray || ManagedRuntime::IsGenericList(fieldClass);
}

// The element class of an array field, or of a List field's backing array.
ScriptingClassPtr ElementClassOfField(ScriptingFieldPtr field)
{
    ScriptingTypePtr type = ManagedRuntime::GetFieldType(field);
    if (ManagedRuntime::GetTypeKind(type) == kManagedTypeSzArray)
        return ManagedRuntime::ClassOrElementClassFromType(type);
    // A List is handled through its backing array, so its element class comes from the type of the
    // items field. For List<int> that field is an int[], and the result is the class of int.
    ScriptingFieldPtr items = ManagedRuntime::GetListItemsField(ManagedRuntime::ClassFromType(type));
    if (items == nullptr)
        return nullptr;
    return ManagedRuntime::ClassOrElementClassFromType(ManagedRuntime::GetFieldType(items));
}

// Field offsets count from the start of an object, header included. When the data is an object the
// offset is added as it is; a value stored inline has no header, so the header size is taken off.
// With a header of 16 bytes, say, a field at offset 24 of a struct that starts at byte 32 of its
// holder is at 32 + 24 - 16 = 40.
uint8_t* FieldAddressInContext(ScriptingFieldPtr field, const ScriptFieldContext& context)
{
    uint8_t* base = static_cast<uint8_t*>(context.data);
    const int32_t offset = ManagedRuntime::GetFieldOffset(field);
    if (context.dataIsObject)
        return base + offset;
    return base + context.inlineOffset + offset - kManagedObjectHeaderSize;
}

// "Namespace::Class.field", or "Class.field" without a namespace.
core::string FieldDisplayName(ScriptingFieldPtr field)
{
    ScriptingClassPtr declaring = ManagedRuntime::GetFieldParent(field);
    const char* nameSpace = declaring != nullptr ? ManagedRuntime::GetClassNamespace(declaring) : "";
    const char* className = declaring != nullptr ? ManagedRuntime::GetClassName(declaring) : "";
    const char* fieldName = ManagedRuntime::GetFieldName(field);
    char text[512];
    if (nameSpace != nullptr && nameSpace[0] != '\0')
        snprintf(text, sizeof(text), "%s::%s.%s", nameSpace, className, fieldName);
    else
        snprintf(text, sizeof(text), "%s.%s", className, fieldName);
    return core::string(text);
}

// Walks the parent links from the rejected field outwards and numbers the lines downwards from its
// depth: a field at depth 3 prints as 3, the field holding its class as 2, and so on to the top
// field at 0. The links point at build infos on the callers' stacks, so this works only while the
// list is being built.
void LogDepthLimitWarning(const ScriptFieldBuildInfo& info)
{
    core::string hierarchy;
    int32_t number = info.depth;
    for (const ScriptFieldBuildInfo* at = &info; at != nullptr; at = at->parent, --number)
    {
        char line[600];
        snprintf(line, sizeof(line), "%i: %s\n", number, FieldDisplayName(at->field).c_str());
        hierarchy += line;
    }
    int instanceId = 0;
    // The hook is asked on the main thread only; a list built on another thread logs its warning
    // without an instance id.
    if (s_ScriptInstanceIdForClass != nullptr && CurrentThread::IsMainThread())
        instanceId = s_ScriptInstanceIdForClass(ManagedRuntime::GetFieldParent(info.field));
    char head[700];
    snprintf(head, sizeof(head),
             "Serialization depth limit %i exceeded at '%s'. There may be an object composition cycle in one or more "
             "of your serialized classes.\n\nSerialization hierarchy:\n",
             kScriptFieldMaxDepth - 1, FieldDisplayName(info.field).c_str());
    core::string message(head);
    message += hierarchy;
    LogMessage(message.c_str(), 0, __FILE__, __LINE__, kLogModeWarning, instanceId);
}

void AppendCommand(ScriptFieldCommandList& list, ScriptFieldCallback execute, const ScriptFieldDescriptor& descriptor)
{
    ScriptFieldCommand command = {};
    command.execute = execute;
    command.descriptor = descriptor;
    list.commands.push_back(command);
}

// Adds one command that calls the class's own implementation of a callback interface method. It
// does nothing when the class does not implement the interface or the kind's table has no callback
// entry. Exactly one of the two run flags is set, and the kind's callback decides by them whether
// to invoke the method.
void AddSerializationCallbackCommand(ScriptingMethodPtr interfaceMethod, ScriptingClassPtr klass,
                                     const ScriptClassWalker& walker, ScriptFieldCommandList& list, bool beforeWrite)
{
    const CoreModuleClassCache* core = walker.coreClasses;
    if (core == nullptr || core->m_ISerializationCallbackReceiver == nullptr || interfaceMethod == nullptr ||
        walker.table == nullptr || walker.table->serializationCallback == nullptr)
        return;
    if (!ManagedRuntime::IsSubclassOf(klass, core->m_ISerializationCallbackReceiver))
        return;
    // The implementation is looked up the way a call would dispatch it, on a bare instance.
    ScriptingObjectPtr probe = ManagedRuntime::NewObjectNoThrow(klass);
    // The probe serves the method lookup alone: no instance constructor is run on it and it is not
    // kept.
    if (probe == nullptr)
        return;
    ScriptingMethodPtr implementation = ManagedRuntime::ResolveVirtualMethod(probe, interfaceMethod);
    if (implementation == nullptr)
        return;
    // The descriptor stays zeroed, since there is no field behind this command. The table's
    // callback gets back to the method through CommandOfDescriptor.
    ScriptFieldCommand command = {};
    command.execute = walker.table->serializationCallback;
    command.callbackMethod = implementation;
    command.runsBeforeWrite = beforeWrite ? 1 : 0;
    command.runsAfterRead = beforeWrite ? 0 : 1;
    list.commands.push_back(command);
}

// Sets valueClass and valueKind to the field's own class and kind, which is right for a plain
// field. For arrays and Lists AddScriptFieldCommands replaces both with those of the element.
ScriptFieldDescriptor FillScriptFieldDescriptor(const ScriptFieldBuildInfo& info)
{
    ScriptFieldDescriptor descriptor = {};
    descriptor.field = info.field;
    descriptor.fieldName = info.name;
    descriptor.typeName = info.fieldClass != nullptr ? ManagedRuntime::GetClassName(info.fieldClass) : "";
    descriptor.fieldClass = info.fieldClass;
    descriptor.typeKind = info.typeKind;
    descriptor.fieldOffset = ManagedRuntime::GetFieldOffset(info.field);
    descriptor.metaFlags = info.metaFlags;
    descriptor.valueClass = info.fieldClass;
    descriptor.valueKind = info.typeKind;
    descriptor.isValueType = info.fieldClass != nullptr && ManagedRuntime::IsValueType(info.fieldClass);
    return descriptor;
}

// Builds the sub-commands of a nested class into their own list; the depth-limit flag comes
// in from the outer list and goes back to it, so one warning covers the whole list.
void BuildNestedCommands(ScriptingClassPtr nestedClass, int32_t depth, const ScriptClassWalker& outer,
                         ScriptFieldCommandList& list, const ScriptFieldBuildInfo& info, ScriptFieldCommandList& sub)
{
    sub.depthLimitReported = list.depthLimitReported;
    ScriptClassWalker walker = {nestedClass, outer.coreClasses, depth, outer.key, outer.table};
    // The nested argument is false because this class is an object in its own right and needs its
    // own callback commands. Passing the info as parent links the levels together for the depth
    // warning and marks the fields as lying inside another value.
    BuildScriptFieldCommands(walker, sub, false, &info);
    list.depthLimitReported |= sub.depthLimitReported;
}

// Nested lists are stored flat: the command comes first and its sub-commands, including those of
// deeper levels, follow directly. For a struct with an int and an inner struct of two floats, sub
// holds 4 commands (int, inner, float, float), so nestedCommandCount is 4 here and 2 on the inner
// one. TakeNestedCommands relies on this layout.
void AppendNestedCommands(ScriptFieldCommandList& list, ScriptFieldCallback execute, ScriptFieldDescriptor descriptor,
                          const ScriptFieldCommandList& sub)
{
    descriptor.nestedCommandCount = int32_t(sub.commands.size());
    AppendCommand(list, execute, descriptor);
    for (const ScriptFieldCommand& command : sub.commands)
        list.commands.push_back(command);
}

void AddNestedArrayCommands(const ScriptClassWalker& walker, const ScriptFieldBuildInfo& info,
                            ScriptFieldCommandList& list, ScriptFieldDescriptor descriptor)
{
    const ScriptFieldTransferTable& table = *walker.table;
    if (!IsSerializableNestedClass(info.elementClass) || table.arrayField == nullptr ||
        table.nestedClassEntry.transferArray == nullptr)
        return;
    ScriptFieldCommandList sub;
    BuildNestedCommands(info.elementClass, info.depth, walker, list, info, sub);
    // In a references-only list an element class with nothing to visit is left out. A class that
    // implements the serialization callbacks still has commands in sub and so stays in.
    if (walker.key.referencesOnly && sub.commands.empty())
        return;
    // The outer command runs the table's array callback, which fetches the array; elementTransfer
    // is what RunArrayElementTransfer then calls for the elements.
    descriptor.elementTransfer = table.nestedClassEntry.transferArray;
    descriptor.elementTypeName = ManagedRuntime::GetClassName(info.elementClass);
    AppendNestedCommands(list, table.arrayField, descriptor, sub);
}

// Compares the short class names, because an instantiated generic class is a different class from
// the generic definition held in the cache.
bool IsExposedReference(ScriptingClassPtr klass, const CoreModuleClassCache* core)
{
    if (klass == nullptr || core == nullptr || core->m_ExposedReference == nullptr)
        return false;
    return strcmp(ManagedRuntime::GetClassName(klass), ManagedRuntime::GetClassName(core->m_ExposedReference)) == 0;
}

// Matches the exact class: enums must already be replaced by their underlying type, and derived
// classes do not match. The result points into table.entries and is invalid once the entries are
// filled again.
const ScriptFieldTypeEntry* FindEntryByClass(const ScriptFieldTransferTable& table, ScriptingClassPtr klass)
{
    for (const ScriptFieldTypeEntry& entry : table.entries)
        if (entry.klass == klass)
            return &entry;
    return nullptr;
}

// Chooses the commands for one field that has passed IsSerializableScriptField. The order of the
// tests matters: arrays and Lists first, then fixed buffers, then types with a table row, and last
// nested classes. Each of the first three returns even when it adds nothing, so a type it has
// claimed is not taken for a nested class. A field that fits none is left out without a message.
void AddScriptFieldCommands(const ScriptClassWalker& walker, ScriptFieldBuildInfo& info, ScriptFieldCommandList& list)
{
    const ScriptFieldTransferTable& table = *walker.table;
    const bool referencesOnly = walker.key.referencesOnly != 0;

    if (IsArrayOrList(info.typeKind, info.fieldClass))
    {
        ScriptFieldDescriptor descriptor = FillScriptFieldDescriptor(info);
        descriptor.valueClass = info.elementClass;
        descriptor.valueKind = info.elementKind;
        if (info.elementClass == nullptr)
            return;
        const ScriptFieldTypeEntry* entry =
            FindScriptFieldTypeEntry(table, info.elementClass, info.field, info.coreClasses);
        if (entry != nullptr && entry->transferArray != nullptr)
        {
            descriptor.metaFlags |= entry->metaFlags;
            descriptor.elementTransfer = entry->transferArray;
            // A references-only list drops element types that cannot hold a reference, so an int[]
            // gets no command in a remap list while an array of engine objects does.
            if (table.arrayField != nullptr && (!referencesOnly || entry->mayHoldReferences))
                AppendCommand(list, table.arrayField, descriptor);
            return;
        }
        // The element has to be a plain struct or class here. An int[][] or a List of Lists has an
        // element of array or generic kind and gets no command.
        if (info.elementKind == kManagedTypeValueType || info.elementKind == kManagedTypeClass)
        {
            // Elements lie one level below the array field. The plain nested case passes depth + 1
            // instead; here the info itself is raised because AddNestedArrayCommands passes
            // info.depth on unchanged.
            info.depth += 1;
            AddNestedArrayCommands(walker, info, list, descriptor);
        }
        return;
    }

    // C# allows fixed-size buffers in structs only, so a field directly on the transferred object,
    // which has no parent info, is not tested for the attribute.
    if (info.typeKind == kManagedTypeValueType && info.parent != nullptr &&
        GetCorlibClasses().fixedBufferAttribute != nullptr &&
        ManagedRuntime::FieldHasAttribute(info.field, GetCorlibClasses().fixedBufferAttribute))
    {
        // For a fixed buffer the C# compiler generates a struct with a single field of this name,
        // whose type is the element type. The buffer's length is not in that field, so the element
        // class is all that is taken from it.
        ScriptingFieldPtr element = ManagedRuntime::FindField(info.fieldClass, "FixedElementField");
        ScriptingClassPtr elementClass =
            element != nullptr ? ManagedRuntime::ClassFromType(ManagedRuntime::GetFieldType(element)) : nullptr;
        const ScriptFieldTypeEntry* entry = elementClass != nullptr ? FindEntryByClass(table, elementClass) : nullptr;
        if (entry != nullptr && entry->transferFixedBuffer != nullptr)
        {
            ScriptFieldDescriptor descriptor = FillScriptFieldDescriptor(info);
            descriptor.metaFlags = info.metaFlags | entry->metaFlags | kScriptFieldMetaFixedBuffer;
            AppendCommand(list, entry->transferFixedBuffer, descriptor);
        }
        return;
    }

    // An entry that the references-only filter turns down still ends the search: the type is
    // known, it merely has nothing to visit.
    if (const ScriptFieldTypeEntry* entry =
            FindScriptFieldTypeEntry(table, info.fieldClass, info.field, info.coreClasses))
    {
        if (entry->transferValue != nullptr && (entry->mayHoldReferences || !referencesOnly))
        {
            ScriptFieldDescriptor descriptor = FillScriptFieldDescriptor(info);
            descriptor.metaFlags = info.metaFlags | entry->metaFlags;
            AppendCommand(list, entry->transferValue, descriptor);
        }
        return;
    }

    // Generic instances are refused as nested classes with the exception of those named like the
    // exposed reference class.
    const bool nestedKind =
        info.typeKind == kManagedTypeValueType || info.typeKind == kManagedTypeClass ||
        (info.typeKind == kManagedTypeGenericInst && IsExposedReference(info.fieldClass, info.coreClasses));
    if (!nestedKind || !IsSerializableNestedClass(info.fieldClass) || table.nestedClassEntry.transferValue == nullptr)
        return;
    ScriptFieldCommandList sub;
    BuildNestedCommands(info.fieldClass, info.depth + 1, walker, list, info, sub);
    // Without sub-commands there is no reference below this field, so a remap would have nothing
    // to do there.
    if (referencesOnly && sub.commands.empty())
        return;
    AppendNestedCommands(list, table.nestedClassEntry.transferValue, FillScriptFieldDescriptor(info), sub);
}

// Runs the commands between cursor.begin and cursor.end. The cursor is moved past a command before
// its callback runs, so a nested callback finds its sub-commands at cursor.next. For the list A, N
// with two sub-commands x and y, then B: when N runs, next is x and remaining is 3; N takes two,
// next becomes B, and the loop goes on there. A nested callback that does not take its
// sub-commands would have them run as fields of the outer object.
void RunCommandRange(ScriptCommandCursor& cursor, void* transfer, const ScriptFieldContext& context)
{
    ScriptFieldContext base = context;
    base.commandCursor = &cursor;
    base.transfer = transfer;
    const ScriptFieldCommand* current = cursor.begin;
    while (current != nullptr && current < cursor.end)
    {
        cursor.next = current + 1;
        cursor.remaining = uint32_t(cursor.end - cursor.next);
        // Each callback gets a fresh copy of the context, so what one changes in it does not reach
        // the next command.
        ScriptFieldContext run = base;
        if (current->execute != nullptr)
            current->execute(&current->descriptor, &run);
        // A callback only ever moves the cursor forward, and never past the end.
        current = cursor.next > current && cursor.next <= cursor.end ? cursor.next : cursor.end;
    }
}

// Logs a pair of classes once, so that an array with a thousand wrong references gives one
// message. Without the globals nothing can be remembered and each call logs.
void ReportClassMismatchOnce(ScriptingClassPtr expectedClass, ScriptingClassPtr objectClass)
{
    if (s_Globals != nullptr)
    {
        ScopedMutexLock lock(s_Globals->mismatchLock);
        const std::pair<ScriptingClassPtr, ScriptingClassPtr> pair(expectedClass, objectClass);
        for (const auto& logged : s_Globals->mismatchesLogged)
            if (logged == pair)
                return;
        // The pair is entered and the lock released before the message is written, so logging runs
        // outside the lock.
        s_Globals->mismatchesLogged.push_back(pair);
    }
    ErrorStringMsg("A reference to an object of class '%s' was found in a field of class '%s'; it is read as null.",
                   ManagedRuntime::GetClassName(objectClass), ManagedRuntime::GetClassName(expectedClass));
}

// The shared body of the typed entry points. It prefers the class's cached list and builds a
// temporary one when there is no slot, when the set cannot be built yet, or when the key is not
// among kClassListKeys. Both ways give the same commands; the temporary list costs a walk over the
// class on each call.
void TransferScriptFieldsWithKey(void* transfer, ScriptingObjectPtr object, ScriptingClassPtr klass,
                                 ScriptClassCommandListsSlot* slot, ScriptTransferKind kind, uint8_t referencesOnly)
{
    if (transfer == nullptr || object == nullptr || klass == nullptr)
        return;
    const ScriptFieldTransferTable* table = GetScriptFieldTransferTable(kind);
    if (table == nullptr)
    {
        ErrorStringMsg("The script fields of '%s' cannot be transferred: no transfer table of kind %d is registered.",
                       ManagedRuntime::GetClassName(klass), int(kind));
        return;
    }
    const ScriptCommandListKey key = {uint8_t(kind), referencesOnly};
    // Describes the whole object: the data is an object, so the inline offset is unused and set to
    // -1. RunCommandRange fills in the cursor.
    const ScriptFieldContext context = {1, object, klass, -1, nullptr, transfer, nullptr};
    if (const dynamic_array<ScriptFieldCommand>* list = GetScriptClassCommandList(slot, klass, key))
    {
        RunScriptFieldCommands(list->data(), list->size(), transfer, context);
        return;
    }
    ScriptFieldCommandList temporary;
    const ScriptClassWalker walker = {klass, GetCoreModuleClassCache(), 0, key, table};
    BuildScriptFieldCommands(walker, temporary, false, nullptr);
    RunScriptFieldCommands(temporary.commands.data(), temporary.commands.size(), transfer, context);
}

// One cached list is built for each key. A key must match the kind and references-only flag that a
// typed entry point passes, or that entry point finds no list and builds a temporary one on each
// call. Each key also takes one entry of the slots array, which has to be large enough.
const ScriptCommandListKey kClassListKeys[] = {
    {kScriptRead, 0}, {kScriptWrite, 0}, {kScriptTypeTree, 0}, {kScriptRemap, 1}, {kScriptCheckedRead, 0},
};

// Builds all of a class's lists together. If one of the tables is missing the result is null and
// nothing is installed, so a set is either complete or absent and a later call tries again.
ScriptClassCommandLists* BuildScriptClassCommandLists(ScriptingClassPtr klass)
{
    for (const ScriptCommandListKey& key : kClassListKeys)
        if (GetScriptFieldTransferTable(ScriptTransferKind(key.kind)) == nullptr)
            return nullptr;
    ScriptClassCommandLists* lists = VIREL_NEW(ScriptClassCommandLists, kMemMono)();
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    ScriptFieldCommandList list;
    for (const ScriptCommandListKey& key : kClassListKeys)
    {
        // The commands are cleared between keys but depthLimitReported is not, so a class that is
        // nested too deeply gives one warning for the whole set instead of one for each key.
        list.commands.clear();
        const ScriptClassWalker walker = {klass, core, 0, key,
                                          GetScriptFieldTransferTable(ScriptTransferKind(key.kind))};
        BuildScriptFieldCommands(walker, list, false, nullptr);
        ScriptClassCommandLists::Slot& slot = lists->slots[lists->count++];
        slot.key = key;
        slot.commands = dynamic_array<ScriptFieldCommand>(kMemMono);
        slot.commands.assign(list.commands.begin(), list.commands.end());
    }
    return lists;
}
} // namespace

ScriptFieldCommandList::ScriptFieldCommandList() : commands(kMemDynamicArray), depthLimitReported(0) {}

// Finds the managed class behind a table row: system rows by name in the System namespace of the
// core library, engine rows from the class cache, the GUI style from the IMGUI module. Null means
// the class is not available, and the row is then left out of the table.
ScriptingClassPtr ScriptFieldTypeRowClass(ScriptFieldTypeRow row, const CoreModuleClassCache* coreClasses)
{
    ScriptingImagePtr corlib = nullptr;
    switch (row)
    {
#define VIREL_SCRIPT_FIELD_SYSTEM_ROW_CLASS(Name, layout, metaFlags)                                                   \
    case kScriptFieldRow##Name:                                                                                        \
        corlib = ManagedRuntime::GetCorlibImage();                                                                     \
        return corlib != nullptr ? ManagedRuntime::FindClassInImage(corlib, "System", #Name) : nullptr;
#define VIREL_SCRIPT_FIELD_ENGINE_ROW_CLASS(Name, layout)                                                              \
    case kScriptFieldRow##Name:                                                                                        \
        return coreClasses != nullptr ? coreClasses->m_##Name : nullptr;
        VIREL_SCRIPT_FIELD_TYPE_ROWS(VIREL_SCRIPT_FIELD_SYSTEM_ROW_CLASS, VIREL_SCRIPT_FIELD_ENGINE_ROW_CLASS)
#undef VIREL_SCRIPT_FIELD_SYSTEM_ROW_CLASS
#undef VIREL_SCRIPT_FIELD_ENGINE_ROW_CLASS
    case kScriptFieldRowGUIStyle:
        if (IIMGUI* gui = GetIMGUIInterface())
            return gui->GetGUIStyleClass();
        return nullptr;
    case kScriptFieldTypeRowCount:
        break;
    }
    return nullptr;
}

// Rebuilds the rows of a table from the classes found now. Rows without a class are skipped, so a
// position in entries is not a row number; look entries up by class.
void FillScriptFieldTypeEntries(ScriptFieldTransferTable& table, const CoreModuleClassCache* coreClasses,
                                ScriptFieldRowCallbacksFunction callbacksOf)
{
    // Indexed by row, so it must follow the order of the row list. The closing 0 belongs to the
    // GUI style row, which comes after the listed ones.
    static const uint32_t kMetaFlags[] = {
#define VIREL_SCRIPT_FIELD_SYSTEM_ROW_META(Name, layout, metaFlags) metaFlags,
#define VIREL_SCRIPT_FIELD_ENGINE_ROW_META(Name, layout) 0,
        VIREL_SCRIPT_FIELD_TYPE_ROWS(VIREL_SCRIPT_FIELD_SYSTEM_ROW_META, VIREL_SCRIPT_FIELD_ENGINE_ROW_META)
#undef VIREL_SCRIPT_FIELD_SYSTEM_ROW_META
#undef VIREL_SCRIPT_FIELD_ENGINE_ROW_META
            0,
    };
    table.entries.clear();
    for (int i = 0; i < kScriptFieldTypeRowCount; ++i)
    {
        const ScriptFieldTypeRow row = ScriptFieldTypeRow(i);
        ScriptingClassPtr klass = ScriptFieldTypeRowClass(row, coreClasses);
        if (klass == nullptr)
            continue;
        const ScriptFieldRowCallbacks callbacks = callbacksOf(row);
        // Only primitives can be the elements of a fixed buffer.
        ScriptFieldCallback fixedBuffer =
            IsPrimitiveLayout(ScriptFieldRowLayout(row)) ? callbacks.transferFixedBuffer : nullptr;
        // The last value is mayHoldReferences. Of the rows only the GUI style sets it, so the
        // others are dropped from references-only lists.
        const ScriptFieldTypeEntry entry = {klass,       callbacks.transferValue, callbacks.transferArray,
                                            fixedBuffer, kMetaFlags[row],         row == kScriptFieldRowGUIStyle};
        table.entries.push_back(entry);
    }
}

// Creates a table for each kind and hands it to SetScriptFieldTransferTable, which takes
// ownership. The entries array is given its memory label before the builder fills it. It has to
// run after the globals exist, since otherwise each table is refused and deleted.
void RegisterScriptFieldTransferTables()
{
    struct Builder
    {
        ScriptTransferKind kind;
        void (*build)(ScriptFieldTransferTable&);
    };
    static const Builder kBuilders[] = {
        {kScriptRead, &BuildScriptReadTable},   {kScriptReadSwapped, &BuildScriptReadSwappedTable},
        {kScriptWrite, &BuildScriptWriteTable}, {kScriptTypeTree, &BuildScriptTypeTreeTable},
        {kScriptRemap, &BuildScriptRemapTable}, {kScriptCheckedRead, &BuildScriptCheckedReadTable},
    };
    for (const Builder& builder : kBuilders)
    {
        ScriptFieldTransferTable* table = VIREL_NEW(ScriptFieldTransferTable, kMemSerialization)();
        table->entries = dynamic_array<ScriptFieldTypeEntry>(kMemSerialization);
        builder.build(*table);
        SetScriptFieldTransferTable(builder.kind, table);
    }
}

// The nested and engine-object entries stand outside the rows because they are chosen by a rule
// and not by an exact class: FindScriptFieldTypeEntry returns the engine entry for any class
// derived from the engine object class, and the nested entry serves classes that
// IsSerializableNestedClass accepts.
void FillScriptFieldTransferTable(ScriptFieldTransferTable& table, const ScriptFieldKindCallbacks& kind)
{
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    FillScriptFieldTypeEntries(table, core, kind.rows);
    table.serializationCallback = kind.serializationCallback;
    table.arrayField = kind.arrayField;
    table.nestedClassEntry = {nullptr, kind.nestedValue, kind.nestedArray, nullptr, 0, false};
    table.engineObjectEntry = {
        core != nullptr ? core->m_Object : nullptr, kind.referenceValue, kind.referenceArray, nullptr, 0, true};
}

// Takes ownership of the table, also when it refuses it, in which case the table is deleted.
// Neither this nor the getter takes a lock and the array may be reallocated here, so a
// registration must not overlap transfers. Lists already built keep the callbacks they were built
// with.
void SetScriptFieldTransferTable(ScriptTransferKind kind, ScriptFieldTransferTable* table)
{
    if (s_Globals == nullptr)
    {
        ErrorString("Script-field transfer tables cannot be set before the runtime is initialised.");
        if (table != nullptr)
            VIREL_DELETE(table, kMemSerialization);
        return;
    }
    dynamic_array<ScriptFieldTransferTable*>& tables = s_Globals->tables;
    if (size_t(kind) >= tables.size())
        tables.resize_initialized(size_t(kind) + 1, nullptr);
    if (tables[kind] != nullptr && tables[kind] != table)
        s_Globals->retired.push_back(tables[kind]);
    tables[kind] = table;
}

const ScriptFieldTransferTable* GetScriptFieldTransferTable(ScriptTransferKind kind)
{
    if (s_Globals == nullptr || size_t(kind) >= s_Globals->tables.size())
        return nullptr;
    return s_Globals->tables[kind];
}

// Collects what the later steps need to know about a field, starting from a cleared info. For
// arrays and Lists the element class and kind are added; an element class that cannot be found
// stays null and is caught in AddScriptFieldCommands. False means the field has no usable type and
// is skipped.
bool PrepareScriptFieldBuildInfo(ScriptingFieldPtr field, const ScriptClassWalker& walker,
                                 const ScriptFieldBuildInfo* parent, ScriptFieldBuildInfo& info)
{
    info = ScriptFieldBuildInfo();
    if (field == nullptr)
        return false;
    info.field = field;
    info.fieldType = ManagedRuntime::GetFieldType(field);
    if (info.fieldType == nullptr)
        return false;
    info.fieldClass = ManagedRuntime::ClassFromType(info.fieldType);
    info.typeKind = ManagedRuntime::GetTypeKind(info.fieldType);
    info.attributes = uint16_t(ManagedRuntime::GetFieldFlags(field));
    info.name = ManagedRuntime::GetFieldName(field);
    info.key = walker.key;
    info.metaFlags = 0;
    info.depth = walker.depth;
    info.coreClasses = walker.coreClasses;
    info.parent = parent;
    if (IsArrayOrList(info.typeKind, info.fieldClass))
    {
        info.elementClass = ElementClassOfField(field);
        info.elementKind = ClassTypeKind(info.elementClass);
    }
    return info.fieldClass != nullptr;
}

// Decides whether a field takes part in serialization at all, before its type is looked up.
// Exclusions come first, so a SerializeField attribute cannot bring back a static, read-only or
// non-serialized field. What remains must be public, belong to a class marked as serializing its
// private fields, or carry the SerializeField attribute.
bool IsSerializableScriptField(ScriptFieldCommandList& list, ScriptingClassPtr klass, int32_t depth,
                               ScriptFieldBuildInfo& info, const CoreModuleClassCache* coreClasses)
{
    info.metaFlags = 0;
    if ((info.attributes & (kScriptFieldAttrStatic | kScriptFieldAttrInitOnly | kScriptFieldAttrNotSerialized)) != 0)
        return false;
    if (ManagedRuntime::IsGenericDictionary(info.fieldClass))
        return false;
    ScriptingClassPtr engineObject = coreClasses != nullptr ? coreClasses->m_Object : nullptr;
    if (info.typeKind == kManagedTypeClass)
    {
        const CorlibClasses& corlib = GetCorlibClasses();
        if (corlib.multicastDelegate != nullptr &&
            ManagedRuntime::IsDerivedFrom(info.fieldClass, corlib.multicastDelegate))
            return false;
        // A class with a field of its own type, such as Node with a Node next, would nest without
        // end. Engine objects are exempt because they are stored as references and not expanded.
        if (info.fieldClass == ManagedRuntime::GetFieldParent(info.field) &&
            (engineObject == nullptr || !ManagedRuntime::IsDerivedFrom(info.fieldClass, engineObject)))
            return false;
    }
    // Cycles through other classes or through a List of the same class are cut off here. Plain
    // structs may go on, since a struct cannot contain itself without a class, array or List
    // between. Engine references of class kind are also refused at this depth.
    if (depth >= kScriptFieldMaxDepth && (info.typeKind == kManagedTypeClass || info.typeKind == kManagedTypeSzArray ||
                                          ManagedRuntime::IsGenericList(info.fieldClass)))
    {
        if (!list.depthLimitReported)
        {
            LogDepthLimitWarning(info);
            list.depthLimitReported = 1;
        }
        return false;
    }
    if (info.name == nullptr || strchr(info.name, '.') != nullptr)
        return false;
    if ((info.attributes & kScriptFieldAttrAccessMask) == kScriptFieldAttrPublic)
        return true;
    if (coreClasses != nullptr && coreClasses->m_SerializePrivateVariables != nullptr &&
        ManagedRuntime::ClassHasAttribute(klass, coreClasses->m_SerializePrivateVariables))
        return true;
    return coreClasses != nullptr && coreClasses->m_SerializeField != nullptr &&
           ManagedRuntime::FieldHasAttribute(info.field, coreClasses->m_SerializeField);
}

// A class is expanded in place if it is marked serializable, can be instantiated, and comes from a
// loaded script assembly. Core library classes are refused even when they carry the serializable
// flag.
bool IsSerializableNestedClass(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return false;
    const uint32_t flags = ManagedRuntime::GetClassFlags(klass);
    if ((flags & kScriptClassAttrSerializable) == 0 || (flags & kManagedTypeAttrAbstract) != 0)
        return false;
    if (ManagedRuntime::IsInterface(klass) || ClassTypeKind(klass) == kManagedTypeMVar)
        return false;
    ScriptingImagePtr image = ManagedRuntime::GetClassImage(klass);
    if (image == nullptr || image == ManagedRuntime::GetCorlibImage())
        return false;
    return s_IsLoadedScriptAssembly != nullptr && s_IsLoadedScriptAssembly(image);
}

// Finds the table entry that handles a type, or null if it has none. An enum is treated as its
// underlying integer, so an enum based on byte uses the byte row. Enums based on a 64-bit integer
// log an error and return null. The field is used for the error message; the class may be that of
// its elements.
const ScriptFieldTypeEntry* FindScriptFieldTypeEntry(const ScriptFieldTransferTable& table, ScriptingClassPtr klass,
                                                     ScriptingFieldPtr field, const CoreModuleClassCache* coreClasses)
{
    if (klass == nullptr)
        return nullptr;
    if (ManagedRuntime::IsEnum(klass))
    {
        ScriptingClassPtr underlying = ManagedRuntime::GetElementType(klass);
        const int32_t underlyingKind = ClassTypeKind(underlying);
        if (underlyingKind == kManagedTypeI8 || underlyingKind == kManagedTypeU8)
        {
            if (field != nullptr && ManagedRuntime::ClassFromType(ManagedRuntime::GetFieldType(field)) == klass)
            {
                ErrorString(ManagedRuntime::FormatUnsupportedEnumMessage(field).c_str());
            }
            else
            {
                // An array or list of the enum: the field's own type is not the enum.
                char* typeName = ManagedRuntime::GetTypeName(ManagedRuntime::GetClassType(underlying));
                ScriptingClassPtr declaring = field != nullptr ? ManagedRuntime::GetFieldParent(field) : nullptr;
                ErrorStringMsg("Unsupported enum type '%s' used for field '%s' in class '%s'",
                               typeName != nullptr ? typeName : "",
                               field != nullptr ? ManagedRuntime::GetFieldName(field) : "",
                               declaring != nullptr ? ManagedRuntime::GetClassName(declaring) : "");
                ManagedRuntime::FreeTypeName(typeName);
            }
            return nullptr;
        }
        klass = underlying;
        if (klass == nullptr)
            return nullptr;
    }
    // Exact rows are tried before the engine-object rule, so a class with a row of its own keeps
    // that row's callbacks.
    if (const ScriptFieldTypeEntry* entry = FindEntryByClass(table, klass))
        return entry;
    ScriptingClassPtr engineObject = coreClasses != nullptr ? coreClasses->m_Object : nullptr;
    if (engineObject != nullptr && ClassTypeKind(klass) == kManagedTypeClass &&
        ManagedRuntime::IsDerivedFrom(klass, engineObject))
        return &table.engineObjectEntry;
    return nullptr;
}

// Appends the commands for a class: the before-serialize callback, the fields of its bases from
// the top down, its own fields, then the after-deserialize callback. Despite its name, nested is
// true just for the recursion into a base class. It keeps the callbacks from being added again for
// each base; a class nested in a field is built with false.
void BuildScriptFieldCommands(const ScriptClassWalker& walker, ScriptFieldCommandList& list, bool nested,
                              const ScriptFieldBuildInfo* parent)
{
    if (walker.klass == nullptr || walker.table == nullptr)
        return;
    const CoreModuleClassCache* core = walker.coreClasses;
    if (!nested && core != nullptr)
        AddSerializationCallbackCommand(core->m_ISerializationCallbackReceiverOnBeforeSerialize, walker.klass, walker,
                                        list, true);

    // The walk stops below the engine's own base classes, whose fields are not script fields, and
    // below a generic dictionary.
    ScriptingClassPtr base = ManagedRuntime::GetParentClass(walker.klass);
    if (base != nullptr && !ManagedRuntime::IsGenericDictionary(base) &&
        (core == nullptr ||
         (base != core->m_MonoBehaviour && base != core->m_ScriptableObject && base != core->m_Object)))
    {
        // The base walker keeps the same depth, key and table, since inherited fields belong to
        // the same object and not to a deeper level.
        ScriptClassWalker baseWalker = walker;
        baseWalker.klass = base;
        BuildScriptFieldCommands(baseWalker, list, true, parent);
    }

    dynamic_array<ScriptingFieldPtr> fields;
    ManagedRuntime::GetFields(walker.klass, fields);
    for (ScriptingFieldPtr field : fields)
    {
        ScriptFieldBuildInfo info;
        if (!PrepareScriptFieldBuildInfo(field, walker, parent, info))
            continue;
        if (IsSerializableScriptField(list, walker.klass, walker.depth, info, core))
            AddScriptFieldCommands(walker, info, list);
    }

    if (!nested && core != nullptr)
        AddSerializationCallbackCommand(core->m_ISerializationCallbackReceiverOnAfterDeserialize, walker.klass, walker,
                                        list, false);
}

// Returns the class's list for a key, building and installing the whole set on first use. The
// result belongs to the slot and stays valid until ReleaseScriptClassCommandLists or cleanup, so
// neither may run while a transfer uses it.
const dynamic_array<ScriptFieldCommand>* GetScriptClassCommandList(ScriptClassCommandListsSlot* slot,
                                                                   ScriptingClassPtr klass, ScriptCommandListKey key)
{
    if (slot == nullptr || klass == nullptr)
        return nullptr;
    ScriptClassCommandLists* lists = slot->load(std::memory_order_acquire);
    if (lists == nullptr)
    {
        ScriptClassCommandLists* built = BuildScriptClassCommandLists(klass);
        if (built == nullptr)
            return nullptr;
        // Threads may build the set at the same time. The one whose exchange succeeds installs and
        // tracks its set; for the others the failed exchange has loaded the installed set into
        // lists, and their own is deleted.
        if (slot->compare_exchange_strong(lists, built, std::memory_order_acq_rel))
        {
            lists = built;
            TrackInstalledLists(built);
        }
        else
            VIREL_DELETE(built, kMemMono);
    }
    for (int32_t i = 0; i < lists->count; ++i)
        if (lists->slots[i].key == key)
            return &lists->slots[i].commands;
    return nullptr;
}

// The exchange hands the set to one caller, so two releases of the same slot cannot both delete
// it.
void ReleaseScriptClassCommandLists(ScriptClassCommandListsSlot* slot)
{
    if (slot == nullptr)
        return;
    if (ScriptClassCommandLists* lists = slot->exchange(nullptr, std::memory_order_acq_rel))
    {
        // Must come before the delete: a set still listed in the globals would be freed a second
        // time by the cleanup.
        ForgetInstalledLists(lists);
        VIREL_DELETE(lists, kMemMono);
    }
}

void RunScriptFieldCommands(const ScriptFieldCommand* commands, size_t count, void* transfer,
                            const ScriptFieldContext& context)
{
    if (commands == nullptr || count == 0)
        return;
    ScriptCommandCursor cursor = {commands, commands, commands + count, uint32_t(count), uint32_t(count)};
    RunCommandRange(cursor, transfer, context);
}

// The typed entry points differ only in the kind they run; remap lists keep only what can reach
// a reference.
#define VIREL_DEFINE_TRANSFER_SCRIPT_FIELDS(TransferClass, kind, referencesOnly)                                       \
    void TransferScriptFields(TransferClass& transfer, ScriptingObjectPtr object, ScriptingClassPtr klass,             \
                              ScriptClassCommandListsSlot* slot)                                                       \
    {                                                                                                                  \
        TransferScriptFieldsWithKey(&transfer, object, klass, slot, kind, referencesOnly);                             \
    }
// The kind and flag given here form the key of the cached list, so they have to agree with
// kClassListKeys. The swapped read has its own entry point without a slot.
VIREL_DEFINE_TRANSFER_SCRIPT_FIELDS(BinaryWriteTransfer, kScriptWrite, 0)
VIREL_DEFINE_TRANSFER_SCRIPT_FIELDS(BinaryReadTransfer, kScriptRead, 0)
VIREL_DEFINE_TRANSFER_SCRIPT_FIELDS(RemapTransfer, kScriptRemap, 1)
VIREL_DEFINE_TRANSFER_SCRIPT_FIELDS(TypeTreeTransfer, kScriptTypeTree, 0)
VIREL_DEFINE_TRANSFER_SCRIPT_FIELDS(CheckedReadTransfer, kScriptCheckedRead, 0)
#undef VIREL_DEFINE_TRANSFER_SCRIPT_FIELDS

ScriptingObjectPtr GetOrCreateFieldObject(ScriptingFieldPtr field, ScriptingClassPtr fieldClass,
                                          const ScriptFieldContext& context, bool store)
{
    // Returns the object in a reference field, or a newly constructed one when the field is null.
    // With store false the new object is not written to the field, which leaves that to the
    // caller. With no data in the context there is no field to look at, and the new object belongs
    // to the caller alone.
    if (field == nullptr)
        return nullptr;
    ScriptingObjectPtr* address = context.data != nullptr
                                      ? reinterpret_cast<ScriptingObjectPtr*>(FieldAddressInContext(field, context))
                                      : nullptr;
    if (address != nullptr && *address != nullptr)
        return *address;
    ScriptingObjectPtr object = NewConstructedScriptObject(fieldClass);
    if (object == nullptr)
        return nullptr;
    if (store && address != nullptr)
        *address = object;
    return object;
}

ScriptingObjectPtr NewConstructedScriptObject(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return nullptr;
    ScriptingObjectPtr object = ManagedRuntime::NewObjectNoThrow(klass);
    if (object != nullptr)
        ManagedRuntime::RunDefaultConstructor(object);
    return object;
}

// The number of elements that may be visited. A missing array or the unset count of -1 gives 0,
// and a count beyond the array is cut to its length: count 5 on an array of 3 gives 3.
int32_t UsableScriptArrayCount(const ScriptArrayState& state)
{
    if (state.array == nullptr || state.count <= 0)
        return 0;
    const int32_t length = ManagedRuntime::GetArrayLength(state.array);
    return state.count < length ? state.count : length;
}

// Steps by the size of an object pointer, so it suits arrays of references only. An array of
// structs is addressed through ScriptArrayElementCursor.
ScriptingObjectPtr* ScriptArrayObjectSlot(ScriptingArrayPtr array, int32_t index)
{
    return static_cast<ScriptingObjectPtr*>(
        ManagedRuntime::GetArrayElementAddress(array, index, int(sizeof(ScriptingObjectPtr))));
}

// Replaces a null element by a new object and stores it in the array, so a null element of a
// nested class does not stay null once it has been visited.
ScriptingObjectPtr GetOrCreateArrayElementObject(ScriptingArrayPtr array, int32_t index, ScriptingClassPtr klass)
{
    ScriptingObjectPtr element = *ScriptArrayObjectSlot(array, index);
    if (element != nullptr)
        return element;
    element = NewConstructedScriptObject(klass);
    if (element != nullptr)
        ManagedRuntime::SetArrayElementReference(array, index, element);
    return element;
}

// The state is passed by address, so an element callback that replaces the array or its count
// changes the caller's copy, which the caller can then store back.
void RunArrayElementTransfer(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext& context,
                             ScriptArrayState& state)
{
    ScriptFieldContext elementContext = context;
    elementContext.arrayState = &state;
    if (descriptor->elementTransfer != nullptr)
        descriptor->elementTransfer(descriptor, &elementContext);
}

// A count of -1 means that there is no array. If the element callback leaves it so, nothing is
// stored and the field keeps what it had; a count of 0 is a real, empty array and is stored.
void ReadArrayFieldAndStoreBack(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptArrayState state = {nullptr, -1};
    ScriptArrayAccessor accessor;
    if (context->data != nullptr)
    {
        accessor.Init(*context, descriptor->field);
        state = accessor.Get();
    }
    RunArrayElementTransfer(descriptor, *context, state);
    if (context->data != nullptr && state.count != -1)
        accessor.Store(state);
}

// The sub-commands are taken before the target is worked out, so the outer cursor has moved past
// them whatever the target turns out to be.
void RunNestedFieldCommands(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context)
{
    ScriptCommandCursor subCommands = TakeNestedCommands(descriptor, *context);
    const ScriptFieldContext target = GetNestedTarget(descriptor, *context);
    RunNestedCommands(subCommands, context->transfer, target);
}

// Runs the same sub-commands once for each element. The caller takes them from the outer cursor
// beforehand, also when count is 0, because otherwise the outer loop would run them on the object
// that holds the array.
void RunNestedArrayElements(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext& context,
                            const ScriptArrayState& state, int32_t count, const ScriptCommandCursor& subCommands)
{
    ScriptArrayElementCursor elements(state, descriptor->valueClass, subCommands);
    for (int32_t i = 0; i < count; ++i)
    {
        const ScriptFieldContext target = elements.Element(i, context);
        RunNestedCommands(elements.SubCommands(), context.transfer, target);
    }
}

// Works out where the data of a nested field lives. A nested class has its own object, which is
// created and stored when the field is null; a nested struct lies inside its holder, so the data
// pointer stays and just the inline offset moves.
ScriptFieldContext GetNestedTarget(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext& context)
{
    ScriptFieldContext target = context;
    target.arrayState = nullptr;
    target.klass = descriptor->fieldClass;
    target.dataIsObject = 1;
    target.inlineOffset = -1;
    if (context.data == nullptr)
    {
        // There is no outer data. A struct gets a new boxed instance that its sub-commands can
        // work on, and a class gets null, so callbacks have to cope with null data.
        target.data = descriptor->isValueType ? ManagedRuntime::NewObjectNoThrow(descriptor->fieldClass) : nullptr;
        return target;
    }
    if (!descriptor->isValueType)
    {
        target.data = GetOrCreateFieldObject(descriptor->field, descriptor->fieldClass, context, true);
        return target;
    }
    target.dataIsObject = 0;
    target.data = context.data;
    // Directly in an object the field offset is the position already. Inside another inline struct
    // the offsets add up, less the header that the inner offset counts in. With a 16-byte header,
    // a struct at 32 and a field offset of 24 give 40, the same sum as in FieldAddressInContext.
    target.inlineOffset = context.dataIsObject
                              ? descriptor->fieldOffset
                              : context.inlineOffset + descriptor->fieldOffset - int32_t(kManagedObjectHeaderSize);
    return target;
}

// Splits the sub-commands of a nested field off the outer cursor and moves that cursor behind
// them. The returned cursor covers just those commands and can be run again for each array
// element. The count is cut to what remains, so the cursor cannot pass the end of the list.
ScriptCommandCursor TakeNestedCommands(const ScriptFieldDescriptor* descriptor, ScriptFieldContext& context)
{
    ScriptCommandCursor* outer = context.commandCursor;
    if (outer == nullptr)
        return ScriptCommandCursor{nullptr, nullptr, nullptr, 0, 0};
    uint32_t count = descriptor->nestedCommandCount > 0 ? uint32_t(descriptor->nestedCommandCount) : 0;
    if (count > outer->remaining)
        count = outer->remaining;
    const ScriptFieldCommand* begin = outer->next;
    outer->next = begin + count;
    outer->remaining -= count;
    return ScriptCommandCursor{begin, begin, begin + count, count, count};
}

// Rewinds the cursor first, since a previous element's run has left it at the end.
void RunNestedCommands(ScriptCommandCursor& cursor, void* transfer, const ScriptFieldContext& target)
{
    cursor.next = cursor.begin;
    cursor.remaining = cursor.total;
    RunCommandRange(cursor, transfer, target);
}

void ScriptArrayAccessor::Init(const ScriptFieldContext& context, ScriptingFieldPtr field)
{
    *this = ScriptArrayAccessor();
    // The accessor was just reset, so after this return Get reports no array and Store does
    // nothing.
    if (field == nullptr)
        return;
    ScriptingTypePtr type = ManagedRuntime::GetFieldType(field);
    if (ManagedRuntime::GetTypeKind(type) == kManagedTypeSzArray)
    {
        m_IsList = false;
        m_ArrayField = field;
        m_Host = context;
        m_ElementClass = ManagedRuntime::ClassOrElementClassFromType(type);
        return;
    }
    ScriptingClassPtr listClass = ManagedRuntime::ClassFromType(type);
    m_IsList = true;
    m_ListField = field;
    m_Owner = context;
    m_ArrayField = ManagedRuntime::GetListItemsField(listClass);
    m_ElementClass = ElementClassOfField(field);
    if (m_ArrayField == nullptr)
        return;
    // The new List of a null field is not stored yet. Store writes it to the owner, so a transfer
    // that stores nothing leaves the field null.
    m_ListObject = GetOrCreateFieldObject(field, listClass, context, false);
    // From here on the array field is looked up in the List object itself, while m_Owner still
    // describes where the List field is.
    m_Host = ScriptFieldContext{1, m_ListObject, listClass, -1, nullptr, nullptr, nullptr};
}

// The default state, a null array with count -1, means that there is no array to read. For a List
// the count is the number of elements in use, which may be less than the length of the backing
// array.
ScriptArrayState ScriptArrayAccessor::Get() const
{
    ScriptArrayState state = {nullptr, -1};
    if (m_ArrayField == nullptr || m_Host.data == nullptr)
        return state;
    ScriptingArrayPtr array = *reinterpret_cast<ScriptingArrayPtr*>(FieldAddressInContext(m_ArrayField, m_Host));
    if (array == nullptr)
        return state;
    const int32_t length = ManagedRuntime::GetArrayLength(array);
    state.array = array;
    state.count = length;
    if (m_IsList)
    {
        // The size is read from directly behind the items reference, which relies on the List
        // class keeping the two fields next to each other in that order. Store writes it to the
        // same place.
        const int32_t size =
            *reinterpret_cast<const int32_t*>(FieldAddressInContext(m_ArrayField, m_Host) + sizeof(ScriptingArrayPtr));
        // The size never exceeds the backing array in a sound list; a damaged one reads empty.
        state.count = size >= 0 && size <= length ? size : 0;
    }
    return state;
}

// Puts the array back where Get found it. For a List the size is written too, held between 0 and
// the array's length, and then the List object is stored in its owner, which is what makes a List
// created by Init visible.
void ScriptArrayAccessor::Store(const ScriptArrayState& state) const
{
    if (m_ArrayField == nullptr || m_Host.data == nullptr)
        return;
    uint8_t* address = FieldAddressInContext(m_ArrayField, m_Host);
    *reinterpret_cast<ScriptingArrayPtr*>(address) = state.array;
    if (!m_IsList)
        return;
    int32_t size = state.count > 0 ? state.count : 0;
    if (state.array == nullptr)
        size = 0;
    else if (size > ManagedRuntime::GetArrayLength(state.array))
        size = ManagedRuntime::GetArrayLength(state.array);
    *reinterpret_cast<int32_t*>(address + sizeof(ScriptingArrayPtr)) = size;
    if (m_ListField != nullptr && m_Owner.data != nullptr)
        *reinterpret_cast<ScriptingObjectPtr*>(FieldAddressInContext(m_ListField, m_Owner)) = m_ListObject;
}

ScriptArrayElementCursor::ScriptArrayElementCursor(const ScriptArrayState& state, ScriptingClassPtr elementClass,
                                                   const ScriptCommandCursor& subCommands)
    : m_State(state), m_ElementClass(elementClass),
      m_ElementSize(elementClass != nullptr ? ManagedRuntime::GetArrayElementSize(elementClass) : 0),
      m_IsValueType(elementClass != nullptr && ManagedRuntime::IsValueType(elementClass)),
      m_SubCommandsStart(subCommands), m_SubCommands(subCommands)
{
}

// Gives the context for one element and rewinds the sub-commands for it. An index outside the
// array gives a context with null data.
ScriptFieldContext ScriptArrayElementCursor::Element(int32_t index, const ScriptFieldContext& outer)
{
    m_SubCommands = m_SubCommandsStart;
    m_SubCommands.next = m_SubCommands.begin;
    m_SubCommands.remaining = m_SubCommands.total;

    ScriptFieldContext target = outer;
    target.klass = m_ElementClass;
    target.commandCursor = &m_SubCommands;
    target.arrayState = nullptr;
    target.dataIsObject = 1;
    target.inlineOffset = -1;
    target.data = nullptr;
    if (m_State.array == nullptr || index < 0 || index >= ManagedRuntime::GetArrayLength(m_State.array))
        return target;
    if (m_IsValueType)
    {
        target.dataIsObject = 0;
        target.data = m_State.array;
        // Structs lie in the array itself, so the array is the holder and the offset skips its
        // header. With elements of 12 bytes and an array header of 32, say, element 2 begins at 2
        // * 12 + 32 = 56.
        target.inlineOffset = index * m_ElementSize + int32_t(kManagedArrayHeaderSize);
        return target;
    }
    target.data = GetOrCreateArrayElementObject(m_State.array, index, m_ElementClass);
    return target;
}

// Keeps the current array when its count already fits and replaces it by a new one otherwise; old
// elements are not copied. Count 0 with a null array and a state count of 0 stays null, while a
// state count of -1 gets a new empty array. If the allocation fails the count becomes -1, which
// ReadArrayFieldAndStoreBack takes as nothing to store.
void ResizeManagedArray(ScriptArrayState& state, ScriptingClassPtr elementClass, int32_t count)
{
    if (count < 0)
        count = 0;
    if (state.count == count && (state.array != nullptr || count == 0))
        return;
    state.array = ManagedRuntime::NewArray(elementClass, ManagedRuntime::GetArrayElementSize(elementClass), count);
    state.count = state.array != nullptr ? count : -1;
}

// Turns a stored id into the managed object for a field. Id 0, an id without a native object and
// an object of the wrong class all give null, so the field cannot end up holding an object its
// type does not allow. A null expectedClass skips the class test.
ScriptingObjectPtr InstanceIdToScriptingObject(int32_t instanceId, ScriptingClassPtr expectedClass,
                                               uint32_t transferFlags)
{
    if (instanceId == 0)
        return nullptr;
    // A loading thread never loads on the main thread's behalf: objects already registered, then
    // whatever the persistent manager can find or read under its own locks.
    Object* native = Object::ResolveWithThreadedLoad(instanceId, (transferFlags & kScriptTransferLoadingThread) != 0);
    if (native == nullptr)
        return nullptr;
    ScriptingObjectPtr managed = s_ScriptingObjectForNative != nullptr ? s_ScriptingObjectForNative(native)
                                                                       : native->GetManagedHandle().Resolve();
    if (managed == nullptr || expectedClass == nullptr)
        return managed;
    ScriptingClassPtr objectClass = ManagedRuntime::GetObjectClass(managed);
    if (!ManagedRuntime::IsSubclassOf(objectClass, expectedClass))
    {
        ReportClassMismatchOnce(expectedClass, objectClass);
        return nullptr;
    }
    return managed;
}

// The reverse of InstanceIdToScriptingObject: null and objects that do not derive from the engine
// object class give 0, which reads back as null.
int32_t ScriptingObjectToInstanceId(ScriptingObjectPtr object)
{
    if (object == nullptr)
        return 0;
    // Only an engine object has a native object behind it; the cached pointer of any other
    // object (a nested serializable class, an engine event) is none of the runtime's.
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    if (core == nullptr || core->m_Object == nullptr ||
        !ManagedRuntime::IsSubclassOf(ManagedRuntime::GetObjectClass(object), core->m_Object))
        return 0;
    return ManagedRuntime::GetInstanceId(object);
}

void CallGUIStyleAfterDeserialize(ScriptingObjectPtr style)
{
    if (style == nullptr)
        return;
    // The method is looked up on the object's own class, and a style class without it is passed
    // over without a message.
    ScriptingMethodPtr method = ManagedRuntime::FindMethodWithFlags(
        ManagedRuntime::GetObjectClass(style), "InternalOnAfterDeserialize", -1, kMethodSearchInstanceOnly);
    if (method == nullptr)
        return;
    ManagedCall call(style, method);
    call.Invoke();
}

// Calls the callback on the data described by the context. A struct inline in its holder is called
// at its address there, so changes the method makes land in the holder; a boxed struct is unboxed
// first, and a class instance is called as an object.
void InvokeSerializationCallback(const ScriptFieldCommand& command, const ScriptFieldContext& context)
{
    if (command.callbackMethod == nullptr || context.data == nullptr)
        return;
    ManagedCall call(command.callbackMethod);
    if (!context.dataIsObject)
    {
        // The value lives inside its holder (an object or an array); the holder names the log.
        call.SetValueTarget(static_cast<uint8_t*>(context.data) + context.inlineOffset);
        call.SetLogContext(ScriptingObjectToInstanceId(static_cast<ScriptingObjectPtr>(context.data)));
    }
    else
    {
        ScriptingObjectPtr object = static_cast<ScriptingObjectPtr>(context.data);
        ScriptingClassPtr klass = ManagedRuntime::GetObjectClass(object);
        if (klass != nullptr && ManagedRuntime::IsValueType(klass))
            call.SetValueTarget(ManagedRuntime::Unbox(object));
        else
            call = ManagedCall(object, command.callbackMethod);
        call.SetLogContext(ScriptingObjectToInstanceId(object));
    }
    call.Invoke();
}

// The descriptor must be the one stored inside a command, as RunCommandRange passes it. A copied
// descriptor has no command around it, and the address worked out here would be meaningless.
const ScriptFieldCommand& CommandOfDescriptor(const ScriptFieldDescriptor* descriptor)
{
    static_assert(std::is_standard_layout<ScriptFieldCommand>::value, "the descriptor is found inside its command");
    return *reinterpret_cast<const ScriptFieldCommand*>(reinterpret_cast<const uint8_t*>(descriptor) -
                                                        offsetof(ScriptFieldCommand, descriptor));
}

// Reads the first pointer behind the object header, so it suits wrapper classes whose first field
// is the native pointer. The result may be null and stays owned by the wrapper.
void* GetWrappedNativeValue(ScriptingObjectPtr object)
{
    if (object == nullptr)
        return nullptr;
    return *reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(object) + kManagedObjectHeaderSize);
}

void SetScriptingObjectForNativeFunction(ScriptingObjectForNativeFunction function)
{
    s_ScriptingObjectForNative = function;
}

// Keeps the list sorted and free of duplicates, provided it was sorted before. Adding 5 to 3, 9
// gives 3, 5, 9, and adding 9 again changes nothing.
void InsertSortedInstanceId(dynamic_array<int32_t>& list, int32_t instanceId)
{
    int32_t* position = std::lower_bound(list.begin(), list.end(), instanceId);
    if (position != list.end() && *position == instanceId)
        return;
    list.insert(position, instanceId);
}

void SetScriptInstanceIdForClassFunction(ScriptInstanceIdForClassFunction function)
{
    s_ScriptInstanceIdForClass = function;
}

// Set this before the first class list is built, since cached lists are not rebuilt when the
// function changes.
void SetIsLoadedScriptAssemblyFunction(IsLoadedScriptAssemblyFunction function)
{
    s_IsLoadedScriptAssembly = function;
}

// Only registers the pair of functions; the globals come into being when the runtime runs the
// initialise record.
void RegisterScriptFieldSerializationRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InitializeScriptFieldGlobals, &CleanupScriptFieldGlobals, 0);
}
