#pragma once
// VirelEngine.IRaycastLocationFilter: the script interface of components that refine where the
// graphics on their object and below it can be hit. Its one operation, IsValid (screen point,
// event camera), answers whether the point is a hit. The canvas group implements it (a point is
// valid wherever the group blocks raycasts); so do masks. Declared in the image
// "VirelEngine.UIModule.dll" ahead of the canvas group. Main thread, under a managed-call
// boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Camera;

struct RaycastLocationFilter
{
    static OzmirtClass* s_Interface;
    static OzmirtMethod* s_IsValid;

    // Whether the object implements the interface; false for null.
    static bool IsImplementedBy(OzmirtObject* component);
    // The object's IsValid; false after raising (null object, not a filter, or the callee's
    // exception).
    static bool IsValid(OzmirtObject* filter, Vector2 screenPoint, Camera* eventCamera);
};

void DeclareRaycastLocationFilter(OzmirtImage* image);
} // namespace VirelEngine
