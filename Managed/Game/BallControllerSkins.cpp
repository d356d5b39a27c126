// BallController's ball skins and the ball-selection stage: loading the sixteen skins, the skin of
// each roll, the carousel of display balls, the page choice and the confirmation that stores the
// choice.
//
// Names the scene must hold (names::k...): the stage root kSelectRoot with the carousel kCarousel,
// the swipe hint kSwipeHint, the slot holders "BallSlot0".."BallSlot7" and their display balls
// "BallSlot<s>Page<r>" (each with a renderer whose material shows skin s + 8 r); on the
// ball-selection screen the random-skin toggle kRandomToggle (a UIToggle), the page markers
// kMarkerForPage0 and kMarkerForPage1, the texts kSelectTitle and kPageLabel (UIText), the extra
// object kSelectExtra and the one-time hint kSelectHint. The ball model (names::kBallModel) carries
// a renderer whose shared material takes the skin. The resources hold the skin textures
// "BallSkins/Ball0".."BallSkins/Ball15" (the resource container keeps them in lower case,
// "ballskins/ball0".."ballskins/ball15").

#include "Managed/Game/BallController.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"

#include <string>

namespace Bowling
{
namespace
{
using VirelEngine::Material;
using VirelEngine::Mathf;
using VirelEngineUI::UIText;
using VirelEngineUI::UIToggle;

constexpr float kCarouselStep = 45.0f;
constexpr float kStepDistance = 40.0f;
constexpr float kCarouselSmoothTime = 0.3f;

std::string Numbered(const char* prefix, int number)
{
    return prefix + std::to_string(number);
}

Vector3 RandomSpinAxis()
{
    const float x = api::RandomRange(0.5f, 1.5f);
    const float y = api::RandomRange(-1.5f, 1.5f);
    const float z = api::RandomRange(0.5f, 1.5f);
    return Vector3(x, y, z);
}

// Half a turn away, one or two whole turns less.
float HalfTurnAway(float angle)
{
    return angle + 540.0f - float(api::RandomRangeInt(1, 3)) * 360.0f;
}

Material* SharedMaterialOf(GameObject* object)
{
    VirelEngine::Renderer* renderer = api::Get<VirelEngine::Renderer>(object);
    return renderer != nullptr ? VirelEngine::Renderer::GetSharedMaterial(renderer) : nullptr;
}

void SetTextureOfSkin(BallController* self, Material* material, int32_t skin)
{
    if (material == nullptr || skin < 0 || skin >= kSkins)
        return;
    Material::SetMainTexture(material, self->ballTextures[skin]);
}

void SetLabel(UIText* label, const char* text)
{
    if (label != nullptr)
        UIText::SetText(label, api::Str(text));
}

void SetToggle(UIToggle* toggle, bool on)
{
    if (toggle != nullptr)
        UIToggle::SetIsOn(toggle, on);
}

// The carousel steps one slot: direction +1 to the next slot, -1 to the previous one.
void StepCarousel(BallController* self, int direction)
{
    const int p = self->currentPlayer;
    api::SetActive(self->swipeHint, false);
    self->carouselAngle -= kCarouselStep * float(direction);
    self->skinSlot[p] = (self->skinSlot[p] + direction + kSkinSlots) % kSkinSlots;
    self->previousTouchX = self->touchX;
    self->spinAxis = RandomSpinAxis();
    // Choosing a ball by hand ends the random choice.
    SetToggle(self->randomToggle, false);
    self->randomSkin[p] = 0;
    if (self->showHintOnce)
    {
        self->showHintOnce = false;
        api::SetActive(api::Find(names::kSelectHint), false);
    }
}
} // namespace

void BallController::LoadBallSkins(BallController* self)
{
    self->selectRoot = api::Find(names::kSelectRoot);
    self->carousel = api::Find(names::kCarousel);
    self->swipeHint = api::Find(names::kSwipeHint);
    self->spinAxis = RandomSpinAxis();
    int missing = 0;
    for (int i = 0; i < kSkins; ++i)
    {
        const std::string path = Numbered(kSkinResourcePrefix, i);
        self->ballTextures[i] =
            reinterpret_cast<VirelEngine::Texture*>(api::LoadResource(path, VirelEngine::Texture::s_Class));
        if (self->ballTextures[i] == nullptr && missing++ == 0)
            api::LogWarning("The ball skin '" + path + "' is missing from the resources.");
        self->slotHolders[i] = i < kSkinSlots ? api::TransformOf(api::Find(Numbered(names::kSlotPrefix, i).c_str()))
                                              : nullptr;
    }
    if (missing > 1)
        api::LogWarning(std::to_string(missing) + " of the " + std::to_string(kSkins) +
                        " ball skins are missing from the resources.");
    for (int r = 0; r < kSkinPages; ++r)
        for (int s = 0; s < kSkinSlots; ++s)
        {
            const std::string name = Numbered(names::kSlotPrefix, s) + Numbered(names::kPageInfix, r);
            GameObject* ball = api::Find(name.c_str());
            self->ballRows[r][s] = ball;
            if (r == 1)
                api::SetActive(ball, false);
            if (VirelEngine::Renderer* renderer = api::Get<VirelEngine::Renderer>(ball))
                SetTextureOfSkin(self, VirelEngine::Renderer::GetMaterial(renderer), s + kSkinSlots * r);
        }
    LeaveBallSelection(self);
    self->randomToggle = api::Get<UIToggle>(api::Find(names::kRandomToggle));
    api::SetActive(self->swipeHint, false);
    api::SetActive(self->selectRoot, false);
    ApplyBallSkin(self);
}

void BallController::ApplyBallSkin(BallController* self)
{
    const int p = self->currentPlayer;
    if (p < 0 || p >= kPlayers)
        return;
    Material* material = SharedMaterialOf(self->ballModel);
    if (self->randomSkin[p] == 0)
    {
        SetTextureOfSkin(self, material, self->skinSlot[p] + kSkinSlots * self->skinPage[p]);
    }
    else if (self->randomSkin[p] == 1)
    {
        if (self->gameMode == 1 && p == 1)
            SetTextureOfSkin(self, material, self->skinSlot[1]);
        else if (p == 0 && self->rollIndex[0] == 0 && self->skinPage[0] == 0)
            SetTextureOfSkin(self, material, 0);
        else
            SetTextureOfSkin(self, material, api::RandomRangeInt(0, kSkinSlots) + kSkinSlots * self->skinPage[p]);
    }
}

void BallController::RequestBallSelection(BallController* self)
{
    GoToScreen(self, api::Str(screens::kBallSelection));
    SetPendingCall(self, api::Str("OpenBallSelection"));
    self->selectingBall = true;
}

void BallController::ChangeBall(BallController* self)
{
    if (self->computerPlaying)
    {
        ShowMessage(self, api::Str(kChangeBallRefused), api::Str(""));
        return;
    }
    Resume(self);
    RequestBallSelection(self);
}

void BallController::OpenBallSelection(BallController* self)
{
    const int p = self->currentPlayer;
    self->carouselAngle = float(self->skinSlot[p]) * -kCarouselStep;
    api::SetActive(self->selectRoot, true);
    api::SetActive(self->menuOverlay, true);
    ChooseBallPage(self, self->skinPage[p] == 1);
    const float a = HalfTurnAway(self->carouselAngle);
    if (Transform* carousel = api::TransformOf(self->carousel))
        AxisSetters::SetLocalEulerAnglesY(carousel, (a < -360.0f ? a + 360.0f : a) + 360.0f);
    SetToggle(self->randomToggle, self->randomSkin[p] == 1);
    api::Invoke(&self->base, "HideHud", 0.5f);
}

void BallController::UpdateBallSelection(BallController* self)
{
    const int p = self->currentPlayer;
    const float x = api::MousePosition().x;
    if (api::MouseDown())
        self->previousTouchX = x;
    if (api::MouseHeld())
    {
        self->touchX = x;
        const float unit = self->widthUnit > 0.0f ? self->widthUnit : 1.0f;
        const float d = (x - self->previousTouchX) / unit;
        if (d > kStepDistance)
            StepCarousel(self, 1);
        else if (d < -kStepDistance)
            StepCarousel(self, -1);
    }
    Transform* carousel = api::TransformOf(self->carousel);
    if (carousel != nullptr)
    {
        const float y = api::LocalEulerAngles(carousel).y;
        AxisSetters::SetLocalEulerAnglesY(carousel, Mathf::DampAngleTowards(y, self->carouselAngle,
                                                                            &self->carouselVelocity,
                                                                            kCarouselSmoothTime));
    }
    const float speed = self->carouselVelocity < 0.0f ? -self->carouselVelocity : self->carouselVelocity;
    if (api::ActiveSelf(self->swipeHint) && speed > 3.1f)
        api::SetActive(self->swipeHint, false);
    else if (self->swipeHint != nullptr && !api::ActiveSelf(self->swipeHint) && speed < 3.0f)
        api::SetActive(self->swipeHint, true);
    const int32_t slot = self->skinSlot[p];
    if (slot >= 0 && slot < kSkinSlots && self->slotHolders[slot] != nullptr)
    {
        const float turn = api::DeltaTime() * 100.0f;
        AxisSetters::Rotate(self->slotHolders[slot], Vector3(self->spinAxis.x * turn, self->spinAxis.y * turn,
                                                             self->spinAxis.z * turn));
    }
}

void BallController::ChooseBallPage(BallController* self, bool secondPage)
{
    self->skinPage[self->currentPlayer] = secondPage ? 1 : 0;
    for (int s = 0; s < kSkinSlots; ++s)
    {
        api::SetActive(self->ballRows[0][s], !secondPage);
        api::SetActive(self->ballRows[1][s], secondPage);
    }
    SetLabel(self->selectTitleLabel, kSelectTitleText);
    SetLabel(self->pageLabel, kPageTexts[secondPage ? 1 : 0]);
    api::SetActive(self->selectExtra, false);
    api::SetActive(self->markerForPage1, secondPage);
    api::SetActive(self->markerForPage0, !secondPage);
}

void BallController::ChooseBallPageButton(BallController* self, bool secondPage)
{
    ChooseBallPage(self, secondPage);
}

void BallController::SetRandomBall(BallController* self, bool random)
{
    self->randomSkin[self->currentPlayer] = random ? 1 : 0;
}

void BallController::ConfirmBall(BallController* self)
{
    const int p = self->currentPlayer;
    GoToScreen(self, api::Str(screens::kInGame));
    SetPendingCall(self, api::Str("LeaveBallSelection"));
    self->carouselAngle = HalfTurnAway(self->carouselAngle);
    api::CancelInvoke(&self->base, "HideHud");
    api::SetActive(self->hud, true);
    api::SetActive(self->menuOverlay, false);
    api::SetInt(Numbered(prefs::kBallSlotPrefix, p).c_str(), self->skinSlot[p]);
    api::SetInt(Numbered(prefs::kRandomBallPrefix, p).c_str(), self->randomSkin[p]);
    ApplyBallSkin(self);
    api::SetInt(Numbered(prefs::kBallPagePrefix, p).c_str(), self->skinPage[p]);
}

void BallController::LeaveBallSelection(BallController* self)
{
    self->selectingBall = false;
    api::SetActive(self->selectRoot, false);
}

void BallController::HideHud(BallController* self)
{
    api::SetActive(self->hud, false);
}

void BallController::DeclareSkinMembers(OzmirtClass* k)
{
    using namespace ozmirt;
    AddInstanceMethod<&ChangeBall>(k, "ChangeBall");
    AddInstanceMethod<&OpenBallSelection>(k, "OpenBallSelection");
    AddInstanceMethod<&ChooseBallPageButton>(k, "ChooseBallPageButton");
    AddInstanceMethod<&SetRandomBall>(k, "SetRandomBall");
    AddInstanceMethod<&ConfirmBall>(k, "ConfirmBall");
    AddInstanceMethod<&LeaveBallSelection>(k, "LeaveBallSelection");
    AddInstanceMethod<&HideHud>(k, "HideHud");
}
} // namespace Bowling
