#pragma once
// VirelEngine.ScriptableObject, the base of script objects without a game object, and the
// player's end of the connection to a development host:
// VirelEngine.Networking.PlayerConnection.PlayerConnection, one shared instance holding the
// message subscriptions and the connected players. The native side delivers connections,
// disconnections and messages through three static callbacks found by name
// (ConnectedCallbackInternal, DisconnectedCallback, MessageCallbackInternal). The player has no
// transport, so nothing native calls them there and the connection stays unconnected; they
// behave the same whoever calls them.
//
// The shared instance is made on first use through the scriptable-object factory (hidden and
// kept out of saves: hide flags 61) and made again when its engine object was destroyed.
// Exceptions raised inside a callback (a bad type id, a subscriber's) go back to the native
// caller, which logs them; what changed before stays changed. Main thread.

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngine
{
struct ScriptableObject : Object
{
    static OzmirtClass* s_Class;

    // Makes sure Object is initialised, then binds a native script object to the new one.
    static void Construct(ScriptableObject* self);
    // A new script object of the type through the native factory, or null.
    static ScriptableObject* CreateInstance(SystemType* type);
};

namespace Networking
{
namespace PlayerConnection
{
// ConnectionMessage: who sent it and its bytes (null for an empty message).
struct ConnectionMessage
{
    OzmirtObject header;
    int32_t playerId;
    OzmirtArray* data;
    static OzmirtClass* s_Class;
};

// ArgumentEvent over Int32 and over ConnectionMessage.
struct PlayerIdEvent
{
    Events::ArgumentEvent base;
    static OzmirtClass* s_Class;
};
struct ConnectionMessageEvent
{
    Events::ArgumentEvent base;
    static OzmirtClass* s_Class;
};

// One message type's subscribers. The type id is kept as text and parsed on every read.
struct MessageSubscription
{
    OzmirtObject header;
    OzmirtString* messageTypeId;
    int32_t subscriberCount;
    ConnectionMessageEvent* messageEvent;
    static OzmirtClass* s_Class;
};

struct ConnectionEventHub
{
    OzmirtObject header;
    Events::ManagedList* subscriptions; // of MessageSubscription
    PlayerIdEvent* connectionEvent;
    PlayerIdEvent* disconnectionEvent;
    static OzmirtClass* s_Class;
};

// A ScriptableObject: its engine-object part first.
struct PlayerConnection
{
    ScriptableObject base;
    ConnectionEventHub* eventHub;
    Events::ManagedList* connectedPlayers; // of Int32
    static OzmirtClass* s_Class;
};
} // namespace PlayerConnection
} // namespace Networking
} // namespace VirelEngine
