#include "Runtime/Camera/Tests/WillRenderProbe.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

VIREL_IMPLEMENT_OBJECT_CLASS(WillRenderProbe, "", 95300)

namespace
{
void OnWillRenderObject(Virel::Component* receiver, int32_t, MessageData&)
{
    WillRenderProbe& probe = *static_cast<WillRenderProbe*>(receiver);
    ++probe.messages;
    if (GetSceneRendererRegistry().IsIterating())
        ++probe.messagesWhileLocked;
}

void OnPreCull(Virel::Component* receiver, int32_t, MessageData&)
{
    WillRenderProbe& probe = *static_cast<WillRenderProbe*>(receiver);
    ++probe.preCullMessages;
    if (probe.disableCameraOnPreCull)
        probe.GetGameObjectPtr()->QueryComponent<Camera>()->SetEnabled(false);
}
} // namespace

void WillRenderProbe::InitializeClass()
{
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        table->RegisterHandler(GetTypeStatic(), kWillRenderObject, &OnWillRenderObject);
        table->RegisterHandler(GetTypeStatic(), kPreCull, &OnPreCull);
    }
}

void RegisterWillRenderProbe(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &WillRenderProbe::InitializeClass;
    WillRenderProbe::RegisterClassType(registry, callbacks);
}
