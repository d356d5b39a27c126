/*
 * Turns a managed script class into a shared record that tells the engine whether the class can be
 * a script and which of its methods to call. Acquire asks the script manager's registry hooks
 * first. On a miss it runs Build, where Classify must accept the class before FillMethods resolves
 * names, because a rejected class keeps an empty table. FillMethods indexes the class's methods
 * once, then matches that index against the shared name slots and the engine's message table, so
 * names registered later do not reach records already built. Release is the counterpart of Acquire
 * and hands non-final drops back to the registry.
 */
#include "Runtime/Scripting/MonoScriptCache.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"

#include <algorithm>
#include <cstring>

namespace
{
// Script-class errors carry the script-compile flag, which also makes them errors.
constexpr int32_t kLogModeScriptCompileError = kLogModeError | 0x800;
// The message parameter pseudo type that stands for any managed object.
constexpr int32_t kManagedObjectPseudoTypeID = 100003;

const char kOnLevelWasLoadedDeprecation[] =
    "This message has been deprecated and will be removed in a later version of Virel.\n"
    "Add a delegate to SceneManager.sceneLoaded instead to get notifications after scene loading has completed";

// Process-wide and null until SetCommandListsReleaser runs; the destructor checks for that before
// calling it.
MonoScriptCache::CommandListsReleaser s_CommandListsReleaser = nullptr;

ScriptingClassPtr CorlibClass(const char* nameSpace, const char* name)
{
    return ManagedRuntime::FindClassInImage(ManagedRuntime::GetCorlibImage(), nameSpace, name);
}

ScriptingClassPtr SystemObjectClass()
{
    return CorlibClass("System", "Object");
}

// The empty string stands in for a null class so that callers can pass the result straight to a %s
// format or append it to a string.
const char* ClassNameOrEmpty(ScriptingClassPtr klass)
{
    return klass != nullptr ? ManagedRuntime::GetClassName(klass) : "";
}

int32_t ContextInstanceId(const Object* context)
{
    return context != nullptr ? context->GetInstanceID() : 0;
}

int32_t ScriptingManagerInstanceId()
{
    // Each hook is optional: hooks are tested for null before use throughout this code, so records
    // can be built without a script manager. Here the id then falls back to 0.
    const ScriptingManagerHooks* hooks = &GetScriptingManagerHooks();
    return hooks->managerInstanceId != nullptr ? hooks->managerInstanceId() : 0;
}

void LogScriptError(const core::string& text, const Object* context)
{
    LogMessage(text.c_str(), 0, __FILE__, __LINE__, kLogModeScriptCompileError, ContextInstanceId(context),
               ScriptingManagerInstanceId());
}

ScriptingClassPtr ParameterClass(ScriptingMethodPtr method, int index)
{
    // The index must be below the method's parameter count. Both callers compare the count before
    // they get here.
    return ManagedRuntime::ClassFromType(ManagedRuntime::GetMethodParameterType(method, index));
}

ScriptingMethodPtr Validated(ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* context,
                             ScriptingClassPtr first, ScriptingClassPtr second = nullptr)
{
    const ScriptingClassPtr expected[2] = {first, second};
    // A null second class means that one parameter is expected, so the array's unused tail is
    // never read.
    const int32_t count = second != nullptr ? 2 : 1;
    return MonoScriptCache::ValidateParameters(method, klass, expected, count, context) ? method : nullptr;
}

ScriptingMethodPtr ValidateOnRenderImage(ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* context)
{
    ScriptingClassPtr renderTexture = GetCoreModuleClassCache()->m_RenderTexture;
    return Validated(method, klass, context, renderTexture, renderTexture);
}

ScriptingMethodPtr ValidateOnSerializeNetworkView(ScriptingMethodPtr method, ScriptingClassPtr klass,
                                                  const Object* context)
{
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    // Only a count of exactly 1 selects the short form. Any other count, such as 0 or 3, goes to
    // the two-parameter check and is logged as needing exactly 2 parameters.
    if (ManagedRuntime::GetMethodParameterCount(method) == 1)
        return Validated(method, klass, context, core->m_BitStream);
    return Validated(method, klass, context, core->m_BitStream, core->m_NetworkMessageInfo);
}

ScriptingMethodPtr ValidateOnNetworkInstantiate(ScriptingMethodPtr method, ScriptingClassPtr klass,
                                                const Object* context)
{
    return Validated(method, klass, context, GetCoreModuleClassCache()->m_NetworkMessageInfo);
}

ScriptingMethodPtr ValidateOnAudioFilterRead(ScriptingMethodPtr method, ScriptingClassPtr klass, const Object* context)
{
    ScriptingClassPtr single = CorlibClass("System", "Single");
    // The expected signature is a one-dimensional array of System.Single followed by System.Int32,
    // that is (float[], int) in C#. The element class is tested first because the array class is
    // derived from it.
    ScriptingClassPtr singleArray = single != nullptr ? ManagedRuntime::GetArrayClass(single, 1) : nullptr;
    return Validated(method, klass, context, singleArray, CorlibClass("System", "Int32"));
}

// One entry of the name registry. A null name makes the builder skip the slot. A null validator
// selects the builder's default rule: no parameters, and no coroutine outside the two coroutine
// slots.
struct MethodNameSlot
{
    const char* name;
    MonoScriptCache::MethodValidator validator;
};

// Constant data: the built-in names exist before anything runs; slots 22..28 are the
// animation module's, slot 29 is never read by the builder.
MethodNameSlot s_MethodNames[kScriptMethodNameSlots] = {
    {"Update", nullptr},
    {"LateUpdate", nullptr},
    {"FixedUpdate", nullptr},
    {"Awake", nullptr},
    {"__internalAwake", nullptr},
    {"Start", nullptr},
    {"Main", nullptr},
    {"OnRenderObject", nullptr},
    {"OnEnable", nullptr},
    {"OnDisable", nullptr},
    {"OnDisableINTERNAL", nullptr},
    {"Start", nullptr},
    {"Main", nullptr},
    {"OnRenderImage", ValidateOnRenderImage},
    {"OnDrawGizmos", nullptr},
    {"OnGUI", nullptr},
    {"OnValidate", nullptr},
    {"OnSerializeNetworkView", ValidateOnSerializeNetworkView},
    {"OnNetworkInstantiate", ValidateOnNetworkInstantiate},
    {"OnDestroy", nullptr},
    {"OnAudioFilterRead", ValidateOnAudioFilterRead},
    {"OnDidApplyAnimationProperties", nullptr},
};

// The class's instance methods by name, the first one met winning: the class's own before its
// bases' (a derived method hides a base one) and, among overloads, the first declared.
class MethodsByName
{
public:
    // Collects methods from the class up through its bases. The engine's Object class is the last
    // one visited: its own methods are included, those of its bases are not. The break therefore
    // has to come after GetMethods.
    explicit MethodsByName(ScriptingClassPtr klass) : m_Entries(kMemTempAlloc)
    {
        dynamic_array<ScriptingMethodPtr> candidates(kMemTempAlloc);
        ScriptingClassPtr engineObject = GetCoreModuleClassCache()->m_Object;
        for (ScriptingClassPtr current = klass; current != nullptr; current = ManagedRuntime::GetParentClass(current))
        {
            ManagedRuntime::GetMethods(current, candidates);
            if (current == engineObject)
                break;
        }
        for (ScriptingMethodPtr method : candidates)
        {
            if (ManagedRuntime::IsInstanceMethod(method))
                m_Entries.push_back(Entry{ManagedRuntime::GetMethodName(method), method});
        }
        // The sort must be stable. Equal names keep the order in which they were collected, so a
        // derived Start stays ahead of a base Start, and the lower bound search in Find lands on
        // the derived one. An unstable sort could pick either.
        std::stable_sort(m_Entries.begin(), m_Entries.end(),
                         [](const Entry& a, const Entry& b) { return strcmp(a.name, b.name) < 0; });
    }

    ScriptingMethodPtr Find(const char* name) const
    {
        // lower_bound gives the first entry not less than the name, which may be a different name.
        // With only Awake and Start indexed, looking up Main lands on Start, so the name is
        // compared again before the method is returned.
        const Entry* found =
            std::lower_bound(m_Entries.begin(), m_Entries.end(), name,
                             [](const Entry& entry, const char* key) { return strcmp(entry.name, key) < 0; });
        return found != m_Entries.end() && strcmp(found->name, name) == 0 ? found->method : nullptr;
    }

private:
    struct Entry
    {
        // The pointer from the runtime is kept without copying the text, so it has to stay valid
        // for as long as this index is in use.
        const char* name;
        ScriptingMethodPtr method;
    };
    dynamic_array<Entry> m_Entries;
};

// Tries the accepted forms in turn: the message's named script class, System.Object, the matching
// native type, and last the pseudo type that takes any managed object. The message must have a
// parameter type, since it is dereferenced without a test; CheckMessageMethod rules out null
// beforehand.
bool AcceptsMessageParameter(const MessageDescriptor& message, ScriptingClassPtr parameterClass)
{
    const TypeRecord* parameterType = message.GetParameterType();
    if (const char* engineName = message.GetScriptParameterTypeName())
    {
        ScriptingClassPtr engineObject = GetCoreModuleClassCache()->m_Object;
        ScriptingImagePtr engineImage = engineObject != nullptr ? ManagedRuntime::GetClassImage(engineObject) : nullptr;
        if (engineImage != nullptr && parameterClass != nullptr &&
            ManagedRuntime::FindClassInImage(engineImage, "VirelEngine", engineName) == parameterClass)
            return true;
    }
    if (parameterClass != nullptr && parameterClass == SystemObjectClass())
        return true;
    const ScriptingManagerHooks* hooks = &GetScriptingManagerHooks();
    // A parameter type with a size accepts a method that declares the same type or a base of it:
    // if the message sends D, derived from B, a method taking B is accepted, but a message sending
    // B is not accepted by a method taking D. A type of size 0 has to match exactly.
    if (parameterType->size != 0)
    {
        const TypeRecord* native =
            hooks->nativeTypeByClassName != nullptr ? hooks->nativeTypeByClassName(parameterClass) : nullptr;
        if (native != nullptr && parameterType->IsDerivedFrom(native))
            return true;
    }
    else if (hooks->nativeTypeForClass != nullptr && parameterClass != nullptr &&
             hooks->nativeTypeForClass(parameterClass) == parameterType)
    {
        return true;
    }
    return parameterType->persistentTypeID == kManagedObjectPseudoTypeID;
}

// Returns the method to store in the table, or null after logging why the message is ignored.
// Checks run from the cheapest case to the type comparison.
ScriptingMethodPtr CheckMessageMethod(const MessageDescriptor& message, ScriptingMethodPtr method,
                                      ScriptingClassPtr klass, const Object* context)
{
    const char* name = message.GetName();
    if (strcmp(name, "OnLevelWasLoaded") == 0)
    {
        // This is a warning only. The method still goes through the parameter checks below and is
        // kept if it passes.
        LogMessageFormat(kLogModeWarning, ContextInstanceId(context), __FILE__, __LINE__, "%s was found on %s\n%s",
                         name, ManagedRuntime::GetClassName(klass), kOnLevelWasLoadedDeprecation);
    }
    const int parameterCount = ManagedRuntime::GetMethodParameterCount(method);
    // A method without parameters is accepted even when the message carries one; a script may
    // leave the argument out.
    if (parameterCount == 0)
        return method;
    // This case has to come before the type check, because both AcceptsMessageParameter and the
    // error text below dereference the parameter type.
    if (parameterCount == 1 && message.GetParameterType() == nullptr)
    {
        LogScriptError(core::string("Script error: ") + name + "\n" + "The message may not have any parameters.\n" +
                           "The message will be ignored.",
                       context);
        return nullptr;
    }
    if (parameterCount == 1)
    {
        if (AcceptsMessageParameter(message, ParameterClass(method, 0)))
            return method;
        const char* typeName = message.GetParameterType()->className;
        LogScriptError(core::string("Script error: ") + name + "\n" + "This message parameter has to be of type: " +
                           (typeName != nullptr ? typeName : "") + "\n" + "The message will be ignored.",
                       context);
        return nullptr;
    }
    LogScriptError(core::string("Script error: ") + name + "\n" + "The message must have 0 or 1 parameters.\n" +
                       "The message will be ignored.",
                   context);
    return nullptr;
}
} // namespace

// The count starts at 1 for whoever called Build. The type stays at not initialized until Classify
// runs, so IsValid is false on a bare record.
MonoScriptCache::MonoScriptCache(ScriptingClassPtr klass, int32_t executionOrder)
    : m_ReferenceCount(1), m_Class(klass), m_Methods(kMemScriptManager), m_ScriptType(kScriptTypeNotInitialized),
      m_Key(KeyForClass(klass)), m_ExecutionOrder(executionOrder)
{
}

MonoScriptCache::~MonoScriptCache()
{
    // The releaser receives the address of the slot, not the lists themselves, so that it can
    // clear the slot as well as free them. Nothing is called if the lists were never built.
    if (m_CommandLists.load(std::memory_order_acquire) != nullptr && s_CommandListsReleaser != nullptr)
        s_CommandListsReleaser(&m_CommandLists);
}

void MonoScriptCache::SetCommandListsReleaser(CommandListsReleaser releaser)
{
    s_CommandListsReleaser = releaser;
}

MonoScriptCache* MonoScriptCache::Build(ScriptingClassPtr klass, int32_t executionOrder, const Object* context)
{
    MonoScriptCache* cache = VIREL_NEW(MonoScriptCache, kMemScriptManager)(klass, executionOrder);
    cache->Classify();
    // An invalid class still yields a record, so its script type can be cached and reported. Its
    // method table stays empty and its execution order is left as passed in.
    if (!cache->IsValid())
        return cache;
    cache->FillMethods(context);
    // An order of 0 counts as not set, and only then is the managed helper asked for the class's
    // default. A caller passing 50 keeps 50 and the helper is not invoked; without a helper the
    // order stays 0.
    if (cache->m_ExecutionOrder == 0)
    {
        if (ScriptingMethodPtr helper = GetCoreModuleClassCache()->m_AttributeHelperEngineGetDefaultExecutionOrderFor)
        {
            ManagedCall call(helper);
            call.AddObject(ManagedRuntime::GetTypeObject(klass));
            cache->m_ExecutionOrder = call.InvokeInt();
        }
    }
    return cache;
}

// The order of the tests decides the reported reason. Null comes first because the later tests
// query the class, and abstract and generic come before the base class tests, so an abstract
// MonoBehaviour gets -4 and not 0.
void MonoScriptCache::Classify()
{
    if (m_Class == nullptr)
    {
        m_ScriptType = kScriptTypeNoClass;
        return;
    }
    if (ManagedRuntime::IsAbstract(m_Class))
    {
        m_ScriptType = kScriptTypeClassIsAbstract;
        return;
    }
    // Both the open definition and a closed instance are rejected, so neither List<T> nor
    // List<int> style classes qualify. A non-generic class deriving from a generic instance is
    // itself neither and goes on to the base class tests.
    if (ManagedRuntime::IsGenericTypeDefinition(m_Class) || ManagedRuntime::IsGenericInstance(m_Class))
    {
        m_ScriptType = kScriptTypeClassIsGeneric;
        return;
    }
    const CoreModuleClassCache* core = GetCoreModuleClassCache();
    if (core->m_MonoBehaviour != nullptr && ManagedRuntime::IsSubclassOf(m_Class, core->m_MonoBehaviour))
        m_ScriptType = kScriptTypeMonoBehaviour;
    else if (core->m_ScriptableObject != nullptr && ManagedRuntime::IsSubclassOf(m_Class, core->m_ScriptableObject))
        m_ScriptType = kScriptTypeScriptableObject;
    else
        m_ScriptType = kScriptTypeClassNotDerived;
}

void MonoScriptCache::FillMethods(const Object* context)
{
    const MessageDispatchTable* table = GetMessageDispatchTable();
    int32_t messageCount = 0;
    // Messages are counted by probing until the first null, which relies on their indices having
    // no gaps. A missing table leaves the count at 0, so the message loop below never dereferences
    // it.
    while (table != nullptr && table->GetMessage(messageCount) != nullptr)
        ++messageCount;
    // Every entry starts out null, so skipped or rejected methods need no further handling. With
    // 40 messages the table has 29 + 40 = 69 entries, and message 3 sits at index 32.
    m_Methods.resize_initialized(size_t(kScriptMethodFixedCount + messageCount), nullptr);

    const MethodsByName methods(m_Class);
    const char* className = ManagedRuntime::GetClassName(m_Class);
    ScriptingClassPtr enumerator = CorlibClass("System.Collections", "IEnumerator");
    // Start and Main each have two slots; a method wrong for both is reported once.
    dynamic_array<ScriptingMethodPtr> reported(kMemTempAlloc);
    for (int32_t i = 0; i < kScriptMethodFixedCount; ++i)
    {
        const MethodNameSlot& slot = s_MethodNames[i];
        if (slot.name == nullptr)
            continue;
        ScriptingMethodPtr method = methods.Find(slot.name);
        if (method == nullptr)
            continue;
        // A validator replaces the default checks completely: neither the no-parameter rule nor
        // the coroutine rule below is applied. A rejected method comes back as null and is stored
        // as such.
        if (slot.validator != nullptr)
        {
            m_Methods[size_t(i)] = slot.validator(method, m_Class, context);
            continue;
        }
        const bool alreadyReported = std::find(reported.begin(), reported.end(), method) != reported.end();
        if (ManagedRuntime::GetMethodParameterCount(method) != 0)
        {
            if (!alreadyReported)
            {
                LogScriptError(core::string("Script error (") + className + "): " + slot.name +
                                   "() can not take parameters.",
                               context);
                reported.push_back(method);
            }
            continue;
        }
        // The return class has to be IEnumerator itself. A method returning another class, even
        // one that implements IEnumerator, is treated as a plain method.
        const bool isCoroutine =
            enumerator != nullptr &&
            ManagedRuntime::ClassFromType(ManagedRuntime::GetMethodReturnType(method)) == enumerator;
        // Start is looked up for slots 5 and 11, Main for 6 and 12. A coroutine is stored only in
        // the second slot of its pair, and the first is left null without an error because the
        // method is still usable. Under any other name a coroutine is an error.
        if (isCoroutine)
        {
            if (i == kScriptMethodCoroutineStart || i == kScriptMethodCoroutineMain)
                m_Methods[size_t(i)] = method;
            else if (i != kScriptMethodStart && i != kScriptMethodMain)
                LogScriptError(core::string("Script error (") + className + "): " + slot.name +
                                   "() can not be a coroutine.",
                               context);
            continue;
        }
        // A plain method is stored in every slot that names it. So a void Start fills both 5 and
        // 11, while an IEnumerator Start fills 11 alone; an empty slot 5 beside a filled slot 11
        // marks a coroutine.
        m_Methods[size_t(i)] = method;
    }

    for (int32_t j = 0; j < messageCount; ++j)
    {
        const MessageDescriptor* message = table->GetMessage(j);
        // A skipped message still keeps its position as a null entry. That is what lets
        // GetMessageMethod add the message index to the fixed count without a lookup.
        if (!message->HasOption(kSendToScripts) || message->GetName() == nullptr)
            continue;
        if (ScriptingMethodPtr method = methods.Find(message->GetName()))
            m_Methods[size_t(kScriptMethodFixedCount + j)] = CheckMessageMethod(*message, method, m_Class, context);
    }
}

// A null class is a legal argument: its key is the complement of 0, all bits set, and the record
// built for it has the no-class type. The context only matters when a record is built, so a
// class's script errors are not logged again when its record is found.
MonoScriptCache* MonoScriptCache::Acquire(ScriptingClassPtr klass, int32_t executionOrder, const Object* context)
{
    const ScriptingManagerHooks* hooks = &GetScriptingManagerHooks();
    const uintptr_t key = KeyForClass(klass);
    if (hooks->findScriptCache != nullptr)
    {
        if (MonoScriptCache* found = hooks->findScriptCache(key))
        {
            // Zero means that the caller has no order to impose, so it must not overwrite the one
            // already stored. A non-zero order changes the shared record for all its holders.
            if (executionOrder != 0)
                found->m_ExecutionOrder = executionOrder;
            found->AddReference();
            return found;
        }
    }
    MonoScriptCache* cache = Build(klass, executionOrder, context);
    if (hooks->registerScriptCache == nullptr)
        return cache;
    // The registry keeps the reference the record was built with; the caller gets a second.
    // Without a registry to take it (no script manager) the caller's is the only reference.
    MonoScriptCache* entry = hooks->registerScriptCache(cache);
    if (entry == nullptr)
        return cache;
    // The registry may answer with a different record for the same key. The new one is then given
    // up through its build reference and the caller shares the registered one.
    if (entry != cache)
    {
        Release(cache);
        cache = entry;
    }
    // For a newly registered record this takes the count from 1 to 2: one for the registry and one
    // for the caller.
    cache->AddReference();
    return cache;
}

void MonoScriptCache::Release(MonoScriptCache* cache)
{
    if (cache == nullptr)
        return;
    // fetch_sub returns the value before the subtraction, hence the extra - 1. The acquire-release
    // order makes writes done by other holders before their release visible to the thread that
    // destroys the record.
    const int32_t remaining = cache->m_ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
    {
        // The destructor is called by hand and the memory freed separately, with the same label
        // that Build allocated it under. Neither the count nor any other field may be read
        // afterwards.
        cache->~MonoScriptCache();
        VIREL_FREE(kMemScriptManager, cache);
        return;
    }
    // A negative count means more releases than references. It is logged and the registry is not
    // told.
    if (remaining < 0)
    {
        ErrorString("A script cache was released more often than it was acquired.");
        return;
    }
    // The registry may now drop its own reference, which frees the record: nothing of it is
    // touched after this call.
    const ScriptingManagerHooks* hooks = &GetScriptingManagerHooks();
    // The hook runs on every drop that leaves references, for example 3 to 2 as well as 2 to 1.
    // Deciding whether the registry's own reference is the last one is left to the hook.
    if (hooks->releaseScriptCache != nullptr)
        hooks->releaseScriptCache(cache);
}

// Replaces whatever the slot held, including a built-in name. The name's pointer is stored without
// copying the text, so the string must outlive the registry's use of it.
void MonoScriptCache::RegisterMethodName(int32_t index, MethodValidator validator, const char* name)
{
    if (index < 0 || index >= kScriptMethodNameSlots)
    {
        ErrorStringMsg("Script method name slot %d is outside 0..%d; '%s' is not registered.", index,
                       kScriptMethodNameSlots - 1, name != nullptr ? name : "");
        return;
    }
    s_MethodNames[index].name = name;
    s_MethodNames[index].validator = validator;
}

const char* MonoScriptCache::GetMethodName(int32_t index)
{
    // Null is the answer both for an index out of range and for a slot that has no name.
    return index >= 0 && index < kScriptMethodNameSlots ? s_MethodNames[index].name : nullptr;
}

bool MonoScriptCache::ValidateParameters(ScriptingMethodPtr method, ScriptingClassPtr klass,
                                         const ScriptingClassPtr* expected, int32_t expectedCount,
                                         const Object* context)
{
    const char* className = ClassNameOrEmpty(klass);
    const char* methodName = ManagedRuntime::GetMethodName(method);
    // The exact count is required before anything else, which also keeps the index in the loop
    // below within the method's parameters.
    if (ManagedRuntime::GetMethodParameterCount(method) != expectedCount)
    {
        LogScriptError(FormatString("Script error (%s): %s.\n", className, methodName) +
                           FormatString("The function must have exactly %i parameters.\n", expectedCount) +
                           "The function will be ignored.",
                       context);
        return false;
    }
    ScriptingClassPtr systemObject = SystemObjectClass();
    bool accepted = true;
    for (int32_t i = 0; i < expectedCount && accepted; ++i)
    {
        ScriptingClassPtr parameter = ParameterClass(method, i);
        // The test runs from the expected class to the declared one: a method may declare a base
        // of what the engine passes, but not a class derived from it, since the argument might not
        // be of that class. The loop ends at the first mismatch.
        accepted =
            parameter != nullptr && (parameter == systemObject || ManagedRuntime::IsSubclassOf(expected[i], parameter));
    }
    if (accepted)
        return true;
    core::string text = FormatString("Script error(%s): %s.\n", className, methodName);
    text += "The function parameters have to be of type: ";
    // The message lists the full expected signature, not just the parameter that failed, joined as
    // "A and B".
    for (int32_t i = 0; i < expectedCount; ++i)
    {
        if (i != 0)
            text += " and ";
        text += ClassNameOrEmpty(expected[i]);
    }
    text += ".";
    text += "\n";
    text += "The function will be ignored.";
    LogScriptError(text, context);
    return false;
}

ScriptingArrayPtr MonoScriptCache::GetRequiredComponents(ScriptingClassPtr klass)
{
    ScriptingMethodPtr helper = GetCoreModuleClassCache()->m_AttributeHelperEngineGetRequiredComponents;
    if (helper == nullptr || klass == nullptr)
        return nullptr;
    ManagedCall call(helper);
    call.AddObject(ManagedRuntime::GetTypeObject(klass));
    // The helper is invoked with the class's type object as its single argument. Its result
    // arrives as a plain object reference, and the cast relies on the helper returning a managed
    // array.
    return reinterpret_cast<ScriptingArrayPtr>(call.Invoke());
}

core::string MonoScriptCache::GetScriptTypeMessage(int32_t scriptType, const char* displayName)
{
    // A null name and an empty one are treated alike, so the text never shows empty quotes. The
    // missing-script message does not use the name at all.
    const char* name = displayName != nullptr && displayName[0] != '\0' ? displayName : "Unknown";
    switch (scriptType)
    {
    case kScriptTypeNotInitialized:
        return FormatString("The class named '%s' is not yet initialized!", name);
    case kScriptTypeClassNotDerived:
        return FormatString("The class named '%s' is not derived from MonoBehaviour or ScriptableObject!", name);
    case kScriptTypeClassDoesNotExist:
        return FormatString("The class named '%s' does not exist!", name);
    case kScriptTypeClassIsAbstract:
        return FormatString("The class named '%s' is abstract. The script class can't be abstract!", name);
    case kScriptTypeClassIsInterface:
        return FormatString("The class named '%s' is an interface. The script can't be an interface!", name);
    case kScriptTypeClassIsGeneric:
        return FormatString("The class named '%s' is generic. Generic MonoBehaviours are not supported!", name);
    case kScriptTypeNoClass:
        return core::string("The referenced script on this Behaviour is missing!");
    default:
        // Reached for the valid types 0 to 2 and for any value outside the enum, so an empty
        // result alone does not prove that the type is valid.
        return core::string();
    }
}
