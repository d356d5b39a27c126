/*
 * Shows a message with either two captioned choices or a single confirm button. What to show comes
 * from static data shared by the class, which has to be filled in before the object is enabled,
 * because OnEnable and the routine's first step read it then. Awake looks up the labels and
 * buttons once. Each OnEnable switches the buttons, sets the captions and starts a
 * TurnScreenPresentation, which writes the message and, at the end of the frame, marks the label
 * for redrawing and selects the focus target.
 */
#include "Managed/Game/TurnScreen.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* TurnScreen::s_Class = nullptr;
OzmirtClass* TurnScreenPresentation::s_Class = nullptr;

namespace
{
using VirelEngineUI::Text;

Text* LabelOf(const char* name)
{
    return VirelEngine::GetComponent<Text>(GameObject::Find(ScriptText::New(name)));
}

// Points straight into the shared array, so a write through the slot changes the caption for every
// reader. It is null for an index outside the array: with the two entries made in Declare,
// Caption(2) gives null and SetCaption(2, ...) does nothing.
OzmirtString** CaptionSlot(int32_t index)
{
    OzmirtArray* captions = TurnScreen::Shared()->choiceCaptions;
    if (captions == nullptr || index < 0 || uint32_t(index) >= ozmirt_array_length(captions))
        return nullptr;
    return static_cast<OzmirtString**>(ozmirt_array_addr(captions, int32_t(sizeof(void*)), uint32_t(index)));
}
} // namespace

TurnScreenShared* TurnScreen::Shared()
{
    return static_cast<TurnScreenShared*>(ozmirt_class_get_static_data(s_Class));
}

OzmirtString* TurnScreen::Caption(int32_t index)
{
    OzmirtString** slot = CaptionSlot(index);
    return slot != nullptr ? *slot : nullptr;
}

void TurnScreen::SetCaption(int32_t index, OzmirtString* caption)
{
    if (OzmirtString** slot = CaptionSlot(index))
        *slot = caption;
}

void TurnScreen::Awake(TurnScreen* self)
{
    GameObject* own = Component::GetGameObject(&self->base);
    self->messageLabel = VirelEngine::GetComponent<Text>(own);
    self->focusTarget = VirelEngine::GetComponent<VirelEngineUI::Selectable>(own);
    self->firstCaption = LabelOf(names::kMessageFirstCaption);
    self->secondCaption = LabelOf(names::kMessageSecondCaption);
    self->firstChoice = GameObject::Find(ScriptText::New(names::kMessageFirstChoice));
    self->secondChoice = GameObject::Find(ScriptText::New(names::kMessageSecondChoice));
    self->confirmButton = GameObject::Find(ScriptText::New(names::kMessageConfirm));
}

void TurnScreen::OnEnable(TurnScreen* self)
{
    // Any value but zero means two choices. The confirm button takes the opposite state, so the
    // two layouts are not shown together.
    const bool two = Shared()->twoChoices != 0;
    GameObject::SetActive(self->firstChoice, two);
    GameObject::SetActive(self->secondChoice, two);
    GameObject::SetActive(self->confirmButton, !two);
    if (two)
    {
        if (self->firstCaption != nullptr)
            Text::SetText(self->firstCaption, Caption(0));
        if (self->secondCaption != nullptr)
            Text::SetText(self->secondCaption, Caption(1));
    }
    // A new routine's fields are zero, so its first step enters case 0. If none can be made, the
    // buttons and captions are already set but the message is not written.
    TurnScreenPresentation* routine = NewRoutine<TurnScreenPresentation>(TurnScreenPresentation::s_Class);
    if (routine == nullptr)
        return;
    // Must be set before the routine is started, since MoveNext uses the screen without a null
    // check.
    routine->screen = self;
    MonoBehaviour::StartCoroutine(&self->base, &routine->header);
}

bool TurnScreenPresentation::MoveNext(TurnScreenPresentation* self)
{
    TurnScreen* screen = self->screen;
    switch (self->state)
    {
    case 0:
        if (screen->messageLabel != nullptr)
            Text::SetText(screen->messageLabel, TurnScreen::Shared()->message);
        self->current = reinterpret_cast<OzmirtObject*>(WaitForEndOfFrame::Create());
        // The state moves on before returning, so the next step enters case 1 instead of writing
        // the text again.
        self->state = 1;
        return true;
    case 1:
        if (screen->messageLabel != nullptr)
            VirelEngineUI::CanvasVisual::MarkAllDirty(screen->messageLabel);
        if (screen->focusTarget != nullptr)
            VirelEngineUI::Selectable::Select(screen->focusTarget);
        return Finish(self);
    // Reached when a finished routine is stepped again, as Finish leaves the state at -1.
    default:
        return Finish(self);
    }
}

void TurnScreen::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "TurnScreen", VirelEngine::MonoBehaviour::s_Class, sizeof(TurnScreen));
    if (k == nullptr)
        return;
    // Shared() returns the block that is sized here, so this has to come before the shared values
    // are filled in.
    SetStaticDataSize(k, int32_t(sizeof(TurnScreenShared)));
    TurnScreenShared* shared = Shared();
    shared->message = ScriptText::New("");
    shared->firstAction = ScriptText::New("");
    shared->secondAction = ScriptText::New("");
    // The array must exist before the captions are set, because SetCaption drops its value when
    // there is no slot.
    shared->choiceCaptions = ozmirt_array_new(CorlibClass("System", "String"), 2);
    SetCaption(0, ScriptText::New(kDefaultFirstCaption));
    SetCaption(1, ScriptText::New(kDefaultSecondCaption));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    // The static flag makes the offsets below count from the start of TurnScreenShared and not
    // from an instance.
    const uint32_t kShared = kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic;
    AddField(k, "message", stringType, int32_t(offsetof(TurnScreenShared, message)), kShared);
    AddField(k, "firstAction", stringType, int32_t(offsetof(TurnScreenShared, firstAction)), kShared);
    AddField(k, "secondAction", stringType, int32_t(offsetof(TurnScreenShared, secondAction)), kShared);
    AddField(k, "twoChoices", TypeOf(CorlibClass("System", "Int32")), int32_t(offsetof(TurnScreenShared, twoChoices)),
             kShared);
    AddField(k, "choiceCaptions", TypeOf(ozmirt_array_class_get(CorlibClass("System", "String"), 1)),
             int32_t(offsetof(TurnScreenShared, choiceCaptions)), kShared);
    AddInstanceMethod<&Awake>(k, "Awake");
    AddInstanceMethod<&OnEnable>(k, "OnEnable");
    TurnScreenPresentation::s_Class = DeclareRoutine<&TurnScreenPresentation::MoveNext>(
        image, nameSpace, "TurnScreenPresentation", sizeof(TurnScreenPresentation));
}
} // namespace Bowling
