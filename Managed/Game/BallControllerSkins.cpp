// BallController's ball skins and the ball-selection stage: loading the sixteen skins, the skin of
// each roll, the carousel of display balls, the page choice and the confirmation that stores the
// choice.
//
// Names the scene must hold (names::k...): the stage root kSelectRoot with the carousel kCarousel,
// the swipe hint kSwipeHint, the slot holders "BallSlot0".."BallSlot7" and their display balls
// "BallSlot<s>Page<r>" (each with a renderer whose material shows skin s + 8 r); on the
// ball-selection screen the random-skin toggle kRandomToggle (a Toggle), the page markers
// kMarkerForPage0 and kMarkerForPage1, the texts kSelectTitle and kPageLabel (Text), the extra
// object kSelectExtra and the one-time hint kSelectHint. The ball model (names::kBallModel) carries
// a renderer whose shared material takes the skin. The resources hold the skin textures
// "BallSkins/Ball0".."BallSkins/Ball15" (the resource container keeps them in lower case,
// "ballskins/ball0".."ballskins/ball15").

#include "Managed/Game/BallController.h"
#include "Managed/Game/PreferenceWrites.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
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
using VirelEngineUI::Text;
using VirelEngineUI::Toggle;

// Puts skins on the ball and runs the stage where a player picks one. A skin's number is its slot
// plus eight times its page, and each player's slot, page and random choice are kept in the
// controller. LoadBallSkins finds the textures and objects first; RequestBallSelection then covers
// the screen, OpenBallSelection prepares the stage and UpdateBallSelection turns swipes into
// steps. ConfirmBall stores the choice and closes the stage under the next cover. ApplyBallSkin
// turns the choice into a texture on the ball's shared material.
constexpr float kCarouselStep = 45.0f;
// Measured in widthUnit, not in pixels: with a widthUnit of 2, a swipe must pass 80 pixels for one
// step.
constexpr float kStepDistance = 40.0f;
constexpr float kCarouselSmoothTime = 0.3f;

std::string Numbered(const char* prefix, int number)
{
    return prefix + std::to_string(number);
}

// x and z stay at 0.5 or more, so the axis cannot be zero and the ball always turns visibly.
Vector3 RandomSpinAxis()
{
    const float x = Random::Range(0.5f, 1.5f);
    const float y = Random::Range(-1.5f, 1.5f);
    const float z = Random::Range(0.5f, 1.5f);
    return Vector3(x, y, z);
}

// Half a turn away, one or two whole turns less.
float HalfTurnAway(float angle)
{
    // The random number is 1 or 2, so the result is half a turn ahead or half a turn back: -45
    // becomes 135 or -225.
    return angle + 540.0f - float(Random::Range(1, 3)) * 360.0f;
}

Material* SharedMaterialOf(GameObject* object)
{
    VirelEngine::Renderer* renderer = VirelEngine::GetComponent<VirelEngine::Renderer>(object);
    return renderer != nullptr ? VirelEngine::Renderer::GetSharedMaterial(renderer) : nullptr;
}

// A skin number out of range leaves the present texture in place.
void SetTextureOfSkin(BallController* self, Material* material, int32_t skin)
{
    if (material == nullptr || skin < 0 || skin >= kSkins)
        return;
    Material::SetMainTexture(material, self->ballTextures[skin]);
}

void SetLabel(Text* label, const char* text)
{
    if (label != nullptr)
        Text::SetText(label, ScriptText::New(text));
}

void SetToggle(Toggle* toggle, bool on)
{
    if (toggle != nullptr)
        Toggle::SetIsOn(toggle, on);
}

// The carousel steps one slot: direction +1 to the next slot, -1 to the previous one.
void StepCarousel(BallController* self, int direction)
{
    const int p = self->currentPlayer;
    GameObject::SetActive(self->swipeHint, false);
    // The angle runs on without being wrapped, and eight steps of 45 degrees make a full turn. The
    // minus sign matches OpenBallSelection, where slot s stands at -45 times s.
    self->carouselAngle -= kCarouselStep * float(direction);
    // Adding kSkinSlots first keeps the value from going negative: one step back from slot 0 gives
    // (0 - 1 + 8) % 8, which is 7.
    self->skinSlot[p] = (self->skinSlot[p] + direction + kSkinSlots) % kSkinSlots;
    // The next step is measured from here, so one long swipe can move several slots, each after
    // the full distance again.
    self->previousTouchX = self->touchX;
    self->spinAxis = RandomSpinAxis();
    // Choosing a ball by hand ends the random choice.
    SetToggle(self->randomToggle, false);
    // Set directly as well, because the toggle may be missing.
    self->randomSkin[p] = 0;
    if (self->showHintOnce)
    {
        self->showHintOnce = false;
        GameObject::SetActive(GameObject::Find(ScriptText::New(names::kSelectHint)), false);
    }
}
} // namespace

void BallController::LoadBallSkins(BallController* self)
{
    self->selectRoot = GameObject::Find(ScriptText::New(names::kSelectRoot));
    self->carousel = GameObject::Find(ScriptText::New(names::kCarousel));
    self->swipeHint = GameObject::Find(ScriptText::New(names::kSwipeHint));
    self->spinAxis = RandomSpinAxis();
    int missing = 0;
    for (int i = 0; i < kSkins; ++i)
    {
        const std::string path = Numbered(kSkinResourcePrefix, i);
        self->ballTextures[i] = VirelEngine::LoadResource<VirelEngine::Texture>(ScriptText::New(path));
        // The first missing skin is named at once and the others are only counted, so a missing
        // set gives two warnings instead of sixteen.
        if (self->ballTextures[i] == nullptr && missing++ == 0)
            ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                                   ScriptText::New("The ball skin '" + path + "' is missing from the resources.")),
                               nullptr);
        // Only the first kSkinSlots entries have a holder; the rest of the array is set to null.
        self->slotHolders[i] =
            i < kSkinSlots
                ? GameObject::GetTransform(GameObject::Find(ScriptText::New(Numbered(names::kSlotPrefix, i))))
                : nullptr;
    }
    if (missing > 1)
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New(std::to_string(missing) + " of the " + std::to_string(kSkins) +
                                               " ball skins are missing from the resources.")),
                           nullptr);
    for (int r = 0; r < kSkinPages; ++r)
        for (int s = 0; s < kSkinSlots; ++s)
        {
            const std::string name = Numbered(names::kSlotPrefix, s) + Numbered(names::kPageInfix, r);
            GameObject* ball = GameObject::Find(ScriptText::New(name));
            self->ballRows[r][s] = ball;
            if (ball == nullptr)
                continue;
            // The second page starts hidden, as both pages share the same slots.
            if (r == 1)
                GameObject::SetActive(ball, false);
            // Each display ball needs its own texture, so its own material is used here and not
            // the shared one: slot 3 on page 1 shows skin 11.
            if (VirelEngine::Renderer* renderer = VirelEngine::GetComponent<VirelEngine::Renderer>(ball))
                SetTextureOfSkin(self, VirelEngine::Renderer::GetMaterial(renderer), s + kSkinSlots * r);
        }
    // The stage is hidden only after its carousel, holders and balls have been looked up.
    LeaveBallSelection(self);
    self->randomToggle = VirelEngine::GetComponent<Toggle>(GameObject::Find(ScriptText::New(names::kRandomToggle)));
    GameObject::SetActive(self->swipeHint, false);
    GameObject::SetActive(self->selectRoot, false);
    // Uses the slot, page and random choice of the player, so LoadPreferences has to run before
    // this.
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
        // Slot 3 on page 1 is skin 3 + 8 * 1 = 11.
        SetTextureOfSkin(self, material, self->skinSlot[p] + kSkinSlots * self->skinPage[p]);
    }
    else if (self->randomSkin[p] == 1)
    {
        // In mode 1, player 1 keeps the stored slot, taken from the first page, and gets no new
        // draw. Player 0's first roll shows skin 0 if the first page is chosen. In the other cases
        // each call draws again within the player's page, so page 1 gives skins 8 to 15.
        if (self->gameMode == 1 && p == 1)
            SetTextureOfSkin(self, material, self->skinSlot[1]);
        else if (p == 0 && self->rollIndex[0] == 0 && self->skinPage[0] == 0)
            SetTextureOfSkin(self, material, 0);
        else
            SetTextureOfSkin(self, material, Random::Range(0, kSkinSlots) + kSkinSlots * self->skinPage[p]);
    }
}

void BallController::RequestBallSelection(BallController* self)
{
    GoToScreen(self, ScriptText::New(screens::kBallSelection));
    SetPendingCall(self, ScriptText::New("OpenBallSelection"));
    // Set at once and not under the cover, so that Pause is already refused during the transition.
    self->selectingBall = true;
}

void BallController::ChangeBall(BallController* self)
{
    if (self->computerPlaying)
    {
        ShowMessage(self, ScriptText::New(kChangeBallRefused), ScriptText::New(""));
        return;
    }
    // Time has to run on the stage, since the chosen ball turns by the scaled frame time, which is
    // 0 while paused.
    Resume(self);
    RequestBallSelection(self);
}

void BallController::OpenBallSelection(BallController* self)
{
    const int p = self->currentPlayer;
    // Places the target at the player's slot: slot 3 gives -135.
    self->carouselAngle = float(self->skinSlot[p]) * -kCarouselStep;
    GameObject::SetActive(self->selectRoot, true);
    GameObject::SetActive(self->menuOverlay, true);
    ChooseBallPage(self, self->skinPage[p] == 1);
    // The carousel starts half a turn from its target, so it swings into place. For slot 7 the
    // target is -315 and the start may come out as -495; adding 360 twice gives 225, and in
    // general the angle set is not negative.
    const float a = HalfTurnAway(self->carouselAngle);
    if (self->carousel != nullptr)
        AxisSetters::SetLocalEulerAnglesY(GameObject::GetTransform(self->carousel),
                                          (a < -360.0f ? a + 360.0f : a) + 360.0f);
    SetToggle(self->randomToggle, self->randomSkin[p] == 1);
    // The wait leaves the HUD in place for half a second; ConfirmBall cancels the call if it is
    // still waiting.
    MonoBehaviour::Invoke(&self->base, ScriptText::New("HideHud"), 0.5f);
}

void BallController::UpdateBallSelection(BallController* self)
{
    const int p = self->currentPlayer;
    const float x = Input::GetMousePosition().x;
    // Each press starts a new measurement, so the distance between two separate touches does not
    // count as a swipe.
    if (Input::GetMouseButtonDown(0))
        self->previousTouchX = x;
    if (Input::GetMouseButton(0))
    {
        self->touchX = x;
        // Avoids a division by zero while widthUnit has not been set.
        const float unit = self->widthUnit > 0.0f ? self->widthUnit : 1.0f;
        // With a widthUnit of 2, a move of 90 pixels gives 45, which is more than 40 and makes one
        // step.
        const float d = (x - self->previousTouchX) / unit;
        if (d > kStepDistance)
            StepCarousel(self, 1);
        else if (d < -kStepDistance)
            StepCarousel(self, -1);
    }
    if (self->carousel != nullptr)
    {
        Transform* carousel = GameObject::GetTransform(self->carousel);
        const float y = Transform::GetLocalEulerAngles(carousel).y;
        AxisSetters::SetLocalEulerAnglesY(
            carousel, Mathf::DampAngleTowards(y, self->carouselAngle, &self->carouselVelocity, kCarouselSmoothTime));
    }
    // The hint shows below a speed of 3.0 and hides above 3.1. Between the two nothing changes, so
    // it does not flicker at the limit.
    const float speed = self->carouselVelocity < 0.0f ? -self->carouselVelocity : self->carouselVelocity;
    if (GameObject::GetActiveSelf(self->swipeHint) && speed > 3.1f)
        GameObject::SetActive(self->swipeHint, false);
    else if (self->swipeHint != nullptr && !GameObject::GetActiveSelf(self->swipeHint) && speed < 3.0f)
        GameObject::SetActive(self->swipeHint, true);
    const int32_t slot = self->skinSlot[p];
    if (slot >= 0 && slot < kSkinSlots && self->slotHolders[slot] != nullptr)
    {
        const float turn = Time::GetDeltaTime() * 100.0f;
        // Only the chosen ball turns. An axis part of 1 gives 100 degrees a second, whatever the
        // frame rate.
        AxisSetters::Rotate(self->slotHolders[slot],
                            Vector3(self->spinAxis.x * turn, self->spinAxis.y * turn, self->spinAxis.z * turn));
    }
}

// Changes the page but keeps the slot, so slot 3 goes from skin 3 to skin 11. The choice stays in
// memory until ConfirmBall stores it.
void BallController::ChooseBallPage(BallController* self, bool secondPage)
{
    self->skinPage[self->currentPlayer] = secondPage ? 1 : 0;
    for (int s = 0; s < kSkinSlots; ++s)
    {
        GameObject::SetActive(self->ballRows[0][s], !secondPage);
        GameObject::SetActive(self->ballRows[1][s], secondPage);
    }
    SetLabel(self->selectTitleLabel, kSelectTitleText);
    SetLabel(self->pageLabel, kPageTexts[secondPage ? 1 : 0]);
    GameObject::SetActive(self->selectExtra, false);
    GameObject::SetActive(self->markerForPage1, secondPage);
    GameObject::SetActive(self->markerForPage0, !secondPage);
}

void BallController::ChooseBallPageButton(BallController* self, bool secondPage)
{
    ChooseBallPage(self, secondPage);
}

// Kept in memory only; ConfirmBall stores it.
void BallController::SetRandomBall(BallController* self, bool random)
{
    self->randomSkin[self->currentPlayer] = random ? 1 : 0;
}

void BallController::ConfirmBall(BallController* self)
{
    const int p = self->currentPlayer;
    GoToScreen(self, ScriptText::New(screens::kInGame));
    // Shares the cover of the screen change above, so the stage stays visible until it is fully
    // covered.
    SetPendingCall(self, ScriptText::New("LeaveBallSelection"));
    // Sends the carousel half a turn away, so it swings off while the cover closes.
    self->carouselAngle = HalfTurnAway(self->carouselAngle);
    // A quick confirmation can come before the delayed HideHud, which would then hide the HUD
    // during play.
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("HideHud"));
    GameObject::SetActive(self->hud, true);
    GameObject::SetActive(self->menuOverlay, false);
    // The key is the prefix followed by the player's index and must match the one LoadPreferences
    // reads.
    StoreInt(Numbered(prefs::kBallSlotPrefix, p).c_str(), self->skinSlot[p]);
    StoreInt(Numbered(prefs::kRandomBallPrefix, p).c_str(), self->randomSkin[p]);
    ApplyBallSkin(self);
    StoreInt(Numbered(prefs::kBallPagePrefix, p).c_str(), self->skinPage[p]);
}

// Pause stays refused until this has run, because it clears selectingBall.
void BallController::LeaveBallSelection(BallController* self)
{
    self->selectingBall = false;
    GameObject::SetActive(self->selectRoot, false);
}

void BallController::HideHud(BallController* self)
{
    GameObject::SetActive(self->hud, false);
}

// "OpenBallSelection", "LeaveBallSelection" and "HideHud" are also used as texts for delayed or
// pending calls, so a change of name here has to be made there too.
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
