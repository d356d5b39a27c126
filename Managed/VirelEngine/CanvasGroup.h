#pragma once
// VirelEngine.CanvasGroup: the script face of the native canvas group, which fades and gates a
// subtree of UI. It holds no managed fields; the alpha (stored with the scene, 1 by default) and
// the interactable, blocks-raycasts and ignore-parent-groups flags live in the native group and
// are reached through the "VirelEngine.CanvasGroup::..." internal calls. As a raycast location
// filter (RaycastLocationFilter.h) it accepts every point, whatever the camera, while it blocks
// raycasts, and none otherwise. Declared in the image
// "VirelEngine.UIModule.dll" (UIModule.h). Main thread only.

#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Vector3.h"

namespace VirelEngine
{
struct Camera;

struct CanvasGroup : Behaviour
{
    static OzmirtClass* s_Class;

    static void Construct(CanvasGroup* self);
    static float GetAlpha(CanvasGroup* self);
    static void SetAlpha(CanvasGroup* self, float alpha);
    static bool GetInteractable(CanvasGroup* self);
    static bool GetBlocksRaycasts(CanvasGroup* self);
    static bool GetIgnoreParentGroups(CanvasGroup* self);
    static bool IsValid(CanvasGroup* self, Vector2 screenPoint, Camera* eventCamera);
};
} // namespace VirelEngine

void DeclareCanvasGroupClasses(OzmirtImage* image);
