#pragma once
// Shared test support of the script-component library: managed assemblies declared in C++ once
// per process (main thread), a script manager that has loaded them, and helpers to make script
// assets and script components. The tests of the script manager, the script assets, the script
// component's serialization, its lifecycle, coroutines and queries all use it; the other
// engineers of this library may add classes and helpers here with small edits (add a member to
// the struct, declare the class in the .cpp), never rewriting what is there.
//
// Images: "VirelEngine.dll" (the umbrella, empty), "VirelEngine.CoreModule.dll" (the engine
// classes the class caches look up) and "ScriptsGame.dll" (the game scripts). The manager
// loads them as slots 0, 1 and 3 of m_AssemblyNames {"VirelEngine.dll",
// "VirelEngine.CoreModule.dll", "", "ScriptsGame.dll"}.
//
// Script methods record their calls as "<Class>.<Method>" in CallLog(), in call order.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

class Object;
class TypeTree;
class TypeTreeIterator;
class GameObject;
class MonoBehaviour;
class MonoScript;
class MonoManager;

namespace scriptstest
{
inline constexpr const char kUmbrellaAssembly[] = "VirelEngine.dll";
inline constexpr const char kGameAssembly[] = "ScriptsGame.dll";
// What Game.Mover's constructor stores in m_Speed.
inline constexpr int32_t kMoverConstructedSpeed = 5;

// VirelEngine.Object and its subclasses without fields of their own.
struct ManagedObject
{
    OzmirtObject header;
    Object* m_CachedPtr;
    int32_t m_InstanceID;
    int32_t m_Padding;
};

// Game.Mover : MonoBehaviour, with Awake, OnEnable, Start, Update, LateUpdate, FixedUpdate,
// OnDisable and OnDestroy; its constructor sets m_Speed to kMoverConstructedSpeed.
struct Mover
{
    ManagedObject base;
    int32_t m_Speed;
    float m_Scale;
    OzmirtString* m_Label;
};

// Game.Settings : ScriptableObject, with Awake, OnEnable, OnDisable and OnDestroy.
struct Settings
{
    ManagedObject base;
    int32_t m_Level;
};

struct CoreClasses
{
    OzmirtImage* umbrellaImage;
    OzmirtImage* image;
    OzmirtClass* object;
    OzmirtClass* component;
    OzmirtClass* behaviour;
    OzmirtClass* monoBehaviour;
    OzmirtClass* scriptableObject;
    OzmirtClass* transform;  // VirelEngine.Transform : Component
    OzmirtClass* gameObject; // VirelEngine.GameObject : Object
    OzmirtClass* textAsset;  // VirelEngine.TextAsset : Object
    // VirelEngine.RectTransform : Transform, with the static SendReapplyDrivenProperties(object)
    OzmirtClass* rectTransform;
    OzmirtClass* serializeField;
    // VirelEngine.ClassLibraryInitializer, whose static Init counts its calls
    // (ClassLibraryInitializations).
    OzmirtClass* classLibraryInitializer;
};

struct GameClasses
{
    OzmirtImage* image;
    OzmirtClass* mover;          // Game.Mover : MonoBehaviour
    OzmirtClass* otherMover;     // Other.Mover : MonoBehaviour (same name, other namespace)
    OzmirtClass* deepMover;      // Game.Deep.Mover : MonoBehaviour (namespace with a dot)
    OzmirtClass* settings;       // Game.Settings : ScriptableObject
    OzmirtClass* moreSettings;   // Game.MoreSettings : ScriptableObject
    OzmirtClass* abstractScript; // abstract Game.AbstractScript : MonoBehaviour
    OzmirtClass* plain;          // Game.Plain : System.Object (not a script)
    OzmirtClass* throwing;       // Game.Throwing : MonoBehaviour, constructor throws
    OzmirtClass* fakeTransform;  // Game.Transform : MonoBehaviour (named like a native type)
    OzmirtClass* outer;          // Game.Outer : MonoBehaviour
    OzmirtClass* middle;         // Game.Outer/Middle : MonoBehaviour
    OzmirtClass* inner;          // Game.Outer/Middle/Inner : MonoBehaviour
};

struct Assemblies
{
    CoreClasses core;
    GameClasses game;
};

// Starts the managed runtime when needed, declares the assemblies once and installs the
// instance-id hook; later calls return the same classes.
const Assemblies& Get();

// The script classes' call log.
std::vector<std::string>& CallLog();
// The native objects RectTransform.SendReapplyDrivenProperties was given, in call order (null
// for an argument without one).
std::vector<Object*>& DrivenPropertiesTargets();
// How often ClassLibraryInitializer.Init ran.
int& ClassLibraryInitializations();

// A script manager in its table slot that has loaded the three images and built its tables
// (created on the first call, kept for the process), with the script hooks installed.
MonoManager& GetManager();

// A script asset for the class, registered with the manager and bound.
MonoScript* MakeScript(OzmirtClass* klass, int32_t executionOrder = 0);
// A script asset with the names given by hand (the class may not exist), registered and bound.
MonoScript* MakeScript(const char* nameSpace, const char* className, const char* assembly);
// A game object with one script component bound to the script (0 for none); the behaviour is
// returned, its game object is GetGameObjectPtr().
MonoBehaviour* MakeBehaviourOnGameObject(const char* name, int32_t scriptInstanceId);
// A script component without a game object.
MonoBehaviour* MakeDetachedBehaviour();
// Destroys a behaviour's game object (or the behaviour itself while detached).
void DestroyBehaviour(MonoBehaviour* behaviour);

// The object's bytes through its streamed write slot.
std::vector<uint8_t> WriteObject(Object& object, uint32_t flags);
// Reads the bytes into the object through its streamed read slot; false when the read ran out
// of data or failed.
bool ReadObject(Object& object, const std::vector<uint8_t>& bytes, uint32_t flags);
// The object's whole type tree (root "Base" of its class).
void DescribeObject(Object& object, TypeTree& tree, uint32_t flags);
// Reads the bytes stored under the tree into the object through its checked read.
void ReadObjectChecked(Object& object, const TypeTree& tree, const std::vector<uint8_t>& bytes, uint32_t flags);
// The node's child of that name; a null iterator when it has none.
TypeTreeIterator FindChild(const TypeTreeIterator& node, const char* name);
// The names of a node's children, in order.
std::vector<std::string> ChildNames(const TypeTree& tree, const char* path);
} // namespace scriptstest
