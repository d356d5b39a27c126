// BallController's throw: the touches that aim, steer, hook and throw the ball (and the double
// tap on it that opens the ball selection), the rolling ball and its sound, the first contact
// that scatters the pins, the lane's triggers and the camera that follows the ball.

#include "Managed/Game/BallController.h"

#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/BallControllerCommon.h"
#include "Managed/VirelEngine/Collision.h"
#include "Managed/VirelEngine/Mathf.h"

#include <string>

namespace Bowling
{
using namespace controller;

namespace
{
using VirelEngine::AudioClip;
using VirelEngine::AudioSource;
using VirelEngine::Mathf;

// The end-of-lane handling: once per roll, guarded by rollEnded.
void ReachEndOfLane(BallController* self)
{
    // Both the lane's end trigger and the fallback timer lead here; whichever comes first does the
    // work and the other finds rollEnded set.
    if (self->rollEnded)
        return;
    self->rollEnded = true;
    self->endOfLaneRuns += 1;
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    self->boardOpenedByButton = false;
    BallController::ShowScoreboard(self);
    self->bannerTarget = 1.0f;
    // Invoke finds the method by its name, so these strings must match the declared names. The
    // gutter sound is scheduled for every roll, and PlayGutterSound itself decides whether there
    // was a gutter ball.
    MonoBehaviour::Invoke(&self->base, ScriptText::New("EndOfRoll"), 3.5f);
    MonoBehaviour::Invoke(&self->base, ScriptText::New("PlayGutterSound"), 0.7f);
}
} // namespace

void BallController::StepUpdate(BallController* self)
{
    if (self->ballBody == nullptr)
        return;
    const Vector3 v = Rigidbody::GetVelocity(self->ballBody);
    const float speed = Magnitude(v);
    // The model is turned by code to match the travel: forward speed turns it about x, sideways
    // speed about z with the opposite sign. A forward speed of 40 gives 60 degrees a call. Below
    // 0.2 the ball counts as resting and is not turned.
    if (speed > 0.2f && self->ballModelTransform != nullptr)
        Transform::Rotate(self->ballModelTransform, Vector3(v.z * 1.5f, 0.0f, v.x * -1.5f), VirelEngine::kSpaceWorld);
    // Keeps the ball from hopping above height 1 while it rolls; once the roll has ended the limit
    // no longer applies.
    if (!self->rollEnded && self->ballTransform != nullptr && Transform::GetPosition(self->ballTransform).y > 1.0f)
        AxisSetters::SetPositionY(self->ballTransform, 1.0f);
    // The rolling sound follows the speed: 10 gives half volume, 20 or more gives full volume.
    // With sound off the volume is left alone.
    if (Shared()->soundOn && speed > 0.001f && self->rollingSource != nullptr)
        AudioSource::SetVolume(self->rollingSource, Mathf::Saturate(speed / 20.0f));
}

// Acts on the first contact with a pin and ignores the rest of the roll, since pinsHit is set
// below. Contacts with other objects do not use up that first contact.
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
        // With six pins or fewer already down, a random hit clip plays, doubled by a second one on
        // the first roll. With seven or more down, few pins are left and the lighter clip is used.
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
    // Set before the null checks below, so the contact counts even when there is no ball body to
    // work with.
    self->pinsHit = true;
    if (self->ballBody == nullptr || self->ballTransform == nullptr)
        return;
    const float ballX = Abs(Transform::GetPosition(self->ballTransform).x);
    // A full rack hit off centre gets an extra push, on either side: a ball at x 0.8 or -0.8
    // scatters the pins, one at 0.2 leaves them to the physics alone. Both limits are excluded.
    if (self->pinsDownCount == 0 && 0.4f < ballX && ballX < 1.5f)
    {
        const Vector3 centre = Rigidbody::GetPosition(self->ballBody);
        // The strength is drawn anew for each pin, so the rack does not fly apart evenly.
        for (self->scanIndex = 0; self->scanIndex < kPins; ++self->scanIndex)
            if (self->pinBodies[self->scanIndex] != nullptr)
                Rigidbody::AddExplosionForce(self->pinBodies[self->scanIndex], Random::Range(87.0f, 250.0f), centre,
                                             11.0f, 3.0f);
    }
}

// Triggers are told apart by object name, so renaming the scene objects would break this. The
// gutter only marks the roll and shows the notice; the roll still ends at the lane's end or by the
// fallback timer.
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

// Ends a roll whose ball did not reach the lane's end in time. StartRolling starts the timer, and
// ReachEndOfLane cancels it when the trigger comes first.
void BallController::EndOfLaneFallback(BallController* self)
{
    if (self->ballThrown)
        ReachEndOfLane(self);
}

// Turns the swipe into a velocity. The caller must have set the swipe's start, end and both times
// before the call; a ball already thrown is left alone.
void BallController::ThrowBall(BallController* self)
{
    if (self->ballThrown)
        return;
    const float rise = self->swipeEnd.y - self->swipeStart.y;
    self->throwPower = rise;
    // A rise under 20 pixels is not a throw: ballThrown stays false and the player can swipe
    // again.
    if (rise < 20.0f)
        return;
    BallControllerShared* shared = Shared();
    self->hitSoundPlayed = false;
    self->touching = false;
    self->ballThrown = true;
    // Clears what the last roll left behind; without this the first pin contact and the end of the
    // lane would be ignored.
    self->pinsHit = self->rollEnded = self->gutterBall = false;
    if (RecordsResults(self))
    {
        shared->throwTotal += 1;
        StoreStatistic(self, kThrowsKey, shared->throwTotal);
    }
    // The length of the swipe sets the base power: a rise equal to the zone's height gives 70 + 20
    // = 90.
    self->throwPower = rise / self->swipeZoneHeight * 70.0f + 20.0f;
    const float duration = self->swipeEndTime - self->swipeStartTime;
    // A quicker swipe gives a larger factor: 0.2 seconds leaves 0.8, and a random 0.75 makes it
    // 0.6, so a base of 90 becomes 54. A swipe of a second or longer gives 0 and is lifted to the
    // minimum of 30 below.
    self->swipeFactor = Abs((duration < 1.0f ? duration : 1.0f) - 1.0f) * Random::Range(0.5f, 1.0f);
    const float power = self->swipeFactor * self->throwPower;
    self->throwPower = power < 30.0f ? 30.0f : (power > 70.0f ? 70.0f : power);
    // Sideways travel as a share of the screen width, so aiming feels alike on different screens:
    // a quarter of the width gives 0.25, and 6.25 of sideways speed. A width of 0 is replaced by 1
    // to avoid dividing by it.
    self->throwSide = (self->swipeEnd.x - self->swipeStart.x) / float(self->screenWidth > 0 ? self->screenWidth : 1);
    if (self->ballBody != nullptr)
        Rigidbody::SetVelocity(self->ballBody, Vector3(self->throwSide * 25.0f, 0.0f, self->throwPower));
    StartRolling(self);
}

// Takes the velocity as given, without the swipe's limits, and leaves the throw statistic alone,
// which counts the player's own throws.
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
    // Depends on the cheers setting, not the general sound setting, and plays the first clip of
    // the array.
    if (self->gutterBall && Shared()->cheersOn && self->gutterClips != nullptr &&
        ozmirt_array_length(self->gutterClips) > 0)
        PlayOnce(self->effectsSource,
                 *static_cast<AudioClip**>(ozmirt_array_addr(self->gutterClips, int32_t(sizeof(void*)), 0)));
}

namespace controller
{
// Runs the touch through its stages in a fixed order: press, double tap, aiming, release,
// dragging, then steering or hook. The order matters because an earlier stage can clear touching
// or set ballThrown, and the later ones test both.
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
        // A touch starts a swipe only inside the zone at the bottom of the screen, and not in the
        // square at its lower left corner.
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
        // A double tap is a release within 0.3 seconds of the last one, less than 20 pixels from
        // where the touch began.
        if (self->touching && now - self->lastReleaseTime < 0.3f &&
            Vector2::Distance(self->swipeStart, Vector2(x, y)) < 20.0f && self->gameCamera != nullptr)
        {
            const VirelEngine::Ray ray = VirelEngine::Camera::ScreenPointToRay(self->gameCamera, mouse);
            // The tap must land on the ball itself, recognised by comparing the hit object's name
            // with this object's.
            if (Physics::Raycast(ray.m_Origin, ray.m_Direction, &self->rayHit, 100.0f,
                                 Physics::kDefaultRaycastLayers) &&
                ScriptText::Utf8(VirelEngine::Object::GetName(Component::GetGameObject(self->rayHit.m_Collider))) ==
                    ScriptText::Utf8(VirelEngine::Object::GetName(Component::GetGameObject(&self->base))))
            {
                BallController::RequestBallSelection(self);
                // Ends the touch here, so that the same release cannot also throw the ball below.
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
        // Remembers how far the finger strayed to each side; the release compares these extremes
        // with the start and end to find a hook.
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
                // The finger went left and came back, so the ball is aimed at the leftmost point
                // and curves right. On a width of 1000, a swipe from 500 to 300 and back to 400
                // gives a hook of 100 / 1000 * 20 = 2. If it strayed both ways, this case wins.
                if (lo < x && lo < s)
                {
                    self->hook = (x - lo) / width * 20.0f;
                    self->swipeEnd.x = lo;
                }
                else if (hi > s && hi > x)
                {
                    // The mirror case: x is less than hi, so the hook is negative and pulls the
                    // ball left.
                    self->hook = (x - hi) / width * 20.0f;
                    self->swipeEnd.x = hi;
                }
                else if (lo == s || hi == s)
                {
                    // No turning back: the swipe ran straight or to one side, and the end point
                    // stays where the finger left.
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
            // Limits a sudden jump of the finger to 50 pixels a frame. With a width of 1000, 10
            // pixels in a 0.02 second frame move the ball by 0.1.
            const float d = Mathf::Clamp(x - self->previousTouchX, -50.0f, 50.0f);
            AxisSetters::AddPosition(self->ballTransform, dt * d * 500.0f / width, 0.0f, 0.0f);
            const float ballX = Transform::GetPosition(self->ballTransform).x;
            // At the edge of its range the ball stops moving sideways, so its model stops turning
            // too.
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
    // When steering, the throw does not wait for the release: it goes as soon as the finger has
    // risen by more than the zone's height, leaving the finger free to steer.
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
            // A new touch starts from its own position; otherwise the distance from the last touch
            // would count as a swerve.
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
            // The hook acts as a steady sideways acceleration: a hook of 2 adds 2 to the sideways
            // speed per second. Height and forward speed are passed through unchanged.
            const Vector3 v = Rigidbody::GetVelocity(self->ballBody);
            Rigidbody::SetVelocity(self->ballBody, Vector3(v.x + self->hook * dt, v.y, v.z));
        }
    }
}

void StartRolling(BallController* self)
{
    if (self->rollingSource != nullptr)
    {
        // The source is started even with sound off, at volume 0, so StepUpdate can raise the
        // volume if sound is switched on during the roll.
        AudioSource::SetVolume(self->rollingSource, BallController::Shared()->soundOn ? 1.0f : 0.0f);
        AudioSource::Play(self->rollingSource);
    }
    self->endOfLaneRuns = 0;
    // A timer left from an earlier roll is cancelled first, or it could end this roll too soon.
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("EndOfLaneFallback"));
    MonoBehaviour::Invoke(&self->base, ScriptText::New("EndOfLaneFallback"), kEndOfLaneFallbackDelay);
}

void FollowWithCamera(BallController* self)
{
    if (self->ballTransform == nullptr || self->cameraTransform == nullptr)
        return;
    const Vector3 ball = Transform::GetPosition(self->ballTransform);
    // The camera keeps 10 behind the ball until z 85, then holds at 75. Both rules give 75 at that
    // point, so the target does not jump.
    self->cameraTargetZ = ball.z < 85.0f ? ball.z - 10.0f : 75.0f;
    // After the roll the camera swings back to the middle of the lane.
    self->cameraTargetX = self->rollEnded ? 0.0f : Mathf::Clamp(ball.x, -2.0f, 2.0f);
    const Vector3 camera = Transform::GetPosition(self->cameraTransform);
    // The velocity fields carry the smoothing from one call to the next and must not be reset
    // during a roll.
    const float z = Mathf::DampTowards(camera.z, self->cameraTargetZ, &self->cameraVelocityZ, 0.5f);
    const float x = Mathf::DampTowards(camera.x, self->cameraTargetX, &self->cameraVelocityX, 0.3f);
    Transform::SetPosition(self->cameraTransform, Vector3(x, camera.y, z));
    if (self->ballBody != nullptr && self->shadowTransform != nullptr)
    {
        const Vector3 up = Transform::GetUp(self->ballTransform);
        // The shadow is put where a ray from the ball meets the ground layers; with no hit it
        // stays at its last place.
        if (Physics::Raycast(Rigidbody::GetPosition(self->ballBody), Vector3(-up.x, -up.y, -up.z), &self->rayHit,
                             100.0f, self->groundMask))
            Transform::SetPosition(self->shadowTransform, self->rayHit.m_Point);
    }
    // The view widens while the camera lags behind its target: 15 units short gives 15 / 3 + 60 =
    // 65, and it narrows to 60 as the camera catches up.
    if (self->ballThrown && self->gameCamera != nullptr)
        VirelEngine::Camera::SetFieldOfView(self->gameCamera, Abs(z - self->cameraTargetZ) / 3.0f + 60.0f);
}
} // namespace controller
} // namespace Bowling
