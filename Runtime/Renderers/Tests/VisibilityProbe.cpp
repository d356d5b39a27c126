/*
 * Implements two test components and the handlers that turn messages into log entries.
 * RegisterVisibilityProbe passes InitializeClass to the registry as a callback; InitializeClass
 * binds the handlers in the dispatch table, and each handler then appends one string to the list
 * that Log returns.
 */
#include "Runtime/Renderers/Tests/VisibilityProbe.h"

#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Renderers/Renderer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(VisibilityProbe, "", 95200)
VIREL_IMPLEMENT_OBJECT_CLASS(AnimatorStandIn, "", 95)

namespace
{
void OnVisibilityMessage(Virel::Component* receiver, int32_t messageIndex, MessageData& /*data*/)
{
    const Renderer* renderer = receiver->GetGameObjectPtr()->QueryComponent<Renderer>();
    // 2 lies outside the 0 or 1 of a visible bit, so a message on an object without a renderer
    // stands out as "visible=2".
    const uint32_t visible = renderer != nullptr ? renderer->GetSetting(Renderer::kVisible) : 2;
    VisibilityProbe::Log().push_back(std::string(GetMessageDescriptorByIndex(messageIndex)->GetName()) +
                                     " visible=" + std::to_string(visible));
}

void OnMeshFilterChangedMessage(Virel::Component*, int32_t, MessageData&)
{
    VisibilityProbe::Log().push_back("OnMeshFilterChanged");
}
} // namespace

void VisibilityProbe::InitializeClass()
{
    MessageDispatchTable* table = GetMessageDispatchTable();
    if (table == nullptr)
        return;
    table->RegisterHandler(GetTypeStatic(), kBecameVisible, &OnVisibilityMessage);
    table->RegisterHandler(GetTypeStatic(), kBecameInvisible, &OnVisibilityMessage);
    table->RegisterHandler(GetTypeStatic(), kMeshFilterChanged, &OnMeshFilterChangedMessage);
}

std::vector<std::string>& VisibilityProbe::Log()
{
    // Built on the first call and kept for the whole run, so entries add up across tests until a
    // caller clears them.
    static std::vector<std::string> s_Log;
    return s_Log;
}

void RegisterVisibilityProbe(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &VisibilityProbe::InitializeClass;
    VisibilityProbe::RegisterClassType(registry, callbacks);
    AnimatorStandIn::RegisterClassType(registry, TypeCallbacks());
}
