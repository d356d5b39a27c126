/*
 * Counts the camera messages a probe component receives and acts on them as a test has asked.
 * InitializeClass binds one free function per message in the dispatch table; each casts the
 * receiver back to the probe, raises its counter and then carries out the requested action. The
 * probe's public fields are the only link with a test, which sets them before a cull or render and
 * reads the counters afterwards.
 */
#include "Runtime/Camera/Tests/WillRenderProbe.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Transform/Transform.h"

VIREL_IMPLEMENT_OBJECT_CLASS(WillRenderProbe, "", 95300)

namespace
{
void OnWillRenderObject(Virel::Component* receiver, int32_t, MessageData&)
{
    WillRenderProbe& probe = *static_cast<WillRenderProbe*>(receiver);
    ++probe.messages;
    if (GetSceneRendererRegistry().IsIterating())
        ++probe.messagesWhileLocked;
    // The id is taken and zeroed before the destruction, so when two cameras see the renderer, the
    // second message finds 0 and destroys nothing.
    const int32_t doomed = probe.destroyOnWillRenderObject;
    probe.destroyOnWillRenderObject = 0;
    if (Object* object = Object::IDToPointer(doomed))
        DestroyObjectImmediate(object);
    // Unlike the id above, this flag stays set, so each further message sets the position again.
    if (probe.moveOnWillRenderObject)
        probe.GetGameObjectPtr()->QueryComponent<Transform>()->SetPosition(probe.moveTo);
}

void OnPreCull(Virel::Component* receiver, int32_t, MessageData&)
{
    WillRenderProbe& probe = *static_cast<WillRenderProbe*>(receiver);
    ++probe.preCullMessages;
    if (probe.disableCameraOnPreCull)
        probe.GetGameObjectPtr()->QueryComponent<Camera>()->SetEnabled(false);
    if (probe.makeCurrentOnPreCull != nullptr && GetCameraRenderManager() != nullptr)
        GetCameraRenderManager()->SetCurrentCamera(probe.makeCurrentOnPreCull);
    // A copy runs: the code may destroy the probe and the function with it.
    if (const std::function<void(Camera&)> code = probe.onPreCull)
        code(*probe.GetGameObjectPtr()->QueryComponent<Camera>());
}

void OnPreRender(Virel::Component* receiver, int32_t, MessageData&)
{
    WillRenderProbe& probe = *static_cast<WillRenderProbe*>(receiver);
    // Counted before the test's code runs, since that code may destroy the probe.
    ++probe.preRenderMessages;
    if (const std::function<void(Camera&)> code = probe.onPreRender)
        code(*probe.GetGameObjectPtr()->QueryComponent<Camera>());
}

void OnPostRender(Virel::Component* receiver, int32_t, MessageData&)
{
    WillRenderProbe& probe = *static_cast<WillRenderProbe*>(receiver);
    ++probe.postRenderMessages;
    if (const std::function<void(Camera&)> code = probe.onPostRender)
        code(*probe.GetGameObjectPtr()->QueryComponent<Camera>());
}
} // namespace

void WillRenderProbe::InitializeClass()
{
    // Without a dispatch table no handler is bound and the counters stay at 0.
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        table->RegisterHandler(GetTypeStatic(), kWillRenderObject, &OnWillRenderObject);
        table->RegisterHandler(GetTypeStatic(), kPreCull, &OnPreCull);
        table->RegisterHandler(GetTypeStatic(), kPreRender, &OnPreRender);
        table->RegisterHandler(GetTypeStatic(), kPostRender, &OnPostRender);
    }
}

uint32_t WillRenderProbe::GetSupportedMessages()
{
    // The mask holds this one bit, though four handlers are registered.
    return kWillRenderObject.GetMaskBit();
}

void RegisterWillRenderProbe(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &WillRenderProbe::InitializeClass;
    WillRenderProbe::RegisterClassType(registry, callbacks);
}
