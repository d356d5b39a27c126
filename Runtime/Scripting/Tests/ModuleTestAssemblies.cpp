/*
 * Declares managed classes from C++ so that tests have module assemblies to work with.
 * DeclareCoreModule builds the core and tilemap images and keeps the resulting handles in one
 * static record that all its callers share. DeclareProxyModules builds the IMGUI and audio images
 * and binds their static methods to the native functions above, which write the calls they receive
 * as text into one shared recorder. Both start the runtime when it is not running and do their
 * declarations only once, so tests can call them repeatedly and in either order.
 */
#include "Runtime/Scripting/Tests/ModuleTestAssemblies.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstdarg>
#include <cstdio>

namespace moduletest
{
namespace
{
// Zeroed at start. A null object field means that the core module has not been declared yet.
CoreModule s_Core = {};
bool s_ProxyModulesDeclared = false;
// Shared by the whole process and never emptied here, so calls from earlier tests stay in the list
// until a test clears it.
ProxyRecorder s_Recorder;

void StartRuntime()
{
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
}

// Declared apart from its definition because GCC does not accept an attribute in this place on a
// definition. It lets the compiler check the arguments against the format string.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts off text that does not fit, so a recorded call has at most 255 characters and
    // is still terminated.
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    s_Recorder.calls.push_back(buffer);
}

// This function and the next record nothing. They only give their managed methods a native
// function to be bound to.
void CallLowMemory() {}
void SendReapplyDrivenProperties(OzmirtObject*) {}

void MakeMasterEventCurrent(int32_t displayIndex)
{
    Record("MakeMasterEventCurrent(%d)", displayIndex);
}

void CallWindowDelegate(OzmirtObject* callback, int32_t id, int32_t instanceId, OzmirtObject* skin, int32_t forceRect,
                        float width, float height, OzmirtObject* style)
{
    // Objects are written by role or as null, which keeps the expected text free of addresses. %g
    // drops trailing zeros: a width of 100 and a height of 0.5 appear as "100,0.5".
    Record("CallWindowDelegate(%s,%d,%d,%s,%d,%g,%g,%s)", callback != nullptr ? "callback" : "null", id, instanceId,
           skin != nullptr ? "skin" : "null", forceRect, width, height, style != nullptr ? "style" : "null");
}

bool EndGUIFromException(OzmirtObject* exception)
{
    Record("EndGUIFromException(%s)", exception != nullptr ? "exception" : "null");
    return exception != nullptr;
}

void BeginGUI(int32_t skinMode, int32_t instanceId, int32_t useGUILayout)
{
    Record("BeginGUI(%d,%d,%d)", skinMode, instanceId, useGUILayout);
}

void EndGUI(int32_t layoutType)
{
    // Recorded before the exception is raised, so a failing call still shows up, for example as
    // "EndGUI(-1)".
    Record("EndGUI(%d)", layoutType);
    if (layoutType < 0)
        ozmirt::RaiseManaged("System", "InvalidOperationException", "layout went wrong");
}

void InvokeOnAudioManagerUpdate()
{
    Record("InvokeOnAudioManagerUpdate()");
}

void InvokeOnAudioConfigurationChanged(bool deviceWasChanged)
{
    Record("InvokeOnAudioConfigurationChanged(%s)", deviceWasChanged ? "true" : "false");
}

void InvokeOnAudioSourcePlay(OzmirtObject* source)
{
    Record("InvokeOnAudioSourcePlay(%s)", source != nullptr ? "source" : "null");
}

OzmirtClass* DeclarePlain(OzmirtImage* image, const char* nameSpace, const char* name, OzmirtClass* parent)
{
    // The instance size is the object header alone, so these classes have no room for fields of
    // their own.
    return ozmirt::DeclareClass(image, nameSpace, name, parent, kOzmirtObjectHeaderSize);
}
} // namespace

const CoreModule& DeclareCoreModule()
{
    StartRuntime();
    if (s_Core.object != nullptr)
        return s_Core;
    CoreModule& c = s_Core;
    OzmirtClass* systemObject = ozmirt::CorlibClass("System", "Object");
    OzmirtImage* image = ozmirt_image_create(kCoreModuleAssembly);
    // Parents have to exist before their children: Component needs this class, and MonoBehaviour
    // and RectTransform need Component. Since c refers to s_Core, this assignment also makes later
    // calls return early.
    c.object = DeclarePlain(image, "VirelEngine", "Object", systemObject);
    OzmirtClass* component = DeclarePlain(image, "VirelEngine", "Component", c.object);
    c.monoBehaviour = DeclarePlain(image, "VirelEngine", "MonoBehaviour", component);
    c.scriptableObject = DeclarePlain(image, "VirelEngine", "ScriptableObject", c.object);
    c.serializationReceiver = ozmirt::DeclareInterface(image, "VirelEngine", "ISerializationCallbackReceiver");
    // Interface methods have no body, so they are flagged abstract and get a null function below.
    const uint32_t abstractFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual | kOzmirtMethodAttrAbstract;
    OzmirtType* voidType = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
    c.onBeforeSerialize =
        ozmirt::AddMethod(c.serializationReceiver, "OnBeforeSerialize", voidType, {}, abstractFlags, nullptr);
    c.onAfterDeserialize =
        ozmirt::AddMethod(c.serializationReceiver, "OnAfterDeserialize", voidType, {}, abstractFlags, nullptr);
    c.application = DeclarePlain(image, "VirelEngine", "Application", systemObject);
    c.callLowMemory = ozmirt::AddStaticMethod<&CallLowMemory>(c.application, "CallLowMemory");
    c.rectTransform = DeclarePlain(image, "VirelEngine", "RectTransform", component);
    c.sendReapplyDrivenProperties =
        ozmirt::AddStaticMethod<&SendReapplyDrivenProperties>(c.rectTransform, "SendReapplyDrivenProperties");
    c.vector3 = ozmirt::DeclareValueType(image, "VirelEngine", "Vector3", 12);
    // The backtick and 1 at the end of the name are the .NET way of marking a generic type with
    // one type parameter.
    c.exposedReference =
        ozmirt::DeclareGenericDefinition(image, "VirelEngine", "ExposedReference`1",
                                         ozmirt::CorlibClass("System", "ValueType"), kOzmirtObjectHeaderSize + 8);

    OzmirtImage* tilemap = ozmirt_image_create(kTilemapModuleAssembly);
    // The parent lives in the other image, so the core module classes must be declared before this
    // one.
    c.tile = DeclarePlain(tilemap, "VirelEngine.Tilemaps", "Tile", c.scriptableObject);
    return s_Core;
}

ProxyRecorder& GetProxyRecorder()
{
    // Handed out as a mutable reference so that a test can clear the list before the calls it
    // wants to see.
    return s_Recorder;
}

void DeclareProxyModules()
{
    StartRuntime();
    if (s_ProxyModulesDeclared)
        return;
    s_ProxyModulesDeclared = true;
    OzmirtClass* systemObject = ozmirt::CorlibClass("System", "Object");
    OzmirtImage* imgui = ozmirt_image_create(kIMGUIModuleAssembly);
    OzmirtClass* event = DeclarePlain(imgui, "VirelEngine", "Event", systemObject);
    // The managed name carries the prefix "Internal_", while the recorded text says
    // "MakeMasterEventCurrent".
    ozmirt::AddStaticMethod<&MakeMasterEventCurrent>(event, "Internal_MakeMasterEventCurrent");
    OzmirtClass* gui = DeclarePlain(imgui, "VirelEngine", "GUI", systemObject);
    ozmirt::AddStaticMethod<&CallWindowDelegate>(gui, "CallWindowDelegate");
    OzmirtClass* utility = DeclarePlain(imgui, "VirelEngine", "GUIUtility", systemObject);
    ozmirt::AddStaticMethod<&EndGUIFromException>(utility, "EndGUIFromException");
    ozmirt::AddStaticMethod<&BeginGUI>(utility, "BeginGUI");
    ozmirt::AddStaticMethod<&EndGUI>(utility, "EndGUI");

    OzmirtImage* audio = ozmirt_image_create(kAudioModuleAssembly);
    OzmirtClass* settings = DeclarePlain(audio, "VirelEngine", "AudioSettings", systemObject);
    ozmirt::AddStaticMethod<&InvokeOnAudioManagerUpdate>(settings, "InvokeOnAudioManagerUpdate");
    ozmirt::AddStaticMethod<&InvokeOnAudioSourcePlay>(settings, "InvokeOnAudioSourcePlay");
    ozmirt::AddStaticMethod<&InvokeOnAudioConfigurationChanged>(settings, "InvokeOnAudioConfigurationChanged");
}
} // namespace moduletest
