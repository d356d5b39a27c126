#pragma once
// TurnScreen: the message screen's component. It presents what the controller put in its shared
// fields: the message line and either the confirm button (one-button mode) or the two choice
// buttons with their captions (two-choice mode). The controller reacts to the buttons itself
// (BallController::OnMessageFirstChoice, OnMessageSecondChoice). Each time the screen becomes
// active the presentation starts again with the message of that moment: the text is set, and a
// frame later the label is refreshed and the screen's selectable is selected. Main thread only.

#include "Managed/Game/ScriptClasses.h"
#include "Managed/Game/ScriptRoutine.h"

#include <cstdint>

namespace VirelEngineUI
{
struct Text;
struct Selectable;
} // namespace VirelEngineUI

namespace Bowling
{
namespace names
{
inline constexpr const char kMessageFirstCaption[] = "MessageFirstCaption";
inline constexpr const char kMessageSecondCaption[] = "MessageSecondCaption";
inline constexpr const char kMessageFirstChoice[] = "MessageFirstChoice";
inline constexpr const char kMessageSecondChoice[] = "MessageSecondChoice";
inline constexpr const char kMessageConfirm[] = "MessageConfirm";
} // namespace names
inline constexpr const char kDefaultFirstCaption[] = "No";
inline constexpr const char kDefaultSecondCaption[] = "Yes";

struct TurnScreenShared
{
    OzmirtString* message;
    OzmirtString* firstAction;
    OzmirtString* secondAction;
    int32_t twoChoices;
    OzmirtArray* choiceCaptions;
};

struct TurnScreen
{
    VirelEngine::MonoBehaviour base;
    VirelEngineUI::Text* messageLabel;
    VirelEngineUI::Selectable* focusTarget;
    VirelEngineUI::Text* firstCaption;
    VirelEngineUI::Text* secondCaption;
    GameObject* firstChoice;
    GameObject* secondChoice;
    GameObject* confirmButton;

    static OzmirtClass* s_Class;
    static TurnScreenShared* Shared();
    // Entry 0 or 1 of choiceCaptions.
    static OzmirtString* Caption(int32_t index);
    static void SetCaption(int32_t index, OzmirtString* caption);

    static void Awake(TurnScreen* self);
    static void OnEnable(TurnScreen* self);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};

struct TurnScreenPresentation : ScriptRoutine
{
    TurnScreen* screen;

    static OzmirtClass* s_Class;
    static bool MoveNext(TurnScreenPresentation* self);
};
} // namespace Bowling
