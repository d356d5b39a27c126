// When the engine calls a script component's methods: Awake, OnEnable, Start, the per-frame
// calls, OnGUI, OnRenderObject, OnRenderImage, messages, OnDisable and OnDestroy.
//
// Every call into script code may destroy the behaviour it runs on. The managed instance is
// therefore kept in a local before the call, and "still alive" is asked of that instance (its
// native pointer is cut when the native object goes), never of the behaviour, whose memory may
// already be freed; once it answers false the rest of the operation is skipped.

#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/BehaviourManager.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/ScriptComponents/Coroutine.h"

#include <cstring>

namespace
{
// The persistent ids of the message value pseudo types.
enum : int32_t
{
    // HandleMessage switches on these ids to decide how a payload is passed; a type id not listed
    // here falls to its default case, which reads the payload as a native object pointer.
    kIntParameterType = 100000,
    kBoolParameterType = 100001,
    kFloatParameterType = 100002,
    kManagedObjectParameterType = 100003,
    kCollisionParameterType = 100004,
};

bool StillAlive(ScriptingObjectPtr instance)
{
    // Null counts as dead, so one test covers both a missing instance and one whose native side
    // has gone.
    return instance != nullptr && ManagedRuntime::GetCachedPtr(instance) != nullptr;
}

ScriptingObjectPtr InvokeOn(ScriptingObjectPtr instance, ScriptingMethodPtr method, int32_t instanceId)
{
    // The id comes in as a plain number, so neither the call nor its log context needs the
    // behaviour's memory once script code is running.
    ManagedCall call(instance, method);
    call.SetLogContext(instanceId);
    return call.Invoke();
}

bool HasGUIModule()
{
    return GetIMGUIInterface() != nullptr;
}

bool HasAudioModule()
{
    return GetAudioInterface() != nullptr;
}

ScriptingClassPtr ParameterClass(ScriptingMethodPtr method, int index)
{
    return ManagedRuntime::ClassFromType(ManagedRuntime::GetMethodParameterType(method, index));
}

ScriptingClassPtr CoreModuleClass(ScriptingClassPtr CoreModuleClassCache::*member)
{
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    // Null when the class cache does not exist; callers have to treat that as "class unknown".
    return classes != nullptr ? classes->*member : nullptr;
}
} // namespace

// Features of other modules are reached through these tables. A slot may be empty, so each slot
// called in this file is tested for null before it is used.
VIREL_DEFINE_HOOK_TABLE(MonoBehaviourGUIHooks, kHookTableRequired, VIREL_HOOK_SLOT(registerGUIClass),
                        VIREL_HOOK_SLOT(addGUINode), VIREL_HOOK_SLOT(runGUIMethod))
VIREL_DEFINE_HOOK_TABLE(MonoBehaviourCameraHooks, kHookTableRequired, VIREL_HOOK_SLOT(addRenderObjectNode),
                        VIREL_HOOK_SLOT(findCamera), VIREL_HOOK_SLOT(addImageEffect),
                        VIREL_HOOK_SLOT(removeImageEffect))
VIREL_DEFINE_HOOK_TABLE(MonoBehaviourAudioHooks, kHookTableRequired, VIREL_HOOK_SLOT(createAudioFilter),
                        VIREL_HOOK_SLOT(destroyAudioFilter), VIREL_HOOK_SLOT(getAudioFilterDSP),
                        VIREL_HOOK_SLOT(setAudioFilterBypass))

bool MonoBehaviour::IsInstanceStillAlive() const
{
    return StillAlive(GetInstance());
}

bool MonoBehaviour::CallParameterless(ScriptingMethodPtr method)
{
    ScriptingObjectPtr instance = GetInstance();
    // True comes back on every path, including a missing method or one that takes parameters,
    // which is skipped silently. The result therefore says nothing about survival; callers that go
    // on must ask StillAlive.
    if (instance == nullptr || method == nullptr || ManagedRuntime::GetMethodParameterCount(method) != 0)
        return true;
    InvokeOn(instance, method, GetInstanceID());
    return true;
}

// Returns whether the caller may go on using the behaviour. A missing method runs no script code
// and so answers true without looking at the instance.
bool MonoBehaviour::CallIfPresentAndAlive(int32_t index, ScriptingObjectPtr instance)
{
    ScriptingMethodPtr method = GetMethod(index);
    if (method == nullptr)
        return true;
    CallParameterless(method);
    return StillAlive(instance);
}

bool MonoBehaviour::CallScriptObjectDisable(ScriptingObjectPtr instance)
{
    // OnDisable runs before the internal variant, and the check between them is needed because
    // GetMethod reads this object. False means the behaviour went away in one of the two calls.
    CallParameterless(GetMethod(kScriptMethodOnDisable));
    if (!StillAlive(instance))
        return false;
    CallParameterless(GetMethod(kScriptMethodOnDisableInternal));
    return StillAlive(instance);
}

void MonoBehaviour::CallAwake()
{
    // Set first, so a failing Awake is never tried again.
    m_AwakeCalled = 1;
    ScriptingObjectPtr instance = GetInstance();
    // The internal Awake precedes the script's own. If it destroys the behaviour, returning here
    // avoids the GetMethod lookup below on freed memory.
    if (!CallIfPresentAndAlive(kScriptMethodInternalAwake, instance))
        return;
    CallParameterless(GetMethod(kScriptMethodAwake));
}

void MonoBehaviour::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // Done ahead of the instance check, so the game object is also told about a behaviour that has
    // no managed instance.
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->UpdateSupportedMessages();
    ScriptingObjectPtr instance = GetInstance();
    // Without a managed instance there is nothing to call, and only the base class part of loading
    // is done.
    if (instance == nullptr)
    {
        Super::AwakeFromLoad(mode);
        return;
    }
    const bool active = IsGameObjectActive();
    // The animation system applied properties to this object.
    if ((mode & 16) != 0 && active)
    {
        if (ScriptingMethodPtr applied = GetMethod(kScriptMethodOnDidApplyAnimationProperties))
        {
            InvokeOn(instance, applied, GetInstanceID());
            // The animation callback is script code like any other: if it destroyed the object,
            // even the base class call below must be skipped.
            if (!StillAlive(instance))
                return;
        }
    }
    if (GetEnabled() && active)
    {
        // The manager registration runs Awake and OnEnable.
        Super::AwakeFromLoad(mode);
        // The base call may have run Awake and OnEnable and destroyed this object, so no member
        // may be read after it.
        return;
    }
    // A disabled component of an active game object is woken without being enabled; a
    // script object has no game object and is woken and enabled here.
    const bool wake = m_AwakeCalled == 0 && active;
    // Both flags are worked out before CallAwake, which sets m_AwakeCalled to 1. Testing
    // m_AwakeCalled again afterwards would give false, and a script object would never get its
    // OnEnable.
    const bool scriptObject = m_AwakeCalled == 0 && IsScriptableObjectScriptType(GetScriptType());
    // A disabled component on an active game object has wake true and scriptObject false: Awake
    // runs, OnEnable does not. A component on an inactive game object has both false and is woken
    // later by AddToManager, which makes its own m_AwakeCalled test.
    if (wake || scriptObject)
    {
        CallAwake();
        if (!StillAlive(instance))
            return;
    }
    if (scriptObject && !CallIfPresentAndAlive(kScriptMethodOnEnable, instance))
        return;
    Super::AwakeFromLoad(mode);
}

// Joins the lists first and calls script code second. Awake or OnEnable may lead to
// RemoveFromManager, which then finds the scheduled Start and the list nodes already in place and
// can undo them; registering afterwards would leave a disabled behaviour in the lists.
void MonoBehaviour::AddToManager()
{
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr)
        return;
    const int32_t instanceId = GetInstanceID();
    // Start is queued by instance id, not by pointer. An Update, OnGUI or image callback that
    // comes first runs Start itself through StartOnce, and the queued call then finds
    // m_StartCalled set and does nothing.
    if (GetMethod(kScriptMethodCoroutineStart) != nullptr || GetMethod(kScriptMethodCoroutineMain) != nullptr)
    {
        if (DelayedCallManager* calls = GetDelayedCallManager())
            calls->Schedule(&MonoBehaviour::CallStartOnce, instanceId, nullptr, nullptr, kDelayedCallModeStart,
                            kDelayedCallStartDelay, 0.0f);
    }

    // A behaviour without a script cache gets execution order 0. The same order is used for the
    // update, fixed update and late update lists.
    const int32_t order = m_ScriptCache != nullptr ? m_ScriptCache->GetExecutionOrder() : 0;
    // Only scripts that define the method join the matching list, so the others cost nothing per
    // frame.
    if (GetMethod(kScriptMethodUpdate) != nullptr)
        if (BehaviourManager* manager = GetBehaviourManager())
            manager->AddBehaviour(m_UpdateNode, order);
    if (GetMethod(kScriptMethodFixedUpdate) != nullptr)
        if (FixedBehaviourManager* manager = GetFixedBehaviourManager())
            manager->AddBehaviour(m_FixedUpdateNode, order);
    if (GetMethod(kScriptMethodLateUpdate) != nullptr)
        if (LateBehaviourManager* manager = GetLateBehaviourManager())
            manager->AddBehaviour(m_LateUpdateNode, order);
    if (GetMethod(kScriptMethodOnRenderObject) != nullptr &&
        GetMonoBehaviourCameraHooks().addRenderObjectNode != nullptr)
    {
        // Unlinks a node that may still sit in a list from an earlier registration, so that it is
        // not linked twice.
        m_RenderObjectNode.RemoveFromList();
        GetMonoBehaviourCameraHooks().addRenderObjectNode(m_RenderObjectNode);
    }
    if (GetMethod(kScriptMethodOnGUI) != nullptr)
    {
        // A script with OnGUI in a player without the IMGUI module gets a console message; the
        // rest of the registration carries on.
        if (GetIMGUIInterface() == nullptr)
            PrintConsole("OnGUI function detected on MonoBehaviour, but not called, because IMGUI module is "
                         "stripped.\n");
        else if (HasGUIModule() && GetMonoBehaviourGUIHooks().registerGUIClass != nullptr &&
                 GetMonoBehaviourGUIHooks().addGUINode != nullptr)
        {
            m_GUIId = GetMonoBehaviourGUIHooks().registerGUIClass(GetManagedClass());
            GetMonoBehaviourGUIHooks().addGUINode(m_GUINode);
        }
    }

    if (m_AwakeCalled == 0)
    {
        CallAwake();
        // Awake may destroy the behaviour or switch it off. Liveness is tested first because
        // GetEnabled reads the object's memory; a behaviour that disabled itself gets no OnEnable,
        // image effect or audio filter here.
        if (!StillAlive(instance) || !GetEnabled())
            return;
    }
    if (ScriptingMethodPtr onEnable = GetMethod(kScriptMethodOnEnable))
    {
        // Awake may have deactivated the game object, so its state is asked again right before the
        // call.
        if (IsGameObjectActive())
            InvokeOn(instance, onEnable, instanceId);
        if (!StillAlive(instance) || !GetEnabled())
            return;
    }
    // Reached only by a behaviour that is still alive and enabled after its script calls, so one
    // that switched itself off is not attached to the camera.
    RegisterImageEffect();
    // GetOrCreateAudioFilter is called for its side effect of filling m_AudioCustomFilter. Its
    // return value is the filter's DSP, whereas the bypass hook takes the filter itself.
    if (HasAudioModule() && GetMonoBehaviourAudioHooks().setAudioFilterBypass != nullptr &&
        GetOrCreateAudioFilter() != nullptr)
        GetMonoBehaviourAudioHooks().setAudioFilterBypass(m_AudioCustomFilter, false);
}

void MonoBehaviour::RemoveFromManager()
{
    // Comes before OnDisable and before the instance check, so the nodes are unlinked even if
    // script code destroys the behaviour or there is no instance at all.
    LeaveUpdateLists();
    ScriptingObjectPtr instance = GetInstance();
    if (instance != nullptr && GetMethod(kScriptMethodOnRenderImage) != nullptr &&
        GetMonoBehaviourCameraHooks().findCamera != nullptr &&
        GetMonoBehaviourCameraHooks().removeImageEffect != nullptr)
    {
        // Mirrors RegisterImageEffect: the same camera lookup and the same callback pointer, so
        // the removal names what was added. It happens before OnDisable, while this object is
        // certain to exist.
        if (GameObject* gameObject = GetGameObjectPtr())
            if (Virel::Component* camera = GetMonoBehaviourCameraHooks().findCamera(*gameObject))
                GetMonoBehaviourCameraHooks().removeImageEffect(*camera, *this, &MonoBehaviour::RenderImageCallback);
    }
    if (instance == nullptr)
        return;
    // A behaviour that was never woken got no OnEnable either, so it gets no OnDisable.
    if (m_AwakeCalled != 0)
    {
        // The || stops at the first false, so the second lookup is not made on a behaviour that
        // the first call destroyed.
        if (!CallIfPresentAndAlive(kScriptMethodOnDisable, instance) ||
            !CallIfPresentAndAlive(kScriptMethodOnDisableInternal, instance))
            return;
    }
    // A Start that has not run yet is asked for again when the behaviour is enabled again.
    if (GetMethod(kScriptMethodCoroutineStart) != nullptr || GetMethod(kScriptMethodCoroutineMain) != nullptr)
        if (DelayedCallManager* calls = GetDelayedCallManager())
            calls->CancelMatching(GetInstanceID(), &MonoBehaviour::CallStartOnce, nullptr, nullptr);
    // The filter is bypassed and not destroyed; AddToManager clears the bypass on the same
    // m_AudioCustomFilter when the behaviour is enabled again.
    if (HasAudioModule() && GetMonoBehaviourAudioHooks().setAudioFilterBypass != nullptr &&
        GetOrCreateAudioFilter() != nullptr)
        GetMonoBehaviourAudioHooks().setAudioFilterBypass(m_AudioCustomFilter, true);
}

int32_t MonoBehaviour::CallStartOnce(Object* object, void*)
{
    // The call was queued with an id, so the object is checked for null and for its type before
    // the cast.
    if (object != nullptr && object->Is<MonoBehaviour>())
        static_cast<MonoBehaviour*>(object)->StartOnce();
    return 1;
}

void MonoBehaviour::StartOnce()
{
    // Several paths lead here: the queued call, the frame methods, OnGUI and the image callback.
    // Whichever comes first runs Start, and the flag turns the others into no-ops.
    if (m_StartCalled != 0)
        return;
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr)
        return;
    // Set before any script code runs, so a Start that re-enters this method does not run twice
    // and a failing one is not repeated.
    m_StartCalled = 1;
    // Main runs before Start when a script has both. Either may return a value that becomes a
    // coroutine, which is why these calls do not go through CallParameterless.
    if (ScriptingMethodPtr main = GetMethod(kScriptMethodCoroutineMain))
    {
        CallMethodOrStartCoroutine(main, nullptr);
        if (!StillAlive(instance))
            return;
    }
    if (ScriptingMethodPtr start = GetMethod(kScriptMethodCoroutineStart))
        CallMethodOrStartCoroutine(start, nullptr);
}

void MonoBehaviour::InvokeFrameMethod(int32_t index)
{
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr)
        return;
    // Guarantees that Start has run before the first frame method, even if the queued call has not
    // come up yet.
    StartOnce();
    if (!StillAlive(instance))
        return;
    ScriptingMethodPtr method = GetMethod(index);
    // Asked after StartOnce because Start may deactivate the game object; the frame method is then
    // left out in the same frame.
    if (method == nullptr || !IsGameObjectActive())
        return;
    InvokeOn(instance, method, GetInstanceID());
}

void MonoBehaviour::Update()
{
    InvokeFrameMethod(kScriptMethodUpdate);
}

void MonoBehaviour::FixedUpdate()
{
    InvokeFrameMethod(kScriptMethodFixedUpdate);
}

void MonoBehaviour::LateUpdate()
{
    InvokeFrameMethod(kScriptMethodLateUpdate);
}

void MonoBehaviour::CallOnGUI(void* eventContext, int32_t valueA, int32_t valueB)
{
    ScriptingObjectPtr instance = GetInstance();
    ScriptingMethodPtr onGUI = GetMethod(kScriptMethodOnGUI);
    if (instance == nullptr || onGUI == nullptr)
        return;
    // OnGUI gets the same Start guarantee as the frame methods, but is run through the GUI hook
    // with the event context and so cannot use InvokeFrameMethod.
    StartOnce();
    if (!StillAlive(instance))
        return;
    if (HasGUIModule() && GetMonoBehaviourGUIHooks().runGUIMethod != nullptr)
        GetMonoBehaviourGUIHooks().runGUIMethod(eventContext, GetGUIState(), valueA, valueB, onGUI, instance,
                                                GetInstanceID());
}

void MonoBehaviour::CallOnRenderObject()
{
    InvokeFrameMethod(kScriptMethodOnRenderObject);
}

void MonoBehaviour::RegisterImageEffect()
{
    ScriptingMethodPtr method = GetMethod(kScriptMethodOnRenderImage);
    GameObject* gameObject = GetGameObjectPtr();
    // An image effect needs the script method, a game object, both hooks and, below, a camera on
    // that object. If one is missing, the behaviour simply works without the effect.
    if (method == nullptr || gameObject == nullptr || GetMonoBehaviourCameraHooks().findCamera == nullptr ||
        GetMonoBehaviourCameraHooks().addImageEffect == nullptr)
        return;
    Virel::Component* camera = GetMonoBehaviourCameraHooks().findCamera(*gameObject);
    if (camera == nullptr)
        return;
    ScriptingClassPtr opaqueAttribute = CoreModuleClass(&CoreModuleClassCache::m_ImageEffectOpaque);
    ScriptingClassPtr toLDRAttribute = CoreModuleClass(&CoreModuleClassCache::m_ImageEffectTransformsToLDR);
    // The two flags come from attributes on the script's OnRenderImage. If an attribute class is
    // unavailable its flag is false, and the effect is still added.
    const bool opaque = opaqueAttribute != nullptr && ManagedRuntime::MethodHasAttribute(method, opaqueAttribute);
    const bool toLDR = toLDRAttribute != nullptr && ManagedRuntime::MethodHasAttribute(method, toLDRAttribute);
    GetMonoBehaviourCameraHooks().addImageEffect(*camera, *this, &MonoBehaviour::RenderImageCallback, toLDR, opaque);
}

void MonoBehaviour::RenderImageCallback(Object* object, void* source, void* destination)
{
    // The camera side passes a plain Object, so it is checked before the cast; null or another
    // type ends the call quietly.
    if (object == nullptr || !object->Is<MonoBehaviour>())
        return;
    MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(object);
    ScriptingObjectPtr instance = behaviour->GetInstance();
    if (instance == nullptr)
        return;
    behaviour->StartOnce();
    if (!StillAlive(instance))
        return;
    ScriptingMethodPtr method = behaviour->GetMethod(kScriptMethodOnRenderImage);
    if (method == nullptr)
        return;
    ManagedCall call(instance, method);
    // Source is added before destination because the arguments are passed by position. Both native
    // objects are turned into their managed counterparts first.
    call.AddObject(ManagedRuntime::GetOrCreateManagedObject(static_cast<Object*>(source)));
    call.AddObject(ManagedRuntime::GetOrCreateManagedObject(static_cast<Object*>(destination)));
    call.SetLogContext(behaviour->GetInstanceID());
    call.Invoke();
}

void MonoBehaviour::HandleMessage(Virel::Component* receiver, int32_t messageIndex, MessageData& data)
{
    MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(receiver);
    ScriptingObjectPtr instance = behaviour->GetInstance();
    // The method table holds the fixed lifecycle methods first and the message handlers after
    // them. Message index 5 is therefore slot kScriptMethodFixedCount + 5; CanHandleMessage and
    // GetSupportedMessages use the same offset.
    ScriptingMethodPtr method = behaviour->GetMethod(kScriptMethodFixedCount + messageIndex);
    if (instance == nullptr || method == nullptr)
        return;
    const MessageDescriptor* message = GetMessageDescriptorByIndex(messageIndex);
    // Only messages that carry this option are held back from a disabled behaviour; others, and
    // those without a descriptor, still arrive.
    if (message != nullptr && message->HasOption(kDontSendToDisabled) && !behaviour->GetEnabled())
        return;

    const int32_t instanceId = behaviour->GetInstanceID();
    ManagedCall call(instance, method);
    call.SetLogContext(instanceId);
    // A handler may leave out the message's value.
    if (data.type != nullptr && ManagedRuntime::GetMethodParameterCount(method) > 0)
    {
        switch (data.type->persistentTypeID)
        {
        case kIntParameterType:
            call.AddInt(data.GetInt());
            break;
        case kFloatParameterType:
            call.AddFloat(data.GetFloat());
            break;
        case kBoolParameterType:
            call.AddBool(data.GetBool());
            break;
        case kCollisionParameterType:
        {
            // The script Collision object comes from the physics module, as its receiving side
            // sees the contact.
            IPhysics* physics = GetPhysicsInterface();
            const ContactPairRecord* record = data.GetPointer<ContactPairRecord>();
            // If the physics module or the contact record is missing, the handler is still called,
            // with null as its collision.
            call.AddObject(physics != nullptr && record != nullptr ? physics->CreateScriptCollision(*record) : nullptr);
            break;
        }
        case kManagedObjectParameterType:
        {
            // For this type the managed reference travels in data.extra, not in the pointer that
            // the other cases read.
            ScriptingObjectPtr argument = reinterpret_cast<ScriptingObjectPtr>(data.extra);
            if (argument != nullptr)
            {
                ScriptingClassPtr expected = ParameterClass(method, 0);
                ScriptingClassPtr actual = ManagedRuntime::GetObjectClass(argument);
                // The argument is passed without conversion, so its class must fit the handler's
                // first parameter. On a mismatch the error is logged and the handler is not
                // called; a null argument skips this test and is passed as null.
                if (!ManagedRuntime::IsSubclassOf(actual, expected))
                {
                    LogMessageFormat(kLogModeError, instanceId, __FILE__, __LINE__,
                                     "%s couldn't be called because the expected parameter %s doesn't match %s.",
                                     ManagedRuntime::GetMethodName(method),
                                     expected != nullptr ? ManagedRuntime::GetClassName(expected) : "",
                                     actual != nullptr ? ManagedRuntime::GetClassName(actual) : "");
                    return;
                }
            }
            call.AddObject(argument);
            break;
        }
        default:
            // Every other payload type is taken to be a native object and reaches the handler as
            // its managed counterpart.
            call.AddObject(ManagedRuntime::GetOrCreateManagedObject(data.GetPointer<Object>()));
            break;
        }
    }
    ScriptingObjectPtr result = call.Invoke();
    // A handler may return something that can run as a coroutine. Starting it uses the behaviour,
    // so the handler must not have destroyed it.
    if (result != nullptr && StillAlive(instance))
        behaviour->TryStartCoroutine(method, result);
}

bool MonoBehaviour::CanHandleMessage(Virel::Component* receiver, int32_t messageIndex)
{
    const MonoBehaviour* behaviour = static_cast<const MonoBehaviour*>(receiver);
    // Tells only whether a handler exists. The enabled state is not considered here; HandleMessage
    // applies that rule on delivery.
    return behaviour->HasInstance() && behaviour->GetMethod(kScriptMethodFixedCount + messageIndex) != nullptr;
}

uint32_t MonoBehaviour::GetSupportedMessages()
{
    if (!HasInstance())
        return 0;
    const MessageList* messages = GetMessageList();
    if (messages == nullptr)
        return 0;
    uint32_t mask = 0;
    for (size_t i = 0; i < messages->size(); ++i)
    {
        const MessageDescriptor* message = (*messages)[i];
        // Messages without the mask option are left out even if the script handles them, so a
        // clear bit says nothing about those.
        if (message == nullptr || message->GetIndex() < 0 || !message->HasOption(kSendToScripts) ||
            !message->HasOption(kUseSupportedMessageMask))
            continue;
        // Indices 32 apart share a bit: 3 and 35 both set bit 3, value 8. A set bit thus means
        // that at least one of the messages behind it is handled, and CanHandleMessage gives the
        // exact answer.
        if (GetMethod(kScriptMethodFixedCount + message->GetIndex()) != nullptr)
            mask |= 1u << (message->GetIndex() % 32);
    }
    return mask;
}

namespace
{
// Puts the one argument of CallMethod into the call when its managed type fits the parameter
// (or converts between the numeric kinds scripts mix up); false when the managed side must do
// the conversion. storage keeps a converted value alive until the call returns.
bool AddArgumentNatively(ManagedCall& call, ScriptingMethodPtr method, ScriptingObjectPtr argument, uint64_t& storage)
{
    ScriptingTypePtr parameterType = ManagedRuntime::GetMethodParameterType(method, 0);
    const int kind = ManagedRuntime::GetTypeKind(parameterType);
    ScriptingClassPtr parameterClass = ManagedRuntime::ClassFromType(parameterType);
    ScriptingClassPtr argumentClass = ManagedRuntime::GetObjectClass(argument);
    const int argumentKind = ManagedRuntime::GetTypeKind(ManagedRuntime::GetClassType(argumentClass));

    // Relies on the kind values from Boolean to R8 being contiguous, with the simple value types
    // between them.
    if (kind >= kManagedTypeBoolean && kind <= kManagedTypeR8)
    {
        // With equal kinds the boxed value already has the right layout, so its address is passed
        // without a copy.
        if (argumentKind == kind)
        {
            call.AddStruct(ManagedRuntime::Unbox(argument));
            return true;
        }
        const void* value = ManagedRuntime::Unbox(argument);
        double number = 0.0;
        // Only float, double and int arguments are converted here. A double holds every 32-bit int
        // exactly, so the detour through number loses nothing; other kinds go to the managed side.
        if (argumentKind == kManagedTypeR4)
            number = *static_cast<const float*>(value);
        else if (argumentKind == kManagedTypeR8)
            number = *static_cast<const double*>(value);
        else if (argumentKind == kManagedTypeI4)
            number = *static_cast<const int32_t*>(value);
        else
            return false;
        // An int 3 for a double parameter is stored as 3.0. The bytes are copied into storage
        // because the call needs the address of a value of exactly the parameter's type.
        if (kind == kManagedTypeR8 && argumentKind != kManagedTypeR8)
        {
            const double converted = number;
            std::memcpy(&storage, &converted, sizeof(converted));
        }
        else if (kind == kManagedTypeR4 && argumentKind != kManagedTypeR4)
        {
            const float converted = static_cast<float>(number);
            std::memcpy(&storage, &converted, sizeof(converted));
        }
        else if (kind == kManagedTypeI4 && argumentKind != kManagedTypeI4)
        {
            // Truncates toward zero; a value outside the int range is left to the managed side.
            if (!(number > -2147483649.0 && number < 2147483648.0))
                return false;
            // 2.9 becomes 2 and -2.9 becomes -2. 2147483647.5 still passes the test and gives
            // 2147483647, while 2147483648.0 and NaN fail it; casting those would be undefined.
            const int32_t converted = static_cast<int32_t>(number);
            std::memcpy(&storage, &converted, sizeof(converted));
        }
        else
            return false;
        call.AddStruct(&storage);
        return true;
    }
    switch (kind)
    {
    case kManagedTypeString:
        if (argumentKind != kManagedTypeString)
            return false;
        call.AddObject(argument);
        return true;
    case kManagedTypeObject:
        // A parameter of type object takes any argument, so a boxed value is passed on in its box.
        call.AddObject(argument);
        return true;
    case kManagedTypeValueType:
        // Structs have no inheritance and are passed as raw bytes, so nothing but the identical
        // class will do.
        if (argumentClass != parameterClass)
            return false;
        call.AddStruct(ManagedRuntime::Unbox(argument));
        return true;
    case kManagedTypeClass:
        if (!ManagedRuntime::IsSubclassOf(argumentClass, parameterClass))
            return false;
        call.AddObject(argument);
        return true;
    default:
        return false;
    }
}
} // namespace

// Tries three routes in turn: a direct call for a method without parameters, a native call when
// the one argument fits, and last the managed helper. Null is returned if the call cannot be made,
// but also if the method returns nothing.
ScriptingObjectPtr MonoBehaviour::CallMethod(ScriptingMethodPtr method, ScriptingObjectPtr argument,
                                             ScriptingObjectPtr* exception)
{
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr || method == nullptr)
        return nullptr;
    const int parameterCount = ManagedRuntime::GetMethodParameterCount(method);
    const int32_t instanceId = GetInstanceID();
    ManagedCall call(instance, method);
    call.SetLogContext(instanceId);
    call.SetLogExceptions(false);
    // An argument given to a method without parameters is dropped, not reported.
    if (parameterCount == 0)
        return call.Invoke(exception);
    // A null argument counts as no argument. A method with one parameter then logs "with no
    // parameters but the function requires 1"; a real argument for a two-parameter method logs
    // "with 1 parameter but the function requires 2".
    if (argument == nullptr || parameterCount > 1)
    {
        const core::string className = GetScriptClassName();
        const char* name = ManagedRuntime::GetMethodName(method);
        const core::string message =
            FormatString("Failed to call function %s of class %s\n", name, className.c_str()) +
            FormatString(argument == nullptr ? "Calling function %s with no parameters but the function requires %d."
                                             : "Calling function %s with 1 parameter but the function requires %d.",
                         name, parameterCount);
        LogMessage(message.c_str(), 0, __FILE__, __LINE__, kLogModeError, instanceId);
        return nullptr;
    }
    // Declared here and not in the helper because the call may point at it until Invoke returns.
    uint64_t storage = 0;
    // When this answers false nothing has been added to call, which is then abandoned for a
    // separate call to the managed helper.
    if (AddArgumentNatively(call, method, argument, storage))
        return call.Invoke(exception);

    // The managed helper converts the argument by reflection.
    ScriptingMethodPtr invokeMember = nullptr;
    if (const CoreModuleClassCache* classes = GetCoreModuleClassCache())
        invokeMember = classes->m_SetupCoroutineInvokeMember;
    if (invokeMember == nullptr)
    {
        LogMessageFormat(kLogModeError, instanceId, __FILE__, __LINE__, "Failed to call function %s of class %s\n",
                         ManagedRuntime::GetMethodName(method), GetScriptClassName().c_str());
        return nullptr;
    }
    // This call has no target object: the instance, the method name and the argument are all
    // passed as ordinary arguments, in that order.
    ManagedCall helper(invokeMember);
    helper.AddObject(instance);
    helper.AddString(ManagedRuntime::GetMethodName(method));
    helper.AddObject(argument);
    helper.SetLogContext(instanceId);
    helper.SetLogExceptions(false);
    return helper.Invoke(exception);
}

Coroutine* MonoBehaviour::CallMethodOrStartCoroutine(ScriptingMethodPtr method, ScriptingObjectPtr argument)
{
    // Taken before the call because CallMethod may free this object; TryStartCoroutine below may
    // only run if the instance still has its native side.
    ScriptingObjectPtr instance = GetInstance();
    ScriptingObjectPtr result = CallMethod(method, argument, nullptr);
    if (result == nullptr || !StillAlive(instance))
        return nullptr;
    return TryStartCoroutine(method, result);
}

bool MonoBehaviour::CallMethodByName(const char* name)
{
    ScriptingClassPtr klass = GetManagedClass();
    if (name == nullptr || klass == nullptr || !HasInstance())
        return false;
    ScriptingMethodPtr method = ManagedRuntime::FindMethodWithFlags(klass, name, -1, kMethodSearchParameterless);
    if (method == nullptr)
        return false;
    // True means that the method was found, not that it succeeded. The script may have destroyed
    // the behaviour, so nothing but the constant follows.
    CallParameterless(method);
    return true;
}

ScriptingMethodPtr MonoBehaviour::FindMethod(const char* name) const
{
    if (name == nullptr || !HasInstance())
        return nullptr;
    return ManagedRuntime::FindMethodWithFlags(GetManagedClass(), name, -1, kMethodSearchInstanceOnly);
}

void* MonoBehaviour::GetAudioFilter() const
{
    if (m_AudioCustomFilter == nullptr || GetMonoBehaviourAudioHooks().getAudioFilterDSP == nullptr)
        return nullptr;
    return GetMonoBehaviourAudioHooks().getAudioFilterDSP(m_AudioCustomFilter);
}

void* MonoBehaviour::GetOrCreateAudioFilter()
{
    if (!HasAudioModule())
        return nullptr;
    // Created on first need, and only for a script with OnAudioFilterRead on an active game
    // object; later calls reuse the stored filter.
    if (m_AudioCustomFilter == nullptr && GetMethod(kScriptMethodOnAudioFilterRead) != nullptr &&
        IsGameObjectActive() && GetMonoBehaviourAudioHooks().createAudioFilter != nullptr)
        m_AudioCustomFilter = GetMonoBehaviourAudioHooks().createAudioFilter(*this);
    // Returns the filter's DSP, so the result can be null although the filter exists, namely when
    // the DSP hook is not set.
    return GetAudioFilter();
}

bool MonoBehaviour::DisableBeforeUnload()
{
    ScriptingObjectPtr instance = GetInstance();
    if (instance == nullptr)
        return true;
    // Only script objects get their disable calls here; for a component the method just reports
    // whether it is alive. False tells the caller that the object has gone, and a missing instance
    // counts as true.
    if (IsScriptableObjectScriptType(GetScriptType()))
        return CallScriptObjectDisable(instance);
    return StillAlive(instance);
}

void MonoBehaviour::WillDestroyComponent()
{
    WillDestroy();
}

void MonoBehaviour::WillDestroy()
{
    // Reached a second time when script code called from here, such as OnDestroy, destroys the
    // same behaviour again. The nested request is reported and ignored, and the outer one carries
    // on.
    if (m_Destroying != 0)
    {
        ErrorStringObject("DestroyImmediate should not be called on the same game object when destroying a "
                          "MonoBehaviour",
                          GetInstanceID());
        return;
    }
    // Set before the script calls below, since it is what lets the nested case above be
    // recognised.
    m_Destroying = 1;
    ScriptingObjectPtr instance = GetInstance();
    // A script that never woke gets no OnDestroy.
    if (instance == nullptr || m_AwakeCalled == 0)
        return;
    // Script objects get their disable calls here, ahead of OnDestroy; components get theirs from
    // RemoveFromManager. If disabling destroyed the object, OnDestroy is skipped.
    if (IsScriptableObjectScriptType(GetScriptType()) && !CallScriptObjectDisable(instance))
        return;
    CallParameterless(GetMethod(kScriptMethodOnDestroy));
}
