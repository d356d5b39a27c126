#include "Managed/Game/GameScripts.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/ComputerTurn.h"
#include "Managed/Game/FrameRateCounter.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/Game/SceneLoader.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/PinTrigger.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"

namespace Bowling
{
namespace
{
void AddDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareGameScripts);
}
void RemoveDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclareGameScripts);
}
} // namespace

void DeclareGameScripts()
{
    if (ozmirt_image_loaded(kAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the game's scripts are not declared.", kAssembly);
        return;
    }
    if (VirelEngine::MonoBehaviour::s_Class == nullptr)
    {
        ErrorStringMsg("The game's scripts need VirelEngine.MonoBehaviour, which is not declared.");
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kAssembly);
    if (image == nullptr)
        return;
    AxisSetters::Declare(image, kNamespace);
    BallController::Declare(image, kNamespace);
    ComputerTurn::Declare(image, kNamespace);
    PanelAnimator::Declare(image, kNamespace);
    PinTrigger::Declare(image, kNamespace);
    FrameRateCounter::Declare(image, kNamespace);
    MusicPlayer::Declare(image, kNamespace);
    RatePopup::Declare(image, kNamespace);
    SceneLoader::Declare(image, kNamespace);
}

void RegisterGameScriptRecords()
{
    // After the UI library's record (order 1), whose classes the game uses.
    RegisterRuntimeInitializeAndCleanup::Register(AddDeclaration, RemoveDeclaration, 2);
}
} // namespace Bowling
