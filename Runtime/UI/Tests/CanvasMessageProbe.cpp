/*
 * Registers a component class whose initializer hooks a handler for kRectTransformDimensionsChange
 * into the message dispatch table, so that a test can read from dimensionsChanges how often the
 * message reached a given component.
 */
#include "Runtime/UI/Tests/CanvasMessageProbe.h"

#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Transform/Transform.h"

VIREL_IMPLEMENT_OBJECT_CLASS(CanvasMessageProbe, "", 95400)

namespace
{
void OnDimensionsChange(Virel::Component* receiver, int32_t, MessageData&)
{
    ++static_cast<CanvasMessageProbe*>(receiver)->dimensionsChanges;
}
} // namespace

void CanvasMessageProbe::InitializeClass()
{
    // Without a dispatch table no handler is registered here.
    if (MessageDispatchTable* table = GetMessageDispatchTable())
        table->RegisterHandler(GetTypeStatic(), kRectTransformDimensionsChange, &OnDimensionsChange);
}

void RegisterCanvasMessageProbe(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &CanvasMessageProbe::InitializeClass;
    CanvasMessageProbe::RegisterClassType(registry, callbacks);
}
