/*
 * Builds the managed image that holds the game's script classes. RegisterGameScriptRecords records
 * a start and a cleanup callback; the first adds DeclareGameScripts to ManagedRuntime's image
 * declarations and the second takes it out again. DeclareGameScripts, when called, creates the
 * image and passes it to the scripts' Declare functions, which is where pointers such as
 * ComputerTurn::s_Class are set.
 */
#include "Managed/Game/GameScripts.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/Game/AlphaPulse.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/ComputerTurn.h"
#include "Managed/Game/DataHolder.h"
#include "Managed/Game/FieldTextBinding.h"
#include "Managed/Game/FieldToggleBinding.h"
#include "Managed/Game/FrameRateCounter.h"
#include "Managed/Game/LinksMenu.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/Game/ScaleFade.h"
#include "Managed/Game/SceneLoader.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/PlanarMirror.h"
#include "Managed/Game/SlidePanel.h"
#include "Managed/Game/Spinner.h"
#include "Managed/Game/SwayX.h"
#include "Managed/Game/TransitionScale.h"
#include "Managed/Game/TurnScreen.h"
#include "Managed/Game/UnscaledParticles.h"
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
    // A second pass would run the Declare functions again and overwrite the static class pointers
    // set by the first, so an existing image ends the call.
    if (ozmirt_image_loaded(kAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the game's scripts are not declared.", kAssembly);
        return;
    }
    // The scripts derived from MonoBehaviour pass this pointer as their parent class. It is tested
    // before the image is created, so a call refused here leaves no image behind that would make
    // the check above stop a later one.
    if (VirelEngine::MonoBehaviour::s_Class == nullptr)
    {
        ErrorStringMsg("The game's scripts need VirelEngine.MonoBehaviour, which is not declared.");
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kAssembly);
    if (image == nullptr)
        return;
    // The calls share one image and namespace and return no result, so a class that could not be
    // declared does not stop those after it. A script left out of this list would keep a null
    // s_Class and be unknown to the runtime.
    AxisSetters::Declare(image, kNamespace);
    BallController::Declare(image, kNamespace);
    ComputerTurn::Declare(image, kNamespace);
    PanelAnimator::Declare(image, kNamespace);
    PinTrigger::Declare(image, kNamespace);
    PlanarMirror::Declare(image, kNamespace);
    FrameRateCounter::Declare(image, kNamespace);
    MusicPlayer::Declare(image, kNamespace);
    RatePopup::Declare(image, kNamespace);
    SceneLoader::Declare(image, kNamespace);
    TurnScreen::Declare(image, kNamespace);
    LinksMenu::Declare(image, kNamespace);
    SlidePanel::Declare(image, kNamespace);
    TransitionScale::Declare(image, kNamespace);
    AlphaPulse::Declare(image, kNamespace);
    Spinner::Declare(image, kNamespace);
    ScaleFade::Declare(image, kNamespace);
    SwayX::Declare(image, kNamespace);
    UnscaledParticles::Declare(image, kNamespace);
    DataHolder::Declare(image, kNamespace);
    FieldTextBinding::Declare(image, kNamespace);
    FieldToggleBinding::Declare(image, kNamespace);
}

void RegisterGameScriptRecords()
{
    // After the UI library's record (order 1), whose classes the game uses.
    RegisterRuntimeInitializeAndCleanup::Register(AddDeclaration, RemoveDeclaration, 2);
}
} // namespace Bowling
