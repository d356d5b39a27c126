/*
 * Builds the fixtures shared by the wrapper and script-cache tests: native object types, a managed
 * image of script classes with varied method signatures, and a recorder of log entries.
 * PrepareNativeTestClasses hands the native types to the type registry, while
 * DeclareScriptCacheClasses assembles the managed classes at run time and returns pointers to them
 * in one static struct. The wrapper and script classes share the size of EngineObject, so C++ code
 * can read an instance through that struct. LogRecorder objects form a stack through s_Current,
 * and an entry goes to the innermost one alone.
 */
#include "Runtime/Scripting/Tests/ScriptCacheTestAssembly.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/Tests/ModuleTestAssemblies.h"

#include <cstddef>

// 990101 is also the first argument to PrepareTypeRegistry below, so the two have to change
// together.
VIREL_IMPLEMENT_OBJECT_CLASS(WrapNativeBase, "", 990101)
VIREL_IMPLEMENT_OBJECT_CLASS(WrapNativeDerived, "", 990102)
VIREL_IMPLEMENT_OBJECT_CLASS(WrapNativeUnmapped, "", 990103)
VIREL_IMPLEMENT_OBJECT_CLASS(FakeScriptComponent, "", 990104)

namespace scriptcachetest
{
// Stays null until DeclareScriptCacheClasses points it at WrapBase.
OzmirtClass* EngineObject::s_Class = nullptr;

TypeRegistry* PrepareNativeTestClasses()
{
    return ObjectTestSupport::PrepareTypeRegistry(990101,
                                                  [](TypeRegistry& registry)
                                                  {
                                                      // The base goes first because WrapNativeDerived
                                                      // names WrapNativeBase as its parent.
                                                      WrapNativeBase::RegisterClassType(registry);
                                                      WrapNativeDerived::RegisterClassType(registry);
                                                      WrapNativeUnmapped::RegisterClassType(registry);
                                                      FakeScriptComponent::RegisterClassType(registry);
                                                  });
}

namespace
{
// Callers get a reference to this static, so a fixture may keep its address for the rest of the
// process.
Classes s_Classes = {};
bool s_Declared = false;

void Nothing(OzmirtObject*) {}
// A second empty body, so that GoodScript.OnEnable is bound to another function than the
// BaseScript.OnEnable it shares a name with.
void AlsoNothing(OzmirtObject*) {}
void TakesInt(OzmirtObject*, int32_t) {}
// An OzmirtObject* does not tell which managed class is meant, so methods using these stubs are
// added with an explicit parameter list. The first argument is the instance and is left out of
// that list.
void TakesObject(OzmirtObject*, OzmirtObject*) {}
void TakesTwoObjects(OzmirtObject*, OzmirtObject*, OzmirtObject*) {}
void TakesObjectAndInt(OzmirtObject*, OzmirtObject*, int32_t) {}
OzmirtObject* Enumerates(OzmirtObject*)
{
    return nullptr;
}
void StaticNothing() {}

void ConstructRecording(OzmirtObject* self)
{
    EngineObject* object = reinterpret_cast<EngineObject*>(self);
    // Writes 1 when the native pointer was already in place and 2 when it was not. Neither is 0,
    // so a constructor that ran can be told from a field that was left zeroed.
    object->m_ConstructedWithNative = object->m_CachedPtr != nullptr ? 1 : 2;
}

void ConstructThrowing(OzmirtObject*)
{
    ozmirt::RaiseManaged("System", "InvalidOperationException", "constructor refused");
}

OzmirtClass* DeclareIn(OzmirtImage* image, const char* name, OzmirtClass* parent, int32_t size,
                       uint32_t flags = kOzmirtTypeAttrPublic)
{
    return ozmirt::DeclareClass(image, "CacheTest", name, parent, size, flags);
}

// The optional engine classes the validators expect, when the core module stand-in lacks them.
OzmirtClass* EnsureEngineClass(OzmirtImage* core, const char* name, OzmirtClass* parent, int32_t size)
{
    // An existing class wins, and then parent and size are ignored. Declaring a second one under
    // the same name would give the script methods a parameter type other than the one a lookup by
    // name finds.
    if (OzmirtClass* existing = ozmirt_class_from_name(core, "VirelEngine", name))
        return existing;
    return ozmirt::DeclareClass(core, "VirelEngine", name, parent, size);
}
} // namespace

const Classes& DeclareScriptCacheClasses()
{
    const moduletest::CoreModule& core = moduletest::DeclareCoreModule();
    // Later calls leave here, so they neither declare a class twice nor rebuild the core module
    // class cache.
    if (s_Declared)
        return s_Classes;
    s_Declared = true;
    Classes& c = s_Classes;
    OzmirtClass* systemObject = ozmirt::CorlibClass("System", "Object");
    OzmirtType* voidType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
    OzmirtType* intType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"));
    OzmirtType* stringType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "String"));
    OzmirtType* objectType = ozmirt::TypeOf(systemObject);
    OzmirtType* enumeratorType = ozmirt::TypeOf(ozmirt::CorlibClass("System.Collections", "IEnumerator"));
    OzmirtType* floatArrayType = ozmirt::TypeOf(ozmirt_array_class_get(ozmirt::CorlibClass("System", "Single"), 1));
    // Room for the header, the native pointer and the constructor's mark. Derived classes add no
    // fields and so keep the same size.
    const int32_t engineSize = int32_t(sizeof(EngineObject));

    OzmirtImage* coreImage = ozmirt_image_loaded(kCoreModuleAssembly);
    OzmirtClass* renderTexture = EnsureEngineClass(coreImage, "RenderTexture", core.object, engineSize);
    OzmirtClass* bitStream = EnsureEngineClass(coreImage, "BitStream", systemObject, kOzmirtObjectHeaderSize + 8);
    OzmirtClass* networkMessageInfo = ozmirt_class_from_name(coreImage, "VirelEngine", "NetworkMessageInfo");
    // Looked up by hand because it is a value type, and EnsureEngineClass declares its classes
    // through DeclareClass only.
    if (networkMessageInfo == nullptr)
        networkMessageInfo = ozmirt::DeclareValueType(coreImage, "VirelEngine", "NetworkMessageInfo", 16);
    c.touchy = EnsureEngineClass(coreImage, "Touchy", core.object, engineSize);

    c.image = ozmirt_image_create("ScriptCacheTests.dll");
    c.wrapBase = DeclareIn(c.image, "WrapBase", core.object, engineSize);
    EngineObject::s_Class = c.wrapBase;
    // The offset comes from the C++ struct, so the managed field and EngineObject::m_CachedPtr
    // name the same bytes. Changing the struct moves both.
    ozmirt::AddField(c.wrapBase, "m_CachedPtr", ozmirt::TypeOf(ozmirt::CorlibClass("System", "IntPtr")),
                     offsetof(EngineObject, m_CachedPtr));
    c.wrapDerived = DeclareIn(c.image, "WrapDerived", c.wrapBase, engineSize);
    c.wrapConstructs = DeclareIn(c.image, "WrapConstructs", c.wrapBase, engineSize);
    ozmirt::AddInstanceMethod<&ConstructRecording>(c.wrapConstructs, ".ctor");
    c.wrapThrows = DeclareIn(c.image, "WrapThrows", c.wrapBase, engineSize);
    ozmirt::AddInstanceMethod<&ConstructThrowing>(c.wrapThrows, ".ctor");
    // Derives from System.Object and declares no pointer field, but its size leaves room for one
    // where EngineObject has it.
    c.tracked = DeclareIn(c.image, "Tracked", systemObject, engineSize);
    c.colliderClass = DeclareIn(c.image, "PinCollider", core.object, engineSize);

    // GoodScript redeclares OnEnable from here but not Awake or OnDestroy, which gives both an
    // overriding and a purely inherited case.
    c.baseScript = DeclareIn(c.image, "BaseScript", core.monoBehaviour, engineSize);
    c.baseOnEnable = ozmirt::AddInstanceMethod<&Nothing>(c.baseScript, "OnEnable");
    c.baseAwake = ozmirt::AddInstanceMethod<&Nothing>(c.baseScript, "Awake");
    ozmirt::AddInstanceMethod<&Nothing>(c.baseScript, "OnDestroy");

    c.goodScript = DeclareIn(c.image, "GoodScript", c.baseScript, engineSize);
    ozmirt::AddInstanceMethod<&Nothing>(c.goodScript, "Update");
    c.goodOnEnable = ozmirt::AddInstanceMethod<&AlsoNothing>(c.goodScript, "OnEnable");
    // Start returns an enumerator instead of void, the form of a coroutine. The empty braces mean
    // that it takes no parameters.
    c.goodStart = ozmirt::AddInstanceMethodTyped<&Enumerates>(c.goodScript, "Start", enumeratorType, {});
    c.goodMain = ozmirt::AddInstanceMethod<&Nothing>(c.goodScript, "Main");
    ozmirt::AddInstanceMethod<&TakesInt>(c.goodScript, "LateUpdate");
    ozmirt::AddInstanceMethodTyped<&Enumerates>(c.goodScript, "FixedUpdate", enumeratorType, {});
    ozmirt::AddInstanceMethodTyped<&TakesObject>(c.goodScript, "OnRenderImage", voidType,
                                                 {ozmirt::TypeOf(renderTexture)});
    c.goodOnAudioFilterRead = ozmirt::AddInstanceMethodTyped<&TakesObjectAndInt>(c.goodScript, "OnAudioFilterRead",
                                                                                 voidType, {floatArrayType, intType});
    // Two overloads of OnGUI follow, and only the first, without parameters, is kept for identity
    // checks. Swapping them would change what goodFirstOnGUI stands for.
    c.goodFirstOnGUI = ozmirt::AddInstanceMethod<&Nothing>(c.goodScript, "OnGUI");
    ozmirt::AddInstanceMethod<&TakesInt>(c.goodScript, "OnGUI");
    // Static, so its stub has no instance argument.
    ozmirt::AddStaticMethod<&StaticNothing>(c.goodScript, "OnValidate");

    c.badScript = DeclareIn(c.image, "BadScript", core.monoBehaviour, engineSize);
    ozmirt::AddInstanceMethod<&TakesInt>(c.badScript, "Update");
    ozmirt::AddInstanceMethod<&TakesInt>(c.badScript, "Start");
    ozmirt::AddInstanceMethod<&TakesInt>(c.badScript, "Main");
    ozmirt::AddInstanceMethod<&TakesInt>(c.badScript, "OnEnable");
    // The first parameter is a RenderTexture as in GoodScript, and the second is a String.
    // NetworkScript below has System.Object first and RenderTexture second, so each position gets
    // its own variation.
    ozmirt::AddInstanceMethodTyped<&TakesTwoObjects>(c.badScript, "OnRenderImage", voidType,
                                                     {ozmirt::TypeOf(renderTexture), stringType});
    ozmirt::AddInstanceMethodTyped<&TakesObject>(c.badScript, "OnDestroy", voidType, {objectType});

    c.networkScript = DeclareIn(c.image, "NetworkScript", core.monoBehaviour, engineSize);
    ozmirt::AddInstanceMethodTyped<&TakesObject>(c.networkScript, "OnSerializeNetworkView", voidType,
                                                 {ozmirt::TypeOf(bitStream)});
    ozmirt::AddInstanceMethod<&TakesInt>(c.networkScript, "OnNetworkInstantiate");
    ozmirt::AddInstanceMethodTyped<&TakesTwoObjects>(c.networkScript, "OnRenderImage", voidType,
                                                     {objectType, ozmirt::TypeOf(renderTexture)});

    c.messageScript = DeclareIn(c.image, "MessageScript", core.monoBehaviour, engineSize);
    ozmirt::AddInstanceMethod<&Nothing>(c.messageScript, "OnPinHit");
    ozmirt::AddInstanceMethod<&TakesInt>(c.messageScript, "OnScored");
    ozmirt::AddInstanceMethodTyped<&TakesObject>(c.messageScript, "OnScoredWrongly", voidType, {stringType});
    ozmirt::AddInstanceMethod<&TakesInt>(c.messageScript, "OnNoParameter");
    ozmirt::AddInstanceMethodTyped<&TakesTwoObjects>(c.messageScript, "OnTwo", voidType, {objectType, objectType});
    ozmirt::AddInstanceMethod<&Nothing>(c.messageScript, "OnHidden");
    ozmirt::AddInstanceMethod<&TakesInt>(c.messageScript, "OnLevelWasLoaded");
    ozmirt::AddInstanceMethodTyped<&TakesObject>(c.messageScript, "OnAnyObject", voidType, {stringType});
    ozmirt::AddInstanceMethodTyped<&TakesObject>(c.messageScript, "OnCollide", voidType,
                                                 {ozmirt::TypeOf(c.colliderClass)});
    // WrapBase and PinCollider both derive directly from the core object class, so neither can
    // stand in for the other as an argument.
    ozmirt::AddInstanceMethodTyped<&TakesObject>(c.messageScript, "OnCollideWrongly", voidType,
                                                 {ozmirt::TypeOf(c.wrapBase)});
    ozmirt::AddInstanceMethodTyped<&TakesObject>(c.messageScript, "OnTouched", voidType, {ozmirt::TypeOf(c.touchy)});

    c.dataAsset = DeclareIn(c.image, "DataAsset", core.scriptableObject, engineSize);
    // The flags replace the default of DeclareIn, so public has to be repeated beside abstract.
    c.abstractScript = DeclareIn(c.image, "AbstractScript", core.monoBehaviour, engineSize,
                                 kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract);
    c.genericScript =
        ozmirt::DeclareGenericDefinition(c.image, "CacheTest", "GenericScript`1", core.monoBehaviour, engineSize);
    c.genericInstance = ozmirt::InflateGeneric(c.genericScript);
    // Has an Update method but no MonoBehaviour ancestor, so the method name alone does not make
    // it a script.
    c.plainClass = DeclareIn(c.image, "PlainClass", systemObject, engineSize);
    ozmirt::AddInstanceMethod<&Nothing>(c.plainClass, "Update");

    {
        // The stand-in lacks most required entries on purpose; their lines are not this test's.
        ConsoleCapture quiet;
        // Runs last, so that the rebuilt cache sees the engine classes added above.
        BuildCoreModuleClassCache();
    }
    return s_Classes;
}

LogRecorder* LogRecorder::s_Current = nullptr;

LogRecorder::LogRecorder() : m_Previous(s_Current)
{
    s_Current = this;
    // Only the outermost recorder registers the callback. With two alive there is still one
    // registration, so an entry is recorded once, by the inner one.
    if (m_Previous == nullptr)
        GetGlobalCallbackTable().logMessage.Register(&LogRecorder::Record);
}

LogRecorder::~LogRecorder()
{
    // Restores the recorder that was current before, which requires recorders to be destroyed in
    // the reverse order of their creation, as nested scopes do.
    s_Current = m_Previous;
    if (m_Previous == nullptr)
        GetGlobalCallbackTable().logMessage.Unregister(&LogRecorder::Record);
}

void LogRecorder::Record(const LogEntry* entry, LogType, bool)
{
    // The text is copied into a std::string, so it outlives the log entry. A null message is kept
    // as an empty one.
    if (s_Current != nullptr && entry != nullptr)
        s_Current->m_Entries.push_back(LoggedEntry{entry->message != nullptr ? entry->message : "", entry->mode,
                                                   entry->instanceId, entry->identifier});
}

int LogRecorder::Count(const std::string& message) const
{
    int count = 0;
    for (const LoggedEntry& entry : m_Entries)
        count += entry.message == message ? 1 : 0;
    return count;
}

// Counts entries, not occurrences: for the messages "ab" and "abab" the text "ab" gives 2, while
// Count gives 1.
int LogRecorder::CountContaining(const std::string& text) const
{
    int count = 0;
    for (const LoggedEntry& entry : m_Entries)
        count += entry.message.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// Returns the first match in logging order. The pointer goes into m_Entries, so another recorded
// entry or Clear can invalidate it.
const LoggedEntry* LogRecorder::Find(const std::string& message) const
{
    for (const LoggedEntry& entry : m_Entries)
        if (entry.message == message)
            return &entry;
    return nullptr;
}

std::string LogRecorder::Dump() const
{
    std::string text;
    // An entry with mode 1, instance id 20, identifier 3 and message "x" becomes the line
    // "[1,20,3] x".
    for (const LoggedEntry& entry : m_Entries)
        text += "[" + std::to_string(entry.mode) + "," + std::to_string(entry.instanceId) + "," +
                std::to_string(entry.identifier) + "] " + entry.message + "\n";
    return text;
}
} // namespace scriptcachetest
