#include "Managed/Game/BallController.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/ComputerTurn.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/VirelEngine/Collision.h"
#include "Managed/VirelEngine/Mathf.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace Bowling
{
OzmirtClass* BallController::s_Class = nullptr;

namespace
{
using VirelEngine::AudioClip;
using VirelEngine::AudioSource;
using VirelEngine::Mathf;

// Preference keys of the statistics the scoring counts.
constexpr const char kStrikesKey[] = "strikes";
constexpr const char kSparesKey[] = "spares";
constexpr const char kThrowsKey[] = "throws";

// Achievement entries.
enum Achievement
{
    kFirstStrike,
    kFirstSpare,
    kGutterBallAchievement,
    kTwoInARow,
    kThreeInARow,
    kPerfectGame,
    kSpareCount,
    kStrikeCount,
};

// Result banner kinds.
enum Banner
{
    kStrikeBanner,
    kSpareBanner,
    kTwoStrikesBanner,
    kThreeStrikesBanner,
    kGutterBanner,
};

float Abs(float v)
{
    return v < 0.0f ? -v : v;
}
float Magnitude(Vector3 v)
{
    return Vector3::Magnitude(v);
}
bool SameText(OzmirtString* a, const char* b)
{
    return api::ToStd(a) == b;
}
std::string Trimmed(OzmirtString* text)
{
    const std::string s = api::ToStd(text);
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

AudioClip* RandomClip(OzmirtArray* clips)
{
    if (clips == nullptr)
        return nullptr;
    const int32_t count = int32_t(ozmirt_array_length(clips));
    if (count <= 0)
        return nullptr;
    const int32_t index = api::RandomRangeInt(0, count);
    return *static_cast<AudioClip**>(ozmirt_array_addr(clips, int32_t(sizeof(void*)), uint32_t(index)));
}

void PlayOnce(AudioSource* source, AudioClip* clip)
{
    if (source != nullptr && clip != nullptr)
        AudioSource::PlayOneShot(source, clip);
}

void SetFrameKindIfUndecided(BallController* self, int player, int frame, int kind)
{
    if (self->frameKinds[player][frame] == -1)
        self->frameKinds[player][frame] = kind;
}

void ClearRollFlags(BallController* self)
{
    self->touching = false;
    self->ballThrown = false;
    self->pinsHit = false;
    self->rollEnded = false;
    self->endOfLaneRuns = 0;
}

void StopBallAtStart(BallController* self)
{
    if (self->ballBody != nullptr)
        api::SetVelocity(self->ballBody, Vector3::zero());
    if (self->ballTransform != nullptr)
        api::SetPosition(self->ballTransform, self->ballStart);
}

void FindPlayObjects(BallController* self)
{
    GameObject* ball = api::GameObjectOf(&self->base);
    self->ballBody = api::Get<Rigidbody>(ball);
    self->ballTransform = api::TransformOf(&self->base);
    if (GameObject* camera = api::Find(names::kCamera))
    {
        self->cameraTransform = api::TransformOf(camera);
        self->gameCamera = api::Get<VirelEngine::Camera>(camera);
    }
    self->ballModel = api::Find(names::kBallModel);
    self->ballModelTransform = api::TransformOf(self->ballModel);
    self->shadowTransform = api::TransformOf(api::Find(names::kShadow));
    self->gutterNotice = api::Find(names::kGutterNotice);
    api::SetActive(self->gutterNotice, false);
    self->hud = api::Find(names::kHud);
    api::SetActive(self->hud, false);
    self->aimMarker = api::TransformOf(api::Find(names::kAimMarker));
    for (int i = 0; i < kPins; ++i)
    {
        self->pins[i] = api::FindNumbered(names::kPinPrefix, i);
        self->pinBodies[i] = api::Get<Rigidbody>(self->pins[i]);
        if (Transform* pin = api::TransformOf(self->pins[i]))
            self->pinStarts[i] = api::Position(pin);
        self->pinIcons[i] = api::FindNumbered(names::kPinIconPrefix, i);
    }
}

void FindInterfaceObjects(BallController* self)
{
    self->startCover = api::Find(names::kStartCover);
    self->menuBackdrop = api::Find(names::kMenuBackdrop);
    self->menuOverlay = api::Find(names::kMenuOverlay);
    self->board = api::Find(names::kBoard);
    api::SetActive(self->board, false);
    self->notice = api::Find(names::kNotice);
    self->noticeLabel = reinterpret_cast<Component*>(api::Get<VirelEngineUI::UIText>(self->notice));
    self->resultBanner = api::Find(names::kResultBanner);
    api::SetActive(self->resultBanner, false);
    self->ratePopup = api::Get<RatePopup>(api::Find(names::kRatePopup));
    if (self->ratePopup != nullptr)
        RatePopup::HideNow(self->ratePopup);
}

void ShowBanner(BallController* self, int32_t kind)
{
    PanelAnimator::Shared()->bannerIndex = kind;
    api::SetActive(self->resultBanner, true);
}

// The end-of-lane handling: once per roll, guarded by rollEnded.
void ReachEndOfLane(BallController* self)
{
    if (self->rollEnded)
        return;
    self->rollEnded = true;
    self->endOfLaneRuns += 1;
    api::CancelInvoke(&self->base, "EndOfLaneFallback");
    self->boardOpenedByButton = false;
    BallController::ShowScoreboard(self);
    self->bannerTarget = 1.0f;
    api::Invoke(&self->base, "EndOfRoll", 3.5f);
    api::Invoke(&self->base, "PlayGutterSound", 0.7f);
}

// The game's end for every player counted: game over, the winner, the results.
void CheckEndOfGame(BallController* self)
{
    BallControllerShared* shared = BallController::Shared();
    int complete = 0;
    for (int i = 0; i < shared->playerCount && i < kPlayers; ++i)
        if (self->scoredFrames[i] > 9 || (self->oneFrameGames && self->scoredFrames[i] > 0))
            ++complete;
    if (complete != shared->playerCount)
        return;
    self->gameOver = true;
    if (shared->playerCount == 1)
    {
        if (self->frameTotals[0][9] == 300)
            BallController::ReportAchievement(self, kPerfectGame, 100.0);
        BallController::EndOfGame(self);
        return;
    }
    int32_t best = self->frameTotals[0][9];
    for (int i = 1; i < kPlayers; ++i)
        if (self->frameTotals[i][9] > best)
            best = self->frameTotals[i][9];
    for (int i = 0; i < shared->playerCount && i < kPlayers; ++i)
        if (self->frameTotals[i][9] == best)
            self->winnerIndex = i;
    BallController::EndOfGame(self);
}

// The play input of one frame (steer and hook modes).
void PlayInput(BallController* self)
{
    const Vector3 mouse = api::MousePosition();
    const float x = mouse.x;
    const float y = mouse.y;
    const float now = api::LevelTime();
    const float dt = api::DeltaTime();
    const bool down = api::MouseDown();
    const bool held = api::MouseHeld();
    const bool up = api::MouseUp();

    if (down)
    {
        if ((x > self->cornerSize || y > self->cornerSize) && y < self->swipeZoneHeight)
        {
            self->touching = true;
            self->previousTouchX = x;
            self->swipeStart = Vector2(x, y);
            self->swipeStartTime = now;
        }
        if (!self->steerMode)
            self->swipeStartX = self->swipeMinX = self->swipeMaxX = x;
    }
    if (up)
    {
        if (self->touching && now - self->lastReleaseTime < 0.3f &&
            Vector2::Distance(self->swipeStart, Vector2(x, y)) < 20.0f && self->gameCamera != nullptr)
        {
            const VirelEngine::Ray ray = VirelEngine::Camera::ScreenPointToRay(self->gameCamera, mouse);
            if (api::Raycast(ray.m_Origin, ray.m_Direction, &self->rayHit, 100.0f, api::kDefaultRaycastLayers) &&
                api::NameOf(api::GameObjectOf(self->rayHit.m_Collider)) == api::NameOf(api::GameObjectOf(&self->base)))
            {
                // A tap on the ball asks for the ball selection; until the skins and their screen
                // exist, the request ends there (selection mode would hold the play input with no
                // screen to leave it by).
                BallController::OpenBallSelection(self);
                self->touching = false;
            }
        }
        self->lastReleaseTime = now;
    }
    if (!self->ballThrown && self->touching && !self->steerMode && held)
    {
        if (self->aimMarker != nullptr && self->gameCamera != nullptr)
            api::SetPosition(self->aimMarker,
                             VirelEngine::Camera::ScreenToWorldPoint(self->gameCamera, Vector3(x, y, 5.0f)));
        self->swipeMinX = x < self->swipeMinX ? x : self->swipeMinX;
        self->swipeMaxX = x > self->swipeMaxX ? x : self->swipeMaxX;
    }
    if (up && self->touching)
    {
        if (y > self->swipeZoneHeight)
        {
            self->swipeEnd = Vector2(x, y);
            self->swipeEndTime = now;
            if (!self->steerMode)
            {
                const float s = self->swipeStartX;
                const float lo = self->swipeMinX;
                const float hi = self->swipeMaxX;
                const float width = float(self->screenWidth > 0 ? self->screenWidth : 1);
                self->swipeReleaseX = x;
                if (lo < x && lo < s)
                {
                    self->hook = (x - lo) / width * 20.0f;
                    self->swipeEnd.x = lo;
                }
                else if (hi > s && hi > x)
                {
                    self->hook = (x - hi) / width * 20.0f;
                    self->swipeEnd.x = hi;
                }
                else if (lo == s || hi == s)
                {
                    self->hook = 0.0f;
                }
            }
            BallController::ThrowBall(self);
        }
        self->touching = false;
    }
    const float width = float(self->screenWidth > 0 ? self->screenWidth : 1);
    if (!self->ballThrown && self->touching && y < self->swipeZoneHeight && held && self->ballTransform != nullptr)
    {
        self->touchX = x;
        if (x != self->previousTouchX)
        {
            const float d = Mathf::Clamp(x - self->previousTouchX, -50.0f, 50.0f);
            AxisSetters::AddPosition(self->ballTransform, dt * d * 500.0f / width, 0.0f, 0.0f);
            const float ballX = api::Position(self->ballTransform).x;
            if (-self->ballLimitX < ballX && ballX < self->ballLimitX && self->ballModelTransform != nullptr)
                api::RotateInWorld(self->ballModelTransform, Vector3(0.0f, 0.0f, dt * d * -25000.0f / width));
            self->previousTouchX = self->touchX;
        }
        const float ballX = api::Position(self->ballTransform).x;
        if (ballX > self->ballLimitX)
            AxisSetters::SetPositionX(self->ballTransform, self->ballLimitX);
        else if (ballX < -self->ballLimitX)
            AxisSetters::SetPositionX(self->ballTransform, -self->ballLimitX);
    }
    if (!self->ballThrown && self->touching && self->steerMode && y - self->swipeStart.y > self->swipeZoneHeight)
    {
        self->swipeEnd = Vector2(x, y);
        self->swipeEndTime = now;
        BallController::ThrowBall(self);
    }
    if (self->ballThrown && self->ballBody != nullptr)
    {
        if (self->steerMode)
        {
            if (down)
                self->previousTouchX = x;
            if (held)
            {
                self->touchX = x;
                if (x != self->previousTouchX)
                {
                    const float d = Mathf::Clamp(x - self->previousTouchX, -50.0f, 50.0f);
                    const Vector3 v = api::Velocity(self->ballBody);
                    api::SetVelocity(self->ballBody, Vector3(v.x + dt * d * 800.0f / width, v.y, v.z));
                }
                self->previousTouchX = self->touchX;
            }
        }
        else
        {
            const Vector3 v = api::Velocity(self->ballBody);
            api::SetVelocity(self->ballBody, Vector3(v.x + self->hook * dt, v.y, v.z));
        }
    }
}

// The rolling sound starts, and the fallback that ends a roll whose ball never reaches the end
// of the lane is armed.
void StartRolling(BallController* self)
{
    if (self->rollingSource != nullptr)
    {
        AudioSource::SetVolume(self->rollingSource, BallController::Shared()->soundOn ? 1.0f : 0.0f);
        AudioSource::Play(self->rollingSource);
    }
    self->endOfLaneRuns = 0;
    api::CancelInvoke(&self->base, "EndOfLaneFallback");
    api::Invoke(&self->base, "EndOfLaneFallback", kEndOfLaneFallbackDelay);
}

void FollowWithCamera(BallController* self)
{
    if (self->ballTransform == nullptr || self->cameraTransform == nullptr)
        return;
    const Vector3 ball = api::Position(self->ballTransform);
    self->cameraTargetZ = ball.z < 85.0f ? ball.z - 10.0f : 75.0f;
    self->cameraTargetX = self->rollEnded ? 0.0f : Mathf::Clamp(ball.x, -2.0f, 2.0f);
    const Vector3 camera = api::Position(self->cameraTransform);
    const float z = Mathf::DampTowards(camera.z, self->cameraTargetZ, &self->cameraVelocityZ, 0.5f);
    const float x = Mathf::DampTowards(camera.x, self->cameraTargetX, &self->cameraVelocityX, 0.3f);
    api::SetPosition(self->cameraTransform, Vector3(x, camera.y, z));
    if (self->ballBody != nullptr && self->shadowTransform != nullptr)
    {
        const Vector3 up = api::Up(self->ballTransform);
        if (api::Raycast(api::BodyPosition(self->ballBody), Vector3(-up.x, -up.y, -up.z), &self->rayHit, 100.0f,
                         self->groundMask))
            api::SetPosition(self->shadowTransform, self->rayHit.m_Point);
    }
    if (self->ballThrown && self->gameCamera != nullptr)
        self->gameCamera->m_FieldOfView = Abs(z - self->cameraTargetZ) / 3.0f + 60.0f;
}
} // namespace

BallControllerShared* BallController::Shared()
{
    return static_cast<BallControllerShared*>(ozmirt_class_get_static_data(s_Class));
}

BallController* BallController::Find()
{
    return api::Get<BallController>(api::Find(names::kBall));
}

void BallController::Construct(BallController* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    const int32_t height = api::ScreenHeight();
    const int32_t width = api::ScreenWidth();
    self->swipeZoneHeight = float(height) / 3.2f;
    self->cornerSize = float(width) / 6.4f;
    self->ballLimitX = 4.5f;
    self->steerMode = true;
    self->firstGame = true;
    self->boardPosition = self->boardTarget = 1.0f;
    self->bannerPosition = self->bannerTarget = 1.0f;
    self->menuMusicLevel = 1.0f;
    self->gameMusicLevel = 0.75f;
    self->groundMask = 1;
    ResetScoreTables(self);
}

void BallController::Awake(BallController*) {}

void BallController::Start(BallController* self)
{
    BallControllerShared* shared = Shared();
    api::SetTimeScale(1.0f);
    VirelEngine::MonoBehaviour::SetUseGUILayout(&self->base, false);
    self->screenWidth = api::ScreenWidth();
    self->widthUnit = float(self->screenWidth) / 320.0f;
    api::SetActive(api::Find(names::kStartupCover), false);
    // The launch counter; the other preferences keep their defaults until the settings are built.
    shared->launchCount = api::GetInt(kLaunchCountKey, 0) + 1;
    api::SetInt(kLaunchCountKey, shared->launchCount);
    shared->soundOn = true;
    shared->cheersOn = true;
    shared->musicVolume = 0.55f;
    FindPlayObjects(self);
    FindInterfaceObjects(self);
    if (self->ballTransform != nullptr)
        self->ballStart = api::Position(self->ballTransform);
    self->musicSource = api::Get<AudioSource>(api::Find(names::kMusic));
    self->effectsSource = api::Get<AudioSource>(api::GameObjectOf(&self->base));
    self->rollingSource = api::Get<AudioSource>(api::Find(names::kRollingSound));
    ApplyMusicLevel(self, self->menuMusicLevel);
    shared->currentScreen = api::Str(screens::kMain);
    api::SetActive(self->startCover, false);
    shared->verticalInset = 0;
}

void BallController::Update(BallController* self)
{
    BallControllerShared* shared = Shared();
    if (self->selectingBall)
        return;
    if (self->boardShown)
    {
        self->boardPosition = Mathf::DampTowards(self->boardPosition, self->boardTarget, &self->boardVelocity, 0.2f);
        if (self->boardPosition > 0.998f)
        {
            self->boardShown = false;
            api::SetActive(self->board, false);
        }
        const Vector3 mouse = api::MousePosition();
        if (api::MouseDown() && !self->rollEnded && self->boardPosition < 0.02f && !self->gameOver &&
            mouse.y < 0.6f * float(api::ScreenHeight()))
            CloseScoreboard(self);
    }
    if (shared->playerCount != 1)
        self->bannerPosition =
            Mathf::DampTowards(self->bannerPosition, self->bannerTarget, &self->bannerVelocity, 0.15f);
    if (SameText(shared->currentScreen, screens::kInGame) && !self->paused && !self->gameOver && !self->computerPlaying)
        PlayInput(self);
    FollowWithCamera(self);
}

void BallController::StepUpdate(BallController* self)
{
    if (self->ballBody == nullptr)
        return;
    const Vector3 v = api::Velocity(self->ballBody);
    const float speed = Magnitude(v);
    if (speed > 0.2f && self->ballModelTransform != nullptr)
        api::RotateInWorld(self->ballModelTransform, Vector3(v.z * 1.5f, 0.0f, v.x * -1.5f));
    if (!self->rollEnded && self->ballTransform != nullptr && api::Position(self->ballTransform).y > 1.0f)
        AxisSetters::SetPositionY(self->ballTransform, 1.0f);
    if (Shared()->soundOn && speed > 0.001f && self->rollingSource != nullptr)
        AudioSource::SetVolume(self->rollingSource, Mathf::Saturate(speed / 20.0f));
}

void BallController::OnBallHitPins(BallController* self, VirelEngine::Collision* collision)
{
    if (collision == nullptr)
        return;
    Component* other = reinterpret_cast<Component*>(collision->fields.collider);
    if (!api::TagIs(other, names::kPinTag) || self->pinsHit)
        return;
    BallControllerShared* shared = Shared();
    if (!self->hitSoundPlayed && shared->soundOn)
    {
        if (self->pinsDownCount <= 6)
        {
            PlayOnce(self->effectsSource, RandomClip(self->hitClips));
            if (self->secondRoll == 0)
                PlayOnce(self->effectsSource, RandomClip(self->hitClips));
        }
        else
        {
            PlayOnce(self->effectsSource, self->lightHitClip);
        }
        self->hitSoundPlayed = true;
    }
    self->pinsHit = true;
    if (self->ballBody == nullptr || self->ballTransform == nullptr)
        return;
    const float ballX = Abs(api::Position(self->ballTransform).x);
    if (self->pinsDownCount == 0 && 0.4f < ballX && ballX < 1.5f)
    {
        const Vector3 centre = api::BodyPosition(self->ballBody);
        for (self->scanIndex = 0; self->scanIndex < kPins; ++self->scanIndex)
            if (self->pinBodies[self->scanIndex] != nullptr)
                api::AddExplosionForce(self->pinBodies[self->scanIndex], api::RandomRange(87.0f, 250.0f), centre,
                                       11.0f, 3.0f);
    }
}

void BallController::OnLaneTrigger(BallController* self, VirelEngine::Collider* other)
{
    const std::string name = api::NameOf(api::GameObjectOf(other));
    if (name == names::kLaneEnd)
    {
        ReachEndOfLane(self);
    }
    else if (name == names::kGutter)
    {
        self->gutterBall = true;
        api::SetActive(self->gutterNotice, true);
    }
}

void BallController::EndOfLaneFallback(BallController* self)
{
    if (self->ballThrown)
        ReachEndOfLane(self);
}

void BallController::ThrowBall(BallController* self)
{
    if (self->ballThrown)
        return;
    const float rise = self->swipeEnd.y - self->swipeStart.y;
    self->throwPower = rise;
    if (rise < 20.0f)
        return;
    BallControllerShared* shared = Shared();
    self->hitSoundPlayed = false;
    self->touching = false;
    self->ballThrown = true;
    self->pinsHit = self->rollEnded = self->gutterBall = false;
    shared->throwTotal += 1;
    StoreStatistic(self, kThrowsKey, shared->throwTotal);
    self->throwPower = rise / self->swipeZoneHeight * 70.0f + 20.0f;
    const float duration = self->swipeEndTime - self->swipeStartTime;
    self->swipeFactor = Abs((duration < 1.0f ? duration : 1.0f) - 1.0f) * api::RandomRange(0.5f, 1.0f);
    const float power = self->swipeFactor * self->throwPower;
    self->throwPower = power < 30.0f ? 30.0f : (power > 70.0f ? 70.0f : power);
    self->throwSide = (self->swipeEnd.x - self->swipeStart.x) / float(self->screenWidth > 0 ? self->screenWidth : 1);
    if (self->ballBody != nullptr)
        api::SetVelocity(self->ballBody, Vector3(self->throwSide * 25.0f, 0.0f, self->throwPower));
    StartRolling(self);
}

void BallController::ThrowForComputer(BallController* self, Vector3 velocity)
{
    if (self->ballBody != nullptr)
        api::SetVelocity(self->ballBody, velocity);
    self->ballThrown = true;
    HideNotice(self);
    StartRolling(self);
}

void BallController::PlayGutterSound(BallController* self)
{
    if (self->gutterBall && Shared()->cheersOn && self->gutterClips != nullptr &&
        ozmirt_array_length(self->gutterClips) > 0)
        PlayOnce(self->effectsSource,
                 *static_cast<AudioClip**>(ozmirt_array_addr(self->gutterClips, int32_t(sizeof(void*)), 0)));
}

void BallController::ResetScoreTables(BallController* self)
{
    OzmirtString* empty = api::Str("");
    for (int p = 0; p < kPlayers; ++p)
    {
        for (int r = 0; r < kRolls; ++r)
        {
            self->rolls[p][r] = -1;
            self->rollMarks[p][r] = empty;
        }
        for (int f = 0; f < kFrames; ++f)
        {
            self->frameTotals[p][f] = -1;
            self->frameKinds[p][f] = -1;
        }
    }
}

void BallController::OnPinDown(BallController* self, int32_t pin)
{
    if (pin < 0 || pin >= kPins || self->pinsDown[pin] != 0)
        return;
    api::SetActive(self->pinIcons[pin], false);
    self->pinsDown[pin] = 1;
    self->pinsDownCount += 1;
    if (self->pinsDownCount == 10 && Shared()->cheersOn)
        PlayOnce(self->effectsSource, RandomClip(self->secondRoll == 1 ? self->spareCheers : self->strikeCheers));
}

void BallController::EndOfRoll(BallController* self)
{
    BallControllerShared* shared = Shared();
    const int p = self->currentPlayer;
    const int r = self->rollIndex[p];
    const int m = self->markIndex[p];
    const int f = self->frameIndex;
    api::CancelInvoke(&self->base, "EndOfLaneFallback");
    if (SameText(shared->playerNames[0], kAllStrikesTestName))
        self->pinsDownCount = 10;
    if (self->rollingSource != nullptr)
        AudioSource::Stop(self->rollingSource);
    ShowRollBanner(self);
    // The tables hold 21 rolls; a roll past them (which the rules never make) is not recorded.
    if (r >= kRolls || m >= kRolls)
    {
        api::LogWarning("A roll past the end of the score table was not recorded.");
    }
    else if (self->secondRoll == 1)
    {
        self->rolls[p][r] = self->pinsDownCount - (r > 0 ? self->rolls[p][r - 1] : 0);
        if (self->pinsDownCount == 10)
        {
            self->rollMarks[p][m] = api::Str(kSpareMark);
            SetFrameKindIfUndecided(self, p, f, 2);
            if (shared->playerCount == 1)
            {
                shared->spareTotal += 1;
                StoreStatistic(self, kSparesKey, shared->spareTotal);
                ReportAchievement(self, kFirstSpare, 100.0);
                ReportAchievement(self, kSpareCount, double(shared->spareTotal));
            }
        }
        else
        {
            self->rollMarks[p][m] = api::Numbered("", self->rolls[p][r]);
            SetFrameKindIfUndecided(self, p, f, 0);
        }
        self->rollIndex[p] += 1;
        self->markIndex[p] += 1;
        ResetPins(self);
    }
    else if (self->pinsDownCount < 10)
    {
        for (int i = 0; i < kPins; ++i)
            if (self->pinsDown[i] == 1)
                api::SetActive(self->pins[i], false);
        self->rolls[p][r] = self->pinsDownCount;
        self->rollMarks[p][m] = api::Numbered("", self->pinsDownCount);
        self->rollIndex[p] += 1;
        self->markIndex[p] += 1;
        ScoreFrames(self);
        if (self->scoredFrames[p] > 9)
            ResetPins(self);
        else
            self->secondRoll = 1;
    }
    else
    {
        self->rolls[p][r] = 10;
        self->rollIndex[p] += 1;
        self->rollMarks[p][m] = api::Str(kStrikeMark);
        self->markIndex[p] += 1;
        if (f <= 8 && m + 1 < kRolls)
        {
            self->rollMarks[p][m + 1] = api::Str(kStrikeFiller);
            self->markIndex[p] += 1;
        }
        SetFrameKindIfUndecided(self, p, f, 1);
        ResetPins(self);
        if (shared->playerCount == 1)
        {
            shared->strikeTotal += 1;
            StoreStatistic(self, kStrikesKey, shared->strikeTotal);
            ReportAchievement(self, kFirstStrike, 100.0);
            ReportAchievement(self, kStrikeCount, double(shared->strikeTotal));
        }
    }

    ClearRollFlags(self);
    StopBallAtStart(self);
    api::SetActive(self->gutterNotice, false);
    AdvanceTurn(self);
    if (self->computerPlaying)
        CloseScoreboard(self);
    else if (self->gameMode == 1)
        api::Invoke(&self->base, "CloseScoreboard", 3.0f);
    ApplyBallSkin(self);
}

void BallController::ShowRollBanner(BallController* self)
{
    const int p = self->currentPlayer;
    const int r = self->rollIndex[p];
    const int k = self->streakStart[p];
    const bool solo = Shared()->playerCount == 1;
    auto rolled = [&](int index) { return index >= 0 && index < kRolls ? self->rolls[p][index] : -1; };
    if (self->pinsDownCount == 10 && self->secondRoll == 1)
    {
        ShowBanner(self, kSpareBanner);
    }
    else if (self->pinsDownCount == 10)
    {
        if (k + 1 < r)
        {
            if (rolled(r - 1) != 10)
            {
                ShowBanner(self, kStrikeBanner);
            }
            else if (rolled(r - 2) == 10)
            {
                ShowBanner(self, kThreeStrikesBanner);
                self->streakStart[p] = r + 1;
                if (solo)
                    ReportAchievement(self, kThreeInARow, 100.0);
            }
            else
            {
                ShowBanner(self, kTwoStrikesBanner);
                if (solo)
                    ReportAchievement(self, kTwoInARow, 100.0);
            }
        }
        else if (k >= r || rolled(r - 1) != 10)
        {
            ShowBanner(self, kStrikeBanner);
        }
        else
        {
            ShowBanner(self, kTwoStrikesBanner);
            if (solo)
                ReportAchievement(self, kTwoInARow, 100.0);
        }
    }
    else if (self->gutterBall)
    {
        ShowBanner(self, kGutterBanner);
        if (solo)
            ReportAchievement(self, kGutterBallAchievement, 100.0);
    }
}

void BallController::ScoreFrames(BallController* self)
{
    const int p = self->currentPlayer;
    const int f = self->scoredFrames[p];
    const int s = self->nextFrameRoll[p];
    const int t = self->rollIndex[p];
    if (f > 9)
        return;
    const int32_t previous = f > 0 ? self->frameTotals[p][f - 1] : 0;
    switch (self->frameKinds[p][f])
    {
    case 1:
        if (s + 2 < t)
        {
            self->frameTotals[p][f] = self->rolls[p][s + 1] + self->rolls[p][s + 2] + 10 + previous;
            self->scoredFrames[p] += 1;
            self->nextFrameRoll[p] = t - 2;
        }
        break;
    case 2:
        if (s + 2 < t)
        {
            self->frameTotals[p][f] = self->rolls[p][s + 2] + 10 + previous;
            self->scoredFrames[p] += 1;
            self->nextFrameRoll[p] = t - 1;
        }
        break;
    case 0:
        self->frameTotals[p][f] = self->pinsDownCount + previous;
        self->scoredFrames[p] += 1;
        self->nextFrameRoll[p] = t;
        break;
    default:
        break;
    }
    FillScoreboard(self);
    CheckEndOfGame(self);
}

void BallController::SetGameMode(BallController* self, int32_t mode)
{
    self->gameMode = mode;
}

void BallController::SetPlayerCount(BallController*, int32_t count)
{
    BallControllerShared* shared = Shared();
    shared->playerCount = count < 1 ? 1 : (count > kPlayers ? kPlayers : count);
    for (int i = 0; i < kPlayers; ++i)
        if (Trimmed(shared->playerNames[i]).empty())
            shared->playerNames[i] = api::Numbered(kDefaultNamePrefix, i + 1);
}

void BallController::StartGame(BallController* self)
{
    BallControllerShared* shared = Shared();
    api::CancelInvoke(&self->base, "EndOfRoll");
    api::CancelInvoke(&self->base, "EndOfLaneFallback");
    if (self->gameOver && self->musicSource != nullptr)
    {
        AudioSource::Stop(self->musicSource);
        MusicPlayer::Shared()->musicEnabled = true;
    }
    ApplyMusicLevel(self, self->gameMusicLevel);
    self->pinsDownCount = 0;
    self->touching = self->computerPlaying = self->rollEnded = self->gutterBall = false;
    self->paused = self->gameOver = self->ballThrown = self->pinsHit = false;
    std::memset(self->rollIndex, 0, sizeof(self->rollIndex));
    std::memset(self->markIndex, 0, sizeof(self->markIndex));
    std::memset(self->scoredFrames, 0, sizeof(self->scoredFrames));
    std::memset(self->nextFrameRoll, 0, sizeof(self->nextFrameRoll));
    std::memset(self->streakStart, 0, sizeof(self->streakStart));
    self->secondRoll = self->frameIndex = self->currentPlayer = self->winnerIndex = 0;
    self->boardShown = false;
    self->boardPosition = self->boardTarget = 1.0f;
    api::SetActive(self->board, false);
    StopBallAtStart(self);
    ApplyBallSkin(self);
    if (self->cameraTransform != nullptr)
    {
        AxisSetters::SetPositionZ(self->cameraTransform, 45.0f);
        AxisSetters::SetPositionX(self->cameraTransform, 0.0f);
    }
    if (self->ballModelTransform != nullptr)
        api::SetLocalEulerAngles(self->ballModelTransform, Vector3(0.0f, 296.0f, 0.0f));
    api::SetActive(self->gutterNotice, false);
    api::SetActive(self->resultBanner, false);
    ResetScoreTables(self);
    ResetPins(self);
    api::SetActive(self->hud, true);
    api::SetActive(self->menuBackdrop, false);
    api::SetActive(self->menuOverlay, false);
    HideNotice(self);
    self->currentName = shared->playerNames[0];
    if (shared->playerCount != 1)
        ShowNameBanner(self);
    GoToScreen(self, api::Str(self->firstGame ? screens::kHowToPlay : screens::kInGame));
}

void BallController::ResetPins(BallController* self)
{
    ScoreFrames(self);
    if (self->frameKinds[self->currentPlayer][self->frameIndex] == 0)
        ScoreFrames(self);
    self->pinsDownCount = 0;
    std::memset(self->pinsDown, 0, sizeof(self->pinsDown));
    self->secondRoll = 0;
    for (int i = 0; i < kPins; ++i)
    {
        api::SetActive(self->pins[i], true);
        if (Rigidbody* body = self->pinBodies[i])
        {
            api::SetVelocity(body, Vector3::zero());
            api::SetAngularVelocity(body, Vector3::zero());
        }
        if (Transform* pin = api::TransformOf(self->pins[i]))
        {
            api::SetRotation(pin, Quaternion::identity());
            api::SetPosition(pin, self->pinStarts[i]);
        }
        api::SetActive(self->pinIcons[i], true);
    }
}

void BallController::AdvanceTurn(BallController* self)
{
    if (self->secondRoll == 1)
        return;
    if (self->frameIndex <= 8 || self->scoredFrames[self->currentPlayer] >= 10)
        self->currentPlayer += 1;
    if (self->currentPlayer >= Shared()->playerCount)
    {
        self->currentPlayer = 0;
        if (self->frameIndex <= 8)
            self->frameIndex += 1;
    }
}

void BallController::PrepareTurn(BallController* self)
{
    BallControllerShared* shared = Shared();
    if (self->secondRoll == 1)
    {
        if (self->computerPlaying)
            StartComputerTurn(self);
    }
    else
    {
        self->currentName = shared->playerNames[self->currentPlayer];
        if (self->gameMode == 1 && self->currentPlayer == 1)
            StartComputerTurn(self);
        else
            self->computerPlaying = false;
    }
    if (shared->playerCount != 1)
        ShowNameBanner(self);
}

void BallController::StartComputerTurn(BallController* self)
{
    if (ComputerTurn* turn = ComputerTurn::Create(self))
        api::StartCoroutine(&self->base, reinterpret_cast<OzmirtObject*>(turn));
}

void BallController::QuitToMenu(BallController* self)
{
    if (self->gameOver && self->musicSource != nullptr)
    {
        AudioSource::Stop(self->musicSource);
        MusicPlayer::Shared()->musicEnabled = true;
    }
    ApplyMusicLevel(self, self->menuMusicLevel);
    self->paused = self->gameOver = false;
    api::SetTimeScale(1.0f);
    StopBallAtStart(self);
    self->bannerTarget = 1.0f;
    api::CancelInvoke(&self->base, "EndOfRoll");
    api::CancelInvoke(&self->base, "EndOfLaneFallback");
    api::SetActive(self->menuBackdrop, true);
    api::SetActive(self->menuOverlay, true);
    api::SetActive(self->hud, false);
    GoToScreen(self, api::Str(screens::kMain));
    if (self->ratePopup != nullptr)
        RatePopup::ShowIfDue(self->ratePopup);
}

void BallController::CountSecretTap(BallController* self)
{
    if (self->oneFrameGames)
        return;
    self->tapCount += 1;
    if (self->tapCount >= 10)
        self->oneFrameGames = true;
}

void BallController::GoToScreen(BallController*, OzmirtString* key)
{
    Shared()->currentScreen = key;
}

void BallController::ShowScoreboard(BallController* self)
{
    api::SetActive(self->board, true);
    self->boardShown = true;
    self->boardTarget = 0.0f;
    self->boardPlayer = self->currentPlayer;
    FillScoreboard(self);
}

void BallController::CloseScoreboard(BallController* self)
{
    self->boardTarget = 1.0f;
    if (!self->boardOpenedByButton)
        PrepareTurn(self);
    self->boardOpenedByButton = false;
    api::CancelInvoke(&self->base, "CloseScoreboard");
}

void BallController::FillScoreboard(BallController*) {}

void BallController::ShowNameBanner(BallController* self)
{
    self->bannerTarget = 0.0f;
}

void BallController::HideNameBanner(BallController* self)
{
    self->bannerTarget = 1.0f;
}

void BallController::ShowNotice(BallController* self, OzmirtString* text)
{
    api::SetActive(self->notice, true);
    if (self->noticeLabel != nullptr)
        VirelEngineUI::UIText::SetText(reinterpret_cast<VirelEngineUI::UIText*>(self->noticeLabel), text);
}

void BallController::HideNotice(BallController* self)
{
    api::SetActive(self->notice, false);
}

void BallController::EndOfGame(BallController*) {}

void BallController::ApplyMusicLevel(BallController* self, float level)
{
    if (self->musicSource == nullptr)
        return;
    AudioSource::SetVolume(self->musicSource, Shared()->musicVolume * level);
    if (Shared()->musicVolume > 0.0f && !AudioSource::GetIsPlaying(self->musicSource) && MusicPlayer::s_Class != nullptr)
        MusicPlayer::Shared()->musicEnabled = true;
}

void BallController::ApplyBallSkin(BallController*) {}

void BallController::OpenBallSelection(BallController*) {}

void BallController::SaveNames(BallController*) {}

void BallController::ReportAchievement(BallController*, int32_t, double) {}

void BallController::StoreStatistic(BallController*, const char* key, int32_t value)
{
    api::SetInt(key, value);
}

void BallController::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class = DeclareClass(image, nameSpace, "BallController", VirelEngine::MonoBehaviour::s_Class,
                                            sizeof(BallController));
    if (k == nullptr)
        return;
    SetStaticDataSize(k, int32_t(sizeof(BallControllerShared)));
    BallControllerShared* shared = Shared();
    shared->appId = 29;
    shared->gameTitle = api::Str("Lane Ten Bowling");
    shared->playerCount = 1;
    for (int i = 0; i < kPlayers; ++i)
        shared->playerNames[i] = api::Numbered(kDefaultNamePrefix, i + 1);
    shared->averageText = api::Str("");
    const char* const links[6] = {"https://lanegames.example/", "https://store.example/app/lane-ten-bowling",
                                  "https://store-alt.example/app/lane-ten-bowling", "https://lanegames.example/more",
                                  "https://lanegames.example/links/store.txt",
                                  "https://lanegames.example/links/store-alt.txt"};
    for (int i = 0; i < 6; ++i)
        shared->storeLinks[i] = api::Str(links[i]);
    shared->transitionActive = true;
    shared->menuTransition = 1.0f;
    shared->panelTransition = 1.0f;

    AddField(k, "groundMask", TypeOf(CorlibClass("System", "Int32")), int32_t(offsetof(BallController, groundMask)));
    AddInstanceMethod<&Construct>(k, ".ctor");
    AddInstanceMethod<&Awake>(k, "Awake");
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
    AddInstanceMethod<&StepUpdate>(k, "FixedUpdate");
    AddInstanceMethod<&OnBallHitPins>(k, "OnCollisionEnter");
    AddInstanceMethod<&OnLaneTrigger>(k, "OnTriggerEnter");
    AddInstanceMethod<&ThrowBall>(k, "ThrowBall");
    AddInstanceMethod<&PlayGutterSound>(k, "PlayGutterSound");
    AddInstanceMethod<&EndOfLaneFallback>(k, "EndOfLaneFallback");
    AddInstanceMethod<&EndOfRoll>(k, "EndOfRoll");
    AddInstanceMethod<&OnPinDown>(k, "OnPinDown");
    AddInstanceMethod<&SetGameMode>(k, "SetGameMode");
    AddInstanceMethod<&SetPlayerCount>(k, "SetPlayerCount");
    AddInstanceMethod<&StartGame>(k, "StartGame");
    AddInstanceMethod<&ResetPins>(k, "ResetPins");
    AddInstanceMethod<&PrepareTurn>(k, "PrepareTurn");
    AddInstanceMethod<&QuitToMenu>(k, "QuitToMenu");
    AddInstanceMethod<&CountSecretTap>(k, "CountSecretTap");
    AddInstanceMethod<&GoToScreen>(k, "GoToScreen");
    AddInstanceMethod<&ShowScoreboard>(k, "ShowScoreboard");
    AddInstanceMethod<&CloseScoreboard>(k, "CloseScoreboard");
    AddInstanceMethod<&StartComputerTurn>(k, "StartComputerTurn");
}
} // namespace Bowling
