#pragma once
// The engine's only road to the managed runtime: free functions over the runtime's embedding
// interface, which no other engine file includes. The handle types are opaque here (pointers to
// the runtime's records, forward-declared), so including this header does not pull the runtime
// in. Start and shutdown run on the main thread; the queries may be called from any attached
// thread. Handles are owned by the runtime and stay valid until Shutdown. Lookups answer null;
// the Require forms also log the engine's error message. Nothing here throws into engine code:
// the Raise functions unwind into the managed caller and may only be used inside internal calls
// (outside managed code they log and return).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>

struct OzmirtObject;
struct OzmirtString;
struct OzmirtArray;
struct OzmirtClass;
struct OzmirtMethod;
struct OzmirtField;
struct OzmirtType;
struct OzmirtImage;
struct OzmirtDomain;
struct OzmirtThread;
struct OzmirtLivenessState;

typedef OzmirtObject* ScriptingObjectPtr;
typedef OzmirtString* ScriptingStringPtr;
typedef OzmirtArray* ScriptingArrayPtr;
typedef OzmirtClass* ScriptingClassPtr;
typedef OzmirtMethod* ScriptingMethodPtr;
typedef OzmirtField* ScriptingFieldPtr;
typedef OzmirtType* ScriptingTypePtr;
typedef OzmirtImage* ScriptingImagePtr;
typedef OzmirtDomain* ScriptingDomainPtr;
typedef OzmirtThread* ScriptingThreadPtr;

// Managed memory the engine reads directly: every object starts with a header of this size (its
// first field follows it); an array's elements start after its own header.
enum ManagedLayout : int32_t
{
    kManagedObjectHeaderSize = 16,
    kManagedArrayHeaderSize = 32,
};

// A type's kind as GetTypeKind reports it (the ECMA-335 element type).
enum ManagedTypeKind : int32_t
{
    kManagedTypeVoid = 1,
    kManagedTypeBoolean = 2,
    kManagedTypeChar = 3,
    kManagedTypeI1 = 4,
    kManagedTypeU1 = 5,
    kManagedTypeI2 = 6,
    kManagedTypeU2 = 7,
    kManagedTypeI4 = 8,
    kManagedTypeU4 = 9,
    kManagedTypeI8 = 10,
    kManagedTypeU8 = 11,
    kManagedTypeR4 = 12,
    kManagedTypeR8 = 13,
    kManagedTypeString = 14,
    kManagedTypePtr = 15,
    kManagedTypeValueType = 17,
    kManagedTypeClass = 18,
    kManagedTypeVar = 19,
    kManagedTypeArray = 20,
    kManagedTypeGenericInst = 21,
    kManagedTypeTypedByRef = 22,
    kManagedTypeI = 24,
    kManagedTypeU = 25,
    kManagedTypeObject = 28,
    kManagedTypeSzArray = 29,
    kManagedTypeMVar = 30,
};

// Bits of GetClassFlags (ECMA-335 type attributes).
enum ManagedTypeAttributes : uint32_t
{
    kManagedTypeAttrInterface = 0x20,
    kManagedTypeAttrAbstract = 0x80,
};

// What RaiseException raises.
enum ManagedExceptionKind : int32_t
{
    kManagedExceptionNullReference,      // System.NullReferenceException
    kManagedExceptionArgument,           // System.ArgumentException
    kManagedExceptionInvalidOperation,   // System.InvalidOperationException
    kManagedExceptionEngine,             // VirelEngine.VirelException, System.Exception until its image is set
    kManagedExceptionArgumentOutOfRange, // System.ArgumentOutOfRangeException
};

// Flags of FindMethodWithFlags.
enum MethodSearchFlags : int32_t
{
    kMethodSearchInstanceOnly = 1,
    kMethodSearchStaticOnly = 2,
    kMethodSearchParameterless = 4,
    kMethodSearchThisClassOnly = 8,
};

namespace ManagedRuntime
{
// Starts the runtime, then makes every image declaration added below, in the order added.
bool Initialize(const char* assemblyFolder, const char* configFolder, int argc, const char** argv);
// Shutdown first raises the global beforeScriptingDomainUnload callbacks (script classes drop what
// their statics hold), then finalizes what is unreachable, then stops the runtime.
void Shutdown();

// Images whose classes are declared in C++ (the engine's own script classes) are made by a
// declaration function that a start-up record adds here. Initialize runs the declarations right
// after the runtime starts, so the images exist before the script manager loads its assemblies;
// a declaration added while the runtime already runs is made at once. Adding one twice keeps
// one; more than kMaxImageDeclarations is refused with a logged error. Main thread only.
typedef void (*ImageDeclaration)();
constexpr int kMaxImageDeclarations = 16;
void AddImageDeclaration(ImageDeclaration declaration);
void RemoveImageDeclaration(ImageDeclaration declaration);
void AddInternalCall(const char* name, const void* function);
// The step that registers every internal call of the engine. Initialize runs it before the
// runtime starts, so each start registers the whole table; the library of the bindings installs
// it at start-up (null removes it, and without one Initialize registers nothing).
typedef void (*InternalCallRegistrationStep)();
void SetInternalCallRegistrationStep(InternalCallRegistrationStep step);
ScriptingDomainPtr GetRootDomain();
void CollectGarbage();

bool IsThreadAttached();
ScriptingThreadPtr AttachThread(ScriptingDomainPtr domain);
// Detaches the calling thread, which must be the one attached as thread.
void DetachThread(ScriptingThreadPtr thread);

ScriptingImagePtr GetCorlibImage();
// The image of a loaded assembly, by its file name; null when none is loaded under that name.
ScriptingImagePtr FindLoadedImage(const char* assembly);
const char* GetImageName(ScriptingImagePtr image);
ScriptingImagePtr GetClassImage(ScriptingClassPtr klass);
const char* GetClassAssemblyName(ScriptingClassPtr klass);
// A class looked up by name is found under its current name, or under a former name that its
// library registered, so that stored data naming a renamed class (a script's class name) still
// finds it. Registering is for the process: the four names are kept as given and must stay valid
// (string literals); a pair registered twice keeps one entry, and more than kMaxFormerClassNames
// are refused with a logged error. Main thread, at start-up; lookups only read the table.
constexpr int kMaxFormerClassNames = 16;
void AddFormerClassName(const char* assembly, const char* nameSpace, const char* formerName, const char* currentName);
ScriptingClassPtr FindClassInImage(ScriptingImagePtr image, const char* nameSpace, const char* name);
ScriptingClassPtr FindClass(const char* assembly, const char* nameSpace, const char* name);
ScriptingClassPtr FindClassByPath(const char* assembly, const char* nameSpace, const char* classPath);
ScriptingClassPtr RequireClass(const char* assembly, const char* nameSpace, const char* classPath);
ScriptingMethodPtr FindMethodByPath(const char* assembly, const char* nameSpace, const char* classPath,
                                    const char* methodName);
ScriptingMethodPtr RequireMethod(const char* assembly, const char* nameSpace, const char* classPath,
                                 const char* methodName);
ScriptingClassPtr RequireCorlibClass(const char* nameSpace, const char* name);
ScriptingMethodPtr RequireCorlibMethod(const char* nameSpace, const char* className, const char* methodName);

const char* GetClassName(ScriptingClassPtr klass);
const char* GetClassNamespace(ScriptingClassPtr klass);
ScriptingClassPtr GetParentClass(ScriptingClassPtr klass);
ScriptingClassPtr GetDeclaringClass(ScriptingClassPtr klass);
ScriptingTypePtr GetClassType(ScriptingClassPtr klass);
ScriptingObjectPtr GetTypeObject(ScriptingClassPtr klass);
ScriptingClassPtr ClassFromTypeObject(ScriptingObjectPtr typeObject);
ScriptingClassPtr ClassFromType(ScriptingTypePtr type);
ScriptingClassPtr ClassOrElementClassFromType(ScriptingTypePtr type);
ScriptingClassPtr GetElementType(ScriptingClassPtr klass);
ScriptingClassPtr GetArrayClass(ScriptingClassPtr elementClass, int rank);
int32_t GetClassInstanceSize(ScriptingClassPtr klass);
uint32_t GetClassFlags(ScriptingClassPtr klass);
bool IsValueType(ScriptingClassPtr klass);
bool IsEnum(ScriptingClassPtr klass);
bool IsAbstract(ScriptingClassPtr klass);
bool IsInterface(ScriptingClassPtr klass);
bool IsGenericTypeDefinition(ScriptingClassPtr klass);
bool IsGenericInstance(ScriptingClassPtr klass);
bool IsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr base);
bool IsDerivedFrom(ScriptingClassPtr klass, ScriptingClassPtr base);
bool ClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass);
void GetMethods(ScriptingClassPtr klass, dynamic_array<ScriptingMethodPtr>& out);
void GetFields(ScriptingClassPtr klass, dynamic_array<ScriptingFieldPtr>& out);
void GetNestedClasses(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& out);
ScriptingFieldPtr FindField(ScriptingClassPtr klass, const char* name);
bool IsGenericList(ScriptingClassPtr klass);
bool IsGenericDictionary(ScriptingClassPtr klass);
ScriptingFieldPtr GetListItemsField(ScriptingClassPtr klass);
// The fields of a script List<T> that native code fills in place: its items array, its count
// "_size" and its "_version". All three are null for a class that is not a list (or a list
// without them). Searched once per list class and kept until Shutdown.
struct ListFields
{
    ScriptingFieldPtr items = nullptr;
    ScriptingFieldPtr size = nullptr;
    ScriptingFieldPtr version = nullptr;
};
ListFields GetListFields(ScriptingClassPtr klass);
// Heap copy of the type's full name; release with FreeTypeName.
char* GetTypeName(ScriptingTypePtr type);
void FreeTypeName(char* name);
int GetTypeKind(ScriptingTypePtr type);

const char* GetMethodName(ScriptingMethodPtr method);
ScriptingClassPtr GetMethodClass(ScriptingMethodPtr method);
ScriptingTypePtr GetMethodReturnType(ScriptingMethodPtr method);
int GetMethodParameterCount(ScriptingMethodPtr method);
ScriptingTypePtr GetMethodParameterType(ScriptingMethodPtr method, int index);
bool IsInstanceMethod(ScriptingMethodPtr method);
bool MethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attributeClass);
ScriptingMethodPtr FindMethod(ScriptingClassPtr klass, const char* name, int parameterCount);
// isInstance (optional) receives whether the method found is an instance method.
ScriptingMethodPtr FindMethodWithFlags(ScriptingClassPtr klass, const char* name, int parameterCount, int flags,
                                       bool* isInstance = nullptr);
ScriptingMethodPtr FindMethodBelow(const char* name, ScriptingClassPtr klass, ScriptingClassPtr stopClass);
ScriptingMethodPtr ResolveVirtualMethod(ScriptingObjectPtr object, ScriptingMethodPtr method);
ScriptingObjectPtr InvokeMethod(ScriptingMethodPtr method, void* instance, void** arguments,
                                ScriptingObjectPtr* exception);
// InvokeMethod without boxing the result: a value result of at most 8 bytes is stored at
// *valueResult (zero-extended) and null returned; any other result is returned as InvokeMethod
// returns it, with *valueResult 0.
ScriptingObjectPtr InvokeMethodUnboxed(ScriptingMethodPtr method, void* instance, void** arguments,
                                       uint64_t* valueResult, ScriptingObjectPtr* exception);

const char* GetFieldName(ScriptingFieldPtr field);
uint32_t GetFieldFlags(ScriptingFieldPtr field);
ScriptingClassPtr GetFieldParent(ScriptingFieldPtr field);
int32_t GetFieldOffset(ScriptingFieldPtr field);
ScriptingTypePtr GetFieldType(ScriptingFieldPtr field);
bool FieldHasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass);
core::string FormatUnsupportedEnumMessage(ScriptingFieldPtr field);

ScriptingObjectPtr NewObjectNoThrow(ScriptingClassPtr klass);
// Runs the parameterless constructor of the object's class chain, if any. With an exception
// slot the escaping exception goes there; without one it is logged (LogException) and dropped.
void RunDefaultConstructor(ScriptingObjectPtr object, ScriptingObjectPtr* exception = nullptr);
ScriptingClassPtr GetObjectClass(ScriptingObjectPtr object);
void* Unbox(ScriptingObjectPtr object);
ScriptingObjectPtr Box(ScriptingClassPtr klass, const void* value);

ScriptingStringPtr NewString(const char* utf8);
ScriptingStringPtr NewStringWithLength(const char* utf8, int byteCount);
core::string StringToEngineString(ScriptingStringPtr string);
int GetStringLength(ScriptingStringPtr string);
const uint16_t* GetStringChars(ScriptingStringPtr string);

ScriptingArrayPtr NewArray(ScriptingClassPtr elementClass, int elementSize, int length);
int GetArrayLength(ScriptingArrayPtr array);
void* GetArrayElementAddress(ScriptingArrayPtr array, int index, int elementSize);
void SetArrayElementReference(ScriptingArrayPtr array, int index, ScriptingObjectPtr object);
int GetArrayElementSize(ScriptingClassPtr klass);
int GetArrayClassElementSize(ScriptingClassPtr arrayClass);

// Garbage-collector handles: strong ones are pinned, weak ones do not track resurrection and read
// null once their object is collected. A handle belongs to whoever took it and is freed exactly
// once by that owner. -1 stands for no handle: a null object gets it, and freeing or reading it
// does nothing.
int32_t NewStrongGCHandle(ScriptingObjectPtr object);
int32_t NewWeakGCHandle(ScriptingObjectPtr object);
void FreeGCHandle(int32_t handle);
ScriptingObjectPtr GetGCHandleTarget(int32_t handle);

// Raises the exception of the kind with the formatted message (cut to 5119 characters).
void RaiseException(ManagedExceptionKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// System.ArgumentNullException naming the parameter.
void RaiseArgumentNullException(const char* parameterName);
// A script used a wrapper whose native object is gone.
inline void RaiseNullReferenceExceptionForObject()
{
    RaiseException(kManagedExceptionNullReference, "%s", "");
}
// The engine exception lives in the engine's script assembly; the image is set by the script
// manager once it is loaded.
void SetEngineExceptionImage(ScriptingImagePtr image);

// Instance ids of managed engine objects come from the managed wrappers (ManagedWrappers.h),
// which install the hook at start-up; without one every object answers 0.
typedef int (*InstanceIdHook)(ScriptingObjectPtr object);
void SetInstanceIdHook(InstanceIdHook hook);
int GetInstanceId(ScriptingObjectPtr object);

// Reachability walk: reachable objects whose class derives from the filter reach the callback
// in batches sized by the expected count; the hooks (either may be null) run around the walk.
typedef OzmirtLivenessState LivenessState;
typedef void (*LivenessCallback)(ScriptingObjectPtr* objects, int count, void* userData);
typedef void (*LivenessHook)(void* userData);
LivenessState* BeginLivenessWalk(ScriptingClassPtr filter, int expectedObjectCount, LivenessCallback callback,
                                 void* userData, LivenessHook beforeWalk, LivenessHook afterWalk);
void LivenessFromRoot(ScriptingObjectPtr root, LivenessState* state);
void LivenessFromStatics(LivenessState* state);
void EndLivenessWalk(LivenessState* state);

// Exception reporting (ManagedCall.cpp).
void LogException(ScriptingObjectPtr exception, int instanceId, const char* prefix = nullptr, bool forward = true);
void ExtractExceptionInfo(ScriptingObjectPtr exception, core::string& message, core::string& processedStackTrace,
                          core::string& stackTrace, int& errorNumber, core::string& file, int& line);
void PostprocessStackTrace(const char* stackTrace, core::string& out);
void LogStackTraceHook(const core::string& message, core::string& strippedStackTrace, core::string& stackTrace,
                       int errorNumber, core::string& file, int& line, int mode, int instanceId);
// The exception's own message and the frames it crossed, as the runtime recorded them.
ScriptingStringPtr GetExceptionMessage(ScriptingObjectPtr exception);
ScriptingStringPtr GetExceptionStackTrace(ScriptingObjectPtr exception);
// Hands the exception to the domain's unhandled-exception event.
void InvokeUnhandledExceptionHook(ScriptingObjectPtr exception);
} // namespace ManagedRuntime

// Attaches a worker thread to the root domain for good; does nothing on the main thread.
class ManagedThreadAttachScope
{
public:
    ManagedThreadAttachScope();
    ~ManagedThreadAttachScope() {}
};
