#pragma once
// RatePopup: asks the player once per run, from the third launch on, to rate the game; grows
// and fades the popup in and out with a critically damped value, remembers in the preferences
// (kRatedKey) that the player rated, and opens the store link: the built-in one of the
// controller's shared addresses, replaced by the body of a download of the current link when
// that download succeeds with a non-blank body (kept as received). Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
inline constexpr const char kRatedKey[] = "rated";
inline constexpr const char kPopupRootChild[] = "Popup";
inline constexpr const char kPopupPanelChild[] = "Popup/Panel";
inline constexpr const char kPopupTextChild[] = "Popup/Panel/Text";
inline constexpr const char kRateTextBefore[] = "Enjoying ";
inline constexpr const char kRateTextAfter[] = "? Please rate it!";

struct RatePopup
{
    VirelEngine::MonoBehaviour base;
    GameObject* popupRoot;
    RectTransform* popupPanel;
    Component* popupGroup;
    Vector3 panelScale;
    float current;
    float target;
    float velocity;
    float smoothTime;
    bool shownThisRun;
    OzmirtObject* linkRequest;
    OzmirtString* storeLink;

    static OzmirtClass* s_Class;

    static void Construct(RatePopup* self);
    static void Start(RatePopup* self);
    static void Update(RatePopup* self);
    static void ShowIfDue(RatePopup* self);
    static void Show(RatePopup* self);
    static void Hide(RatePopup* self);
    static void HideNow(RatePopup* self);
    static void RateNow(RatePopup* self);
    static void OpenStoreLink(RatePopup* self);
    static void OnDestroy(RatePopup* self);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};

// The coroutine that fetches the current store link.
struct RateLinkDownload
{
    OzmirtObject header;
    RatePopup* popup;
    OzmirtObject* current;
    int32_t state;

    static OzmirtClass* s_Class;
    static bool MoveNext(RateLinkDownload* self);
    static OzmirtObject* GetCurrent(RateLinkDownload* self);
    static void Reset(RateLinkDownload* self);
};
} // namespace Bowling
