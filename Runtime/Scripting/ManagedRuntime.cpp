/*
 * Gives the engine its calls into the managed runtime, most of them thin forwards to the ozmirt C
 * API, with null checks, name searches and error logs added where the runtime's answer is not
 * enough. Lookups go from assembly to image to class to method or field, and callers hold the
 * resulting pointers until Shutdown ends the runtime. Image declarations, the internal-call step
 * and former class names live in static tables that can be filled before Initialize. Those tables
 * have no lock, so changes to them must not overlap with other use. The cache of list fields does
 * have one and may be filled from several threads.
 */
#include "Runtime/Scripting/ManagedRuntime.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/UTF8.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/ReadWriteSpinLock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

// The engine reads managed memory and type facts by its own names; they must stay the runtime's.
static_assert(int(kManagedObjectHeaderSize) == int(kOzmirtObjectHeaderSize), "object header size");
static_assert(int(kManagedArrayHeaderSize) == int(kOzmirtArrayHeaderSize), "array header size");
static_assert(uint32_t(kManagedTypeAttrInterface) == uint32_t(kOzmirtTypeAttrInterface), "interface attribute");
static_assert(uint32_t(kManagedTypeAttrAbstract) == uint32_t(kOzmirtTypeAttrAbstract), "abstract attribute");
// GetTypeKind hands out the runtime's kind number unchanged, so each engine constant must equal
// its twin. The macro pastes one kind name onto both prefixes: Void compares kManagedTypeVoid with
// kOzmirtTypeVoid, and a mismatch stops the build with that name in the message.
#define VIREL_SAME_TYPE_KIND(name) static_assert(int(kManagedType##name) == int(kOzmirtType##name), "type kind " #name);
VIREL_SAME_TYPE_KIND(Void)
VIREL_SAME_TYPE_KIND(Boolean)
VIREL_SAME_TYPE_KIND(Char)
VIREL_SAME_TYPE_KIND(I1)
VIREL_SAME_TYPE_KIND(U1)
VIREL_SAME_TYPE_KIND(I2)
VIREL_SAME_TYPE_KIND(U2)
VIREL_SAME_TYPE_KIND(I4)
VIREL_SAME_TYPE_KIND(U4)
VIREL_SAME_TYPE_KIND(I8)
VIREL_SAME_TYPE_KIND(U8)
VIREL_SAME_TYPE_KIND(R4)
VIREL_SAME_TYPE_KIND(R8)
VIREL_SAME_TYPE_KIND(String)
VIREL_SAME_TYPE_KIND(Ptr)
VIREL_SAME_TYPE_KIND(ValueType)
VIREL_SAME_TYPE_KIND(Class)
VIREL_SAME_TYPE_KIND(Var)
VIREL_SAME_TYPE_KIND(Array)
VIREL_SAME_TYPE_KIND(GenericInst)
VIREL_SAME_TYPE_KIND(TypedByRef)
VIREL_SAME_TYPE_KIND(I)
VIREL_SAME_TYPE_KIND(U)
VIREL_SAME_TYPE_KIND(Object)
VIREL_SAME_TYPE_KIND(SzArray)
VIREL_SAME_TYPE_KIND(MVar)
#undef VIREL_SAME_TYPE_KIND
static_assert(std::is_same<ManagedRuntime::LivenessCallback, OzmirtLivenessCallback>::value, "liveness callback");
// BeginLivenessWalk passes its callback and hooks straight through without a cast, so the two
// sides must agree on the exact function types.
static_assert(std::is_same<ManagedRuntime::LivenessHook, OzmirtLivenessHook>::value, "liveness hook");

namespace
{
// RaiseException formats into a stack buffer of this size, so a message is cut at 5119 characters
// plus the terminator.
constexpr size_t kExceptionMessageBufferSize = 5120;
// Longest string, in UTF-16 units, that StringToEngineString converts on the stack. At 4 bytes a
// unit the buffer takes 1996 bytes.
constexpr int kStackStringUnits = 499;

// While this is null, RaiseException turns an engine exception into a plain System.Exception.
// Shutdown clears it because the image does not outlive the runtime.
ScriptingImagePtr s_EngineExceptionImage = nullptr;
ManagedRuntime::InstanceIdHook s_InstanceIdHook = nullptr;
// Entries from 0 to s_ImageDeclarationCount - 1 are set, without duplicates and in the order they
// were added. They stay across Shutdown, so a later Initialize runs them again.
ManagedRuntime::ImageDeclaration s_ImageDeclarations[ManagedRuntime::kMaxImageDeclarations] = {};
int s_ImageDeclarationCount = 0;
ManagedRuntime::InternalCallRegistrationStep s_InternalCallRegistration = nullptr;

// One renamed class. The strings are kept as pointers and not copied, so they must stay valid as
// long as lookups run; string literals fit.
struct FormerClassName
{
    const char* assembly;
    const char* nameSpace;
    const char* formerName;
    const char* currentName;
};
FormerClassName s_FormerClassNames[ManagedRuntime::kMaxFormerClassNames] = {};
int s_FormerClassNameCount = 0;

// The list classes whose fields were searched, with what was found; few classes, so a short
// array read under the lock.
struct KnownListFields
{
    // The key is the class pointer itself, so two instances of the generic list have separate
    // entries.
    ScriptingClassPtr klass;
    ManagedRuntime::ListFields fields;
};
ReadWriteSpinLock s_ListFieldsLock;
// Null until GetListFields records its first class, and null again after ForgetListFields. Both
// changes happen under the write lock.
dynamic_array<KnownListFields>* s_KnownListFields = nullptr;

void ForgetListFields()
{
    ReadWriteSpinLock::AutoWriteLock lock(s_ListFieldsLock);
    VIREL_DELETE(s_KnownListFields, kMemLazyScriptCache);
    s_KnownListFields = nullptr;
}

bool IsStatic(ScriptingMethodPtr method)
{
    return (ozmirt_method_get_flags(method) & kOzmirtMethodAttrStatic) != 0;
}
} // namespace

namespace ManagedRuntime
{
// The order matters: internal calls are registered and the arguments and folders are set before
// ozmirt_init, so they are in place when the runtime starts. Image declarations run after it,
// since they need a running runtime.
bool Initialize(const char* assemblyFolder, const char* configFolder, int argc, const char** argv)
{
    // The step is optional; without one, functions can still be added singly through
    // AddInternalCall.
    if (s_InternalCallRegistration != nullptr)
        s_InternalCallRegistration();
    ozmirt_set_commandline_arguments(argc, argv);
    ozmirt_set_dirs(assemblyFolder, configFolder);
    ozmirt_init("OZMIRT Root Domain");
    ozmirt_set_config_file("unused_application_configuration");
    for (int i = 0; i < s_ImageDeclarationCount; ++i)
        s_ImageDeclarations[i]();
    return true;
}

// Registers a declaration to run at Initialize, or runs it at once when the runtime is already up,
// so the caller need not know which came first. Null and repeated declarations are ignored, and a
// repeat is not run a second time.
void AddImageDeclaration(ImageDeclaration declaration)
{
    if (declaration == nullptr)
        return;
    for (int i = 0; i < s_ImageDeclarationCount; ++i)
    {
        if (s_ImageDeclarations[i] == declaration)
            return;
    }
    // A full table drops the declaration altogether: it is not run now either, even with the
    // runtime up.
    if (s_ImageDeclarationCount == kMaxImageDeclarations)
    {
        ErrorString("Too many managed image declarations; the new one is not made.");
        return;
    }
    s_ImageDeclarations[s_ImageDeclarationCount++] = declaration;
    if (ozmirt_is_running())
        declaration();
}

// Takes the declaration out so that later Initialize calls skip it. What it did to a running
// runtime is not undone, and an unknown declaration changes nothing.
void RemoveImageDeclaration(ImageDeclaration declaration)
{
    for (int i = 0; i < s_ImageDeclarationCount; ++i)
    {
        if (s_ImageDeclarations[i] != declaration)
            continue;
        // Later entries move down by one, which keeps the order of the rest. Removing B from A, B,
        // C gives A, C, and the freed last slot is set to null.
        for (int j = i + 1; j < s_ImageDeclarationCount; ++j)
            s_ImageDeclarations[j - 1] = s_ImageDeclarations[j];
        s_ImageDeclarations[--s_ImageDeclarationCount] = nullptr;
        return;
    }
}

// Tears down in dependency order: engine callbacks first release what they hold, then a collection
// and the finalizers run, and the runtime stops after that. The running checks let this be called
// when the runtime never started.
void Shutdown()
{
    SetStackTraceProvider(nullptr);
    s_EngineExceptionImage = nullptr;
    // Script classes let go of what their statics hold, so that those wrappers are unreachable too.
    if (ozmirt_is_running())
        GetGlobalCallbackTable().beforeScriptingDomainUnload.Invoke();
    // Wrappers that are already unreachable release their native records from their finalizers;
    // finalizers still pending at the runtime's shutdown would never run.
    if (ozmirt_is_running())
    {
        // The collection has to come first, because it finds the unreachable wrappers whose
        // finalizers the next call runs.
        ozmirt_gc_collect();
        ozmirt_gc_run_finalizers();
    }
    ozmirt_shutdown();
    // The classes the known fields belong to are gone with the runtime.
    ForgetListFields();
}

void AddInternalCall(const char* name, const void* function)
{
    ozmirt_add_internal_call(name, function);
}

void SetInternalCallRegistrationStep(InternalCallRegistrationStep step)
{
    s_InternalCallRegistration = step;
}

ScriptingDomainPtr GetRootDomain()
{
    return ozmirt_get_root_domain();
}

void CollectGarbage()
{
    ozmirt_gc_collect();
}

bool IsThreadAttached()
{
    return ozmirt_thread_current() != nullptr;
}

ScriptingThreadPtr AttachThread(ScriptingDomainPtr domain)
{
    return ozmirt_thread_attach(domain);
}

void DetachThread(ScriptingThreadPtr thread)
{
    ozmirt_thread_detach(thread);
}

ScriptingImagePtr GetCorlibImage()
{
    return ozmirt_get_corlib();
}

ScriptingImagePtr FindLoadedImage(const char* assembly)
{
    return ozmirt_image_loaded(assembly);
}

const char* GetImageName(ScriptingImagePtr image)
{
    return ozmirt_image_get_name(image);
}

ScriptingImagePtr GetClassImage(ScriptingClassPtr klass)
{
    return ozmirt_class_get_image(klass);
}

const char* GetClassAssemblyName(ScriptingClassPtr klass)
{
    return ozmirt_image_get_name(ozmirt_class_get_image(klass));
}

// Lets FindClassInImage find a renamed class under its old name. Registering the same four strings
// again does nothing, so repeated start-up code does not fill the table.
void AddFormerClassName(const char* assembly, const char* nameSpace, const char* formerName, const char* currentName)
{
    if (assembly == nullptr || nameSpace == nullptr || formerName == nullptr || currentName == nullptr)
    {
        ErrorString("A former class name needs its assembly, namespace, former and current names.");
        return;
    }
    for (int i = 0; i < s_FormerClassNameCount; ++i)
    {
        const FormerClassName& entry = s_FormerClassNames[i];
        // The current name is compared too, so one former name can be registered with two current
        // names; FindClassInImage then uses the one registered first.
        if (strcmp(entry.assembly, assembly) == 0 && strcmp(entry.nameSpace, nameSpace) == 0 &&
            strcmp(entry.formerName, formerName) == 0 && strcmp(entry.currentName, currentName) == 0)
            return;
    }
    if (s_FormerClassNameCount == kMaxFormerClassNames)
    {
        ErrorStringMsg("Too many former class names; '%s' is not registered as a former name of '%s'.", formerName,
                       currentName);
        return;
    }
    s_FormerClassNames[s_FormerClassNameCount++] = FormerClassName{assembly, nameSpace, formerName, currentName};
}

// Looks the name up as given and falls back to the former names when that finds nothing, so an
// existing class wins over a renamed one with the same old name.
ScriptingClassPtr FindClassInImage(ScriptingImagePtr image, const char* nameSpace, const char* name)
{
    ScriptingClassPtr klass = ozmirt_class_from_name(image, nameSpace, name);
    // Returns early when the class was found or the table cannot help. The null checks also
    // protect the image name call and the strcmp calls below.
    if (klass != nullptr || image == nullptr || name == nullptr || s_FormerClassNameCount == 0)
        return klass;
    const char* imageName = ozmirt_image_get_name(image);
    // Registered namespaces are never null, so a null namespace is compared as the empty one.
    const char* space = nameSpace != nullptr ? nameSpace : "";
    for (int i = 0; i < s_FormerClassNameCount; ++i)
    {
        const FormerClassName& entry = s_FormerClassNames[i];
        // The replacement is looked up directly and not through the table again, so chains are not
        // followed. With A renamed to B and B to C, a search for A tries B and stops; A needs its
        // own entry pointing to C.
        if (strcmp(entry.formerName, name) == 0 && strcmp(entry.nameSpace, space) == 0 &&
            strcmp(entry.assembly, imageName) == 0)
            return ozmirt_class_from_name(image, nameSpace, entry.currentName);
    }
    return nullptr;
}

ScriptingClassPtr FindClass(const char* assembly, const char* nameSpace, const char* name)
{
    // The loaded assemblies are the runtime's images.
    return FindClassInImage(ozmirt_image_loaded(assembly), nameSpace, name);
}

// Finds a class by a path whose nested classes are separated by slashes. For Outer/Inner/Leaf it
// looks up Outer in the namespace, then Inner among Outer's nested types, then Leaf among Inner's.
// A step that finds nothing makes the result null.
ScriptingClassPtr FindClassByPath(const char* assembly, const char* nameSpace, const char* classPath)
{
    if (classPath == nullptr)
        return nullptr;
    // A plain name needs no splitting and so no temporary string.
    if (strchr(classPath, '/') == nullptr)
        return FindClass(assembly, nameSpace, classPath);
    const char* component = classPath;
    const char* slash = strchr(component, '/');
    core::string name(component, size_t(slash - component), kMemTempAlloc);
    // Former names apply to this outermost class alone; the nested names below must match exactly.
    ScriptingClassPtr klass = FindClass(assembly, nameSpace, name.c_str());
    // Here slash is the separator after the component just resolved. When it is null the path is
    // used up and klass is the answer.
    while (klass != nullptr && slash != nullptr)
    {
        component = slash + 1;
        slash = strchr(component, '/');
        // The last component has no slash after it and runs to the end of the path.
        const size_t length = slash != nullptr ? size_t(slash - component) : strlen(component);
        name.assign(component, length);
        ScriptingClassPtr found = nullptr;
        void* iter = nullptr;
        while (ScriptingClassPtr nested = ozmirt_class_get_nested_types(klass, &iter))
        {
            if (strcmp(ozmirt_class_get_name(nested), name.c_str()) == 0)
            {
                found = nested;
                break;
            }
        }
        // A null here ends the loop, so a missing middle class is not searched any further.
        klass = found;
    }
    return klass;
}

// FindClassByPath for classes the engine cannot do without: a miss is logged as an error, but null
// is still returned and the caller has to handle it.
ScriptingClassPtr RequireClass(const char* assembly, const char* nameSpace, const char* classPath)
{
    ScriptingClassPtr klass = FindClassByPath(assembly, nameSpace, classPath);
    if (klass == nullptr)
        LogMessageFormat(kLogModeError, 0, "", 0, "Unable to find type [%s]%s.%s", assembly, nameSpace, classPath);
    return klass;
}

ScriptingMethodPtr FindMethodByPath(const char* assembly, const char* nameSpace, const char* classPath,
                                    const char* methodName)
{
    // A missing class needs no check here, since FindMethod answers null for a null class. The -1
    // accepts any parameter count, so among overloads the first one enumerated is returned.
    return FindMethod(FindClassByPath(assembly, nameSpace, classPath), methodName, -1);
}

ScriptingMethodPtr RequireMethod(const char* assembly, const char* nameSpace, const char* classPath,
                                 const char* methodName)
{
    ScriptingMethodPtr method = FindMethodByPath(assembly, nameSpace, classPath, methodName);
    // The message is the same whether the class or the method is missing, because FindMethodByPath
    // returns null for both.
    if (method == nullptr)
        LogMessageFormat(kLogModeError, 0, "", 0, "Unable to find method %s in [%s]%s.%s", methodName, assembly,
                         nameSpace, classPath);
    return method;
}

ScriptingClassPtr RequireCorlibClass(const char* nameSpace, const char* name)
{
    // Asks the runtime directly, so former class names do not apply to corlib types.
    ScriptingClassPtr klass = ozmirt_class_from_name(ozmirt_get_corlib(), nameSpace, name);
    if (klass == nullptr)
        LogMessageFormat(kLogModeError, 0, "", 0, "Unable to find corlib type %s.%s", nameSpace, name);
    return klass;
}

ScriptingMethodPtr RequireCorlibMethod(const char* nameSpace, const char* className, const char* methodName)
{
    ScriptingMethodPtr method =
        FindMethod(ozmirt_class_from_name(ozmirt_get_corlib(), nameSpace, className), methodName, -1);
    if (method == nullptr)
        LogMessageFormat(kLogModeError, 0, "", 0, "Unable to find method %s in corlib %s.%s", methodName, nameSpace,
                         className);
    return method;
}

const char* GetClassName(ScriptingClassPtr klass)
{
    return ozmirt_class_get_name(klass);
}

const char* GetClassNamespace(ScriptingClassPtr klass)
{
    return ozmirt_class_get_namespace(klass);
}

ScriptingClassPtr GetParentClass(ScriptingClassPtr klass)
{
    return ozmirt_class_get_parent(klass);
}

ScriptingClassPtr GetDeclaringClass(ScriptingClassPtr klass)
{
    return ozmirt_class_get_nesting_type(klass);
}

ScriptingTypePtr GetClassType(ScriptingClassPtr klass)
{
    return ozmirt_class_get_type(klass);
}

ScriptingObjectPtr GetTypeObject(ScriptingClassPtr klass)
{
    return klass != nullptr ? ozmirt_class_get_type_object(klass) : nullptr;
}

ScriptingClassPtr ClassFromTypeObject(ScriptingObjectPtr typeObject)
{
    return typeObject != nullptr ? ozmirt_type_object_get_class(typeObject) : nullptr;
}

ScriptingClassPtr ClassFromType(ScriptingTypePtr type)
{
    return type != nullptr ? ozmirt_type_get_class(type) : nullptr;
}

// Sees through one level of single-dimension array: int[] gives the class of int, while an array
// of another kind gives its own class.
ScriptingClassPtr ClassOrElementClassFromType(ScriptingTypePtr type)
{
    ScriptingClassPtr klass = ClassFromType(type);
    if (klass != nullptr && ozmirt_type_get_kind(type) == kOzmirtTypeSzArray && ozmirt_class_get_element_class(klass))
        return ozmirt_class_get_element_class(klass);
    return klass;
}

// For an array class this is the class of its elements; for an enum it is the underlying integer
// type, which GetArrayElementSize and FormatUnsupportedEnumMessage rely on.
ScriptingClassPtr GetElementType(ScriptingClassPtr klass)
{
    return ozmirt_class_get_element_class(klass);
}

ScriptingClassPtr GetArrayClass(ScriptingClassPtr elementClass, int rank)
{
    // The rank is checked before the cast to unsigned, where -1 would become 4294967295.
    return rank > 0 ? ozmirt_array_class_get(elementClass, uint32_t(rank)) : nullptr;
}

// The size counts the object header, so the bytes of a value type's own fields are this minus
// kManagedObjectHeaderSize.
int32_t GetClassInstanceSize(ScriptingClassPtr klass)
{
    return ozmirt_class_instance_size(klass);
}

uint32_t GetClassFlags(ScriptingClassPtr klass)
{
    return ozmirt_class_get_flags(klass);
}

bool IsValueType(ScriptingClassPtr klass)
{
    return ozmirt_class_is_valuetype(klass) != 0;
}

bool IsEnum(ScriptingClassPtr klass)
{
    return ozmirt_class_is_enum(klass) != 0;
}

bool IsAbstract(ScriptingClassPtr klass)
{
    return (ozmirt_class_get_flags(klass) & kOzmirtTypeAttrAbstract) != 0;
}

// A type parameter of a generic class (kind Var) counts as an interface here too, although it
// lacks the interface attribute.
bool IsInterface(ScriptingClassPtr klass)
{
    return (ozmirt_class_get_flags(klass) & kOzmirtTypeAttrInterface) != 0 ||
           ozmirt_type_get_kind(ozmirt_class_get_type(klass)) == kOzmirtTypeVar;
}

bool IsGenericTypeDefinition(ScriptingClassPtr klass)
{
    return ozmirt_class_is_generic(klass) != 0;
}

bool IsGenericInstance(ScriptingClassPtr klass)
{
    return ozmirt_class_is_inflated(klass) != 0;
}

// Accepts null on either side and answers false. It differs from IsDerivedFrom in the last
// argument given to the runtime, 1 instead of 0, and in the two checks made first.
bool IsSubclassOf(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    if (klass == nullptr || base == nullptr)
        return false;
    // System.Object is answered without asking the runtime, so a non-null class of whatever kind,
    // interfaces included, counts as its subclass.
    if (base == ozmirt_class_from_name(ozmirt_get_corlib(), "System", "Object"))
        return true;
    return ozmirt_class_is_subclass_of(klass, base, 1) != 0;
}

bool IsDerivedFrom(ScriptingClassPtr klass, ScriptingClassPtr base)
{
    return ozmirt_class_is_subclass_of(klass, base, 0) != 0;
}

bool ClassHasAttribute(ScriptingClassPtr klass, ScriptingClassPtr attributeClass)
{
    return ozmirt_class_has_attribute(klass, attributeClass) != 0;
}

// Appends to out without clearing it first. The iterator starts at null, is advanced by the
// runtime and ends with a null method; parent classes are not visited, so a caller that wants
// inherited methods walks GetParentClass.
void GetMethods(ScriptingClassPtr klass, dynamic_array<ScriptingMethodPtr>& out)
{
    void* iter = nullptr;
    while (ScriptingMethodPtr method = ozmirt_class_get_methods(klass, &iter))
        out.push_back(method);
}

void GetFields(ScriptingClassPtr klass, dynamic_array<ScriptingFieldPtr>& out)
{
    void* iter = nullptr;
    while (ScriptingFieldPtr field = ozmirt_class_get_fields(klass, &iter))
        out.push_back(field);
}

void GetNestedClasses(ScriptingClassPtr klass, dynamic_array<ScriptingClassPtr>& out)
{
    void* iter = nullptr;
    while (ScriptingClassPtr nested = ozmirt_class_get_nested_types(klass, &iter))
        out.push_back(nested);
}

// Searches from the class up through its parents, so a field in a derived class hides one of the
// same name in a base.
ScriptingFieldPtr FindField(ScriptingClassPtr klass, const char* name)
{
    for (; klass != nullptr; klass = ozmirt_class_get_parent(klass))
        if (ScriptingFieldPtr field = ozmirt_class_get_field_from_name(klass, name))
            return field;
    return nullptr;
}

bool IsGenericList(ScriptingClassPtr klass)
{
    // List`1 is the metadata name of a generic class with one type parameter. The image check
    // keeps out a class of the same name from another assembly.
    return klass != nullptr && strcmp(ozmirt_class_get_name(klass), "List`1") == 0 &&
           ozmirt_class_get_image(klass) == ozmirt_get_corlib();
}

bool IsGenericDictionary(ScriptingClassPtr klass)
{
    return klass != nullptr && strcmp(ozmirt_class_get_name(klass), "Dictionary`2") == 0 &&
           ozmirt_class_get_image(klass) == ozmirt_get_corlib();
}

ScriptingFieldPtr GetListItemsField(ScriptingClassPtr klass)
{
    if (!IsGenericList(klass))
        return nullptr;
    // The items field is found by position: the first call steps over the first field and the
    // second call's result is returned. This depends on the order in which corlib's list declares
    // its fields.
    void* iter = nullptr;
    ozmirt_class_get_fields(klass, &iter);
    return ozmirt_class_get_fields(klass, &iter);
}

// Answers from the cache under the read lock, and otherwise searches without a lock and records
// the result under the write lock. The result is either complete or empty, so a non-null items
// field means that size and version are set as well.
ListFields GetListFields(ScriptingClassPtr klass)
{
    // A null class must not reach the cache, where it would be compared as a key.
    if (klass == nullptr)
        return ListFields();
    {
        ReadWriteSpinLock::AutoReadLock lock(s_ListFieldsLock);
        if (s_KnownListFields != nullptr)
            for (const KnownListFields& known : *s_KnownListFields)
                if (known.klass == klass)
                    return known.fields;
    }
    ListFields fields;
    fields.items = GetListItemsField(klass);
    // A class that is not a generic list leaves here and is not recorded, so the cache holds list
    // classes alone.
    if (fields.items == nullptr)
        return fields;
    fields.size = FindField(klass, "_size");
    fields.version = fields.size != nullptr ? FindField(klass, "_version") : nullptr;
    // One missing field empties the whole result. The empty answer is still recorded, so the
    // search is not repeated for this class.
    if (fields.version == nullptr)
        fields = ListFields();
    ReadWriteSpinLock::AutoWriteLock lock(s_ListFieldsLock);
    if (s_KnownListFields == nullptr)
        s_KnownListFields = VIREL_NEW(dynamic_array<KnownListFields>, kMemLazyScriptCache)(kMemLazyScriptCache);
    // Another thread may have recorded this class between the release of the read lock and this
    // point. Looking again keeps one entry per class.
    for (const KnownListFields& known : *s_KnownListFields)
        if (known.klass == klass)
            return known.fields;
    s_KnownListFields->push_back({klass, fields});
    return fields;
}

// The runtime allocates the name; the caller owns it and gives it back through FreeTypeName, not
// through the engine's allocator.
char* GetTypeName(ScriptingTypePtr type)
{
    return ozmirt_type_get_name(type);
}

void FreeTypeName(char* name)
{
    ozmirt_free(name);
}

int GetTypeKind(ScriptingTypePtr type)
{
    return ozmirt_type_get_kind(type);
}

const char* GetMethodName(ScriptingMethodPtr method)
{
    return ozmirt_method_get_name(method);
}

ScriptingClassPtr GetMethodClass(ScriptingMethodPtr method)
{
    return ozmirt_method_get_class(method);
}

ScriptingTypePtr GetMethodReturnType(ScriptingMethodPtr method)
{
    return ozmirt_method_get_return_type(method);
}

int GetMethodParameterCount(ScriptingMethodPtr method)
{
    return int(ozmirt_method_get_param_count(method));
}

ScriptingTypePtr GetMethodParameterType(ScriptingMethodPtr method, int index)
{
    // A negative index answers null here, before the cast would turn it into a huge unsigned one.
    return index >= 0 ? ozmirt_method_get_param_type(method, uint32_t(index)) : nullptr;
}

bool IsInstanceMethod(ScriptingMethodPtr method)
{
    return !IsStatic(method);
}

bool MethodHasAttribute(ScriptingMethodPtr method, ScriptingClassPtr attributeClass)
{
    return ozmirt_method_has_attribute(method, attributeClass) != 0;
}

ScriptingMethodPtr FindMethod(ScriptingClassPtr klass, const char* name, int parameterCount)
{
    return FindMethodWithFlags(klass, name, parameterCount, 0);
}

// Walks from the class to its parents and returns the first method that passes the name, count and
// flag tests, so an override is found before the method it overrides. A parameterCount of -1
// accepts any count. isInstance is written only on success, so the caller must not read it after a
// null result.
ScriptingMethodPtr FindMethodWithFlags(ScriptingClassPtr klass, const char* name, int parameterCount, int flags,
                                       bool* isInstance)
{
    if (name == nullptr)
        return nullptr;
    for (; klass != nullptr; klass = ozmirt_class_get_parent(klass))
    {
        void* iter = nullptr;
        while (ScriptingMethodPtr method = ozmirt_class_get_methods(klass, &iter))
        {
            if (strcmp(ozmirt_method_get_name(method), name) != 0)
                continue;
            const int count = int(ozmirt_method_get_param_count(method));
            if (parameterCount != -1 && count != parameterCount)
                continue;
            // An open generic method has no concrete type arguments and cannot be invoked, so it
            // is passed over; an inflated one is accepted.
            if (ozmirt_method_is_generic(method) && !ozmirt_method_is_inflated(method))
                continue;
            const bool isStatic = IsStatic(method);
            if ((flags & kMethodSearchInstanceOnly) != 0 && isStatic)
                continue;
            if ((flags & kMethodSearchStaticOnly) != 0 && !isStatic)
                continue;
            if ((flags & kMethodSearchParameterless) != 0 && count != 0)
                continue;
            if (isInstance != nullptr)
                *isInstance = !isStatic;
            return method;
        }
        // Checked after the class has been searched in full, so this flag still covers all methods
        // of the starting class.
        if ((flags & kMethodSearchThisClassOnly) != 0)
            break;
    }
    return nullptr;
}

// Finds a method declared below stopClass, which is itself excluded. Searching one class at a time
// is what keeps the parent walk from passing that limit. With a null stopClass, or one that is not
// an ancestor, the search goes on to the root.
ScriptingMethodPtr FindMethodBelow(const char* name, ScriptingClassPtr klass, ScriptingClassPtr stopClass)
{
    for (; klass != nullptr && klass != stopClass; klass = ozmirt_class_get_parent(klass))
        if (ScriptingMethodPtr method = FindMethodWithFlags(klass, name, -1, kMethodSearchThisClassOnly))
            return method;
    return nullptr;
}

ScriptingMethodPtr ResolveVirtualMethod(ScriptingObjectPtr object, ScriptingMethodPtr method)
{
    // Without an object there is no run-time class to dispatch on, so the method is returned as
    // given.
    if (object == nullptr)
        return method;
    return ozmirt_object_get_virtual_method(object, method);
}

ScriptingObjectPtr InvokeMethod(ScriptingMethodPtr method, void* instance, void** arguments,
                                ScriptingObjectPtr* exception)
{
    return ozmirt_runtime_invoke(method, instance, arguments, exception);
}

// valueResult points at a single 8-byte slot, so a value result larger than that does not fit and
// belongs to InvokeMethod.
ScriptingObjectPtr InvokeMethodUnboxed(ScriptingMethodPtr method, void* instance, void** arguments,
                                       uint64_t* valueResult, ScriptingObjectPtr* exception)
{
    return ozmirt_runtime_invoke_unboxed(method, instance, arguments, valueResult, exception);
}

const char* GetFieldName(ScriptingFieldPtr field)
{
    return ozmirt_field_get_name(field);
}

uint32_t GetFieldFlags(ScriptingFieldPtr field)
{
    return ozmirt_field_get_flags(field);
}

ScriptingClassPtr GetFieldParent(ScriptingFieldPtr field)
{
    return ozmirt_field_get_parent(field);
}

int32_t GetFieldOffset(ScriptingFieldPtr field)
{
    return ozmirt_field_get_offset(field);
}

ScriptingTypePtr GetFieldType(ScriptingFieldPtr field)
{
    return ozmirt_field_get_type(field);
}

bool FieldHasAttribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass)
{
    return ozmirt_field_has_attribute(field, attributeClass) != 0;
}

core::string FormatUnsupportedEnumMessage(ScriptingFieldPtr field)
{
    ScriptingClassPtr enumClass = ozmirt_type_get_class(ozmirt_field_get_type(field));
    // An enum's element class is its underlying type, so the message names for example the 64-bit
    // integer type and not the enum itself.
    ScriptingClassPtr underlying = enumClass != nullptr ? ozmirt_class_get_element_class(enumClass) : nullptr;
    char* typeName = underlying != nullptr ? ozmirt_type_get_name(ozmirt_class_get_type(underlying)) : nullptr;
    char text[1024];
    // Longer text is cut at 1023 characters. The type name belongs to the runtime's allocator and
    // is freed once it has been copied in here.
    snprintf(text, sizeof(text), "Unsupported enum type '%s' used for field '%s' in class '%s'",
             typeName != nullptr ? typeName : "", ozmirt_field_get_name(field),
             ozmirt_class_get_name(ozmirt_field_get_parent(field)));
    ozmirt_free(typeName);
    return core::string(text);
}

ScriptingObjectPtr NewObjectNoThrow(ScriptingClassPtr klass)
{
    return ozmirt_object_new(klass);
}

// Runs the parameterless constructor on an object already allocated. An exception goes to the
// caller if it passed a pointer and is logged otherwise, so it is reported in one of the two ways.
void RunDefaultConstructor(ScriptingObjectPtr object, ScriptingObjectPtr* exception)
{
    // Cleared before the null check, so the caller reads a defined value even when there is no
    // object to construct.
    if (exception != nullptr)
        *exception = nullptr;
    if (object == nullptr)
        return;
    ScriptingObjectPtr thrown = nullptr;
    ozmirt_runtime_object_init(object, &thrown);
    if (exception != nullptr)
        *exception = thrown;
    else if (thrown != nullptr)
        LogException(thrown, 0, nullptr, true);
}

ScriptingClassPtr GetObjectClass(ScriptingObjectPtr object)
{
    return ozmirt_object_get_class(object);
}

void* Unbox(ScriptingObjectPtr object)
{
    return ozmirt_object_unbox(object);
}

ScriptingObjectPtr Box(ScriptingClassPtr klass, const void* value)
{
    return ozmirt_value_box(klass, value);
}

ScriptingStringPtr NewString(const char* utf8)
{
    return ozmirt_string_new(utf8);
}

ScriptingStringPtr NewStringWithLength(const char* utf8, int byteCount)
{
    // A negative count gives an empty string; cast directly, -1 would ask for 4294967295 bytes.
    return ozmirt_string_new_len(utf8, byteCount > 0 ? uint32_t(byteCount) : 0);
}

// Converts to UTF-8 with an explicit length, so embedded zero characters do not end the string
// early. A null string gives an empty one.
core::string StringToEngineString(ScriptingStringPtr string)
{
    if (string == nullptr)
        return core::string(kMemString);
    const int length = ozmirt_string_length(string);
    char stackBuffer[4 * kStackStringUnits];
    // A UTF-16 unit needs at most 3 bytes in UTF-8, so 4 per unit is always enough. 499 units use
    // the 1996-byte stack buffer, while 500 allocate 2000 bytes. The length is widened before the
    // multiplication to avoid overflow.
    char* buffer =
        length <= kStackStringUnits ? stackBuffer : static_cast<char*>(VIREL_MALLOC(kMemTempAlloc, size_t(length) * 4));
    size_t byteCount = 0;
    UTF16ToUTF8(ozmirt_string_chars(string), size_t(length), buffer, byteCount);
    core::string result(buffer, byteCount, kMemString);
    // The pointer comparison tells which buffer was used; the stack one must not be freed.
    if (buffer != stackBuffer)
        VIREL_FREE(kMemTempAlloc, buffer);
    return result;
}

int GetStringLength(ScriptingStringPtr string)
{
    return ozmirt_string_length(string);
}

const uint16_t* GetStringChars(ScriptingStringPtr string)
{
    return string != nullptr ? ozmirt_string_chars(string) : nullptr;
}

ScriptingArrayPtr NewArray(ScriptingClassPtr elementClass, int, int length)
{
    // Refused before the cast to unsigned, where -1 would become a request for 4294967295
    // elements. The caller gets null and must check for it.
    if (length < 0)
    {
        ErrorStringMsg("A managed array cannot have the negative length %d.", length);
        return nullptr;
    }
    return ozmirt_array_new(elementClass, uint32_t(length));
}

int GetArrayLength(ScriptingArrayPtr array)
{
    return int(ozmirt_array_length(array));
}

// The address is computed from the size the caller gives, so elementSize must be the array's real
// element size, as GetArrayClassElementSize reports it.
void* GetArrayElementAddress(ScriptingArrayPtr array, int index, int elementSize)
{
    return ozmirt_array_addr(array, elementSize, uint32_t(index));
}

// Steps by pointer size, so the array must hold references and not values, and the index must lie
// within its length.
void SetArrayElementReference(ScriptingArrayPtr array, int index, ScriptingObjectPtr object)
{
    *static_cast<ScriptingObjectPtr*>(ozmirt_array_addr(array, int32_t(sizeof(void*)), uint32_t(index))) = object;
}

// Takes the class of the elements, while GetArrayClassElementSize takes the class of the array.
// The answer is the number of bytes one element occupies, 0 for void and -1 for kinds without a
// fixed size, which callers must check before multiplying.
int GetArrayElementSize(ScriptingClassPtr klass)
{
    ScriptingTypePtr type = ozmirt_class_get_type(klass);
    switch (ozmirt_type_get_kind(type))
    {
    case kOzmirtTypeVoid:
        return 0;
    case kOzmirtTypeBoolean:
    case kOzmirtTypeI1:
    case kOzmirtTypeU1:
        return 1;
    case kOzmirtTypeChar:
    case kOzmirtTypeI2:
    case kOzmirtTypeU2:
        return 2;
    case kOzmirtTypeI4:
    case kOzmirtTypeU4:
    case kOzmirtTypeR4:
        return 4;
    case kOzmirtTypeValueType:
        // An enum is stored as its underlying type, so an enum over a byte recurses once and gives
        // 1.
        if (ozmirt_class_is_enum(klass))
            return GetArrayElementSize(ozmirt_class_get_element_class(klass));
        // Elements are stored without headers: a struct with 12 bytes of fields has an instance
        // size of the header plus 12, and gives 12.
        return ozmirt_class_instance_size(klass) - kOzmirtObjectHeaderSize;
    case kOzmirtTypeGenericInst:
    {
        ScriptingClassPtr definition = ozmirt_class_get_generic_definition(klass);
        if (ozmirt_class_is_valuetype(klass) && definition != nullptr)
            return ozmirt_class_instance_size(definition) - kOzmirtObjectHeaderSize;
        // A generic class is stored as a reference, which takes one 8-byte pointer.
        return 8;
    }
    case kOzmirtTypeTypedByRef:
    case kOzmirtTypeVar:
    case kOzmirtTypeMVar:
        // A type parameter has no size until it is replaced by a real type.
        return -1;
    default:
        // Covers the 8-byte numbers as well as strings, objects, arrays and pointers, which are
        // stored as 64-bit addresses.
        return 8;
    }
}

int GetArrayClassElementSize(ScriptingClassPtr arrayClass)
{
    return ozmirt_array_element_size(arrayClass);
}

// A null object gets -1, the value that stands for no handle throughout. ManagedHandle keeps the
// raw pointer next to a strong handle and returns it without asking the runtime, so the object
// must stay alive and at its address while the handle exists.
int32_t NewStrongGCHandle(ScriptingObjectPtr object)
{
    return object != nullptr ? int32_t(ozmirt_gchandle_new(object, 1)) : -1;
}

// Does not keep the object alive. ManagedHandle therefore stores no pointer in weak mode and asks
// GetGCHandleTarget on each Resolve.
int32_t NewWeakGCHandle(ScriptingObjectPtr object)
{
    return object != nullptr ? int32_t(ozmirt_gchandle_new_weak(object, 0)) : -1;
}

void FreeGCHandle(int32_t handle)
{
    // Makes freeing an empty handle harmless, which ManagedHandle::Release relies on when its
    // record never held an object. The cast back to unsigned restores the exact handle value.
    if (handle != -1)
        ozmirt_gchandle_free(uint32_t(handle));
}

ScriptingObjectPtr GetGCHandleTarget(int32_t handle)
{
    return handle != -1 ? ozmirt_gchandle_get_target(uint32_t(handle)) : nullptr;
}

// Formats the message, builds the managed exception for the kind and raises it. A kind without a
// case of its own is raised as System.Exception.
void RaiseException(ManagedExceptionKind kind, const char* format, ...)
{
    ScriptingImagePtr image = ozmirt_get_corlib();
    const char* nameSpace = "System";
    const char* name = "Exception";
    switch (kind)
    {
    case kManagedExceptionNullReference:
        name = "NullReferenceException";
        break;
    case kManagedExceptionArgument:
        name = "ArgumentException";
        break;
    case kManagedExceptionInvalidOperation:
        name = "InvalidOperationException";
        break;
    case kManagedExceptionArgumentOutOfRange:
        name = "ArgumentOutOfRangeException";
        break;
    case kManagedExceptionEngine:
        // Until SetEngineExceptionImage has supplied the image, the corlib defaults set above stay
        // in force, so the message still reaches managed code.
        if (s_EngineExceptionImage != nullptr)
        {
            image = s_EngineExceptionImage;
            nameSpace = "VirelEngine";
            name = "VirelException";
        }
        break;
    }
    char message[kExceptionMessageBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    // Ends the argument list before the raise, which need not return to this function.
    va_end(args);
    ozmirt_raise_exception(
        reinterpret_cast<OzmirtObject*>(ozmirt_exception_from_name_msg(image, nameSpace, name, message)));
}

void RaiseArgumentNullException(const char* parameterName)
{
    ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null(parameterName)));
}

void SetEngineExceptionImage(ScriptingImagePtr image)
{
    s_EngineExceptionImage = image;
}

void SetInstanceIdHook(InstanceIdHook hook)
{
    s_InstanceIdHook = hook;
}

// Answers 0 for a null object and also while no hook is set, so 0 means that no id is known.
int GetInstanceId(ScriptingObjectPtr object)
{
    return object != nullptr && s_InstanceIdHook != nullptr ? s_InstanceIdHook(object) : 0;
}

// Opens a walk whose state is passed to LivenessFromRoot and LivenessFromStatics and finally to
// EndLivenessWalk. The state must not be used after that last call.
LivenessState* BeginLivenessWalk(ScriptingClassPtr filter, int expectedObjectCount, LivenessCallback callback,
                                 void* userData, LivenessHook beforeWalk, LivenessHook afterWalk)
{
    return ozmirt_liveness_begin(filter, expectedObjectCount, callback, userData, beforeWalk, afterWalk);
}

void LivenessFromRoot(ScriptingObjectPtr root, LivenessState* state)
{
    ozmirt_liveness_from_root(root, state);
}

void LivenessFromStatics(LivenessState* state)
{
    ozmirt_liveness_from_statics(state);
}

void EndLivenessWalk(LivenessState* state)
{
    ozmirt_liveness_end(state);
}

ScriptingStringPtr GetExceptionMessage(ScriptingObjectPtr exception)
{
    return ozmirt_exception_get_message(exception);
}

ScriptingStringPtr GetExceptionStackTrace(ScriptingObjectPtr exception)
{
    return ozmirt_exception_get_stack_trace(exception);
}

void InvokeUnhandledExceptionHook(ScriptingObjectPtr exception)
{
    ozmirt_invoke_unhandled_exception_hook(exception);
}

} // namespace ManagedRuntime

// Lets code on a worker thread use managed objects by attaching the thread to the root domain. The
// main thread is left alone without asking the runtime.
ManagedThreadAttachScope::ManagedThreadAttachScope()
{
    if (CurrentThread::IsMainThread())
        return;
    // An already attached thread is not attached again, so scopes can be nested.
    if (!ManagedRuntime::IsThreadAttached())
        ManagedRuntime::AttachThread(ManagedRuntime::GetRootDomain());
}
