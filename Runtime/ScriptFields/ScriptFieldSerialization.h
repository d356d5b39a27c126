#pragma once
// Serialization of the fields of managed (script) objects. For every script class and transfer
// kind a flat list of commands is built once from the managed class layout (which fields take
// part, in which order, with which type entry) and then run over each managed object with the
// kind's transfer. Each kind (read, swapped read, write, checked read, type tree, remap) fills
// one ScriptFieldTransferTable with its callbacks; the tables are built on the main thread when
// the scripting manager initialises and are read-only afterwards. Command lists may be built on
// any attached thread: a class's set of lists is installed with a compare-and-swap and kept
// until its cache record releases it or the runtime cleans up. Failures are logged (unsupported
// enums, the depth limit); reads past the end of the data are stopped by the transfer's stream
// cursor. Nothing here throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <atomic>
#include <cstdint>

struct CoreModuleClassCache;

enum ScriptTransferKind : uint8_t
{
    kScriptRead = 1,
    kScriptReadSwapped = 2,
    kScriptWrite = 3,
    kScriptCheckedRead = 5,
    kScriptTypeTree = 6,
    kScriptRemap = 7,
};

// Type-tree meta flags the entries add to their fields.
enum : uint32_t
{
    kScriptFieldMetaBoolean = 0x100,
    kScriptFieldMetaChar = 0x2000000,
    kScriptFieldMetaFixedBuffer = 0x8000000,
};

// Transfer flags the script-field kinds look at.
enum : uint32_t
{
    kScriptTransferReadingFile = 0x1,
    kScriptTransferNoSerializationCallbacks = 0x80,
    kScriptTransferLoadingThread = 0x800000,
};

// Field and class attribute bits (ECMA-335) the field selection tests.
enum : uint32_t
{
    kScriptFieldAttrAccessMask = 0x7,
    kScriptFieldAttrPublic = 0x6,
    kScriptFieldAttrStatic = 0x10,
    kScriptFieldAttrInitOnly = 0x20,
    kScriptFieldAttrNotSerialized = 0x80,
    kScriptClassAttrSerializable = 0x2000,
};

// Nested classes and arrays of them deeper than this are not serialized.
inline constexpr int32_t kScriptFieldMaxDepth = 8;

struct ScriptCommandListKey
{
    uint8_t kind;
    uint8_t referencesOnly;

    bool operator==(const ScriptCommandListKey& other) const
    {
        return kind == other.kind && referencesOnly == other.referencesOnly;
    }
};

struct ScriptFieldDescriptor;
struct ScriptFieldContext;
struct ScriptFieldCommand;

typedef void (*ScriptFieldCallback)(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context);

struct ScriptFieldTypeEntry
{
    ScriptingClassPtr klass;
    ScriptFieldCallback transferValue;
    ScriptFieldCallback transferArray;
    ScriptFieldCallback transferFixedBuffer;
    uint32_t metaFlags;
    bool mayHoldReferences;
};

// The value types every kind's table has a row for, in table order. SYSTEM(Name, layout,
// metaFlags) is the core library's System.<Name>, ENGINE(Name, layout) the core module class
// cache's m_<Name>; layout names the stored form (kLayout<layout>, ScriptFieldKindSupport.h).
// Only the primitive layouts can be the elements of a fixed buffer. The immediate-mode GUI style
// follows them as the last row, kScriptFieldRowGUIStyle: its class comes from the GUI module
// (IIMGUI), so the row has an entry only while that module is registered, and it is the one row
// whose values hold object references (the states' backgrounds and the font).
// clang-format off
#define VIREL_SCRIPT_FIELD_TYPE_ROWS(SYSTEM, ENGINE)                                                                   \
    SYSTEM(Int32, Int32, 0)                                                                                            \
    SYSTEM(Boolean, UInt8, kScriptFieldMetaBoolean)                                                                    \
    SYSTEM(Single, Float, 0)                                                                                           \
    SYSTEM(String, String, 0)                                                                                          \
    ENGINE(Vector3, Vector3f)                                                                                          \
    ENGINE(Vector3Int, Int3)                                                                                           \
    ENGINE(Vector2, Vector2f)                                                                                          \
    ENGINE(Vector2Int, Int2)                                                                                           \
    ENGINE(Quaternion, Quaternionf)                                                                                    \
    ENGINE(Color, ColorRGBA)                                                                                           \
    ENGINE(Bounds, AABB)                                                                                               \
    ENGINE(BoundsInt, BoundsInt)                                                                                       \
    SYSTEM(Byte, UInt8, 0)                                                                                             \
    SYSTEM(Int16, SInt16, 0)                                                                                           \
    SYSTEM(Int64, SInt64, 0)                                                                                           \
    SYSTEM(Char, UInt16, kScriptFieldMetaChar)                                                                         \
    ENGINE(Vector4, Vector4f)                                                                                          \
    ENGINE(Rect, Rectf)                                                                                                \
    ENGINE(RectInt, RectInt)                                                                                           \
    ENGINE(Matrix4x4, Matrix4x4f)                                                                                      \
    ENGINE(Color32, ColorRGBA32)                                                                                       \
    ENGINE(LayerMask, BitField)                                                                                        \
    ENGINE(PropertyName, PropertyName)                                                                                 \
    ENGINE(AnimationCurve, AnimationCurve)                                                                             \
    ENGINE(Gradient, Gradient)                                                                                         \
    ENGINE(RectOffset, RectOffset)                                                                                     \
    SYSTEM(SByte, SInt8, 0)                                                                                            \
    SYSTEM(UInt16, UInt16, 0)                                                                                          \
    SYSTEM(UInt32, UInt32, 0)                                                                                          \
    SYSTEM(UInt64, UInt64, 0)                                                                                          \
    SYSTEM(Double, Double, 0)
// clang-format on

#define VIREL_SCRIPT_FIELD_SYSTEM_ROW_ID(Name, layout, metaFlags) kScriptFieldRow##Name,
#define VIREL_SCRIPT_FIELD_ENGINE_ROW_ID(Name, layout) kScriptFieldRow##Name,
enum ScriptFieldTypeRow : uint8_t
{
    VIREL_SCRIPT_FIELD_TYPE_ROWS(VIREL_SCRIPT_FIELD_SYSTEM_ROW_ID, VIREL_SCRIPT_FIELD_ENGINE_ROW_ID)
        kScriptFieldRowGUIStyle,
    kScriptFieldTypeRowCount
};
#undef VIREL_SCRIPT_FIELD_SYSTEM_ROW_ID
#undef VIREL_SCRIPT_FIELD_ENGINE_ROW_ID

// What one kind does with the fields, arrays and fixed buffers of one row's type.
struct ScriptFieldRowCallbacks
{
    ScriptFieldCallback transferValue;
    ScriptFieldCallback transferArray;
    // Taken only for the rows of a primitive; may be null elsewhere.
    ScriptFieldCallback transferFixedBuffer;
};
typedef ScriptFieldRowCallbacks (*ScriptFieldRowCallbacksFunction)(ScriptFieldTypeRow row);

// One per kind, allocated with the "Serialization" label.
struct ScriptFieldTransferTable
{
    dynamic_array<ScriptFieldTypeEntry> entries;
    ScriptFieldCallback serializationCallback;
    ScriptFieldCallback arrayField;
    ScriptFieldTypeEntry nestedClassEntry;
    ScriptFieldTypeEntry engineObjectEntry;
};

// The field under consideration while a command list is built.
struct ScriptFieldBuildInfo
{
    ScriptingFieldPtr field;
    ScriptingClassPtr fieldClass;
    ScriptingTypePtr fieldType;
    int32_t typeKind;
    uint16_t attributes;
    const char* name;
    ScriptCommandListKey key;
    uint32_t metaFlags;
    int32_t depth;
    const CoreModuleClassCache* coreClasses;
    const ScriptFieldBuildInfo* parent;
    ScriptingClassPtr elementClass;
    int32_t elementKind;
};

// The field part of a command.
struct ScriptFieldDescriptor
{
    ScriptingFieldPtr field;
    const char* fieldName;
    const char* typeName;
    ScriptingClassPtr fieldClass;
    int32_t typeKind;
    int32_t fieldOffset;
    uint32_t metaFlags;
    ScriptingClassPtr valueClass;
    int32_t valueKind;
    const char* elementTypeName;
    ScriptFieldCallback elementTransfer;
    int32_t nestedCommandCount;
    bool isValueType;
};

struct ScriptFieldCommand
{
    ScriptFieldCallback execute;
    ScriptFieldDescriptor descriptor;
    ScriptingMethodPtr callbackMethod;
    uint8_t runsBeforeWrite;
    uint8_t runsAfterRead;
};

struct ScriptFieldCommandList
{
    ScriptFieldCommandList();
    dynamic_array<ScriptFieldCommand> commands;
    uint8_t depthLimitReported;
};

// The lists of one script class, keyed (1,0), (3,0), (6,0), (7,1), (5,0); "Mono" label.
struct ScriptClassCommandLists
{
    static constexpr int kSlotCount = 9;
    struct Slot
    {
        ScriptCommandListKey key;
        dynamic_array<ScriptFieldCommand> commands;
    };
    int32_t count = 0;
    Slot slots[kSlotCount];
};

// Where a script class's cache record keeps its lists: built on first use, installed with a
// compare-and-swap, kept until ReleaseScriptClassCommandLists or the runtime's cleanup.
typedef std::atomic<ScriptClassCommandLists*> ScriptClassCommandListsSlot;

struct ScriptCommandCursor
{
    const ScriptFieldCommand* begin;
    const ScriptFieldCommand* next;
    const ScriptFieldCommand* end;
    uint32_t remaining;
    uint32_t total;
};

// A managed array and its element count (the list size for a list); {null, -1} when absent.
struct ScriptArrayState
{
    ScriptingArrayPtr array;
    int32_t count;
};

// What every callback receives. A field's address is data + fieldOffset when dataIsObject is
// 1, and data + inlineOffset + fieldOffset - 16 when data holds an inline value.
struct ScriptFieldContext
{
    uint8_t dataIsObject;
    void* data;
    ScriptingClassPtr klass;
    int32_t inlineOffset;
    ScriptCommandCursor* commandCursor;
    void* transfer;
    ScriptArrayState* arrayState;
};

// The address of the descriptor's field inside the context's data.
inline uint8_t* ScriptFieldAddress(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    uint8_t* base = static_cast<uint8_t*>(context->data);
    if (context->dataIsObject)
        return base + descriptor->fieldOffset;
    return base + context->inlineOffset + descriptor->fieldOffset - kManagedObjectHeaderSize;
}

// The field's address, or null when the context has no managed data (a nested instance the
// runtime could not create, or the one data-less element a type tree describes).
inline uint8_t* ScriptFieldAddressOrNull(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext* context)
{
    return context->data != nullptr ? ScriptFieldAddress(descriptor, context) : nullptr;
}

// Access to an array field or to a generic List field's backing array.
class ScriptArrayAccessor
{
public:
    void Init(const ScriptFieldContext& context, ScriptingFieldPtr field);
    ScriptArrayState Get() const;
    void Store(const ScriptArrayState& state) const;

    bool IsList() const { return m_IsList; }
    ScriptingClassPtr GetElementClass() const { return m_ElementClass; }

private:
    bool m_IsList = false;
    ScriptingFieldPtr m_ArrayField = nullptr;
    ScriptFieldContext m_Host = {};
    ScriptingClassPtr m_ElementClass = nullptr;
    ScriptingFieldPtr m_ListField = nullptr;
    ScriptFieldContext m_Owner = {};
    ScriptingObjectPtr m_ListObject = nullptr;
};

// Walks the elements of an array of nested classes, giving each element's target context.
class ScriptArrayElementCursor
{
public:
    ScriptArrayElementCursor(const ScriptArrayState& state, ScriptingClassPtr elementClass,
                             const ScriptCommandCursor& subCommands);
    // Target context of element index (value types in place; a null class element is created
    // with its default constructor and stored into the array first). The sub-command cursor
    // is rewound.
    ScriptFieldContext Element(int32_t index, const ScriptFieldContext& outer);
    ScriptCommandCursor& SubCommands() { return m_SubCommands; }

private:
    ScriptArrayState m_State;
    ScriptingClassPtr m_ElementClass;
    int32_t m_ElementSize;
    bool m_IsValueType;
    ScriptCommandCursor m_SubCommandsStart;
    ScriptCommandCursor m_SubCommands;
};

struct ScriptClassWalker
{
    ScriptingClassPtr klass;
    const CoreModuleClassCache* coreClasses;
    int32_t depth;
    ScriptCommandListKey key;
    const ScriptFieldTransferTable* table;
};

// Tables.
void RegisterScriptFieldTransferTables();
void SetScriptFieldTransferTable(ScriptTransferKind kind, ScriptFieldTransferTable* table);
const ScriptFieldTransferTable* GetScriptFieldTransferTable(ScriptTransferKind kind);

// The row's class in the loaded assemblies; null when they lack it (an engine row also without
// the class cache).
ScriptingClassPtr ScriptFieldTypeRowClass(ScriptFieldTypeRow row, const CoreModuleClassCache* coreClasses);
// Replaces the table's entries with the rows in order, each with the kind's callbacks and the
// row's meta flags. A row whose class the loaded assemblies lack gets no entry, so that a null
// class never matches a field.
void FillScriptFieldTypeEntries(ScriptFieldTransferTable& table, const CoreModuleClassCache* coreClasses,
                                ScriptFieldRowCallbacksFunction callbacksOf);

// Everything a kind's table holds besides its rows.
struct ScriptFieldKindCallbacks
{
    ScriptFieldRowCallbacksFunction rows;
    ScriptFieldCallback serializationCallback;
    ScriptFieldCallback arrayField;
    ScriptFieldCallback nestedValue;
    ScriptFieldCallback nestedArray;
    ScriptFieldCallback referenceValue;
    ScriptFieldCallback referenceArray;
};
// Fills a kind's whole table against the current core module classes: the rows, the nested-class
// entry and the engine-object entry (the only one that may hold references).
void FillScriptFieldTransferTable(ScriptFieldTransferTable& table, const ScriptFieldKindCallbacks& kind);

// The kinds' builders (one file each). Both reads share their callbacks, instantiated for the
// native and the byte-swapped transfer.
void BuildScriptReadTable(ScriptFieldTransferTable& table);
void BuildScriptReadSwappedTable(ScriptFieldTransferTable& table);
void FillScriptReadTable(ScriptFieldTransferTable& table, bool swapBytes);
void BuildScriptWriteTable(ScriptFieldTransferTable& table);
void BuildScriptCheckedReadTable(ScriptFieldTransferTable& table);
void BuildScriptTypeTreeTable(ScriptFieldTransferTable& table);
void BuildScriptRemapTable(ScriptFieldTransferTable& table);

// Command lists.
void BuildScriptFieldCommands(const ScriptClassWalker& walker, ScriptFieldCommandList& list, bool nested,
                              const ScriptFieldBuildInfo* parent);
bool PrepareScriptFieldBuildInfo(ScriptingFieldPtr field, const ScriptClassWalker& walker,
                                 const ScriptFieldBuildInfo* parent, ScriptFieldBuildInfo& info);
bool IsSerializableScriptField(ScriptFieldCommandList& list, ScriptingClassPtr klass, int32_t depth,
                               ScriptFieldBuildInfo& info, const CoreModuleClassCache* coreClasses);
bool IsSerializableNestedClass(ScriptingClassPtr klass);
const ScriptFieldTypeEntry* FindScriptFieldTypeEntry(const ScriptFieldTransferTable& table, ScriptingClassPtr klass,
                                                     ScriptingFieldPtr field, const CoreModuleClassCache* coreClasses);
// The list of a key from the class's set (built and installed on first use); null without a slot.
const dynamic_array<ScriptFieldCommand>* GetScriptClassCommandList(ScriptClassCommandListsSlot* slot,
                                                                   ScriptingClassPtr klass, ScriptCommandListKey key);
void RunScriptFieldCommands(const ScriptFieldCommand* commands, size_t count, void* transfer,
                            const ScriptFieldContext& context);
// Frees a class's installed set and empties the slot: for the owner of the cache record when it
// goes away (script reload, shutdown), once no thread can be running the lists.
void ReleaseScriptClassCommandLists(ScriptClassCommandListsSlot* slot);

// The entry points: the fields of one live managed object with the kind's transfer. The slot
// is the script class's cache record's (null: a temporary list is built and freed).
class BinaryReadTransfer;
class SwappedBinaryReadTransfer;
class BinaryWriteTransfer;
class CheckedReadTransfer;
class TypeTreeTransfer;
class RemapTransfer;
void TransferScriptFields(BinaryWriteTransfer& transfer, ScriptingObjectPtr object, ScriptingClassPtr klass,
                          ScriptClassCommandListsSlot* slot);
void TransferScriptFields(BinaryReadTransfer& transfer, ScriptingObjectPtr object, ScriptingClassPtr klass,
                          ScriptClassCommandListsSlot* slot);
void TransferScriptFields(RemapTransfer& transfer, ScriptingObjectPtr object, ScriptingClassPtr klass,
                          ScriptClassCommandListsSlot* slot);
void TransferScriptFields(TypeTreeTransfer& transfer, ScriptingObjectPtr object, ScriptingClassPtr klass,
                          ScriptClassCommandListsSlot* slot);
void TransferScriptFields(CheckedReadTransfer& transfer, ScriptingObjectPtr object, ScriptingClassPtr klass,
                          ScriptClassCommandListsSlot* slot);
// Only with an explicit caller; nothing in the engine reads script fields byte-swapped yet.
void TransferScriptFieldsSwapped(SwappedBinaryReadTransfer& transfer, ScriptingObjectPtr object,
                                 ScriptingClassPtr klass);

// Shared operations of the kinds' callbacks.
// The field's object; when null, a new instance with its default constructor run (stored into
// the field when store is true).
ScriptingObjectPtr GetOrCreateFieldObject(ScriptingFieldPtr field, ScriptingClassPtr fieldClass,
                                          const ScriptFieldContext& context, bool store);
ScriptFieldContext GetNestedTarget(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext& context);
// Takes a nested command's sub-commands off the context's cursor and gives a cursor over them.
ScriptCommandCursor TakeNestedCommands(const ScriptFieldDescriptor* descriptor, ScriptFieldContext& context);
void RunNestedCommands(ScriptCommandCursor& cursor, void* transfer, const ScriptFieldContext& target);
void ResizeManagedArray(ScriptArrayState& state, ScriptingClassPtr elementClass, int32_t count);
// The elements of the array state a callback may touch: a List's size never reaches past its
// backing array, and a missing array has none.
int32_t UsableScriptArrayCount(const ScriptArrayState& state);
// The reference slot of element index of an array of class-typed elements.
ScriptingObjectPtr* ScriptArrayObjectSlot(ScriptingArrayPtr array, int32_t index);
// A new instance with its default constructor run; null for a null class or when the runtime
// cannot make one.
ScriptingObjectPtr NewConstructedScriptObject(ScriptingClassPtr klass);
// Element index of an array of class-typed elements; a null element is replaced by a new
// constructed instance of klass first (null when none can be made).
ScriptingObjectPtr GetOrCreateArrayElementObject(ScriptingArrayPtr array, int32_t index, ScriptingClassPtr klass);
// Runs the descriptor's element transfer with the array state in the context.
void RunArrayElementTransfer(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext& context,
                             ScriptArrayState& state);
// The reads' array command: the element transfer fills the current array or makes a new one,
// which is then stored into the field (a List also gets its size and, when it was null, its
// object).
void ReadArrayFieldAndStoreBack(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context);
// A nested class field whose value stores nothing of its own: the sub-commands come off the
// outer cursor whatever happens, so the outer run goes on after them, and run on the target.
void RunNestedFieldCommands(const ScriptFieldDescriptor* descriptor, ScriptFieldContext* context);
// Runs the sub-commands over the first count elements of a nested-class array.
void RunNestedArrayElements(const ScriptFieldDescriptor* descriptor, const ScriptFieldContext& context,
                            const ScriptArrayState& state, int32_t count, const ScriptCommandCursor& subCommands);
// Instance id to managed object: loads on demand, except with kScriptTransferLoadingThread,
// where only loaded objects and the loading thread's lookup are consulted. The object's class
// must derive from expectedClass; otherwise null, logged once per class pair.
ScriptingObjectPtr InstanceIdToScriptingObject(int32_t instanceId, ScriptingClassPtr expectedClass,
                                               uint32_t transferFlags);
// The managed object's instance id (0 for null or a non-engine object).
int32_t ScriptingObjectToInstanceId(ScriptingObjectPtr object);
void CallGUIStyleAfterDeserialize(ScriptingObjectPtr style);
// Invokes a serialization-callback command's method on the context's object or inline value;
// exceptions are handled as for every engine-to-script call.
void InvokeSerializationCallback(const ScriptFieldCommand& command, const ScriptFieldContext& context);
// The command of a serialization-callback descriptor (callbacks receive only the descriptor).
const ScriptFieldCommand& CommandOfDescriptor(const ScriptFieldDescriptor* descriptor);

// The native values wrapped by managed AnimationCurve, Gradient, RectOffset and GUIStyle objects:
// the pointer-sized field right after the managed object's header. Null when the object or its pointer is null.
void* GetWrappedNativeValue(ScriptingObjectPtr object);

// A managed engine object for a native object (created when missing). Installed by the
// scripting layer that owns managed wrappers; until then the object's cached managed object.
class Object;
typedef ScriptingObjectPtr (*ScriptingObjectForNativeFunction)(Object* object);
void SetScriptingObjectForNativeFunction(ScriptingObjectForNativeFunction function);

// The scripting manager's sorted list of script instance ids, searched by the depth-limit
// warning for the script that declares a refused field.
void InsertSortedInstanceId(dynamic_array<int32_t>& list, int32_t instanceId);
typedef int32_t (*ScriptInstanceIdForClassFunction)(ScriptingClassPtr klass);
void SetScriptInstanceIdForClassFunction(ScriptInstanceIdForClassFunction function);

// The assemblies the scripting manager loaded: nested classes serialize only from these.
typedef bool (*IsLoadedScriptAssemblyFunction)(ScriptingImagePtr image);
void SetIsLoadedScriptAssemblyFunction(IsLoadedScriptAssemblyFunction function);
