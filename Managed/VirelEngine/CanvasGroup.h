#pragma once
// VirelEngine.CanvasGroup as far as the game uses it: the group's alpha (1 by default), kept and
// stored with the scene; nothing is drawn, so it changes nothing else yet. The canvas system
// replaces the component, keeping the name and the stored field. Main thread only.

#include "Managed/VirelEngine/SceneObjects.h"

namespace VirelEngine
{
struct CanvasGroup : MonoBehaviour
{
    float m_Alpha;

    static OzmirtClass* s_Class;

    static void Construct(CanvasGroup* self);
    static float GetAlpha(CanvasGroup* self);
    static void SetAlpha(CanvasGroup* self, float alpha);
};
} // namespace VirelEngine
