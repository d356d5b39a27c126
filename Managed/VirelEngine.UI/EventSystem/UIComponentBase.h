#pragma once
// VirelEngine.UI.UIComponentBase: the script behaviour every UI component derives from. It
// declares the engine messages a UI component may answer (Awake, OnEnable, Start, OnDisable,
// OnDestroy, the rect-transform, parent, animation, canvas-group and canvas-hierarchy changes),
// each a virtual method that does nothing, so that a derived component overrides the ones it
// needs and the engine calls them by name. IsActive (virtual): the behaviour is enabled and its
// game object active in the hierarchy. IsDestroyed (virtual): the component equals null under
// the engine's object equality, so a script reference whose native object is gone answers true.
// Main thread, under a managed-call boundary.

#include "Managed/VirelEngine/SceneObjects.h"

namespace VirelEngineUI
{
struct UIComponentBase : VirelEngine::MonoBehaviour
{
    static OzmirtClass* s_Class;
    static OzmirtMethod* s_IsActive;
    static OzmirtMethod* s_IsDestroyed;

    static void Construct(UIComponentBase* self);
    static bool IsActive(UIComponentBase* self);
    static bool IsDestroyed(UIComponentBase* self);

    // The overrides of the receiver's class.
    static bool CallIsActive(UIComponentBase* self);
    static bool CallIsDestroyed(UIComponentBase* self);
};

void DeclareUIComponentBase(OzmirtImage* image);
} // namespace VirelEngineUI
