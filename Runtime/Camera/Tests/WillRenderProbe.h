#pragma once
// A component for the culling tests that, like a script with the method, declares
// "OnWillRenderObject" among its game object's supported messages, counts those messages it
// receives and whether the scene renderer registry was locked against changes meanwhile,
// and the "OnPreCull" messages, disabling the game object's camera or making another camera current
// on them when asked to, then running a test's code. On "OnWillRenderObject" it may destroy another
// object (once) or move its game object, as a script there would. It counts "OnPreRender" and
// "OnPostRender" and runs a test's code on each. The test's code may destroy the probe's own game
// object, as a script may: the probe reads nothing of itself after it.

#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/Component.h"

#include <functional>

class Camera;
class TypeRegistry;

class WillRenderProbe : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(WillRenderProbe, Virel::Component)
    WillRenderProbe(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

    static void InitializeClass();
    uint32_t GetSupportedMessages() override;

    int messages = 0;
    int messagesWhileLocked = 0;
    int preCullMessages = 0;
    bool disableCameraOnPreCull = false;
    // Made the render manager's current camera on "OnPreCull", as a script rendering it would.
    Camera* makeCurrentOnPreCull = nullptr;
    std::function<void(Camera&)> onPreCull;
    // The instance id of the object to destroy on the next "OnWillRenderObject"; 0 for none.
    int32_t destroyOnWillRenderObject = 0;
    // Moves the game object there on "OnWillRenderObject" when set.
    bool moveOnWillRenderObject = false;
    Vector3f moveTo = Vector3f(0.0f, 0.0f, 0.0f);
    // "OnPreRender" and "OnPostRender": counted, with what a script would do on each.
    int preRenderMessages = 0;
    int postRenderMessages = 0;
    std::function<void(Camera&)> onPreRender;
    std::function<void(Camera&)> onPostRender;
};

void RegisterWillRenderProbe(TypeRegistry& registry);
