#pragma once
// SceneLoader: the loading scene's component. Half a second after its start it loads the game
// scene (kGameScene) in the background with the activation held back, pulses a logo, turns a
// spinner and fills a progress bar with the smoothed progress (× 1.11, so a load at 0.9, the
// most a held-back load reports, fills it); once the bar is full the logo fades out and the
// scene may activate half a second later. Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
inline constexpr const char kGameScene[] = "Lane";
inline constexpr const char kLoaderSpinner[] = "Spinner";
inline constexpr const char kLoaderProgressBar[] = "ProgressBar";
inline constexpr const char kLoaderLogo[] = "Logo";
inline constexpr const char kLoaderFader[] = "LogoGroup";
inline constexpr const char kLoaderLabel[] = "LoadingLabel";

struct SceneLoader
{
    VirelEngine::MonoBehaviour base;
    bool loading;
    Transform* spinner;
    Component* progressBar;
    VirelEngine::AsyncOperation* loadOperation;
    float progressVelocity;
    float shownProgress;
    RectTransform* pulseTarget;
    Component* fader;
    float pulseValue;
    float pulseVelocity;
    float pulseGoal;
    float pulseSmoothTime;
    bool pulsing;

    static OzmirtClass* s_Class;

    static void Construct(SceneLoader* self);
    static void Start(SceneLoader* self);
    static void Update(SceneLoader* self);
    static void BeginLoading(SceneLoader* self);
    static void LoadTarget(SceneLoader* self);
    static void CheckProgress(SceneLoader* self);
    static void ActivateScene(SceneLoader* self);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
