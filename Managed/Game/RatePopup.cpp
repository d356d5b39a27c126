/*
 * Animates the rating popup and keeps the link that its button opens. Show starts the value at 0
 * and aims it at 1, Hide and RateNow aim it back at 0, and Update moves it, applies it to the
 * panel and group, and switches the root off once it has closed. Start finds the children and
 * launches a coroutine that sets a built-in link first and may replace it with downloaded text.
 * Popup and coroutine share linkRequest, so that a download cut short by the popup's destruction
 * is still disposed.
 */
#include "Managed/Game/RatePopup.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/PreferenceWrites.h"
#include "Managed/Game/DownloadedTexts.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/Mathf.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* RatePopup::s_Class = nullptr;
OzmirtClass* RateLinkDownload::s_Class = nullptr;

namespace
{
VirelEngine::CanvasGroup* Group(RatePopup* self)
{
    // The field is typed as a plain Component; the cast holds because Start fills it from a
    // CanvasGroup lookup.
    return reinterpret_cast<VirelEngine::CanvasGroup*>(self->popupGroup);
}

void ApplyValue(RatePopup* self)
{
    if (self->popupPanel != nullptr)
    {
        // The scale is read back each time so that the panel keeps its own z; just x and y follow
        // the value.
        self->panelScale = Transform::GetLocalScale(self->popupPanel);
        Transform::SetLocalScale(self->popupPanel, Vector3(self->current, self->current, self->panelScale.z));
    }
    if (Group(self) != nullptr)
        VirelEngine::CanvasGroup::SetAlpha(Group(self), self->current);
}

} // namespace

void RatePopup::Construct(RatePopup* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    self->smoothTime = 0.15f;
    self->storeLink = ScriptText::New("");
}

void RatePopup::Start(RatePopup* self)
{
    Transform* own = Component::GetTransform(&self->base);
    // The root is a child of this component's object, so Update keeps running here while the root
    // is inactive. When the child is not found, popupRoot stays null and Update returns at once.
    if (Transform* root = Transform::Find(own, ScriptText::New(kPopupRootChild)))
    {
        self->popupRoot = Component::GetGameObject(root);
        self->popupGroup = reinterpret_cast<Component*>(VirelEngine::GetComponent<VirelEngine::CanvasGroup>(root));
    }
    if (Transform* panel = Transform::Find(own, ScriptText::New(kPopupPanelChild)))
        self->popupPanel = VirelEngine::GetComponent<RectTransform>(panel);
    RateLinkDownload* download = reinterpret_cast<RateLinkDownload*>(ozmirt_object_new(RateLinkDownload::s_Class));
    if (download == nullptr)
        return;
    // The routine has no constructor of its own: it needs popup set here before its first step,
    // and a new object's state to be 0 for that step to start the download.
    download->popup = self;
    MonoBehaviour::StartCoroutine(&self->base, reinterpret_cast<OzmirtObject*>(download));
}

void RatePopup::Update(RatePopup* self)
{
    if (self->popupRoot == nullptr || !GameObject::GetActiveSelf(self->popupRoot))
        return;
    self->current = VirelEngine::Mathf::DampTowards(self->current, self->target, &self->velocity, self->smoothTime);
    ApplyValue(self);
    // The velocity test tells closing from opening, as both pass through small values. At 0.04
    // with velocity -0.3 the root is switched off; at 0.04 with velocity 0.5 the popup is still
    // growing and stays.
    if (self->velocity < 0.0f && self->current < 0.05f)
        GameObject::SetActive(self->popupRoot, false);
}

void RatePopup::ShowIfDue(RatePopup* self)
{
    // Launch counts 1 and 2 do not ask; 3 does. The rated key counts by its presence, not its
    // value. The flag is set here and not in Show, so a direct call of Show neither checks nor
    // uses up the one prompt.
    if (BallController::Shared()->launchCount > 2 && !self->shownThisRun &&
        !PlayerPrefs::HasKey(ScriptText::New(kRatedKey)))
    {
        self->shownThisRun = true;
        Show(self);
    }
}

void RatePopup::Show(RatePopup* self)
{
    self->current = 0.0f;
    self->target = 1.0f;
    // Applied before the root is activated, so the popup first appears at size 0 and not at the
    // scale left from earlier.
    ApplyValue(self);
    GameObject::SetActive(self->popupRoot, true);
    Transform* text = Transform::Find(Component::GetTransform(&self->base), ScriptText::New(kPopupTextChild));
    if (VirelEngineUI::Text* label = text != nullptr ? VirelEngine::GetComponent<VirelEngineUI::Text>(text) : nullptr)
    {
        // The text is built anew on each Show from the title held at that moment; a title of
        // "Lanes" gives "Enjoying Lanes? Please rate it!".
        const std::string title = ScriptText::Utf8(BallController::Shared()->gameTitle);
        VirelEngineUI::Text::SetText(label, ScriptText::New((kRateTextBefore + title + kRateTextAfter)));
    }
}

void RatePopup::Hide(RatePopup* self)
{
    // Only the target changes; Update shrinks the popup over the next frames and then deactivates
    // the root.
    self->target = 0.0f;
}

void RatePopup::HideNow(RatePopup* self)
{
    // Skips the animation. Value, target and velocity stay as they were, but Update ignores them
    // while the root is inactive, and Show sets value and target again.
    GameObject::SetActive(self->popupRoot, false);
}

void RatePopup::RateNow(RatePopup* self)
{
    self->target = 0.0f;
    // The result is not used: if the write is refused the store page still opens, and since the
    // key is then missing, a later run can ask again.
    StoreInt(kRatedKey, 1);
    OpenStoreLink(self);
}

void RatePopup::OpenStoreLink(RatePopup* self)
{
    Application::OpenURL(ScriptText::New(ScriptText::Utf8(self->storeLink)));
}

void RatePopup::OnDestroy(RatePopup* self)
{
    // Its routine stops with the popup and never gets to release a download still running.
    if (self->linkRequest != nullptr)
        WWW::Dispose(reinterpret_cast<WWW*>(self->linkRequest));
    self->linkRequest = nullptr;
}

// State 0 starts the download and returns true with the request as the current object to wait for;
// state 1 handles the finished request; -1 marks the end, where further calls just return false.
bool RateLinkDownload::MoveNext(RateLinkDownload* self)
{
    RatePopup* popup = self->popup;
    BallControllerShared* shared = BallController::Shared();
    switch (self->state)
    {
    case 0:
        // The built-in link is set before the request starts, so the button has a link while the
        // download runs or after it fails. The address to download sits three places after its
        // link: 1 goes with 4, and 2 with 5 for the alternative store.
        popup->storeLink = shared->useAltStore ? shared->storeLinks[2] : shared->storeLinks[1];
        popup->linkRequest = reinterpret_cast<OzmirtObject*>(WWW::Create(
            ScriptText::New(ScriptText::Utf8(shared->useAltStore ? shared->storeLinks[5] : shared->storeLinks[4]))));
        self->current = popup->linkRequest;
        self->state = 1;
        return true;
    case 1:
    {
        // The download this routine waited for (a later start may have begun another).
        OzmirtObject* download = self->current;
        // The state is closed before the request is touched, so if a call below raises, another
        // step cannot handle the same download twice.
        self->state = -1;
        self->current = nullptr;
        OzmirtString* error = WWW::GetError(reinterpret_cast<WWW*>(download));
        // A null or empty error means success; otherwise the text is not read and the built-in
        // link stays.
        OzmirtString* text = error == nullptr || ozmirt_string_length(error) == 0
                                 ? WWW::GetText(reinterpret_cast<WWW*>(download))
                                 : nullptr;
        if (text != nullptr && ReadStoreLink(ScriptText::Utf8(text), nullptr))
            popup->storeLink = text;
        // Released now rather than whenever the collector finds the download unreachable: one
        // still reachable when the player shuts down would never release its request.
        WWW::Dispose(reinterpret_cast<WWW*>(download));
        // Cleared only if the field still holds this request. One begun by a later start must stay
        // there, so that OnDestroy can dispose it.
        if (popup->linkRequest == download)
            popup->linkRequest = nullptr;
        return false;
    }
    default:
        return false;
    }
}

OzmirtObject* RateLinkDownload::GetCurrent(RateLinkDownload* self)
{
    return self->current;
}

void RateLinkDownload::Reset(RateLinkDownload*)
{
    // The routine cannot be rewound; a new download needs a new RateLinkDownload, as Start makes.
    ozmirt::RaiseManaged("System", "NotSupportedException", "Specified method is not supported.");
}

void RatePopup::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "RatePopup", VirelEngine::MonoBehaviour::s_Class, sizeof(RatePopup));
    if (k == nullptr)
        return;
    AddInstanceMethod<&Construct>(k, ".ctor");
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
    AddInstanceMethod<&ShowIfDue>(k, "ShowIfDue");
    AddInstanceMethod<&Show>(k, "Show");
    AddInstanceMethod<&Hide>(k, "Hide");
    AddInstanceMethod<&HideNow>(k, "HideNow");
    AddInstanceMethod<&RateNow>(k, "RateNow");
    AddInstanceMethod<&OpenStoreLink>(k, "OpenStoreLink");
    AddInstanceMethod<&OnDestroy>(k, "OnDestroy");

    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtClass* routine = RateLinkDownload::s_Class =
        DeclareClass(image, nameSpace, "RateLinkDownload", systemObject, sizeof(RateLinkDownload));
    if (routine == nullptr)
        return;
    AddInterface(routine, CorlibClass("System.Collections", "IEnumerator"));
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    AddInstanceMethod<&RateLinkDownload::MoveNext>(routine, "MoveNext", interfaceMethod);
    // Declared with an explicit System.Object return type, to match the interface's property
    // getter.
    AddInstanceMethodTyped<&RateLinkDownload::GetCurrent>(routine, "get_Current", TypeOf(systemObject), {},
                                                          interfaceMethod);
    AddInstanceMethod<&RateLinkDownload::Reset>(routine, "Reset", interfaceMethod);
}
} // namespace Bowling
