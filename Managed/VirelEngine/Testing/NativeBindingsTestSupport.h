#pragma once
// Scripts on the real engine: the engine's script classes of the core module, the native
// bindings registered as the player registers them (RegisterAllInternalCalls), the object
// model's classes and a script manager that has loaded the core module, so that a native game
// object or transform handed to scripts is an instance of the real script class. Main thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

class GameManager;
class GameObject;
class InputManager;
class Object;
class Transform;

namespace virelenginetest
{
class NativeBindingsTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // An active game object with a Transform, below the father's transform when one is given; it
    // and its components are deleted after the test.
    GameObject* MakeGameObject(const char* name, GameObject* father = nullptr);
    Transform* MakeTransform(const char* name, Transform* father = nullptr);
    // Takes over a game object made elsewhere (by a script) for deletion after the test.
    void Keep(GameObject* go);
    // The script object of a native object, made on first use.
    static OzmirtObject* Managed(Object* object);

    std::vector<int32_t> m_GameObjects;
};

// A new input manager in the manager table while it lives; the one there before is put back.
class ScopedInputManager
{
public:
    ScopedInputManager();
    ~ScopedInputManager();
    ScopedInputManager(const ScopedInputManager&) = delete;
    ScopedInputManager& operator=(const ScopedInputManager&) = delete;

    InputManager* Get() const { return m_Input; }

private:
    InputManager* m_Input = nullptr;
    GameManager* m_Previous = nullptr;
};
} // namespace virelenginetest
