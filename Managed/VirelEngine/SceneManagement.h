#pragma once
// VirelEngine.SceneManagement as scripts use it: Scene, a value holding the native scene
// record's handle (equal scenes have equal handles, the hash is the handle), and SceneManager,
// which starts asynchronous loads through the runtime scene manager and holds the three
// delegates the native side tells about loaded, unloaded and newly active scenes. Scripts set
// the delegates themselves (the static fields sceneLoaded, sceneUnloaded, activeSceneChanged);
// the class offers no members that subscribe.
//
// The native side calls Internal_SceneLoaded (scene, mode), Internal_SceneUnloaded (scene) and
// Internal_ActiveSceneChanged (previous, new) by name; each does nothing without a delegate, and
// an exception a delegate raises goes back to that native caller. Main thread.

#include "Managed/VirelEngine/EngineCallbacks.h"

#include <cstdint>

namespace VirelEngine
{
namespace SceneManagement
{
struct Scene
{
    int32_t m_Handle;
    static OzmirtClass* s_Class;

    int32_t GetHashCode() const { return m_Handle; }
    bool EqualsValue(const Scene& other) const { return m_Handle == other.m_Handle; }
};

// LoadSceneMode: single (0, the default) replaces the loaded scenes, additive (1) adds to them.
constexpr int32_t kLoadSceneModeSingle = 0;
constexpr int32_t kLoadSceneModeAdditive = 1;

struct SceneManager
{
    static OzmirtClass* s_Class;
    static OzmirtClass* s_LoadSceneModeClass;
    // The delegate classes, the listener delegates (EngineEventTyped.h) over (Scene,
    // LoadSceneMode), (Scene) and (previous Scene, new Scene).
    static OzmirtClass* s_SceneLoadedClass;
    static OzmirtClass* s_SceneUnloadedClass;
    static OzmirtClass* s_ActiveSceneChangedClass;

    // The static delegate fields (null when nobody listens).
    static OzmirtObject** SceneLoadedField();
    static OzmirtObject** SceneUnloadedField();
    static OzmirtObject** ActiveSceneChangedField();

    // The asynchronous operation of the load, or null when the native side started none.
    static AsyncOperation* LoadSceneAsync(OzmirtString* sceneName);
    static AsyncOperation* LoadSceneAsync(OzmirtString* sceneName, int32_t mode);
    // buildIndex -1: the name selects the scene.
    static AsyncOperation* LoadSceneAsyncNameIndexInternal(OzmirtString* sceneName, int32_t buildIndex, bool additive,
                                                           bool mustCompleteNextFrame);

    static void Internal_SceneLoaded(Scene scene, int32_t mode);
    static void Internal_SceneUnloaded(Scene scene);
    static void Internal_ActiveSceneChanged(Scene previous, Scene next);
};
} // namespace SceneManagement
} // namespace VirelEngine
