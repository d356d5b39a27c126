#pragma once
// The runtime's own metadata records, shared by the kit's sources only. Every record is
// created by the declaration functions (OzmirtDeclare.h) and lives until ozmirt_shutdown. The
// lists by which classes are found (images, an image's classes, a class's nested classes, the
// array classes) change and are read only under the metadata lock; a class's member and
// attribute lists are filled by its declarer before the class is used from another thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <atomic>

struct OzmirtType
{
    int32_t kind = kOzmirtTypeEnd;
    OzmirtClass* klass = nullptr;
    bool byRef = false;
    int32_t index = 0; // of a generic parameter (kOzmirtTypeVar, or the element of parameterArray)
    // A definition's T[] (kOzmirtTypeSzArray): klass is object[], which the definition's shared
    // bodies work on, and an instance puts its argument's array in.
    bool parameterArray = false;
};

struct OzmirtField
{
    core::string name{kMemMono};
    OzmirtType* type = nullptr;
    OzmirtClass* parent = nullptr;
    int32_t offset = 0;
    uint32_t flags = 0;
    dynamic_array<OzmirtClass*> attributes{kMemMono};
};

struct OzmirtMethod
{
    core::string name{kMemMono};
    OzmirtClass* klass = nullptr;
    OzmirtType* returnType = nullptr;
    dynamic_array<OzmirtType*> parameters{kMemMono};
    uint32_t flags = 0;
    bool isGeneric = false;
    bool isInflated = false;
    OzmirtInvoker invoker = nullptr;
    // Set for methods declared from a C++ signature whose result is a value of at most 8 bytes
    // of a value-type class (or a reference, or void): the invoker that stores it unboxed.
    OzmirtUnboxedInvoker unboxedInvoker = nullptr;
    dynamic_array<OzmirtClass*> attributes{kMemMono};
};

// An attribute of a class declared with its data: the attribute's index in the class's list and
// the strong GC handle of the instance.
struct OzmirtAttributeInstance
{
    size_t index;
    uint32_t handle;
};

struct OzmirtClass
{
    core::string name{kMemMono};
    core::string nameSpace{kMemMono};
    OzmirtImage* image = nullptr;
    OzmirtClass* parent = nullptr;
    OzmirtClass* declaringClass = nullptr;
    uint32_t flags = 0;
    int32_t instanceSize = 0;
    bool isValueType = false;
    bool isEnum = false;
    bool isGenericDefinition = false;
    bool isInflated = false;
    OzmirtClass* genericDefinition = nullptr;
    // Element class of an array class, underlying class of an enum.
    OzmirtClass* elementClass = nullptr;
    uint32_t rank = 0;
    int32_t arrayElementSize = 0;
    OzmirtClass* arrayClass = nullptr; // the rank-1 array of this class, made on demand
    OzmirtType byValue;
    OzmirtType byReference;
    dynamic_array<OzmirtField*> fields{kMemMono};
    dynamic_array<OzmirtMethod*> methods{kMemMono};
    dynamic_array<OzmirtClass*> nested{kMemMono};
    dynamic_array<OzmirtClass*> interfaces{kMemMono};
    dynamic_array<OzmirtClass*> attributes{kMemMono};
    void* staticData = nullptr;         // collector-scanned, never collected
    uint32_t typeObjectHandle = 0;      // strong GC handle of the System.Type object, 0 until made
    OzmirtObject* typeObject = nullptr; // the object that handle holds, published once it is made
    // The Finalize its instances run (own or inherited), resolved on first use and again after
    // any class declares a Finalize; valid while finalizerGeneration is the current generation.
    std::atomic<OzmirtMethod*> finalizer{nullptr};
    std::atomic<uint32_t> finalizerGeneration{0};
    // Class initialiser: kClassInit* state (published with release once done or failed) and,
    // after a failure, the strong GC handle of the exception every later use raises again.
    std::atomic<uint8_t> initState{0};
    uint32_t initExceptionHandle = 0;
    dynamic_array<OzmirtAttributeInstance> attributeInstances{kMemMono};
    // A generic instance's type arguments; a definition's instances (made once each), the
    // types of its type parameters and of arrays of them.
    dynamic_array<OzmirtClass*> genericArguments{kMemMono};
    dynamic_array<OzmirtClass*> genericInstances{kMemMono};
    dynamic_array<OzmirtType*> genericParameters{kMemMono};
    dynamic_array<OzmirtType*> genericParameterArrays{kMemMono};
    // The usage of an attribute class: may a class carry several, do derived classes see it.
    bool attributeAllowMultiple = false;
    bool attributeInherited = true;
};

struct OzmirtImage
{
    core::string name{kMemMono};
    dynamic_array<OzmirtClass*> classes{kMemMono};
};

namespace ozmirt
{
namespace detail
{
// The core library's classes the runtime itself needs.
struct CorlibClasses
{
    OzmirtClass* object;
    OzmirtClass* valueType;
    OzmirtClass* enumClass;
    OzmirtClass* string;
    OzmirtClass* array;
    OzmirtClass* type;
    OzmirtClass* voidClass;
    OzmirtClass* boolean;
    OzmirtClass* charClass;
    OzmirtClass* sbyte;
    OzmirtClass* byte;
    OzmirtClass* int16;
    OzmirtClass* uint16;
    OzmirtClass* int32;
    OzmirtClass* uint32;
    OzmirtClass* int64;
    OzmirtClass* uint64;
    OzmirtClass* single;
    OzmirtClass* doubleClass;
    OzmirtClass* intPtr;
    OzmirtClass* uintPtr;
    OzmirtClass* exception;
    OzmirtClass* argumentNullException;
    OzmirtClass* missingMethodException;
};
CorlibClasses& Corlib();
void DeclareCorlib(OzmirtImage* corlib);
void DestroyMetadata();
// Calls fn for every class of every image (nested classes included), under the metadata lock.
void ForEachDeclaredClass(void (*fn)(OzmirtClass* klass, void* userData), void* userData);
void LockMetadata();
void UnlockMetadata();
// Held while a class initialiser runs (recursive).
Mutex& ClassInitLock();
OzmirtClass* PrimitiveClassForKind(int kind);
// Whether two parameter types, or two methods' parameter lists, are the same (class, kind,
// by-reference, generic index).
bool SameParameterType(const OzmirtType* a, const OzmirtType* b);
bool SameParameterTypes(const OzmirtMethod* a, const OzmirtMethod* b);
// Runs the method's invoker inside a managed frame (recorded for stack traces).
OzmirtObject* CallInFrame(OzmirtMethod* method, void* instance, void** args);
bool HasUnhandledExceptionHook();

// Class initialisers (OzmirtClassInit.cpp).
enum : uint8_t
{
    kClassInitNotRun = 0,
    kClassInitRunning = 1,
    kClassInitDone = 2,
    kClassInitFailed = 3,
};
void DeclareClassInitClasses(OzmirtImage* corlib);
void DeclareReflectionClasses(OzmirtImage* corlib);
void DeclareDelegateClasses(OzmirtImage* corlib);
void DeclareTextClasses(OzmirtImage* corlib);
void DeclareDiagnosticsClasses(OzmirtImage* corlib);
void DeclareWeakReferenceClasses(OzmirtImage* corlib);
void DeclareGuidClasses(OzmirtImage* corlib);
void DeclareGenericsClasses(OzmirtImage* corlib);
void DeclareStreamClasses(OzmirtImage* corlib);
void DeclareAppDomainClasses(OzmirtImage* corlib);
void DeclareConsoleClasses(OzmirtImage* corlib);
void DeclareQueueClasses(OzmirtImage* corlib);
void DeclareThreadingClasses(OzmirtImage* corlib);
// The calling thread's slot for the GC handle of its current synchronisation context (freed when
// the thread detaches); null on a thread that is not attached.
uint32_t* CurrentThreadContextSlot();
// The managed handlers of the domain's unhandled-exception event (OzmirtAppDomain.cpp).
bool HasManagedUnhandledExceptionHandlers();
void RaiseUnhandledExceptionEvent(OzmirtObject* exception);
// A new instance of the generic definition with its layout (and copies of its fields when
// asked), destroyed at shutdown.
OzmirtClass* NewInflatedClass(OzmirtClass* definition, bool copyFields);
// "[[Argument, Assembly, ...],[...]]" of a generic instance made over type arguments.
void AppendGenericArguments(core::string& out, OzmirtClass* klass);

// The managed frames of the calling thread, innermost first (OzmirtExceptions.cpp).
struct ManagedFrame
{
    OzmirtMethod* method;
    const char* file;
    int32_t line;
};
constexpr int kMaxTraceFrames = 256;
int CurrentManagedFrames(ManagedFrame* frames, int maxFrames);

// The layout of System.Delegate and System.MulticastDelegate: a combination keeps its single
// members in `delegates` (null for a single delegate) and the last member's target and method.
struct DelegateObject
{
    OzmirtObject header;
    OzmirtObject* target;
    OzmirtMethod* method;
};

struct MulticastDelegateObject
{
    DelegateObject base;
    OzmirtArray* delegates;
};
// The exception the class initialiser raised (a TypeInitializationException), or null once it
// ran well; runs it first if it has not run. Must be called under a managed-call boundary.
OzmirtObject* RunClassInitializer(OzmirtClass* klass);
inline bool ClassInitialized(const OzmirtClass* klass)
{
    return klass->initState.load(std::memory_order_acquire) == kClassInitDone;
}

// Finalization (OzmirtFinalizers.cpp). The declaration of any "Finalize" method makes every
// class resolve its finalizer again.
void NoteFinalizeDeclared();
// The Finalize an instance of klass runs when collected, or null.
OzmirtMethod* FinalizerOf(OzmirtClass* klass);
// Registers the collector finalizer of a new object whose class has a Finalize.
void RegisterFinalizerIfNeeded(OzmirtObject* object);
// Called by ozmirt_init and ozmirt_shutdown: finalizers registered before are never run, since
// the classes they would reach may be gone.
void BeginFinalizerEpoch();
} // namespace detail
} // namespace ozmirt
