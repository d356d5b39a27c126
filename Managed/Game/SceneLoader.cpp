/*
 * Loads the game scene in the background behind an animated loading screen. Start looks up the
 * screen's objects by name and schedules BeginLoading, which starts the load with activation held
 * back. CheckProgress then polls until the displayed bar is full, starts the fade-out and
 * schedules ActivateScene, which lets the new scene in. Update draws all of this from the pulse
 * and progress values that those steps steer.
 */
#include "Managed/Game/SceneLoader.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/Mathf.h"
#include "Managed/VirelEngine/SceneManagement.h"

namespace Bowling
{
OzmirtClass* SceneLoader::s_Class = nullptr;

void SceneLoader::Construct(SceneLoader* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    self->pulseGoal = 1.0f;
    self->pulseSmoothTime = 0.6f;
    self->pulsing = true;
}

void SceneLoader::Start(SceneLoader* self)
{
    // Undoes a slowed or paused time scale left by an earlier scene.
    Time::SetTimeScale(1.0f);
    Application::SetTargetFrameRate(60);
    self->spinner = GameObject::GetTransform(GameObject::Find(ScriptText::New(kLoaderSpinner)));
    self->progressBar = reinterpret_cast<Component*>(
        VirelEngine::GetComponent<VirelEngineUI::Image>(GameObject::Find(ScriptText::New(kLoaderProgressBar))));
    self->pulseTarget = VirelEngine::GetComponent<RectTransform>(GameObject::Find(ScriptText::New(kLoaderLogo)));
    self->fader = reinterpret_cast<Component*>(
        VirelEngine::GetComponent<VirelEngine::CanvasGroup>(GameObject::Find(ScriptText::New(kLoaderFader))));
    MonoBehaviour::Invoke(&self->base, ScriptText::New("BeginLoading"), 0.5f);
}

void SceneLoader::Update(SceneLoader* self)
{
    using VirelEngine::Mathf;
    if (self->pulsing && self->pulseTarget != nullptr)
    {
        // Maps the pulse value from 0..1 to a scale of 0.75..1; a value of 0.5 gives 0.875.
        const float s = self->pulseValue * 0.25f + 0.75f;
        Transform::SetLocalScale(self->pulseTarget, Vector3(s, s, Transform::GetLocalScale(self->pulseTarget).z));
    }
    if (self->fader != nullptr)
        VirelEngine::CanvasGroup::SetAlpha(reinterpret_cast<VirelEngine::CanvasGroup*>(self->fader), self->pulseValue);
    self->pulseValue =
        Mathf::DampTowards(self->pulseValue, self->pulseGoal, &self->pulseVelocity, self->pulseSmoothTime);
    if (self->spinner != nullptr)
        AxisSetters::SetEulerAnglesZ(self->spinner,
                                     Transform::GetEulerAngles(self->spinner).z - 350.0f * Time::GetDeltaTime());
    if (self->loading)
    {
        // The bar follows a smoothed copy of the real progress, and CheckProgress tests that copy,
        // so the scene cannot switch before the bar looks full.
        self->shownProgress = Mathf::DampTowards(self->shownProgress, AsyncOperation::GetProgress(self->loadOperation),
                                                 &self->progressVelocity, 0.6f);
        if (self->progressBar != nullptr)
            VirelEngineUI::Image::SetFillFraction(reinterpret_cast<VirelEngineUI::Image*>(self->progressBar),
                                                  self->shownProgress * 1.11f);
    }
}

void SceneLoader::BeginLoading(SceneLoader* self)
{
    // Set before LoadTarget, which clears it again when the load cannot start; in the reverse
    // order Update would ask a null operation for its progress.
    self->loading = true;
    LoadTarget(self);
}

void SceneLoader::LoadTarget(SceneLoader* self)
{
    self->loadOperation = VirelEngine::SceneManagement::SceneManager::LoadSceneAsync(ScriptText::New(kGameScene));
    if (self->loadOperation == nullptr)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New(std::string("The scene '") + kGameScene + "' could not be loaded.")),
                           nullptr);
        // No polling has been scheduled yet, so the loading screen simply stays up.
        self->loading = false;
        return;
    }
    // Held back so that the finished scene does not appear before the fade-out; ActivateScene
    // lifts this.
    AsyncOperation::SetAllowSceneActivation(self->loadOperation, false);
    MonoBehaviour::InvokeRepeating(&self->base, ScriptText::New("CheckProgress"), 0.1f, 0.05f);
}

void SceneLoader::CheckProgress(SceneLoader* self)
{
    // With the factor 1.11 a smoothed progress of about 0.899 is enough: 0.9 gives 0.999 and
    // passes, 0.89 gives 0.988 and waits.
    if (self->shownProgress * 1.11f < 0.998f)
        return;
    self->pulseGoal = 0.0f;
    self->pulseSmoothTime = 0.2f;
    // The logo keeps its last size while the same pulse value, now heading for 0, fades the screen
    // out.
    self->pulsing = false;
    self->loading = false;
    GameObject::SetActive(GameObject::Find(ScriptText::New(kLoaderLabel)), false);
    // Without this the next tick, 0.05 s later, would pass the test again and schedule a second
    // activation.
    MonoBehaviour::CancelInvoke(&self->base, ScriptText::New("CheckProgress"));
    // Half a second is two and a half times the new smoothing time, which leaves the fade room to
    // run almost to its end.
    MonoBehaviour::Invoke(&self->base, ScriptText::New("ActivateScene"), 0.5f);
}

void SceneLoader::ActivateScene(SceneLoader* self)
{
    AsyncOperation::SetAllowSceneActivation(self->loadOperation, true);
}

void SceneLoader::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "SceneLoader", VirelEngine::MonoBehaviour::s_Class, sizeof(SceneLoader));
    if (k == nullptr)
        return;
    // Invoke, InvokeRepeating and CancelInvoke refer to methods by these names, so a renamed entry
    // must be changed in those calls too.
    AddInstanceMethod<&Construct>(k, ".ctor");
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
    AddInstanceMethod<&BeginLoading>(k, "BeginLoading");
    AddInstanceMethod<&LoadTarget>(k, "LoadTarget");
    AddInstanceMethod<&CheckProgress>(k, "CheckProgress");
    AddInstanceMethod<&ActivateScene>(k, "ActivateScene");
}
} // namespace Bowling
