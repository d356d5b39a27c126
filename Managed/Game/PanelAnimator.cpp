/*
 * Animates a banner's scale with a damped spring and a linear shrink. OnEnable picks and sizes the
 * picture from the shared bannerIndex, which must therefore be set before the object is activated,
 * and starts the spring. The timer steps SpringStep and ShrinkStep change only springValue, which
 * Update copies to the transform. ShrinkStep ends the cycle by deactivating the object, and the
 * next activation starts over.
 */
#include "Managed/Game/PanelAnimator.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/BallController.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine/Bounds.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* PanelAnimator::s_Class = nullptr;

namespace
{
using VirelEngineUI::Image;

Image* BannerImage(PanelAnimator* self)
{
    return reinterpret_cast<Image*>(self->bannerImage);
}

// Leaves the z scale as it is.
void SetScaleXY(PanelAnimator* self, float value)
{
    Transform* transform = Component::GetTransform(&self->base);
    AxisSetters::SetLocalScaleX(transform, value);
    AxisSetters::SetLocalScaleY(transform, value);
}
} // namespace

PanelAnimatorShared* PanelAnimator::Shared()
{
    return static_cast<PanelAnimatorShared*>(ozmirt_class_get_static_data(s_Class));
}

void PanelAnimator::Construct(PanelAnimator* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    // The spring's constants: each step keeps 0.6 of the velocity and adds 0.4 of the distance
    // still to go.
    self->damping = 0.6f;
    self->stiffness = 0.4f;
    self->springVelocity = 0.01f;
}

void PanelAnimator::Awake(PanelAnimator* self)
{
    GameObject* own = Component::GetGameObject(&self->base);
    self->bannerTransform = VirelEngine::GetComponent<RectTransform>(own);
    self->bannerImage = reinterpret_cast<Component*>(VirelEngine::GetComponent<Image>(own));
    // A banner without this child keeps extraObject as it was, and OnEnable tests it for null.
    if (Transform* extra = Transform::Find(Component::GetTransform(&self->base), ScriptText::New(kBannerExtraChild)))
        self->extraObject = Component::GetGameObject(extra);
    // The starting scale is what the menu transition leaves: 0.25 gives 0.75. It lasts until the
    // first Update, which writes springValue instead.
    const float covered = BallController::s_Class != nullptr ? BallController::Shared()->menuTransition : 0.0f;
    SetScaleXY(self, 1.0f - covered);
}

void PanelAnimator::OnEnable(PanelAnimator* self)
{
    // A timer left from an earlier showing would otherwise go on changing springValue beside the
    // new one.
    StopAnimations(self);
    const int32_t index = Shared()->bannerIndex;
    VirelEngine::Sprite* sprite = nullptr;
    // The test for a negative index comes before the cast, which would turn -1 into a huge number.
    // An index outside the array leaves sprite null.
    if (self->bannerSprites != nullptr && index >= 0 && uint32_t(index) < ozmirt_array_length(self->bannerSprites))
        sprite = *static_cast<VirelEngine::Sprite**>(
            ozmirt_array_addr(self->bannerSprites, int32_t(sizeof(void*)), uint32_t(index)));
    if (sprite != nullptr && VirelEngine::Object::IsTrue(sprite))
    {
        const VirelEngine::Bounds bounds = VirelEngine::Sprite::GetBounds(sprite);
        if (self->bannerTransform != nullptr)
        {
            // Extents are half the size, hence the doubling: an extent of 1.5 gives a width of 1.5
            // * 2 * 100 = 300.
            AxisSetters::SetSizeDeltaX(self->bannerTransform, bounds.m_Extents.x * 2.0f * 100.0f);
            AxisSetters::SetSizeDeltaY(self->bannerTransform, bounds.m_Extents.y * 2.0f * 100.0f);
        }
    }
    // Set even when sprite is null, so that the picture of an earlier showing does not stay.
    if (BannerImage(self) != nullptr)
        Image::SetSprite(BannerImage(self), sprite);
    StartSpring(self, 1);
    if (self->extraObject != nullptr)
    {
        // Switched off before on, so that the child gets a fresh activation even if it was still
        // active from the last banner.
        GameObject::SetActive(self->extraObject, false);
        if (index != 4)
            GameObject::SetActive(self->extraObject, true);
    }
}

void PanelAnimator::OnDisable(PanelAnimator* self)
{
    StopAnimations(self);
}

void PanelAnimator::Update(PanelAnimator* self)
{
    SetScaleXY(self, self->springValue);
}

void PanelAnimator::StartSpring(PanelAnimator* self, int32_t target)
{
    // Cancelled first, or two timers would step the same spring at double speed. ShrinkStep is not
    // cancelled here; OnEnable has done so through StopAnimations before it calls.
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("SpringStep"));
    self->springTarget = target;
    self->springValue = 0.0f;
    self->springVelocity = 0.01f;
    MonoBehaviour::InvokeRepeating(&self->base, ScriptText::New("SpringStep"), 0.2f, 0.025f);
}

// One step of the spring: the velocity is updated first and the value then moves by the new
// velocity. From value 0 and velocity 0.01 towards 1, the first step gives velocity 0.006 + 0.4 =
// 0.406 and value 0.406; the second gives 0.4812 and 0.8872; the third reaches about 1.221, the
// overshoot that makes the banner bounce.
void PanelAnimator::SpringStep(PanelAnimator* self)
{
    self->springVelocity =
        self->springVelocity * self->damping + (float(self->springTarget) - self->springValue) * self->stiffness;
    self->springValue += self->springVelocity;
    // Rest is judged by speed alone, in either direction; the value is not set to the target
    // exactly.
    const float magnitude = self->springVelocity < 0.0f ? -self->springVelocity : self->springVelocity;
    if (magnitude < 0.0001f)
    {
        MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("SpringStep"));
        MonoBehaviour::InvokeRepeating(&self->base, ScriptText::New("ShrinkStep"), 1.0f, 0.025f);
    }
}

// Shrinks in equal steps: from 1 the value falls to 0.1 after six calls, and the seventh would
// give -0.05, which ends the banner.
void PanelAnimator::ShrinkStep(PanelAnimator* self)
{
    self->springValue -= 0.15f;
    if (self->springValue < 0.0f)
    {
        // Held at 0 because a negative scale would show the banner flipped.
        self->springValue = 0.0f;
        MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("ShrinkStep"));
        GameObject::SetActive(Component::GetGameObject(&self->base), false);
    }
}

void PanelAnimator::StopAnimations(PanelAnimator* self)
{
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("SpringStep"));
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("ShrinkStep"));
}

void PanelAnimator::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "PanelAnimator", VirelEngine::MonoBehaviour::s_Class, sizeof(PanelAnimator));
    if (k == nullptr)
        return;
    SetStaticDataSize(k, int32_t(sizeof(PanelAnimatorShared)));
    // Without the sprite class there is no array type for the field, so it is left undeclared
    // while the rest of the class is still declared.
    if (VirelEngine::Sprite::s_Class != nullptr)
        if (OzmirtClass* sprites = ozmirt_array_class_get(VirelEngine::Sprite::s_Class, 1))
            AddField(k, "bannerSprites", TypeOf(sprites), int32_t(offsetof(PanelAnimator, bannerSprites)));
    AddInstanceMethod<&Construct>(k, ".ctor");
    AddInstanceMethod<&Awake>(k, "Awake");
    AddInstanceMethod<&OnEnable>(k, "OnEnable");
    AddInstanceMethod<&OnDisable>(k, "OnDisable");
    AddInstanceMethod<&Update>(k, "Update");
    AddInstanceMethod<&StartSpring>(k, "StartSpring");
    // This name and ShrinkStep's must match the strings passed to InvokeRepeating and
    // CancelInvoke, which find the methods by name.
    AddInstanceMethod<&SpringStep>(k, "SpringStep");
    AddInstanceMethod<&ShrinkStep>(k, "ShrinkStep");
    AddInstanceMethod<&StopAnimations>(k, "StopAnimations");
}
} // namespace Bowling
