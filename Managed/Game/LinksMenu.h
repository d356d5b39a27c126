#pragma once
// LinksMenu: the promotion panel behind a button of the main screen. Open downloads the
// promotion list (kPromotionListPrefix followed by the controller's appId, or the shared
// listUrlPrefix when set), then the image it names, and shows the image with the game paused
// (isOpen) while the main screen is still the one shown; OpenPromoLink opens the list's link
// through Application.OpenURL and closes the panel. A failed download (an error, a body over its
// cap, an image address that is not http or https) shows the error panel inside the loading
// panel; a blank list closes the panel. Close resumes the time scale only when the panel itself
// paused the game, so a game paused on the pause screen stays paused. Main thread only.

#include "Managed/Game/ScriptClasses.h"
#include "Managed/Game/ScriptRoutine.h"

namespace VirelEngineUI
{
struct TextureImage;
}

namespace Bowling
{
namespace names
{
inline constexpr const char kLinksMenu[] = "LinksMenu";
inline constexpr const char kLinksLoading[] = "LinksLoading";
inline constexpr const char kLinksLoadingIndicator[] = "LinksLoadingIndicator";
inline constexpr const char kLinksError[] = "LinksError";
inline constexpr const char kLinksPromo[] = "LinksPromo";
inline constexpr const char kLinksPromoImage[] = "LinksPromoImage";
inline constexpr const char kLinksClose[] = "LinksClose";
} // namespace names
inline constexpr const char kPromotionListPrefix[] = "https://lanegames.example/promo/list?app=";
inline constexpr const char kMoreGamesUrl[] = "https://lanegames.example/more-games";

struct LinksMenuShared
{
    bool isOpen;
    // Replaces kPromotionListPrefix when not null (a test server, a staging host).
    OzmirtString* listUrlPrefix;
};

struct LinksMenu
{
    VirelEngine::MonoBehaviour base;
    OzmirtObject* listRequest;
    OzmirtObject* imageRequest;
    GameObject* loadingPanel;
    GameObject* loadingIndicator;
    GameObject* errorPanel;
    GameObject* promoPanel;
    VirelEngineUI::TextureImage* promoImage;
    GameObject* closeButton;
    OzmirtArray* promoEntries;
    bool openedByUser;
    // The panel set the time scale to 0 when it showed the promotion.
    bool pausedGame;

    static OzmirtClass* s_Class;
    static LinksMenuShared* Shared();

    static void Start(LinksMenu* self);
    static void Open(LinksMenu* self);
    static void OpenPromoLink(LinksMenu* self);
    static void OpenMoreLink(LinksMenu* self);
    static void Close(LinksMenu* self);
    static void OnDestroy(LinksMenu* self);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};

struct LinksMenuSetUp : ScriptRoutine
{
    LinksMenu* menu;
    static OzmirtClass* s_Class;
    static bool MoveNext(LinksMenuSetUp* self);
};

struct LinksMenuDownload : ScriptRoutine
{
    LinksMenu* menu;
    static OzmirtClass* s_Class;
    static bool MoveNext(LinksMenuDownload* self);
};
} // namespace Bowling
