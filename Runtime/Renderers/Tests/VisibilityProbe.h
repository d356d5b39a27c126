#pragma once
// Test components. VisibilityProbe records the visibility messages its game object receives, with the
// renderer's visible bit at that moment, and "OnMeshFilterChanged", into one log shared with the tests' event
// callbacks. Registered by the renderer tests' main before the engine starts. Main thread.

#include "Runtime/Objects/Component.h"

#include <string>
#include <vector>

class TypeRegistry;

class VisibilityProbe : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(VisibilityProbe, Virel::Component)
    VisibilityProbe(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

    static void InitializeClass();
    // Entries like "OnBecameVisible visible=1" and, from the tests, "event 0 visible=1".
    static std::vector<std::string>& Log();
};

// Stands in for the animator (its persistent class id) in the skinning tests, since the animation
// library sits above the renderers.
class AnimatorStandIn : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(AnimatorStandIn, Virel::Component)
    AnimatorStandIn(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
};

// Registers both test classes.
void RegisterVisibilityProbe(TypeRegistry& registry);
