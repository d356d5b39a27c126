/*
 * Declares ScriptableObject and the player connection classes, and carries messages and connection
 * changes from native callbacks to script subscribers. A callback finds the shared connection,
 * creating it if needed, takes its event hub and raises the matching event; for a message, the hub
 * first picks the subscriptions whose type id matches. The shared instance lives in the class's
 * static data, so native callbacks and scripts see the same one. The class pointers, list classes
 * and Raise methods used on the way are set by DeclarePlayerConnectionClasses, which has to finish
 * before any callback arrives.
 */
#include "Managed/VirelEngine/PlayerConnection.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/ScriptLogging.h"

#include <cstddef>
#include <cstring>

namespace VirelEngine
{
namespace
{
const InternalCall<void(ScriptableObject*)> s_CreateScriptableObject(
    "VirelEngine.ScriptableObject::Internal_CreateScriptableObject(VirelEngine.ScriptableObject)");
const InternalCall<ScriptableObject*(SystemType*)>
    s_CreateInstanceFromType("VirelEngine.ScriptableObject::CreateInstanceFromType(System.Type)");

// Hidden, not saved, not unloaded with scenes.
constexpr int32_t kSharedConnectionHideFlags = 61;

// Finds constructors and methods whatever their visibility, so a protected or private constructor
// is found too.
constexpr uint32_t kAnyInstanceMember = kOzmirtBindingInstance | kOzmirtBindingPublic | kOzmirtBindingNonPublic;

// The {0} is filled with the boxed message type id by DispatchMessage.
constexpr const char kNoSubscribers[] = "No subscriber is registered for the connection message type {0}.";
constexpr const char kOverflow[] = "Arithmetic operation resulted in an overflow.";
} // namespace

OzmirtClass* ScriptableObject::s_Class = nullptr;

void ScriptableObject::Construct(ScriptableObject* self)
{
    // The base class is initialised before native code is handed the new object.
    ozmirt::EnsureClassInitialized(Object::s_Class);
    s_CreateScriptableObject(self);
}

ScriptableObject* ScriptableObject::CreateInstance(SystemType* type)
{
    return s_CreateInstanceFromType(type);
}

namespace Networking
{
namespace PlayerConnection
{
namespace
{
using Events::ManagedList;
using Events::ManagedListAppend;
using Events::ManagedListAt;
using Events::NewManagedList;
using Events::RequireReceiver;

struct PlayerConnectionStatics
{
    PlayerConnection* shared;
};

// Set once by DeclarePlayerConnectionClasses. The list classes are needed to create lists at run
// time, and the two methods are the Raise of the typed event bases.
OzmirtClass* s_PlayerIdListClass = nullptr;
OzmirtClass* s_SubscriptionListClass = nullptr;
OzmirtMethod* s_RaisePlayerId = nullptr;
OzmirtMethod* s_RaiseMessage = nullptr;

// A new object of the class made by its parameterless constructor; null after raising.
template <typename T> T* NewConstructed(OzmirtClass* klass)
{
    // Allocation alone runs no constructor, so the constructor is looked up and called as a
    // separate step. A class without a parameterless one yields the object just as it was
    // allocated.
    OzmirtObject* object = ozmirt_object_new(klass);
    if (object == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "Insufficient memory to continue the execution.");
        return nullptr;
    }
    if (OzmirtMethod* constructor = ozmirt_class_get_constructor(klass, kAnyInstanceMember, nullptr, 0))
        ozmirt::CallManaged(constructor, object, nullptr);
    return reinterpret_cast<T*>(object);
}

void RunBaseConstructor(OzmirtObject* self)
{
    // The base is a typed event instance built at declaration, so its constructor is found through
    // the class's parent at run time and not called as a C++ function.
    OzmirtClass* parent = ozmirt_class_get_parent(ozmirt_object_get_class(self));
    if (OzmirtMethod* constructor = ozmirt_class_get_constructor(parent, kAnyInstanceMember, nullptr, 0))
        ozmirt::CallManaged(constructor, self, nullptr);
}

// Adds to a script list of int. The ids lie in the array as plain 4-byte values, so they are
// written directly, where ManagedListAppend takes object references.
void AppendPlayerId(ManagedList* list, int32_t playerId)
{
    const uint32_t capacity = ozmirt_array_length(list->items);
    if (uint32_t(list->size) == capacity)
    {
        // Growth runs 0, 4, 8, 16 and so on. Adding a fifth id to a full array of 4 makes one of 8
        // and copies 4 ids, 16 bytes.
        const uint32_t grown = capacity == 0 ? 4u : capacity * 2u;
        OzmirtArray* items = ozmirt_array_new(ozmirt::CorlibClass("System", "Int32"), grown);
        if (items == nullptr)
        {
            ozmirt::RaiseManaged("System", "OutOfMemoryException", "Insufficient memory to continue the execution.");
            return;
        }
        if (list->size > 0)
            std::memcpy(ozmirt_array_addr(items, sizeof(int32_t), 0),
                        ozmirt_array_addr(list->items, sizeof(int32_t), 0), size_t(list->size) * sizeof(int32_t));
        // Replaced only after the copy, so a failed allocation leaves the list as it was.
        list->items = items;
    }
    *static_cast<int32_t*>(ozmirt_array_addr(list->items, sizeof(int32_t), uint32_t(list->size))) = playerId;
    ++list->size;
    // As in the class library's List, a changed version tells an enumerator in progress that the
    // list was modified.
    ++list->version;
}

// Events.

void ConstructPlayerIdEvent(PlayerIdEvent* self)
{
    RunBaseConstructor(&self->base.base.header);
}

void ConstructConnectionMessageEvent(ConnectionMessageEvent* self)
{
    RunBaseConstructor(&self->base.base.header);
}

void RaisePlayerId(PlayerIdEvent* event, int32_t playerId)
{
    if (event == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // The id is a value type, so its address is passed, not the value.
    void* arguments[] = {&playerId};
    ozmirt::CallManaged(s_RaisePlayerId, event, arguments);
}

// Messages and subscriptions.

void ConstructConnectionMessage(ConnectionMessage* self, int32_t playerId, OzmirtArray* data)
{
    // The array is kept by reference, not copied. It is null for a message without payload.
    self->playerId = playerId;
    self->data = data;
}

void ConstructSubscription(MessageSubscription* self, OzmirtString* messageTypeId)
{
    // The id is kept as text and parsed on each read of MessageTypeId, so the constructor itself
    // does not check its form.
    self->messageTypeId = messageTypeId;
    self->subscriberCount = 0;
    self->messageEvent = NewConstructed<ConnectionMessageEvent>(ConnectionMessageEvent::s_Class);
}

ozmirt::Guid GetMessageTypeId(MessageSubscription* self)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return ozmirt::Guid{};
    }
    return ozmirt::ParseGuid(self->messageTypeId);
}

// The hub.

void ConstructHub(ConnectionEventHub* self)
{
    // Script code can subscribe as soon as the hub exists, because the list and both events are
    // made here and not on first use.
    self->subscriptions = NewManagedList(s_SubscriptionListClass);
    self->connectionEvent = NewConstructed<PlayerIdEvent>(PlayerIdEvent::s_Class);
    self->disconnectionEvent = NewConstructed<PlayerIdEvent>(PlayerIdEvent::s_Class);
}

void DispatchMessage(ConnectionEventHub* self, ozmirt::Guid messageTypeId, OzmirtArray* data, int32_t playerId)
{
    if (!RequireReceiver(self))
        return;
    // Chosen before any subscriber runs: one that subscribes meanwhile hears the next message.
    ManagedList* selected = NewManagedList(s_SubscriptionListClass);
    if (selected == nullptr)
        return;
    for (int32_t i = 0; i < self->subscriptions->size; ++i)
    {
        MessageSubscription* subscription =
            reinterpret_cast<MessageSubscription*>(ManagedListAt(self->subscriptions, i));
        // Compares parsed ids, not strings, so two spellings that parse to the same Guid match.
        // Several subscriptions may carry the same id, and all of those are selected.
        if (ozmirt::GuidEquals(GetMessageTypeId(subscription), messageTypeId))
            ManagedListAppend(selected, &subscription->header);
    }
    if (selected->size == 0)
    {
        // The log call takes its format arguments as an object array, so the Guid has to be boxed
        // to go into the single slot.
        OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), 1);
        if (arguments == nullptr)
            return;
        *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, sizeof(OzmirtObject*), 0)) =
            ozmirt_value_box(ozmirt::Guid::s_Class, &messageTypeId);
        ScriptLog::ErrorFormat(nullptr, ozmirt_string_new(kNoSubscribers), arguments);
        return;
    }
    // One message object is made and handed to every selected subscription, so whatever one
    // subscriber changes in it is seen by those called later.
    ConnectionMessage* message = reinterpret_cast<ConnectionMessage*>(ozmirt_object_new(ConnectionMessage::s_Class));
    if (message == nullptr)
        return;
    ConstructConnectionMessage(message, playerId, data);
    for (int32_t i = 0; i < selected->size; ++i)
    {
        MessageSubscription* subscription = reinterpret_cast<MessageSubscription*>(ManagedListAt(selected, i));
        void* arguments[] = {message};
        // The message is an object, so the reference itself is the argument, unlike the player id
        // in RaisePlayerId. Subscriptions are called in the order they have in the hub's list.
        ozmirt::CallManaged(s_RaiseMessage, subscription->messageEvent, arguments);
    }
}

// The connection.

PlayerConnectionStatics* Statics()
{
    // No class initialiser is declared for PlayerConnection, so the static data is read without
    // asking for one to run.
    return static_cast<PlayerConnectionStatics*>(ozmirt_class_get_static_data(PlayerConnection::s_Class));
}

void ConstructPlayerConnection(PlayerConnection* self)
{
    // The hub and the list are made before the base constructor passes the object to native code,
    // so they are already in place when the native side first sees it.
    self->eventHub = NewConstructed<ConnectionEventHub>(ConnectionEventHub::s_Class);
    self->connectedPlayers = NewManagedList(s_PlayerIdListClass);
    ScriptableObject::Construct(&self->base);
}

PlayerConnection* CreateShared()
{
    ScriptableObject* created = ScriptableObject::CreateInstance(
        reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(PlayerConnection::s_Class)));
    if (created == nullptr)
        return nullptr;
    // The instance comes back typed as ScriptableObject only. This check is what makes the cast to
    // PlayerConnection below valid.
    if (!ozmirt_class_is_subclass_of(ozmirt_object_get_class(&created->header), PlayerConnection::s_Class, 0))
    {
        ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
        return nullptr;
    }
    Object::SetHideFlags(created, kSharedConnectionHideFlags);
    PlayerConnection* connection = reinterpret_cast<PlayerConnection*>(created);
    // Stored only after creation and the type check succeed, so a failure leaves the earlier
    // static value in place. A second call replaces the shared instance, which is why GetShared
    // tests the old one first.
    Statics()->shared = connection;
    return connection;
}

// The shared instance, made again when it was never made or its engine object was destroyed.
PlayerConnection* GetShared()
{
    PlayerConnection* shared = Statics()->shared;
    if (shared == nullptr || !Object::IsTrue(&shared->base))
        shared = CreateShared();
    return shared;
}

// The shared instance's hub; null after raising NullReferenceException when there is none.
ConnectionEventHub* SharedHub()
{
    PlayerConnection* shared = GetShared();
    if (shared == nullptr || shared->eventHub == nullptr)
    {
        RaiseNullReference();
        return nullptr;
    }
    return shared->eventHub;
}

// The native side's callbacks.

void MessageCallbackInternal(intptr_t data, uint64_t size, uint64_t playerId, OzmirtString* messageTypeId)
{
    // Stays null for an empty message: subscribers then receive null data, not an array of length
    // zero.
    OzmirtArray* bytes = nullptr;
    if (size != 0)
    {
        // The checks go from the largest sizes down. A size of 2^63 or more turns negative as
        // int64 and raises the overflow; 2^31 passes here but exceeds the int32 limit of
        // 2147483647 and raises the next error.
        if (int64_t(size) < 0)
        {
            ozmirt::RaiseManaged("System", "OverflowException", kOverflow);
            return;
        }
        if (size > uint64_t(INT32_MAX))
        {
            ozmirt::RaiseManaged("System", "OutOfMemoryException", "Array dimensions exceeded supported range.");
            return;
        }
        // Tested only for a non-zero size, so a null address with size 0 is accepted as an empty
        // message.
        if (data == 0)
        {
            RaiseNullReference();
            return;
        }
        bytes = ozmirt_array_new(ozmirt::CorlibClass("System", "Byte"), uint32_t(size));
        if (bytes == nullptr)
        {
            ozmirt::RaiseManaged("System", "OutOfMemoryException", "Insufficient memory to continue the execution.");
            return;
        }
        // Subscribers get a managed copy and may keep it after this call, whatever then happens to
        // the native buffer.
        std::memcpy(ozmirt_array_addr(bytes, 1, 0), reinterpret_cast<const void*>(data), size_t(size));
    }
    // Reached only once the payload has been accepted, so a refused size or address does not cause
    // the shared connection to be created.
    ConnectionEventHub* hub = SharedHub();
    if (hub == nullptr)
        return;
    const ozmirt::Guid id = ozmirt::ParseGuid(messageTypeId);
    // Events and messages carry the player id as int32, so just the low 32 bits are kept:
    // 0x100000005 becomes 5, and 0xFFFFFFFF becomes -1.
    DispatchMessage(hub, id, bytes, int32_t(uint32_t(playerId)));
}

void ConnectedCallbackInternal(int32_t playerId)
{
    PlayerConnection* shared = GetShared();
    ConnectionEventHub* hub = SharedHub();
    if (hub == nullptr)
        return;
    // The list is updated before the event, so a subscriber that reads connectedPlayers already
    // finds the new id. No search for an existing entry is made: an id that connects twice is
    // listed twice.
    AppendPlayerId(shared->connectedPlayers, playerId);
    RaisePlayerId(hub->connectionEvent, playerId);
}

// The player stays listed: only connections change the list.
void DisconnectedCallback(int32_t playerId)
{
    ConnectionEventHub* hub = SharedHub();
    if (hub == nullptr)
        return;
    RaisePlayerId(hub->disconnectionEvent, playerId);
}
} // namespace

OzmirtClass* ConnectionMessage::s_Class = nullptr;
OzmirtClass* PlayerIdEvent::s_Class = nullptr;
OzmirtClass* ConnectionMessageEvent::s_Class = nullptr;
OzmirtClass* MessageSubscription::s_Class = nullptr;
OzmirtClass* ConnectionEventHub::s_Class = nullptr;
OzmirtClass* PlayerConnection::s_Class = nullptr;
} // namespace PlayerConnection
} // namespace Networking
} // namespace VirelEngine

// Declares the classes in the order they depend on each other: a type has to exist before it can
// be a base class, a generic argument or a field type. Each early return leaves the later classes
// undeclared, with their s_Class still null.
void DeclarePlayerConnectionClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    using namespace VirelEngine::Networking::PlayerConnection;
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtClass* int32Class = CorlibClass("System", "Int32");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* int32 = TypeOf(int32Class);
    OzmirtType* byteArray = TypeOf(ozmirt_array_class_get(CorlibClass("System", "Byte"), 1));
    OzmirtType* guid = TypeOf(Guid::s_Class);
    using Events::ManagedList;
    OzmirtClass* listDefinition = CorlibClass("System.Collections.Generic", "List`1");
    constexpr const char ns[] = "VirelEngine.Networking.PlayerConnection";

    // ScriptableObject derives from Object and CreateInstance takes a System.Type, so both classes
    // have to be there before anything is declared.
    if (Object::s_Class == nullptr || SystemType::s_Class == nullptr)
        return;
    ScriptableObject::s_Class =
        DeclareClass(image, "VirelEngine", "ScriptableObject", Object::s_Class, sizeof(ScriptableObject));
    if (OzmirtClass* scriptable = ScriptableObject::s_Class)
    {
        AddInstanceMethodTyped<&ScriptableObject::Construct>(scriptable, ".ctor", voidType, {},
                                                             kOzmirtMethodAttrFamily);
        AddStaticMethodTyped<&ScriptableObject::CreateInstance>(scriptable, "CreateInstance", TypeOf(scriptable),
                                                                {TypeOf(SystemType::s_Class)});
    }
    else
        return;

    s_PlayerIdListClass = Events::ManagedListClassOf(int32Class);
    if (s_PlayerIdListClass == nullptr)
        return;

    const Events::TypedEventClasses& typed = Events::GetTypedEventClasses();
    // The first typed event definition takes one type argument: int here for player ids, and the
    // message class below for messages.
    OzmirtClass* intEvent = Events::TypedInstance(typed.eventDefinitions[0], &int32Class, 1);

    // Declared without members at first, because the message event is an instance over this class
    // and needs it to exist. The fields and constructor follow once both event bases are known to
    // be there.
    ConnectionMessage::s_Class = DeclareClass(image, ns, "ConnectionMessage", systemObject, sizeof(ConnectionMessage));
    OzmirtClass* message = ConnectionMessage::s_Class;
    OzmirtClass* messageEvent =
        message != nullptr ? Events::TypedInstance(typed.eventDefinitions[0], &message, 1) : nullptr;
    if (intEvent == nullptr || messageEvent == nullptr)
        return;
    // For these classes the offset within the struct is used as it stands; the value types of the
    // playables and the ray add the object header size instead.
    AddField(message, "playerId", int32, offsetof(ConnectionMessage, playerId));
    AddField(message, "data", byteArray, offsetof(ConnectionMessage, data));
    AddInstanceMethodTyped<&ConstructConnectionMessage>(message, ".ctor", voidType, {int32, byteArray},
                                                        kOzmirtMethodAttrAssembly);

    PlayerIdEvent::s_Class = DeclareClass(image, ns, "PlayerIdEvent", intEvent, sizeof(PlayerIdEvent));
    ConnectionMessageEvent::s_Class =
        DeclareClass(image, ns, "ConnectionMessageEvent", messageEvent, sizeof(ConnectionMessageEvent));
    if (PlayerIdEvent::s_Class == nullptr || ConnectionMessageEvent::s_Class == nullptr)
        return;
    AddInstanceMethodTyped<&ConstructPlayerIdEvent>(PlayerIdEvent::s_Class, ".ctor", voidType, {});
    AddInstanceMethodTyped<&ConstructConnectionMessageEvent>(ConnectionMessageEvent::s_Class, ".ctor", voidType, {});
    // Looked up on the typed event bases, since PlayerIdEvent and ConnectionMessageEvent declare
    // nothing but a constructor. RaisePlayerId and DispatchMessage call these methods on objects
    // of the derived classes.
    s_RaisePlayerId = ozmirt_class_get_method_by_signature(intEvent, "Raise", kAnyInstanceMember, nullptr, -1, nullptr);
    s_RaiseMessage =
        ozmirt_class_get_method_by_signature(messageEvent, "Raise", kAnyInstanceMember, nullptr, -1, nullptr);

    MessageSubscription::s_Class =
        DeclareClass(image, ns, "MessageSubscription", systemObject, sizeof(MessageSubscription));
    OzmirtClass* subscription = MessageSubscription::s_Class;
    if (subscription == nullptr)
        return;
    AddField(subscription, "messageTypeId", TypeOf(CorlibClass("System", "String")),
             offsetof(MessageSubscription, messageTypeId), kOzmirtFieldAttrPrivate);
    AddField(subscription, "subscriberCount", int32, offsetof(MessageSubscription, subscriberCount));
    AddField(subscription, "messageEvent", TypeOf(ConnectionMessageEvent::s_Class),
             offsetof(MessageSubscription, messageEvent));
    AddInstanceMethodTyped<&ConstructSubscription>(subscription, ".ctor", voidType,
                                                   {TypeOf(CorlibClass("System", "String"))});
    AddInstanceMethodTyped<&GetMessageTypeId>(subscription, "get_MessageTypeId", guid, {});
    // The list of subscriptions can be made only after MessageSubscription exists. ConstructHub
    // and DispatchMessage both create lists of this class.
    s_SubscriptionListClass = ozmirt_class_make_generic(listDefinition, &subscription, 1);

    ConnectionEventHub::s_Class =
        DeclareClass(image, ns, "ConnectionEventHub", systemObject, sizeof(ConnectionEventHub));
    OzmirtClass* hub = ConnectionEventHub::s_Class;
    if (hub == nullptr || s_SubscriptionListClass == nullptr)
        return;
    AddField(hub, "subscriptions", TypeOf(s_SubscriptionListClass), offsetof(ConnectionEventHub, subscriptions));
    AddField(hub, "connectionEvent", TypeOf(PlayerIdEvent::s_Class), offsetof(ConnectionEventHub, connectionEvent));
    AddField(hub, "disconnectionEvent", TypeOf(PlayerIdEvent::s_Class),
             offsetof(ConnectionEventHub, disconnectionEvent));
    AddInstanceMethodTyped<&ConstructHub>(hub, ".ctor", voidType, {});
    AddInstanceMethodTyped<&DispatchMessage>(hub, "DispatchMessage", voidType, {guid, byteArray, int32});

    PlayerConnection::s_Class = DeclareClass(image, ns, "PlayerConnection", ScriptableObject::s_Class,
                                             sizeof(PlayerConnection), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* connection = PlayerConnection::s_Class;
    if (connection == nullptr)
        return;
    OzmirtType* intPtr = TypeOf(CorlibClass("System", "IntPtr"));
    OzmirtType* uint64 = TypeOf(CorlibClass("System", "UInt64"));
    AddField(connection, "eventHub", TypeOf(hub), offsetof(PlayerConnection, eventHub));
    AddField(connection, "connectedPlayers", TypeOf(s_PlayerIdListClass), offsetof(PlayerConnection, connectedPlayers));
    // Room for PlayerConnectionStatics. The offset of s_Instance counts from the start of this
    // block, so scripts and Statics() reach the same reference.
    SetStaticDataSize(connection, int32_t(sizeof(PlayerConnectionStatics)));
    AddField(connection, "s_Instance", TypeOf(connection), offsetof(PlayerConnectionStatics, shared),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddInstanceMethodTyped<&ConstructPlayerConnection>(connection, ".ctor", voidType, {});
    AddStaticMethodTyped<&GetShared>(connection, "get_shared", TypeOf(connection), {});
    AddStaticMethodTyped<&CreateShared>(connection, "CreateShared", TypeOf(connection), {}, kOzmirtMethodAttrPrivate);
    // The parameter types repeat the C++ signature: an address, two unsigned 64-bit numbers and
    // the id string. They have to stay in step with MessageCallbackInternal, as the list is
    // written by hand.
    AddStaticMethodTyped<&MessageCallbackInternal>(connection, "MessageCallbackInternal", voidType,
                                                   {intPtr, uint64, uint64, TypeOf(CorlibClass("System", "String"))},
                                                   kOzmirtMethodAttrPrivate);
    AddStaticMethodTyped<&ConnectedCallbackInternal>(connection, "ConnectedCallbackInternal", voidType, {int32},
                                                     kOzmirtMethodAttrPrivate);
    AddStaticMethodTyped<&DisconnectedCallback>(connection, "DisconnectedCallback", voidType, {int32},
                                                kOzmirtMethodAttrPrivate);
}
