#pragma once
// The scripts of the demo project, in the image "DemoScripts.dll" (namespace "Demo"):
//   Demo.LifecycleLog : MonoBehaviour logs "<class>.<message> on <game object>" (its name, or
//     "(no game object)" when the component's game object has no script object) for Awake,
//     OnEnable, Start, its first Update, OnLevelWasLoaded, OnApplicationQuit, OnDisable and
//     OnDestroy, OnApplicationFocus and OnApplicationPause with their argument ("(True)" or
//     "(False)"), and in every Update with touches, "Touches(<count>)" followed by each touch's
//     finger id, phase and screen position, through the engine's script log.
//   Demo.SceneSwitch : MonoBehaviour counts its Updates and, at the kSwitchFrame-th, listens to
//     the scene manager's loaded scenes (a static listener logging "SceneSwitch.sceneLoaded:
//     scene <handle>, mode <mode>") and asks for the scene "level1" through the scene manager (a
//     single load that completes within the next frame, so the demo runs the same way every
//     time), logging whether a load operation came back; the operation's completion handler logs
//     "SceneSwitch: the load of level1 completed".
// Neither stores fields; their counters live in the instance only.
// The start-up record adds the image's declaration to the managed runtime's (after the core
// module's, whose MonoBehaviour both derive from).

struct OzmirtImage;

namespace DemoScripts
{
inline constexpr const char kAssembly[] = "DemoScripts.dll";
inline constexpr const char kNamespace[] = "Demo";
inline constexpr const char kLifecycleLogClass[] = "LifecycleLog";
inline constexpr const char kSceneSwitchClass[] = "SceneSwitch";
inline constexpr const char kNextScene[] = "level1";
constexpr int kSwitchFrame = 10;

// Creates the image and declares both classes; an image of that name existing already is logged
// and nothing is declared.
void Declare();
void RegisterDemoScriptsRecords();
} // namespace DemoScripts
