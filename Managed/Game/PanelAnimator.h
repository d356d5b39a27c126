#pragma once
// PanelAnimator: the result banner shown after a notable roll. Each activation picks the picture
// of the shared bannerIndex (0 strike, 1 spare, 2 two strikes in a row, 3 three in a row,
// 4 gutter ball), sizes the banner to it, springs it in from nothing on a repeating timer
// (SpringStep every 0.025 s after 0.2 s), holds it a second, shrinks it (ShrinkStep) and
// deactivates its object. The extra child shows with every kind but the gutter ball.
// Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
inline constexpr const char kBannerExtraChild[] = "Extra";

struct PanelAnimatorShared
{
    int32_t bannerIndex;
};

struct PanelAnimator
{
    VirelEngine::MonoBehaviour base;
    RectTransform* bannerTransform;
    Component* bannerImage;
    OzmirtArray* bannerSprites;
    GameObject* extraObject;
    int32_t springTarget;
    float damping;
    float stiffness;
    float springValue;
    float springVelocity;

    static OzmirtClass* s_Class;
    static PanelAnimatorShared* Shared();

    static void Construct(PanelAnimator* self);
    static void Awake(PanelAnimator* self);
    static void OnEnable(PanelAnimator* self);
    static void OnDisable(PanelAnimator* self);
    static void Update(PanelAnimator* self);
    static void StartSpring(PanelAnimator* self, int32_t target);
    static void SpringStep(PanelAnimator* self);
    static void ShrinkStep(PanelAnimator* self);
    static void StopAnimations(PanelAnimator* self);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
