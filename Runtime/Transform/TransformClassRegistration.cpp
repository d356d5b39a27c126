/*
 * Registers Transform, with its initialise and cleanup callbacks, and then RectTransform in the
 * given type registry, followed by the six messages about transform changes. The base class goes
 * in before the class derived from it, and its callbacks are filled in before its registration
 * reads them.
 */
#include "Runtime/Transform/Transform.h"

#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Transform/RectTransform.h"

// Kept apart from Transform.cpp so that the base class never includes its derived classes.
void RegisterTransformClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &Transform::InitializeClass;
    callbacks.cleanup = &Transform::CleanupClass;
    Transform::RegisterClassType(registry, callbacks);
    RegisterRectTransformClass(registry);
    RegisterMessage(kRectTransformRemoved);
    RegisterMessage(kRectTransformDimensionsChange);
    RegisterMessage(kTransformChanged);
    RegisterMessage(kBeforeTransformParentChanged);
    RegisterMessage(kTransformParentChanged);
    RegisterMessage(kTransformChildrenChanged);
}
