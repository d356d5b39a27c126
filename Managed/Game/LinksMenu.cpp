/*
 * Drives the promotion panel with two coroutines. Start runs LinksMenuSetUp, which looks up the
 * panel's objects by name and hides them; Open shows the loading panel and runs LinksMenuDownload,
 * which waits first for the list and then for the image. A running request is held twice: by the
 * routine as the thing it waits for, and by the menu so that OnDestroy can dispose of it. The
 * set-up has to come before Open, which uses the objects it found. The flag pausedGame ties
 * ShowPromotion, which stops the time, to Close, which resumes it.
 */
#include "Managed/Game/LinksMenu.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/DownloadedTexts.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <cstddef>
#include <string>

namespace Bowling
{
OzmirtClass* LinksMenu::s_Class = nullptr;
OzmirtClass* LinksMenuSetUp::s_Class = nullptr;
OzmirtClass* LinksMenuDownload::s_Class = nullptr;

namespace
{
bool Failed(OzmirtObject* download)
{
    // Both a null error and an empty one mean success.
    OzmirtString* error = WWW::GetError(reinterpret_cast<WWW*>(download));
    return error != nullptr && ozmirt_string_length(error) > 0;
}

// A body over the cap counts as a failed download.
bool TooLarge(OzmirtObject* download, size_t cap)
{
    // A body of exactly cap bytes still passes, and one with no byte array is not counted as too
    // large.
    OzmirtArray* bytes = WWW::GetBytes(reinterpret_cast<WWW*>(download));
    return bytes != nullptr && size_t(ozmirt_array_length(bytes)) > cap;
}

// Leaves loadingPanel as it is: the error panel sits inside it, so it shows only while Open's
// loading panel is active.
void ShowFailure(LinksMenu* self)
{
    GameObject::SetActive(self->errorPanel, true);
    GameObject::SetActive(self->loadingIndicator, false);
}

OzmirtString* Entry(LinksMenu* self, uint32_t index)
{
    // Gives null before a list has been read and for an index past its end: with a list of one
    // entry, Entry(self, 1) is null.
    if (self->promoEntries == nullptr || index >= ozmirt_array_length(self->promoEntries))
        return nullptr;
    return *static_cast<OzmirtString**>(ozmirt_array_addr(self->promoEntries, int32_t(sizeof(void*)), index));
}

// Joins the prefix and the decimal appId with nothing between them, so a replacement prefix must
// end where the number belongs: one ending in "app=" with appId 7 ends in "app=7".
std::string ListUrl()
{
    OzmirtString* prefix = LinksMenu::Shared()->listUrlPrefix;
    return (prefix != nullptr ? ScriptText::Utf8(prefix) : std::string(kPromotionListPrefix)) +
           std::to_string(BallController::Shared()->appId);
}

// Releases a download once read, now rather than whenever the collector finds it unreachable:
// one still reachable when the player shuts down would never release its request. The menu
// forgets it unless it has begun another since (the panel opened again meanwhile).
void Release(OzmirtObject* download, OzmirtObject*& held)
{
    if (download == nullptr)
        return;
    WWW::Dispose(reinterpret_cast<WWW*>(download));
    if (held == download)
        held = nullptr;
}

// Steps 1-4 of the download: the list, then the image request; false when the routine ends.
// Reads the list this routine waited for, released before anything is shown.
bool ReadList(LinksMenuDownload* routine, OzmirtObject* download)
{
    LinksMenu* self = routine->menu;
    // The error is tested first, so the body's size is looked at only for a download that reported
    // none.
    const bool failed = Failed(download) || TooLarge(download, kMaxPromotionListBytes);
    // The text is copied into a std::string here because the next step disposes of the request it
    // comes from.
    const std::string text = failed ? std::string() : ScriptText::Utf8(WWW::GetText(reinterpret_cast<WWW*>(download)));
    Release(download, self->listRequest);
    if (failed)
    {
        ShowFailure(self);
        return false;
    }
    const PromotionList list = ReadPromotionList(text);
    // A blank list is no failure: the panel goes away without an error.
    if (list.outcome == PromotionList::kEmpty)
    {
        LinksMenu::Close(self);
        return false;
    }
    if (list.outcome == PromotionList::kRefused)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New("The promotion list names no http or https image; nothing is fetched.")),
                           nullptr);
        ShowFailure(self);
        return false;
    }
    // Sized to the list: entry 0 is the image address requested below, entry 1 the link that
    // OpenPromoLink opens.
    self->promoEntries = ozmirt_array_new(ozmirt::CorlibClass("System", "String"), uint32_t(list.entries.size()));
    for (size_t i = 0; i < list.entries.size(); ++i)
        *static_cast<OzmirtString**>(ozmirt_array_addr(self->promoEntries, int32_t(sizeof(void*)), uint32_t(i))) =
            ScriptText::New(list.entries[i]);
    self->imageRequest = reinterpret_cast<OzmirtObject*>(WWW::Create(ScriptText::New(list.entries[0])));
    // Handing the image request to the routine makes it wait for that one next; the menu's own
    // field may be replaced by a later Open in the meantime.
    routine->current = self->imageRequest;
    return true;
}

// Shows the image this routine waited for, released once read, whatever it showed.
void ShowPromotion(LinksMenu* self, OzmirtObject* download)
{
    const bool failed = Failed(download) || TooLarge(download, kMaxPromotionImageBytes);
    // Shown only on the main screen: one left meanwhile keeps the game running.
    const bool shown = !failed && ScriptText::Utf8(BallController::Shared()->currentScreen) == screens::kMain;
    // The texture has to be taken before Release disposes of the request, and it is built only
    // when it will be shown and there is an image to hold it.
    VirelEngine::Texture2D* texture =
        shown && self->promoImage != nullptr ? WWW::GetTexture(reinterpret_cast<WWW*>(download)) : nullptr;
    Release(download, self->imageRequest);
    if (failed)
    {
        ShowFailure(self);
        return;
    }
    if (!shown)
        return;
    LinksMenu::Shared()->isOpen = true;
    // Has to be read before the scale is set to 0. At scale 1 the flag becomes true and Close
    // resumes the game; at scale 0, paused already by something else, it becomes false and Close
    // leaves the pause alone.
    self->pausedGame = Time::GetTimeScale() != 0.0f;
    Time::SetTimeScale(0.0f);
    GameObject::SetActive(self->loadingPanel, false);
    if (self->openedByUser)
        GameObject::SetActive(self->closeButton, true);
    GameObject::SetActive(self->promoPanel, true);
    if (self->promoImage != nullptr)
        VirelEngineUI::TextureImage::SetTexture(self->promoImage, texture);
}
} // namespace

// Reads through s_Class, so it is for use after Declare, which sets the class and the size of this
// data.
LinksMenuShared* LinksMenu::Shared()
{
    return static_cast<LinksMenuShared*>(ozmirt_class_get_static_data(s_Class));
}

void LinksMenu::Start(LinksMenu* self)
{
    LinksMenuSetUp* routine = NewRoutine<LinksMenuSetUp>(LinksMenuSetUp::s_Class);
    if (routine == nullptr)
        return;
    // Set before the coroutine starts, since MoveNext reads the menu in its first lines.
    routine->menu = self;
    MonoBehaviour::StartCoroutine(&self->base, &routine->header);
}

// Resets what an earlier attempt left, hiding the error and showing the indicator again, then
// starts a download routine of its own for this call. Without a routine object the loading panel
// stays up and no download begins.
void LinksMenu::Open(LinksMenu* self)
{
    GameObject::SetActive(self->errorPanel, false);
    GameObject::SetActive(self->loadingIndicator, true);
    GameObject::SetActive(self->loadingPanel, true);
    // Makes ShowPromotion offer the close button along with the promotion.
    self->openedByUser = true;
    LinksMenuDownload* routine = NewRoutine<LinksMenuDownload>(LinksMenuDownload::s_Class);
    if (routine == nullptr)
        return;
    routine->menu = self;
    MonoBehaviour::StartCoroutine(&self->base, &routine->header);
}

void LinksMenu::OpenPromoLink(LinksMenu* self)
{
    // A list without a second entry opens nothing, but the panel closes all the same.
    if (OzmirtString* link = Entry(self, 1))
        Application::OpenURL(ScriptText::New(ScriptText::Utf8(link)));
    Close(self);
}

void LinksMenu::OpenMoreLink(LinksMenu*)
{
    Application::OpenURL(ScriptText::New(kMoreGamesUrl));
}

void LinksMenu::Close(LinksMenu* self)
{
    GameObject::SetActive(self->loadingPanel, false);
    GameObject::SetActive(self->promoPanel, false);
    GameObject::SetActive(self->closeButton, false);
    // Clearing the flag makes a second Close leave the time scale alone, so it can't resume a
    // pause that began in between.
    if (self->pausedGame)
    {
        Time::SetTimeScale(1.0f);
        self->pausedGame = false;
    }
    Shared()->isOpen = false;
}

void LinksMenu::OnDestroy(LinksMenu* self)
{
    // Its routine stops with the menu and a download still running would keep its request.
    for (OzmirtObject** download : {&self->listRequest, &self->imageRequest})
    {
        if (*download != nullptr)
            WWW::Dispose(reinterpret_cast<WWW*>(*download));
        *download = nullptr;
    }
}

// The whole set-up happens in the first step, at state 0; the routine then waits for the end of
// the frame, and the next call finishes it.
bool LinksMenuSetUp::MoveNext(LinksMenuSetUp* self)
{
    LinksMenu* menu = self->menu;
    if (self->state != 0)
        return Finish(self);
    // The lookups all come before the first object is hidden, so none of them runs with part of
    // the panel switched off.
    menu->loadingPanel = GameObject::Find(ScriptText::New(names::kLinksLoading));
    menu->loadingIndicator = GameObject::Find(ScriptText::New(names::kLinksLoadingIndicator));
    menu->errorPanel = GameObject::Find(ScriptText::New(names::kLinksError));
    menu->promoPanel = GameObject::Find(ScriptText::New(names::kLinksPromo));
    menu->promoImage = VirelEngine::GetComponent<VirelEngineUI::TextureImage>(
        GameObject::Find(ScriptText::New(names::kLinksPromoImage)));
    menu->closeButton = GameObject::Find(ScriptText::New(names::kLinksClose));
    GameObject::SetActive(menu->loadingPanel, false);
    GameObject::SetActive(menu->errorPanel, false);
    GameObject::SetActive(menu->promoPanel, false);
    GameObject::SetActive(menu->closeButton, false);
    self->current = reinterpret_cast<OzmirtObject*>(WaitForEndOfFrame::Create());
    self->state = 1;
    return true;
}

// A small state machine: state 0 requests the list, 1 reads it and requests the image, 2 shows the
// image. Returning true means "wait for current, then call again". Results are taken from current,
// not from the menu's fields.
bool LinksMenuDownload::MoveNext(LinksMenuDownload* self)
{
    LinksMenu* menu = self->menu;
    switch (self->state)
    {
    case 0:
        menu->listRequest = reinterpret_cast<OzmirtObject*>(WWW::Create(ScriptText::New(ListUrl())));
        self->current = menu->listRequest;
        self->state = 1;
        return true;
    case 1:
    {
        // The download this routine waited for: a later Open may have begun another.
        OzmirtObject* list = self->current;
        // Cleared before ReadList, which puts the image request here; clearing it afterwards would
        // lose what the routine has to wait for.
        self->current = nullptr;
        self->state = 2;
        // True from ReadList keeps the routine going with state 2 already set; false, after a
        // failure or a blank list, passes on to Finish.
        return ReadList(self, list) || Finish(self);
    }
    case 2:
    {
        OzmirtObject* image = self->current;
        self->current = nullptr;
        ShowPromotion(menu, image);
        return Finish(self);
    }
    // Reached by a call after the routine has ended, which simply finishes again.
    default:
        return Finish(self);
    }
}

void LinksMenu::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "LinksMenu", VirelEngine::MonoBehaviour::s_Class, sizeof(LinksMenu));
    // Without the class there is nothing to attach fields, methods or routines to.
    if (k == nullptr)
        return;
    // The offset given for isOpen below counts from the start of this static block, not from a
    // LinksMenu instance.
    SetStaticDataSize(k, int32_t(sizeof(LinksMenuShared)));
    AddField(k, "isOpen", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(LinksMenuShared, isOpen)),
             kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Open>(k, "Open");
    AddInstanceMethod<&OpenPromoLink>(k, "OpenPromoLink");
    AddInstanceMethod<&OpenMoreLink>(k, "OpenMoreLink");
    AddInstanceMethod<&Close>(k, "Close");
    AddInstanceMethod<&OnDestroy>(k, "OnDestroy");
    LinksMenuSetUp::s_Class =
        DeclareRoutine<&LinksMenuSetUp::MoveNext>(image, nameSpace, "LinksMenuSetUp", sizeof(LinksMenuSetUp));
    LinksMenuDownload::s_Class =
        DeclareRoutine<&LinksMenuDownload::MoveNext>(image, nameSpace, "LinksMenuDownload", sizeof(LinksMenuDownload));
}
} // namespace Bowling
