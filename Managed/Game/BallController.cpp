#include "Managed/Game/BallController.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/ComputerTurn.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/PreferenceWrites.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/VirelEngine/Collision.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/SocialPlatforms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

namespace Bowling
{
OzmirtClass* BallController::s_Class = nullptr;

namespace
{
using VirelEngine::AudioClip;
using VirelEngine::AudioSource;
using VirelEngine::Mathf;

using VirelEngineUI::UIText;

// The back key's key code (Escape).
constexpr int32_t kEscapeKey = 27;

// Preference keys; the per-player and per-entry keys are the prefix and the index.
constexpr const char kStrikesKey[] = "strikes";
constexpr const char kSparesKey[] = "spares";
constexpr const char kThrowsKey[] = "throws";
constexpr const char kGamesKey[] = "games";
constexpr const char kScoreSumKey[] = "scoreSum";
constexpr const char kBestScoreKey[] = "bestScore";
constexpr const char kNameKeyPrefix[] = "playerName";
constexpr const char kSoundKey[] = "soundEffects";
constexpr const char kCheersKey[] = "crowdSounds";
constexpr const char kMusicVolumeKey[] = "musicVolume";
constexpr const char kControlModeKey[] = "controlMode";
constexpr const char kHighNameKeyPrefix[] = "highScoreName";
constexpr const char kHighScoreKeyPrefix[] = "highScore";

constexpr const char kHoursSuffix[] = "h ";
constexpr const char kMinutesSuffix[] = "m ";
constexpr const char kSecondsSuffix[] = "s";

// The game's Game Center identifiers: the two leaderboards, then the eight achievements.
const char* const kLeaderboardIds[kLeaderboards] = {"lanegames.bowling.bestgame", "lanegames.bowling.strikes"};
const char* const kAchievementIds[kAchievements] = {
    "lanegames.bowling.firststrike", "lanegames.bowling.firstspare", "lanegames.bowling.gutterball",
    "lanegames.bowling.double",      "lanegames.bowling.turkey",     "lanegames.bowling.perfectgame",
    "lanegames.bowling.spares",      "lanegames.bowling.strikes"};

std::string KeyOf(const char* prefix, int index)
{
    return prefix + std::to_string(index);
}
std::string Decimal(int32_t value)
{
    return std::to_string(value);
}

void SetLabel(UIText* label, const std::string& text)
{
    if (label != nullptr)
        UIText::SetText(label, ScriptText::New(text));
}
void SetLabel(UIText* label, OzmirtString* text)
{
    if (label != nullptr)
        UIText::SetText(label, text);
}
UIText* TextOf(GameObject* object)
{
    return VirelEngine::GetComponent<UIText>(object);
}
UIText* FindText(const std::string& name)
{
    return TextOf(GameObject::Find(ScriptText::New(name)));
}
RectTransform* FindRect(const std::string& name)
{
    return VirelEngine::GetComponent<RectTransform>(GameObject::Find(ScriptText::New(name)));
}
// The object found by name, deactivated.
GameObject* FindHidden(const char* name)
{
    GameObject* object = GameObject::Find(ScriptText::New(name));
    GameObject::SetActive(object, false);
    return object;
}
// The stored name, or the default when none is stored.
OzmirtString* StoredText(const std::string& key, const std::string& fallback)
{
    return ScriptText::New(
        ScriptText::Utf8(PlayerPrefs::GetString(ScriptText::New(key), ScriptText::New(fallback))).c_str());
}
// A stored value outside lo..hi (a damaged or foreign preferences file) reads as the fallback.
int32_t StoredInRange(const std::string& key, int32_t lo, int32_t hi, int32_t fallback)
{
    const int32_t value = PlayerPrefs::GetInt(ScriptText::New(key), fallback);
    if (value >= lo && value <= hi)
        return value;
    ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(ScriptText::New("The stored preference '" + key +
                                                                       "' is out of range; its default is used.")),
                       nullptr);
    return fallback;
}
int32_t StoredSkinSlot(const std::string& key, int32_t fallback)
{
    return StoredInRange(key, 0, kSkinSlots - 1, fallback);
}
std::string DefaultName(int player)
{
    return kDefaultNamePrefix + std::to_string(player + 1);
}
std::string AverageText(const BallControllerShared* shared)
{
    if (shared->scoreSum < 1)
        return kNoScoreText;
    return Decimal(shared->gamesPlayed > 0 ? shared->scoreSum / shared->gamesPlayed : 0);
}
// The scoreboard panel at its slide position, its arrow turned with it.
void PlaceBoard(BallController* self)
{
    if (self->boardRect != nullptr)
        AxisSetters::SetAnchoredPositionY(self->boardRect, self->boardRestY - self->boardPosition * self->boardRestY);
    if (self->boardArrow != nullptr)
        AxisSetters::SetEulerAnglesZ(self->boardArrow, (1.0f - self->boardPosition) * -180.0f);
}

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
    return ScriptText::Utf8(a) == b;
}
std::string Trimmed(OzmirtString* text)
{
    const std::string s = ScriptText::Utf8(text);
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
    const int32_t index = Random::Range(0, count);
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
        Rigidbody::SetVelocity(self->ballBody, Vector3::zero());
    if (self->ballTransform != nullptr)
        Transform::SetPosition(self->ballTransform, self->ballStart);
}

void FindPlayObjects(BallController* self)
{
    GameObject* ball = Component::GetGameObject(&self->base);
    self->ballBody = VirelEngine::GetComponent<Rigidbody>(ball);
    self->ballTransform = Component::GetTransform(&self->base);
    if (GameObject* camera = GameObject::Find(ScriptText::New(names::kCamera)))
    {
        self->cameraTransform = GameObject::GetTransform(camera);
        self->gameCamera = VirelEngine::GetComponent<VirelEngine::Camera>(camera);
    }
    self->ballModel = GameObject::Find(ScriptText::New(names::kBallModel));
    self->ballModelTransform = GameObject::GetTransform(self->ballModel);
    self->shadowTransform = GameObject::GetTransform(GameObject::Find(ScriptText::New(names::kShadow)));
    self->gutterNotice = GameObject::Find(ScriptText::New(names::kGutterNotice));
    GameObject::SetActive(self->gutterNotice, false);
    self->hud = GameObject::Find(ScriptText::New(names::kHud));
    GameObject::SetActive(self->hud, false);
    self->aimMarker = GameObject::GetTransform(GameObject::Find(ScriptText::New(names::kAimMarker)));
    for (int i = 0; i < kPins; ++i)
    {
        self->pins[i] = GameObject::Find(ScriptText::Numbered(names::kPinPrefix, i));
        if (GameObject* pin = self->pins[i])
        {
            self->pinBodies[i] = VirelEngine::GetComponent<Rigidbody>(pin);
            self->pinStarts[i] = Transform::GetPosition(GameObject::GetTransform(pin));
        }
        self->pinIcons[i] = GameObject::Find(ScriptText::Numbered(names::kPinIconPrefix, i));
    }
}

void FindInterfaceObjects(BallController* self)
{
    BallControllerShared* shared = BallController::Shared();
    self->startCover = GameObject::Find(ScriptText::New(names::kStartCover));
    self->menuBackdrop = GameObject::Find(ScriptText::New(names::kMenuBackdrop));
    self->menuOverlay = GameObject::Find(ScriptText::New(names::kMenuOverlay));
    self->board = FindHidden(names::kBoard);
    self->boardRect = FindRect(names::kBoardPanel);
    if (self->boardRect != nullptr)
    {
        self->boardRestY = RectTransformMembers::GetAnchoredPosition(self->boardRect).y;
        AxisSetters::SetAnchoredPositionY(self->boardRect, self->boardRestY - self->boardRestY * self->boardPosition);
    }
    self->boardArrow = GameObject::GetTransform(GameObject::Find(ScriptText::New(names::kBoardArrow)));
    for (int i = 0; i < kRolls; ++i)
        self->markCells[i] = FindText(KeyOf(names::kMarkCellPrefix, i));
    for (int i = 0; i < kFrames; ++i)
        self->totalCells[i] = FindText(KeyOf(names::kTotalCellPrefix, i));
    for (int i = 0; i < kPlayers; ++i)
    {
        self->playerTabs[i] = FindRect(KeyOf(names::kTabPrefix, i));
        self->tabLabels[i] = FindText(KeyOf(names::kTabPrefix, i) + names::kTabLabelSuffix);
    }
    self->notice = GameObject::Find(ScriptText::New(names::kNotice));
    self->noticeLabel = reinterpret_cast<Component*>(TextOf(self->notice));
    self->resultBanner = FindHidden(names::kResultBanner);
    for (int i = 0; i < kPlayers; ++i)
    {
        self->nameFields[i] = VirelEngine::GetComponent<VirelEngineUI::TextEntryField>(
            GameObject::Find(ScriptText::New(KeyOf(names::kNameFieldPrefix, i))));
        if (self->nameFields[i] != nullptr)
            VirelEngineUI::TextEntryField::SetText(self->nameFields[i], shared->playerNames[i]);
    }
    self->drawPanel = GameObject::Find(ScriptText::New(names::kDrawPanel));
    self->soloPanel = GameObject::Find(ScriptText::New(names::kSoloPanel));
    self->versusPanel = GameObject::Find(ScriptText::New(names::kVersusPanel));
    self->rankingPanel = GameObject::Find(ScriptText::New(names::kRankingPanel));
    self->soloScoreLabel = FindText(names::kSoloScore);
    self->versusNameLabel = FindText(names::kVersusName);
    self->versusScoreLabel = FindText(names::kVersusScore);
    self->computerScoreLabel = FindText(names::kComputerScore);
    self->versusWinnerLabel = FindText(names::kVersusWinner);
    self->rankingLabel = FindText(names::kRanking);
    self->rankingWinnerLabel = FindText(names::kRankingWinner);
    self->newBestBadge = GameObject::Find(ScriptText::New(names::kNewBestBadge));
    self->perfectBadge = GameObject::Find(ScriptText::New(names::kPerfectBadge));
    self->resultsGroupA = GameObject::Find(ScriptText::New(names::kResultsGroupA));
    self->resultsGroupB = GameObject::Find(ScriptText::New(names::kResultsGroupB));
    self->congratsObject = GameObject::Find(ScriptText::New(names::kCongrats));
    self->highScoreLabel = FindText(names::kHighScoreLabel);
    BallController::ShowHighScoreTable(self);
    self->markerForPage1 = GameObject::Find(ScriptText::New(names::kMarkerForPage1));
    self->markerForPage0 = GameObject::Find(ScriptText::New(names::kMarkerForPage0));
    self->selectTitleLabel = FindText(names::kSelectTitle);
    self->pageLabel = FindText(names::kPageLabel);
    self->selectExtra = GameObject::Find(ScriptText::New(names::kSelectExtra));
    self->steerModeToggle =
        VirelEngine::GetComponent<VirelEngineUI::UIToggle>(GameObject::Find(ScriptText::New(names::kSteerToggle)));
    self->hookModeToggle =
        VirelEngine::GetComponent<VirelEngineUI::UIToggle>(GameObject::Find(ScriptText::New(names::kHookToggle)));
    BallController::SetControlMode(self, self->steerMode);
    self->ratePopup = VirelEngine::GetComponent<RatePopup>(GameObject::Find(ScriptText::New(names::kRatePopup)));
    if (self->ratePopup != nullptr)
        RatePopup::HideNow(self->ratePopup);
}

void ShowBanner(BallController* self, int32_t kind)
{
    PanelAnimator::Shared()->bannerIndex = kind;
    GameObject::SetActive(self->resultBanner, true);
}

// The end-of-lane handling: once per roll, guarded by rollEnded.
void ReachEndOfLane(BallController* self)
{
    if (self->rollEnded)
        return;
    self->rollEnded = true;
    self->endOfLaneRuns += 1;
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    self->boardOpenedByButton = false;
    BallController::ShowScoreboard(self);
    self->bannerTarget = 1.0f;
    MonoBehaviour::Invoke(&self->base, ScriptText::New("EndOfRoll"), 3.5f);
    MonoBehaviour::Invoke(&self->base, ScriptText::New("PlayGutterSound"), 0.7f);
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
    // Final totals: a one-frame game ends with the tenth frames unscored.
    int32_t best = self->FinalTotal(0);
    for (int i = 1; i < kPlayers; ++i)
        best = std::max(best, self->FinalTotal(i));
    for (int i = 0; i < shared->playerCount && i < kPlayers; ++i)
        if (self->FinalTotal(i) == best)
            self->winnerIndex = i;
    BallController::EndOfGame(self);
}

// The play input of one frame (steer and hook modes).
void PlayInput(BallController* self)
{
    const Vector3 mouse = Input::GetMousePosition();
    const float x = mouse.x;
    const float y = mouse.y;
    const float now = Time::GetTimeSinceLevelLoad();
    const float dt = Time::GetDeltaTime();
    const bool down = Input::GetMouseButtonDown(0);
    const bool held = Input::GetMouseButton(0);
    const bool up = Input::GetMouseButtonUp(0);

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
            if (Physics::Raycast(ray.m_Origin, ray.m_Direction, &self->rayHit, 100.0f,
                                 Physics::kDefaultRaycastLayers) &&
                ScriptText::Utf8(VirelEngine::Object::GetName(Component::GetGameObject(self->rayHit.m_Collider))) ==
                    ScriptText::Utf8(VirelEngine::Object::GetName(Component::GetGameObject(&self->base))))
            {
                BallController::RequestBallSelection(self);
                self->touching = false;
            }
        }
        self->lastReleaseTime = now;
    }
    if (!self->ballThrown && self->touching && !self->steerMode && held)
    {
        if (self->aimMarker != nullptr && self->gameCamera != nullptr)
            Transform::SetPosition(self->aimMarker,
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
            const float ballX = Transform::GetPosition(self->ballTransform).x;
            if (-self->ballLimitX < ballX && ballX < self->ballLimitX && self->ballModelTransform != nullptr)
                Transform::Rotate(self->ballModelTransform, Vector3(0.0f, 0.0f, dt * d * -25000.0f / width),
                                  VirelEngine::kSpaceWorld);
            self->previousTouchX = self->touchX;
        }
        const float ballX = Transform::GetPosition(self->ballTransform).x;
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
                    const Vector3 v = Rigidbody::GetVelocity(self->ballBody);
                    Rigidbody::SetVelocity(self->ballBody, Vector3(v.x + dt * d * 800.0f / width, v.y, v.z));
                }
                self->previousTouchX = self->touchX;
            }
        }
        else
        {
            const Vector3 v = Rigidbody::GetVelocity(self->ballBody);
            Rigidbody::SetVelocity(self->ballBody, Vector3(v.x + self->hook * dt, v.y, v.z));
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
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    MonoBehaviour::Invoke(&self->base, ScriptText::New("EndOfLaneFallback"), kEndOfLaneFallbackDelay);
}

void FollowWithCamera(BallController* self)
{
    if (self->ballTransform == nullptr || self->cameraTransform == nullptr)
        return;
    const Vector3 ball = Transform::GetPosition(self->ballTransform);
    self->cameraTargetZ = ball.z < 85.0f ? ball.z - 10.0f : 75.0f;
    self->cameraTargetX = self->rollEnded ? 0.0f : Mathf::Clamp(ball.x, -2.0f, 2.0f);
    const Vector3 camera = Transform::GetPosition(self->cameraTransform);
    const float z = Mathf::DampTowards(camera.z, self->cameraTargetZ, &self->cameraVelocityZ, 0.5f);
    const float x = Mathf::DampTowards(camera.x, self->cameraTargetX, &self->cameraVelocityX, 0.3f);
    Transform::SetPosition(self->cameraTransform, Vector3(x, camera.y, z));
    if (self->ballBody != nullptr && self->shadowTransform != nullptr)
    {
        const Vector3 up = Transform::GetUp(self->ballTransform);
        if (Physics::Raycast(Rigidbody::GetPosition(self->ballBody), Vector3(-up.x, -up.y, -up.z), &self->rayHit,
                             100.0f, self->groundMask))
            Transform::SetPosition(self->shadowTransform, self->rayHit.m_Point);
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
    return VirelEngine::GetComponent<BallController>(GameObject::Find(ScriptText::New(names::kBall)));
}

void BallController::Construct(BallController* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    const int32_t height = Screen::GetHeight();
    const int32_t width = Screen::GetWidth();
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
    self->showHintOnce = true;
    for (int i = 0; i < kLeaderboards; ++i)
        self->leaderboardIds[i] = ScriptText::New(kLeaderboardIds[i]);
    for (int i = 0; i < kAchievements; ++i)
        self->achievementIds[i] = ScriptText::New(kAchievementIds[i]);
    for (int i = 0; i < kHighScoreEntries; ++i)
        self->highNames[i] = ScriptText::New(kNoHighScoreName);
    ResetScoreTables(self);
    self->screenKeys = ozmirt_array_new(ozmirt::CorlibClass("System", "String"), screens::kCount);
    for (int32_t i = 0; i < screens::kCount && self->screenKeys != nullptr; ++i)
        *static_cast<OzmirtString**>(ozmirt_array_addr(self->screenKeys, int32_t(sizeof(void*)), uint32_t(i))) =
            ScriptText::New(screens::kKeys[i]);
    self->pendingScreen = ScriptText::New(screens::kNone);
    self->pendingCall = ScriptText::New("");
}

void BallController::Awake(BallController* self)
{
    self->nameBanner = FindRect(names::kNameBanner);
    if (self->nameBanner != nullptr)
    {
        self->bannerRestX = RectTransformMembers::GetAnchoredPosition(self->nameBanner).x;
        AxisSetters::SetAnchoredPositionX(self->nameBanner, self->bannerRestX - self->bannerRestX * self->bannerPosition);
    }
    self->bannerLabel = FindText(names::kNameBannerLabel);
}

void BallController::Start(BallController* self)
{
    BallControllerShared* shared = Shared();
    Time::SetTimeScale(1.0f);
    VirelEngine::MonoBehaviour::SetUseGUILayout(&self->base, false);
    self->screenWidth = Screen::GetWidth();
    self->widthUnit = float(self->screenWidth) / 320.0f;
    GameObject::SetActive(GameObject::Find(ScriptText::New(names::kStartupCover)), false);
    SignInGameCenter(self);
    LoadPreferences(self);
    FindPlayObjects(self);
    FindInterfaceObjects(self);
    // A 4:3 screen shows the scoreboard smaller.
    const int32_t width = self->screenWidth > 0 ? self->screenWidth : 1;
    if (int32_t(std::floor(float(Screen::GetHeight()) / float(width) * 100.0f)) == 133 && self->boardRect != nullptr)
    {
        const Vector3 scale = Transform::GetLocalScale(self->boardRect);
        Transform::SetLocalScale(self->boardRect, Vector3(scale.x * 0.8f, scale.y * 0.8f, scale.z));
        self->boardRestY *= 0.8f;
        AxisSetters::SetAnchoredPositionY(self->boardRect, self->boardRestY - self->boardRestY * self->boardPosition);
    }
    if (self->ballTransform != nullptr)
        self->ballStart = Transform::GetPosition(self->ballTransform);
    LoadBallSkins(self);
    self->musicSource = VirelEngine::GetComponent<AudioSource>(GameObject::Find(ScriptText::New(names::kMusic)));
    self->effectsSource = VirelEngine::GetComponent<AudioSource>(Component::GetGameObject(&self->base));
    self->rollingSource =
        VirelEngine::GetComponent<AudioSource>(GameObject::Find(ScriptText::New(names::kRollingSound)));
    GameObject* sliderObject = GameObject::Find(ScriptText::New(names::kMusicSlider));
    if (VirelEngineUI::UISlider* slider =
            sliderObject != nullptr ? VirelEngine::GetComponent<VirelEngineUI::UISlider>(sliderObject) : nullptr)
        VirelEngineUI::UISlider::SetValue(slider, shared->musicVolume);
    ApplyMusicLevel(self, self->menuMusicLevel);
    SetUpScreens(self);
    GameObject::SetActive(self->startCover, false);
    shared->verticalInset = 0;
}

void BallController::Update(BallController* self)
{
    BallControllerShared* shared = Shared();
    StepTransition(self);
    if (Input::GetKeyUp(kEscapeKey))
        OnBackKey(self);
    if (self->selectingBall)
    {
        UpdateBallSelection(self);
        return;
    }
    if (self->boardShown)
    {
        self->boardPosition = Mathf::DampTowards(self->boardPosition, self->boardTarget, &self->boardVelocity, 0.2f);
        PlaceBoard(self);
        if (self->boardPosition > 0.998f)
        {
            self->boardShown = false;
            GameObject::SetActive(self->board, false);
        }
        const Vector3 mouse = Input::GetMousePosition();
        if (Input::GetMouseButtonDown(0) && !self->rollEnded && self->boardPosition < 0.02f && !self->gameOver &&
            mouse.y < 0.6f * float(Screen::GetHeight()))
            CloseScoreboard(self);
    }
    if (shared->playerCount != 1)
    {
        self->bannerPosition =
            Mathf::DampTowards(self->bannerPosition, self->bannerTarget, &self->bannerVelocity, 0.15f);
        if (self->nameBanner != nullptr)
            AxisSetters::SetAnchoredPositionX(self->nameBanner,
                                              self->bannerRestX - self->bannerPosition * self->bannerRestX);
    }
    if (SameText(shared->currentScreen, screens::kHowToPlay))
    {
        if (Input::GetMouseButtonUp(0))
            OnBackKey(self);
    }
    else if (SameText(shared->currentScreen, screens::kInGame) && !self->paused && !self->gameOver &&
             !self->computerPlaying)
        PlayInput(self);
    FollowWithCamera(self);
}

void BallController::StepUpdate(BallController* self)
{
    if (self->ballBody == nullptr)
        return;
    const Vector3 v = Rigidbody::GetVelocity(self->ballBody);
    const float speed = Magnitude(v);
    if (speed > 0.2f && self->ballModelTransform != nullptr)
        Transform::Rotate(self->ballModelTransform, Vector3(v.z * 1.5f, 0.0f, v.x * -1.5f), VirelEngine::kSpaceWorld);
    if (!self->rollEnded && self->ballTransform != nullptr && Transform::GetPosition(self->ballTransform).y > 1.0f)
        AxisSetters::SetPositionY(self->ballTransform, 1.0f);
    if (Shared()->soundOn && speed > 0.001f && self->rollingSource != nullptr)
        AudioSource::SetVolume(self->rollingSource, Mathf::Saturate(speed / 20.0f));
}

void BallController::OnBallHitPins(BallController* self, VirelEngine::Collision* collision)
{
    if (collision == nullptr)
        return;
    Component* other = reinterpret_cast<Component*>(collision->fields.collider);
    if (!(ScriptText::Utf8(Component::GetTag(other)) == names::kPinTag) || self->pinsHit)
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
    const float ballX = Abs(Transform::GetPosition(self->ballTransform).x);
    if (self->pinsDownCount == 0 && 0.4f < ballX && ballX < 1.5f)
    {
        const Vector3 centre = Rigidbody::GetPosition(self->ballBody);
        for (self->scanIndex = 0; self->scanIndex < kPins; ++self->scanIndex)
            if (self->pinBodies[self->scanIndex] != nullptr)
                Rigidbody::AddExplosionForce(self->pinBodies[self->scanIndex], Random::Range(87.0f, 250.0f), centre,
                                             11.0f, 3.0f);
    }
}

void BallController::OnLaneTrigger(BallController* self, VirelEngine::Collider* other)
{
    const std::string name = ScriptText::Utf8(VirelEngine::Object::GetName(Component::GetGameObject(other)));
    if (name == names::kLaneEnd)
    {
        ReachEndOfLane(self);
    }
    else if (name == names::kGutter)
    {
        self->gutterBall = true;
        GameObject::SetActive(self->gutterNotice, true);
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
    if (RecordsResults(self))
    {
        shared->throwTotal += 1;
        StoreStatistic(self, kThrowsKey, shared->throwTotal);
    }
    self->throwPower = rise / self->swipeZoneHeight * 70.0f + 20.0f;
    const float duration = self->swipeEndTime - self->swipeStartTime;
    self->swipeFactor = Abs((duration < 1.0f ? duration : 1.0f) - 1.0f) * Random::Range(0.5f, 1.0f);
    const float power = self->swipeFactor * self->throwPower;
    self->throwPower = power < 30.0f ? 30.0f : (power > 70.0f ? 70.0f : power);
    self->throwSide = (self->swipeEnd.x - self->swipeStart.x) / float(self->screenWidth > 0 ? self->screenWidth : 1);
    if (self->ballBody != nullptr)
        Rigidbody::SetVelocity(self->ballBody, Vector3(self->throwSide * 25.0f, 0.0f, self->throwPower));
    StartRolling(self);
}

void BallController::ThrowForComputer(BallController* self, Vector3 velocity)
{
    if (self->ballBody != nullptr)
        Rigidbody::SetVelocity(self->ballBody, velocity);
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
    OzmirtString* empty = ScriptText::New("");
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
    GameObject::SetActive(self->pinIcons[pin], false);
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
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    if (SameText(shared->playerNames[0], kAllStrikesTestName))
        self->pinsDownCount = 10;
    if (self->rollingSource != nullptr)
        AudioSource::Stop(self->rollingSource);
    ShowRollBanner(self);
    // The tables hold 21 rolls; a roll past them (which the rules never make) is not recorded.
    if (r >= kRolls || m >= kRolls)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New("A roll past the end of the score table was not recorded.")),
                           nullptr);
    }
    else if (self->secondRoll == 1)
    {
        self->rolls[p][r] = self->pinsDownCount - (r > 0 ? self->rolls[p][r - 1] : 0);
        if (self->pinsDownCount == 10)
        {
            self->rollMarks[p][m] = ScriptText::New(kSpareMark);
            SetFrameKindIfUndecided(self, p, f, 2);
            if (shared->playerCount == 1 && RecordsResults(self))
            {
                shared->spareTotal += 1;
                StoreStatistic(self, kSparesKey, shared->spareTotal);
                ReportAchievement(self, kFirstSpare, 100.0);
                ReportAchievement(self, kSpareCount, double(shared->spareTotal));
            }
        }
        else
        {
            self->rollMarks[p][m] = ScriptText::Numbered("", self->rolls[p][r]);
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
                GameObject::SetActive(self->pins[i], false);
        self->rolls[p][r] = self->pinsDownCount;
        self->rollMarks[p][m] = ScriptText::Numbered("", self->pinsDownCount);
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
        self->rollMarks[p][m] = ScriptText::New(kStrikeMark);
        self->markIndex[p] += 1;
        if (f <= 8 && m + 1 < kRolls)
        {
            self->rollMarks[p][m + 1] = ScriptText::New(kStrikeFiller);
            self->markIndex[p] += 1;
        }
        SetFrameKindIfUndecided(self, p, f, 1);
        // Counted before the rack is reset, which may end the game: the strike leaderboard then
        // has the game's last strike too (a spare is counted before its reset likewise).
        if (shared->playerCount == 1 && RecordsResults(self))
        {
            shared->strikeTotal += 1;
            StoreStatistic(self, kStrikesKey, shared->strikeTotal);
            ReportAchievement(self, kFirstStrike, 100.0);
            ReportAchievement(self, kStrikeCount, double(shared->strikeTotal));
        }
        ResetPins(self);
    }

    ClearRollFlags(self);
    StopBallAtStart(self);
    GameObject::SetActive(self->gutterNotice, false);
    AdvanceTurn(self);
    if (self->computerPlaying)
        CloseScoreboard(self);
    else if (self->gameMode == 1)
        MonoBehaviour::Invoke(&self->base, ScriptText::New("CloseScoreboard"), 3.0f);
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

void BallController::SetPlayerCount(BallController* self, int32_t count)
{
    BallControllerShared* shared = Shared();
    shared->playerCount = count < 1 ? 1 : (count > kPlayers ? kPlayers : count);
    for (int i = 0; i < kPlayers; ++i)
    {
        if (Trimmed(shared->playerNames[i]).empty())
        {
            shared->playerNames[i] = ScriptText::Numbered(kDefaultNamePrefix, i + 1);
            if (self->nameFields[i] != nullptr)
                VirelEngineUI::TextEntryField::SetText(self->nameFields[i], shared->playerNames[i]);
        }
        GameObject::SetActive(Component::GetGameObject(self->nameFields[i]), false);
    }
    const int shown = self->gameMode == 1 ? 1 : shared->playerCount;
    for (int i = 0; i < shown; ++i)
        GameObject::SetActive(Component::GetGameObject(self->nameFields[i]), true);
}

void BallController::StartGame(BallController* self)
{
    BallControllerShared* shared = Shared();
    if (SameText(shared->currentScreen, screens::kNameEntry))
    {
        SaveNames(self);
        // Every name must be there, the unused slots' too.
        for (int i = 0; i < kPlayers; ++i)
            if (Trimmed(shared->playerNames[i]).empty())
            {
                ShowMessage(self, ScriptText::New(kEmptyNameMessage), ScriptText::New(""));
                return;
            }
        for (int i = 0; i < kPlayers; ++i)
            SetLabel(self->tabLabels[i], shared->playerNames[i]);
        if (self->gameMode == 1)
            SetLabel(self->tabLabels[1], kComputerName);
        const int32_t count = shared->playerCount >= 1 ? shared->playerCount : 1;
        const int32_t width = 600 / count;
        for (int i = 0; i < kPlayers; ++i)
        {
            GameObject::SetActive(Component::GetGameObject(self->playerTabs[i]), i < count);
            if (i < count && self->playerTabs[i] != nullptr)
            {
                AxisSetters::SetSizeDeltaX(self->playerTabs[i], float(width));
                AxisSetters::SetAnchoredPositionX(self->playerTabs[i], float(width * i));
            }
        }
    }
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfRoll"));
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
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
    GameObject::SetActive(self->board, false);
    PlaceBoard(self);
    StopBallAtStart(self);
    ApplyBallSkin(self);
    if (self->cameraTransform != nullptr)
    {
        AxisSetters::SetPositionZ(self->cameraTransform, 45.0f);
        AxisSetters::SetPositionX(self->cameraTransform, 0.0f);
    }
    if (self->ballModelTransform != nullptr)
        Transform::SetLocalEulerAngles(self->ballModelTransform, Vector3(0.0f, 296.0f, 0.0f));
    GameObject::SetActive(self->gutterNotice, false);
    GameObject::SetActive(self->resultBanner, false);
    ResetScoreTables(self);
    ResetPins(self);
    GameObject::SetActive(self->hud, true);
    GameObject::SetActive(self->menuBackdrop, false);
    GameObject::SetActive(self->menuOverlay, false);
    HideNotice(self);
    self->currentName = shared->playerNames[0];
    if (shared->playerCount != 1)
        ShowNameBanner(self);
    // The computer bowls a ball of its own each game; player index 1 otherwise keeps its stored one.
    const int32_t drawn = Random::Range(0, kSkinSlots);
    self->skinSlot[1] =
        self->gameMode == 1 ? drawn : StoredSkinSlot(KeyOf(prefs::kBallSlotPrefix, 1), drawn);
    GoToScreen(self, ScriptText::New(self->firstGame ? screens::kHowToPlay : screens::kInGame));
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
        GameObject::SetActive(self->pins[i], true);
        if (Rigidbody* body = self->pinBodies[i])
        {
            Rigidbody::SetVelocity(body, Vector3::zero());
            Rigidbody::SetAngularVelocity(body, Vector3::zero());
        }
        if (self->pins[i] != nullptr)
        {
            Transform* pin = GameObject::GetTransform(self->pins[i]);
            Transform::SetRotation(pin, Quaternion::identity());
            Transform::SetPosition(pin, self->pinStarts[i]);
        }
        GameObject::SetActive(self->pinIcons[i], true);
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
    {
        self->computerTurn = reinterpret_cast<OzmirtObject*>(turn);
        MonoBehaviour::StartCoroutine(&self->base, self->computerTurn);
    }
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
    Time::SetTimeScale(1.0f);
    StopBallAtStart(self);
    self->bannerTarget = 1.0f;
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfRoll"));
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    // A computer's roll left waiting (the game was paused) would otherwise throw behind the menu.
    if (self->computerPlaying)
    {
        MonoBehaviour::StopCoroutine(&self->base, self->computerTurn);
        self->computerTurn = nullptr;
        self->computerPlaying = false;
        HideNotice(self);
    }
    GameObject::SetActive(self->menuBackdrop, true);
    GameObject::SetActive(self->menuOverlay, true);
    GameObject::SetActive(self->hud, false);
    GoToScreen(self, ScriptText::New(screens::kMain));
    self->panelTarget = 0.0f;
    if (self->ratePopup != nullptr)
        RatePopup::ShowIfDue(self->ratePopup);
}

void BallController::QuitToMenuButton(BallController* self)
{
    QuitToMenu(self);
}

void BallController::CountSecretTap(BallController* self)
{
    if (self->oneFrameGames)
        return;
    self->tapCount += 1;
    if (self->tapCount >= 10)
    {
        self->oneFrameGames = true;
        ShowMessage(self, ScriptText::New(kTestModeMessage), ScriptText::New(""));
    }
}

void BallController::ShowScoreboard(BallController* self)
{
    GameObject::SetActive(self->board, true);
    self->boardShown = true;
    self->boardTarget = 0.0f;
    self->boardPlayer = self->currentPlayer;
    PlayClick(self);
    FillScoreboard(self);
}

void BallController::OpenScoreboard(BallController* self)
{
    if (!self->boardShown)
        ShowScoreboard(self);
    self->boardOpenedByButton = true;
}

void BallController::CloseScoreboard(BallController* self)
{
    self->boardTarget = 1.0f;
    if (!self->boardOpenedByButton)
        PrepareTurn(self);
    self->boardOpenedByButton = false;
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("CloseScoreboard"));
}

void BallController::CloseScoreboardButton(BallController* self)
{
    CloseScoreboard(self);
}

void BallController::ShowPlayerScores(BallController* self, int32_t player)
{
    if (player < 0 || player >= kPlayers)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New("There is no player " + Decimal(player) + " to show the scores of.")),
                           nullptr);
        return;
    }
    self->boardPlayer = player;
    FillScoreboard(self);
    if (Shared()->playerCount > 1)
        PlayClick(self);
}

void BallController::FillScoreboard(BallController* self)
{
    const int p = self->boardPlayer >= 0 && self->boardPlayer < kPlayers ? self->boardPlayer : 0;
    OzmirtString* empty = ScriptText::New("");
    for (int i = 0; i < kRolls; ++i)
    {
        SetLabel(self->markCells[i], empty);
        if (!ScriptText::Utf8(self->rollMarks[p][i]).empty())
            SetLabel(self->markCells[i], self->rollMarks[p][i]);
    }
    for (int i = 0; i < kFrames; ++i)
    {
        SetLabel(self->totalCells[i], empty);
        if (self->frameTotals[p][i] != -1)
            SetLabel(self->totalCells[i], Decimal(self->frameTotals[p][i]));
    }
    // The tab shown is the one that cannot be pressed.
    const int32_t count = Shared()->playerCount;
    for (int i = 0; i < count && i < kPlayers; ++i)
        if (self->playerTabs[i] != nullptr)
            if (auto* tab = VirelEngine::GetComponent<VirelEngineUI::UISelectable>(self->playerTabs[i]))
                VirelEngineUI::UISelectable::SetInteractable(tab, true);
    if (self->playerTabs[p] != nullptr)
        if (auto* tab = VirelEngine::GetComponent<VirelEngineUI::UISelectable>(self->playerTabs[p]))
            VirelEngineUI::UISelectable::SetInteractable(tab, false);
}

void BallController::ShowNameBanner(BallController* self)
{
    SetLabel(self->bannerLabel, self->currentName != nullptr ? self->currentName : ScriptText::New(""));
    self->bannerTarget = 0.0f;
}

void BallController::HideNameBanner(BallController* self)
{
    self->bannerTarget = 1.0f;
}

void BallController::ShowNotice(BallController* self, OzmirtString* text)
{
    GameObject::SetActive(self->notice, true);
    if (self->noticeLabel != nullptr)
        VirelEngineUI::UIText::SetText(reinterpret_cast<VirelEngineUI::UIText*>(self->noticeLabel), text);
}

void BallController::HideNotice(BallController* self)
{
    GameObject::SetActive(self->notice, false);
}

void BallController::PlayClick(BallController* self)
{
    if (Shared()->soundOn)
        PlayOnce(self->effectsSource, self->clickClip);
}

int32_t BallController::FinalTotal(int32_t player) const
{
    if (player < 0 || player >= kPlayers || player >= Shared()->playerCount)
        return -1;
    if (frameTotals[player][kFrames - 1] != -1)
        return frameTotals[player][kFrames - 1];
    const int32_t scored = scoredFrames[player];
    return scored > 0 && scored <= kFrames ? frameTotals[player][scored - 1] : 0;
}

bool BallController::RecordsResults(BallController* self)
{
    return !self->oneFrameGames && RecordsHighScores(self);
}

bool BallController::RecordsHighScores(BallController*)
{
    return !SameText(Shared()->playerNames[0], kAllStrikesTestName);
}

namespace
{
// The ranking text of the players' final totals, best first; on equal totals the later player
// comes first, as the winner on equal best totals is the later player.
std::string RankingText(BallController* self)
{
    const BallControllerShared* shared = BallController::Shared();
    int order[kPlayers] = {0, 1, 2, 3};
    std::stable_sort(order, order + kPlayers, [self](int a, int b) {
        const int32_t ta = self->FinalTotal(a);
        const int32_t tb = self->FinalTotal(b);
        return ta != tb ? ta > tb : a > b;
    });
    const int lines = std::max(2, std::min(int(shared->playerCount), kPlayers));
    std::string text;
    for (int place = 0; place < lines; ++place)
    {
        if (place > 0)
            text += kLineBreak;
        text += ScriptText::Utf8(shared->playerNames[order[place]]) + kScoreSeparator +
                Decimal(self->FinalTotal(order[place]));
    }
    return text;
}
} // namespace

void BallController::EndOfGame(BallController* self)
{
    BallControllerShared* shared = Shared();
    const int32_t t0 = self->FinalTotal(0);
    const bool solo = self->gameMode == 0 && shared->playerCount == 1;
    const bool records = RecordsResults(self);
    if (solo && RecordsHighScores(self))
        SubmitHighScore(self, self->currentName, t0);
    ReportScore(self, t0, self->leaderboardIds[0]);
    ReportScore(self, shared->strikeTotal, self->leaderboardIds[1]);
    if (shared->musicVolume > 0.0f && self->musicSource != nullptr)
    {
        AudioSource::Stop(self->musicSource);
        if (MusicPlayer::s_Class != nullptr)
            MusicPlayer::Shared()->musicEnabled = false;
        AudioSource::SetVolume(self->musicSource, self->menuMusicLevel * shared->musicVolume);
        PlayOnce(self->musicSource, self->endJingle);
    }
    if (shared->cheersOn)
        PlayOnce(self->effectsSource, self->endCheer);
    GameObject::SetActive(self->newBestBadge, false);
    GameObject::SetActive(self->perfectBadge, false);
    if (solo)
    {
        GameObject::SetActive(self->newBestBadge, t0 > shared->bestScore);
        GameObject::SetActive(self->perfectBadge, t0 == 300);
    }
    if (records)
    {
        shared->gamesPlayed += 1;
        StoreStatistic(self, kGamesKey, shared->gamesPlayed);
        shared->scoreSum += t0;
        StoreStatistic(self, kScoreSumKey, shared->scoreSum);
        if (t0 > shared->bestScore)
        {
            shared->bestScore = t0;
            StoreStatistic(self, kBestScoreKey, shared->bestScore);
        }
        shared->averageText = ScriptText::New(AverageText(shared));
    }
    GameObject::SetActive(self->congratsObject, true);
    for (GameObject* panel : {self->drawPanel, self->soloPanel, self->versusPanel, self->rankingPanel})
        GameObject::SetActive(panel, false);
    const int32_t t1 = self->FinalTotal(1);
    if (self->gameMode == 1)
    {
        if (t0 == t1)
        {
            GameObject::SetActive(self->drawPanel, true);
        }
        else
        {
            GameObject::SetActive(self->versusPanel, true);
            SetLabel(self->versusNameLabel, shared->playerNames[0]);
            SetLabel(self->versusScoreLabel, Decimal(t0));
            SetLabel(self->computerScoreLabel, Decimal(t1));
            if (t0 > t1)
            {
                SetLabel(self->versusWinnerLabel, shared->playerNames[0]);
            }
            else
            {
                SetLabel(self->versusWinnerLabel, kComputerName);
                GameObject::SetActive(self->congratsObject, false);
            }
        }
    }
    else if (shared->playerCount == 1)
    {
        GameObject::SetActive(self->soloPanel, true);
        SetLabel(self->soloScoreLabel, Decimal(t0));
    }
    else if (shared->playerCount == 2 && t0 == t1)
    {
        GameObject::SetActive(self->drawPanel, true);
    }
    else
    {
        GameObject::SetActive(self->rankingPanel, true);
        SetLabel(self->rankingLabel, RankingText(self));
        const int32_t winner = self->winnerIndex >= 0 && self->winnerIndex < kPlayers ? self->winnerIndex : 0;
        SetLabel(self->rankingWinnerLabel, shared->playerNames[winner]);
    }
    GameObject::SetActive(self->resultsGroupA, false);
    GoToScreen(self, ScriptText::New(screens::kGameOver));
    GameObject::SetActive(self->menuBackdrop, true);
    GameObject::SetActive(self->menuOverlay, true);
    GameObject::SetActive(self->hud, false);
    FinishResults(self);
}

void BallController::SubmitHighScore(BallController* self, OzmirtString* name, int32_t score)
{
    std::string carriedName = ScriptText::Utf8(name);
    int32_t carriedScore = score;
    for (int i = 0; i < kHighScoreEntries; ++i)
    {
        const std::string nameKey = KeyOf(kHighNameKeyPrefix, i);
        const std::string scoreKey = KeyOf(kHighScoreKeyPrefix, i);
        if (PlayerPrefs::HasKey(ScriptText::New(scoreKey)))
        {
            const int32_t stored = PlayerPrefs::GetInt(ScriptText::New(scoreKey), 0);
            if (carriedScore < stored)
                continue;
            const std::string storedName =
                ScriptText::Utf8(PlayerPrefs::GetString(ScriptText::New(nameKey), ScriptText::New("")));
            StoreString(nameKey.c_str(), carriedName);
            StoreInt(scoreKey.c_str(), carriedScore);
            carriedName = storedName;
            carriedScore = stored;
        }
        else if (carriedScore >= 1)
        {
            StoreString(nameKey.c_str(), carriedName);
            StoreInt(scoreKey.c_str(), carriedScore);
            carriedName.clear();
            carriedScore = 0;
        }
    }
    for (int i = 0; i < kHighScoreEntries; ++i)
    {
        self->highNames[i] = StoredText(KeyOf(kHighNameKeyPrefix, i), kNoHighScoreName);
        self->highScores[i] = PlayerPrefs::GetInt(ScriptText::New(KeyOf(kHighScoreKeyPrefix, i)), 0);
    }
    ShowHighScoreTable(self);
}

void BallController::ShowHighScoreTable(BallController* self)
{
    std::string text;
    for (int i = 0; i < kHighScoreEntries; ++i)
    {
        if (i > 0)
            text += kLineBreak;
        text += ScriptText::Utf8(self->highNames[i]) + kScoreSeparator +
                (self->highScores[i] < 1 ? std::string(kNoScoreText) : Decimal(self->highScores[i]));
    }
    SetLabel(self->highScoreLabel, text);
}

void BallController::FinishResults(BallController* self)
{
    GameObject::SetActive(self->resultsGroupB, false);
    GameObject::SetActive(self->resultsGroupA, true);
}

void BallController::ShowHighScores(BallController* self)
{
    GameObject::SetActive(self->congratsObject, false);
    GoToScreen(self, ScriptText::New(screens::kHighScores));
}

OzmirtString* BallController::FormatDuration(BallController*, int32_t seconds)
{
    if (seconds <= 0)
        return ScriptText::New(kNoScoreText);
    std::string text;
    if (seconds >= 3600)
        text += Decimal(seconds / 3600) + kHoursSuffix;
    if ((seconds / 60) % 60 != 0)
        text += Decimal((seconds / 60) % 60) + kMinutesSuffix;
    if (seconds % 60 != 0)
        text += Decimal(seconds % 60) + kSecondsSuffix;
    return ScriptText::New(text);
}

void BallController::LoadPreferences(BallController* self)
{
    BallControllerShared* shared = Shared();
    shared->launchCount = PlayerPrefs::GetInt(ScriptText::New(kLaunchCountKey), 0) + 1;
    StoreInt(kLaunchCountKey, shared->launchCount);
    for (int i = 0; i < kPlayers; ++i)
        shared->playerNames[i] = StoredText(KeyOf(kNameKeyPrefix, i), DefaultName(i));
    shared->soundOn = PlayerPrefs::GetInt(ScriptText::New(kSoundKey), 1) == 1;
    shared->cheersOn = PlayerPrefs::GetInt(ScriptText::New(kCheersKey), 1) == 1;
    shared->musicVolume = PlayerPrefs::GetFloat(ScriptText::New(kMusicVolumeKey), 0.55f);
    self->steerMode = PlayerPrefs::GetInt(ScriptText::New(kControlModeKey), 1) == 1;
    shared->spareTotal = PlayerPrefs::GetInt(ScriptText::New(kSparesKey), 0);
    shared->strikeTotal = PlayerPrefs::GetInt(ScriptText::New(kStrikesKey), 0);
    shared->throwTotal = PlayerPrefs::GetInt(ScriptText::New(kThrowsKey), 0);
    shared->gamesPlayed = PlayerPrefs::GetInt(ScriptText::New(kGamesKey), 0);
    shared->scoreSum = PlayerPrefs::GetInt(ScriptText::New(kScoreSumKey), 0);
    shared->bestScore = PlayerPrefs::GetInt(ScriptText::New(kBestScoreKey), 0);
    shared->averageText = ScriptText::New(AverageText(shared));
    for (int p = 0; p < kPlayers; ++p)
    {
        const int32_t fallback = p == 0 ? 0 : Random::Range(0, kSkinSlots);
        self->skinSlot[p] = StoredSkinSlot(KeyOf(prefs::kBallSlotPrefix, p), fallback);
    }
    for (int p = 0; p < kPlayers; ++p)
        self->skinPage[p] = StoredInRange(KeyOf(prefs::kBallPagePrefix, p), 0, kSkinPages - 1, 0);
    for (int p = 0; p < kPlayers; ++p)
        self->randomSkin[p] = PlayerPrefs::GetInt(ScriptText::New(KeyOf(prefs::kRandomBallPrefix, p)), 1);
    for (int i = 0; i < kHighScoreEntries; ++i)
    {
        self->highNames[i] = StoredText(KeyOf(kHighNameKeyPrefix, i), kNoHighScoreName);
        self->highScores[i] = PlayerPrefs::GetInt(ScriptText::New(KeyOf(kHighScoreKeyPrefix, i)), 0);
    }
}

void BallController::SaveNames(BallController* self)
{
    BallControllerShared* shared = Shared();
    for (int i = 0; i < kPlayers; ++i)
        if (self->nameFields[i] != nullptr)
            shared->playerNames[i] =
                ScriptText::New(Trimmed(VirelEngineUI::TextEntryField::GetText(self->nameFields[i])));
    for (int i = 0; i < kPlayers; ++i)
        StoreString(KeyOf(kNameKeyPrefix, i).c_str(), ScriptText::Utf8(shared->playerNames[i]));
}

void BallController::SaveSettings(BallController* self)
{
    const BallControllerShared* shared = Shared();
    StoreInt(kSoundKey, shared->soundOn ? 1 : 0);
    StoreInt(kCheersKey, shared->cheersOn ? 1 : 0);
    StoreFloat(kMusicVolumeKey, shared->musicVolume);
    StoreInt(kControlModeKey, self->steerMode ? 1 : 0);
}

void BallController::SetSoundOn(BallController*, bool on)
{
    Shared()->soundOn = on;
}

void BallController::SetCheersOn(BallController*, bool on)
{
    Shared()->cheersOn = on;
}

void BallController::SetMusicVolume(BallController* self, float volume)
{
    Shared()->musicVolume = volume;
    ApplyMusicLevel(self, self->paused ? self->gameMusicLevel : self->menuMusicLevel);
}

void BallController::SetControlMode(BallController* self, bool steer)
{
    self->steerMode = steer;
    if (self->steerModeToggle != nullptr)
        VirelEngineUI::UIToggle::SetIsOn(self->steerModeToggle, steer);
    if (self->hookModeToggle != nullptr)
        VirelEngineUI::UIToggle::SetIsOn(self->hookModeToggle, !steer);
}

void BallController::ApplyMusicLevel(BallController* self, float level)
{
    if (self->musicSource == nullptr)
        return;
    AudioSource::SetVolume(self->musicSource, Shared()->musicVolume * level);
    if (Shared()->musicVolume > 0.0f && !AudioSource::GetIsPlaying(self->musicSource) && MusicPlayer::s_Class != nullptr)
        MusicPlayer::Shared()->musicEnabled = true;
}

void BallController::ResetStatistics(BallController* self)
{
    BallControllerShared* shared = Shared();
    shared->strikeTotal = shared->spareTotal = shared->throwTotal = 0;
    shared->gamesPlayed = shared->scoreSum = shared->bestScore = 0;
    shared->averageText = ScriptText::New(kNoScoreText);
    StoreStatistic(self, kStrikesKey, 0);
    StoreStatistic(self, kSparesKey, 0);
    StoreStatistic(self, kThrowsKey, 0);
    StoreStatistic(self, kGamesKey, 0);
    StoreStatistic(self, kScoreSumKey, 0);
    StoreStatistic(self, kBestScoreKey, 0);
}

namespace
{
// The social service's callbacks: delegates on the methods the class declared.
OzmirtMethod* s_OnGameCenterSignIn = nullptr;
OzmirtMethod* s_IgnoreReportResult = nullptr;

void IgnoreReportResult(bool) {}

OzmirtObject* SuccessCallback(OzmirtObject* target, OzmirtMethod* method)
{
    return ozmirt::CreateDelegate(VirelEngine::social::SocialCallbacks::s_Success, target, method);
}
} // namespace

void BallController::SignInGameCenter(BallController* self)
{
    if (self->gameCenterReady)
        return;
    VirelEngine::social::GameCenterPlatform::ShowDefaultAchievementBanner(true);
    VirelEngine::social::LocalUser::Authenticate(
        VirelEngine::social::SocialFront::GetLocalUser(),
        SuccessCallback(reinterpret_cast<OzmirtObject*>(self), s_OnGameCenterSignIn));
}

void BallController::OnGameCenterSignIn(BallController* self, bool success)
{
    if (success)
        self->gameCenterReady = true;
}

namespace
{

// A field over an inline array, declared as compilers declare a fixed-size buffer: its type is a
// value type nested in the class, "<name>e__FixedBuffer", as large as the array, whose one
// field "FixedElementField" has the element's type.
void AddFixedBufferField(OzmirtClass* k, const char* name, OzmirtClass* element, int32_t count, int32_t offset,
                         uint32_t flags)
{
    using namespace ozmirt;
    const std::string bufferName = std::string("<") + name + ">e__FixedBuffer";
    const int32_t elementSize = ozmirt_class_is_valuetype(element) ? ozmirt_class_value_size(element)
                                                                    : int32_t(sizeof(void*));
    OzmirtClass* buffer = DeclareValueType(ozmirt_class_get_image(k), "", bufferName.c_str(), elementSize * count, k);
    if (buffer == nullptr)
        return;
    AddField(buffer, "FixedElementField", TypeOf(element), kOzmirtObjectHeaderSize);
    AddField(k, name, TypeOf(buffer), offset, flags);
}

// What a host reads of a game by name (the headless player prints the score tables when the
// game-over screen shows): the screen shown, the players and their tables. The instance fields
// are private, so that no scene stores them.
void DeclareGameStateFields(OzmirtClass* k)
{
    using namespace ozmirt;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    OzmirtClass* text = CorlibClass("System", "String");
    const uint32_t shared = kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic;
    AddField(k, "playerCount", TypeOf(int32), int32_t(offsetof(BallControllerShared, playerCount)), shared);
    AddFixedBufferField(k, "playerNames", text, kPlayers, int32_t(offsetof(BallControllerShared, playerNames)), shared);
    AddField(k, "currentScreen", TypeOf(text), int32_t(offsetof(BallControllerShared, currentScreen)), shared);
    AddField(k, "gameMode", TypeOf(int32), int32_t(offsetof(BallController, gameMode)), kOzmirtFieldAttrPrivate);
    AddField(k, "gameOver", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(BallController, gameOver)),
             kOzmirtFieldAttrPrivate);
    AddFixedBufferField(k, "rollMarks", text, kPlayers * kRolls, int32_t(offsetof(BallController, rollMarks)),
                        kOzmirtFieldAttrPrivate);
    AddFixedBufferField(k, "frameTotals", int32, kPlayers * kFrames, int32_t(offsetof(BallController, frameTotals)),
                        kOzmirtFieldAttrPrivate);
}
} // namespace

void BallController::ReportAchievement(BallController* self, int32_t entry, double progress)
{
    BallControllerShared* shared = Shared();
    if (!self->gameCenterReady || shared->playerCount != 1 || !RecordsResults(self))
        return;
    if (entry < 0 || entry >= kAchievements)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New("There is no achievement " + Decimal(entry) + " to report.")),
                           nullptr);
        return;
    }
    if (shared->progressReported == nullptr)
        shared->progressReported = SuccessCallback(nullptr, s_IgnoreReportResult);
    VirelEngine::social::SocialFront::ReportProgress(self->achievementIds[entry], progress, shared->progressReported);
}

void BallController::ReportScore(BallController* self, int64_t score, OzmirtString* board)
{
    BallControllerShared* shared = Shared();
    if (!self->gameCenterReady || !RecordsResults(self))
        return;
    if (shared->scoreReported == nullptr)
        shared->scoreReported = SuccessCallback(nullptr, s_IgnoreReportResult);
    VirelEngine::social::SocialFront::ReportScore(score, board, shared->scoreReported);
}

void BallController::ShowGameCenter(BallController*)
{
    VirelEngine::social::SocialFront::ShowUI();
}

void BallController::StoreStatistic(BallController*, const char* key, int32_t value)
{
    StoreInt(key, value);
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
    shared->gameTitle = ScriptText::New("Lane Ten Bowling");
    shared->playerCount = 1;
    for (int i = 0; i < kPlayers; ++i)
        shared->playerNames[i] = ScriptText::Numbered(kDefaultNamePrefix, i + 1);
    shared->averageText = ScriptText::New("");
    const char* const links[6] = {"https://lanegames.example/", "https://store.example/app/lane-ten-bowling",
                                  "https://store-alt.example/app/lane-ten-bowling", "https://lanegames.example/more",
                                  "https://lanegames.example/links/store.txt",
                                  "https://lanegames.example/links/store-alt.txt"};
    for (int i = 0; i < 6; ++i)
        shared->storeLinks[i] = ScriptText::New(links[i]);
    shared->transitionActive = true;
    shared->menuTransition = 1.0f;
    shared->panelTransition = 1.0f;

    AddField(k, "groundMask", TypeOf(CorlibClass("System", "Int32")), int32_t(offsetof(BallController, groundMask)));
    DeclareGameStateFields(k);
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
    AddInstanceMethod<&QuitToMenuButton>(k, "QuitToMenuButton");
    AddInstanceMethod<&CountSecretTap>(k, "CountSecretTap");
    AddInstanceMethod<&ShowScoreboard>(k, "ShowScoreboard");
    AddInstanceMethod<&CloseScoreboard>(k, "CloseScoreboard");
    AddInstanceMethod<&StartComputerTurn>(k, "StartComputerTurn");
    AddInstanceMethod<&OpenScoreboard>(k, "OpenScoreboard");
    AddInstanceMethod<&CloseScoreboardButton>(k, "CloseScoreboardButton");
    AddInstanceMethod<&ShowPlayerScores>(k, "ShowPlayerScores");
    AddInstanceMethod<&EndOfGame>(k, "EndOfGame");
    AddInstanceMethod<&SubmitHighScore>(k, "SubmitHighScore");
    AddInstanceMethod<&SignInGameCenter>(k, "SignInGameCenter");
    AddInstanceMethod<&FinishResults>(k, "FinishResults");
    AddInstanceMethod<&ShowHighScores>(k, "ShowHighScores");
    AddInstanceMethod<&FormatDuration>(k, "FormatDuration");
    AddInstanceMethod<&SaveNames>(k, "SaveNames");
    AddInstanceMethod<&SaveSettings>(k, "SaveSettings");
    AddInstanceMethod<&SetSoundOn>(k, "SetSoundOn");
    AddInstanceMethod<&SetCheersOn>(k, "SetCheersOn");
    AddInstanceMethod<&SetMusicVolume>(k, "SetMusicVolume");
    AddInstanceMethod<&SetControlMode>(k, "SetControlMode");
    AddInstanceMethod<&ResetStatistics>(k, "ResetStatistics");
    s_OnGameCenterSignIn = AddInstanceMethod<&OnGameCenterSignIn>(k, "OnGameCenterSignIn");
    AddInstanceMethod<&ShowGameCenter>(k, "ShowGameCenter");
    s_IgnoreReportResult = AddStaticMethod<&IgnoreReportResult>(k, "IgnoreReportResult", kOzmirtMethodAttrPrivate);
    DeclareScreenMembers(k);
    DeclareSkinMembers(k);
}
} // namespace Bowling
