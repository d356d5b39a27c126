#include "Managed/Game/LinksMenu.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/DownloadedTexts.h"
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
    OzmirtString* error = api::DownloadError(download);
    return error != nullptr && ozmirt_string_length(error) > 0;
}

// A body over the cap counts as a failed download.
bool TooLarge(OzmirtObject* download, size_t cap)
{
    OzmirtArray* bytes = api::DownloadBytes(download);
    return bytes != nullptr && size_t(ozmirt_array_length(bytes)) > cap;
}

void ShowFailure(LinksMenu* self)
{
    api::SetActive(self->errorPanel, true);
    api::SetActive(self->loadingIndicator, false);
}

OzmirtString* Entry(LinksMenu* self, uint32_t index)
{
    if (self->promoEntries == nullptr || index >= ozmirt_array_length(self->promoEntries))
        return nullptr;
    return *static_cast<OzmirtString**>(ozmirt_array_addr(self->promoEntries, int32_t(sizeof(void*)), index));
}

std::string ListUrl()
{
    OzmirtString* prefix = LinksMenu::Shared()->listUrlPrefix;
    return (prefix != nullptr ? api::ToStd(prefix) : std::string(kPromotionListPrefix)) +
           std::to_string(BallController::Shared()->appId);
}

// Steps 1-4 of the download: the list, then the image request; false when the routine ends.
bool ReadList(LinksMenuDownload* routine)
{
    LinksMenu* self = routine->menu;
    if (Failed(self->listRequest) || TooLarge(self->listRequest, kMaxPromotionListBytes))
    {
        ShowFailure(self);
        return false;
    }
    const PromotionList list = ReadPromotionList(api::ToStd(api::DownloadText(self->listRequest)));
    if (list.outcome == PromotionList::kEmpty)
    {
        LinksMenu::Close(self);
        return false;
    }
    if (list.outcome == PromotionList::kRefused)
    {
        api::LogWarning("The promotion list names no http or https image; nothing is fetched.");
        ShowFailure(self);
        return false;
    }
    self->promoEntries = ozmirt_array_new(ozmirt::CorlibClass("System", "String"), uint32_t(list.entries.size()));
    for (size_t i = 0; i < list.entries.size(); ++i)
        *static_cast<OzmirtString**>(ozmirt_array_addr(self->promoEntries, int32_t(sizeof(void*)), uint32_t(i))) =
            api::Str(list.entries[i].c_str());
    self->imageRequest = api::NewDownload(list.entries[0].c_str());
    routine->current = self->imageRequest;
    return true;
}

void ShowPromotion(LinksMenu* self)
{
    if (Failed(self->imageRequest) || TooLarge(self->imageRequest, kMaxPromotionImageBytes))
    {
        ShowFailure(self);
        return;
    }
    // Shown only on the main screen: one left meanwhile keeps the game running.
    if (api::ToStd(BallController::Shared()->currentScreen) != screens::kMain)
        return;
    LinksMenu::Shared()->isOpen = true;
    self->pausedGame = api::TimeScale() != 0.0f;
    api::SetTimeScale(0.0f);
    api::SetActive(self->loadingPanel, false);
    if (self->openedByUser)
        api::SetActive(self->closeButton, true);
    api::SetActive(self->promoPanel, true);
    if (self->promoImage != nullptr)
        VirelEngineUI::TextureImage::SetTexture(self->promoImage, api::DownloadTexture(self->imageRequest));
}
} // namespace

LinksMenuShared* LinksMenu::Shared()
{
    return static_cast<LinksMenuShared*>(ozmirt_class_get_static_data(s_Class));
}

void LinksMenu::Start(LinksMenu* self)
{
    LinksMenuSetUp* routine = NewRoutine<LinksMenuSetUp>(LinksMenuSetUp::s_Class);
    if (routine == nullptr)
        return;
    routine->menu = self;
    api::StartCoroutine(&self->base, &routine->header);
}

void LinksMenu::Open(LinksMenu* self)
{
    api::SetActive(self->errorPanel, false);
    api::SetActive(self->loadingIndicator, true);
    api::SetActive(self->loadingPanel, true);
    self->openedByUser = true;
    LinksMenuDownload* routine = NewRoutine<LinksMenuDownload>(LinksMenuDownload::s_Class);
    if (routine == nullptr)
        return;
    routine->menu = self;
    api::StartCoroutine(&self->base, &routine->header);
}

void LinksMenu::OpenPromoLink(LinksMenu* self)
{
    if (OzmirtString* link = Entry(self, 1))
        api::OpenURL(api::ToStd(link));
    Close(self);
}

void LinksMenu::OpenMoreLink(LinksMenu*)
{
    api::OpenURL(kMoreGamesUrl);
}

void LinksMenu::Close(LinksMenu* self)
{
    api::SetActive(self->loadingPanel, false);
    api::SetActive(self->promoPanel, false);
    api::SetActive(self->closeButton, false);
    if (self->pausedGame)
    {
        api::SetTimeScale(1.0f);
        self->pausedGame = false;
    }
    Shared()->isOpen = false;
}

bool LinksMenuSetUp::MoveNext(LinksMenuSetUp* self)
{
    LinksMenu* menu = self->menu;
    if (self->state != 0)
        return Finish(self);
    menu->loadingPanel = api::Find(names::kLinksLoading);
    menu->loadingIndicator = api::Find(names::kLinksLoadingIndicator);
    menu->errorPanel = api::Find(names::kLinksError);
    menu->promoPanel = api::Find(names::kLinksPromo);
    menu->promoImage = api::Get<VirelEngineUI::TextureImage>(api::Find(names::kLinksPromoImage));
    menu->closeButton = api::Find(names::kLinksClose);
    api::SetActive(menu->loadingPanel, false);
    api::SetActive(menu->errorPanel, false);
    api::SetActive(menu->promoPanel, false);
    api::SetActive(menu->closeButton, false);
    self->current = api::WaitOneFrame();
    self->state = 1;
    return true;
}

bool LinksMenuDownload::MoveNext(LinksMenuDownload* self)
{
    LinksMenu* menu = self->menu;
    switch (self->state)
    {
    case 0:
        menu->listRequest = api::NewDownload(ListUrl().c_str());
        self->current = menu->listRequest;
        self->state = 1;
        return true;
    case 1:
        self->current = nullptr;
        self->state = 2;
        return ReadList(self) || Finish(self);
    case 2:
        ShowPromotion(menu);
        return Finish(self);
    default:
        return Finish(self);
    }
}

void LinksMenu::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "LinksMenu", VirelEngine::MonoBehaviour::s_Class, sizeof(LinksMenu));
    if (k == nullptr)
        return;
    SetStaticDataSize(k, int32_t(sizeof(LinksMenuShared)));
    AddField(k, "isOpen", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(LinksMenuShared, isOpen)),
             kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Open>(k, "Open");
    AddInstanceMethod<&OpenPromoLink>(k, "OpenPromoLink");
    AddInstanceMethod<&OpenMoreLink>(k, "OpenMoreLink");
    AddInstanceMethod<&Close>(k, "Close");
    LinksMenuSetUp::s_Class =
        DeclareRoutine<&LinksMenuSetUp::MoveNext>(image, nameSpace, "LinksMenuSetUp", sizeof(LinksMenuSetUp));
    LinksMenuDownload::s_Class = DeclareRoutine<&LinksMenuDownload::MoveNext>(image, nameSpace, "LinksMenuDownload",
                                                                             sizeof(LinksMenuDownload));
}
} // namespace Bowling
