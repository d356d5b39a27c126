/*
 * Shows the launch image and the activity indicator while the game starts, each as a single
 * instance kept in a file-level pointer. ShowSplashScreen makes the controller, whose Create
 * gathers facts from the bundle, screen and device, has DecideSplashState turn them into the
 * shared state, and then builds the view. That state must be set first, because image naming, the
 * supported orientations and the rotation handlers all read it. On a rotation, a splash that
 * rotates loads the image for the new orientation, while one that does not is turned back to its
 * default. HideSplashScreen takes it all down, except for the state.
 */
#include "Classes/UI/SplashScreen.h"

#include "Classes/ShellPlatform.h"
#include "Classes/ShellUtilities.h"
#include "Classes/UI/OrientationSupport.h"
#include "Classes/VirelView.h"
#include "Kits/Foundation/Bundle.h"
#include "Kits/UIKit/UIBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIViewController.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/iOS/PlatformQueries.h"
#include "Runtime/iOS/ScreenOrientation.h"

#include <cstdio>
#include <cstring>

namespace
{
// The show functions fill these pointers and the hide functions free and clear them, so a null
// pointer means that nothing is shown.
SplashScreen* s_Splash = nullptr;
SplashScreenController* s_Controller = nullptr;
ActivityIndicator* s_Indicator = nullptr;
SplashState s_State = {};

// Tests both sides so that the answer is the same whichever way round the bounds are given.
bool HasSide(const CGRect& bounds, double side)
{
    return bounds.size.width == side || bounds.size.height == side;
}

int DeviceIdiom()
{
    // Only the first four characters count, so a model such as "iPad4,1" gives 1; other models, or
    // none, give 0.
    const char* model = GetDeviceModel();
    return model != nullptr && std::strncmp(model, "iPad", 4) == 0 ? 1 : 0;
}

// The launch image in the application's window, shown as a presented frame would be: it stays
// until the first frame the game presents draws over it. A headless run shows nothing.
void ShowInWindow(const UIImage* image)
{
    UIApplication* application = UIApplication::Shared();
    if (application == nullptr || image == nullptr)
        return;
    // Frames come bottom row first.
    const uint32_t width = image->GetPixelWidth();
    const uint32_t height = image->GetPixelHeight();
    // Four bytes for each pixel.
    const size_t row = size_t(width) * 4;
    dynamic_array<uint8_t> flipped(kMemTempAlloc);
    flipped.resize_uninitialized(row * height);
    // The copy fills every row, so the buffer needs no clearing first. With a height of 3, row 0
    // lands in row 2 and row 1 stays in place.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(flipped.data() + (height - 1 - y) * row, image->GetPixels() + y * row, row);
    application->GetBackend().PresentFrame(flipped.data(), int(width), int(height));
}

// Tries the named asset first (iOS 7 and later), then a PNG in the bundle. Only the file's name
// depends on the orientation; the asset is chosen by idiom and screen size. The result is null
// when there is no asset and no bundle.
UIImage* LoadLaunchImage(int orientation)
{
    const CGRect bounds = UIScreen::Main().GetBounds();
    const bool atLeast7 = GetShellFlags().osAtLeast[kOSAtLeast7_0];
    if (atLeast7)
    {
        if (UIImage* image =
                UIImage::CreateNamed(LaunchImageAssetName(s_State.idiom, bounds.size.width, bounds.size.height)))
            return image;
    }
    const Bundle* bundle = GetMainBundle();
    if (bundle == nullptr)
        return nullptr;
    core::string file = LaunchImageFileName(s_State, bounds.size.width, bounds.size.height, UIScreen::Main().GetScale(),
                                            orientation, atLeast7);
    // LaunchImageFileName gives the name without its extension, so it must be added before the
    // bundle is asked for the path.
    file += ".png";
    const core::string path = bundle->GetPathForResource(file.c_str());
    return UIImage::CreateWithContentsOfFile(path.c_str());
}
} // namespace

const SplashState& GetSplashState()
{
    // A reference to the live record: all zero until Create fills it, and still filled after the
    // splash is hidden.
    return s_State;
}

const char* LaunchImageAssetName(int idiom, double width, double height)
{
    // The size matters for idiom 0 alone: a 375x667 screen gives "LaunchImage~667h", a 320x480 one
    // the plain name.
    if (idiom == 1)
        return "LaunchImage~iPad";
    if (idiom != 0)
        return "LaunchImage";
    if (width == 568.0 || height == 568.0)
        return "LaunchImage~568h";
    if (width == 667.0 || height == 667.0)
        return "LaunchImage~667h";
    if (width == 736.0 || height == 736.0)
        return "LaunchImage~736h";
    return "LaunchImage";
}

const char* LaunchImageOrientationSuffix(const SplashState& state, int orientation)
{
    // A splash that does not rotate has one image, so its name carries no orientation.
    if (!state.splashRotates)
        return "";
    const bool anyPortrait = state.portrait || state.portraitUpsideDown;
    const bool anyLandscape = state.landscapeRight || state.landscapeLeft;
    if ((orientation == 1 || orientation == 2) && anyPortrait)
        return "-Portrait";
    if ((orientation == 3 || orientation == 4) && anyLandscape)
        return "-Landscape";
    // The orientation asked for is not supported or not in 1..4, so a supported family stands in,
    // portrait before landscape: orientation 3 in a portrait-only application gives "-Portrait".
    return anyPortrait ? "-Portrait" : "-Landscape";
}

// Builds the name from fixed parts whose order must match the files in the bundle. A 320x568 phone
// at scale 2 on iOS 7, with a splash that does not rotate, gives "LaunchImage-700-568h@2x"; an
// iPad at scale 2 whose splash rotates gives "LaunchImage-700-Landscape@2x~ipad" in a supported
// landscape orientation.
core::string LaunchImageFileName(const SplashState& state, double width, double height, double scale, int orientation,
                                 bool atLeastIOS7)
{
    char name[128];
    const char* orientationPart = LaunchImageOrientationSuffix(state, orientation);
    if (state.idiom == 1)
    {
        const double s = scale < 2.0 ? scale : 2.0;
        std::snprintf(name, sizeof(name), "LaunchImage%s%s%s~ipad", atLeastIOS7 ? "-700" : "", orientationPart,
                      s > 1.0 ? "@2x" : "");
        return core::string(name, kMemString);
    }
    const double s = scale < 3.0 ? scale : 3.0;
    const char* scalePart = s > 2.0 ? "@3x" : (s > 1.0 ? "@2x" : "");
    const char* sizePart = "";
    const char* prefix = atLeastIOS7 ? "-700" : "";
    if (width == 568.0 || height == 568.0)
    {
        sizePart = "-568h";
    }
    else if (width == 667.0 || height == 667.0)
    {
        sizePart = "-667h";
        // The two larger phone sizes carry this prefix whatever atLeastIOS7 says.
        prefix = "-800";
        // The 667-point phone has no 3x image: a zoomed display still asks for 2x.
        if (scale > 2.0)
            scalePart = "@2x";
    }
    else if (width == 736.0 || height == 736.0)
    {
        sizePart = "-736h";
        prefix = "-800";
    }
    std::snprintf(name, sizeof(name), "LaunchImage%s%s%s%s", prefix, orientationPart, sizePart, scalePart);
    return core::string(name, kMemString);
}

SplashScreen::SplashScreen(const CGRect& frame) : UIView(frame) {}

SplashScreen::~SplashScreen()
{
    FreeSubviews();
}

SplashScreen* SplashScreen::Instance()
{
    return s_Splash;
}

// Tells the engine the screen's size, orientation and safe area, then loads and shows the matching
// image. It runs once from Create and again on each rotation of a splash that rotates.
void SplashScreen::UpdateOrientation(int orientation)
{
    const double scale = UIScreen::Main().GetScale();
    const CGSize size = GetBounds().size;
    // The engine takes pixels and the bounds are in points: 375x667 at scale 2 is passed as
    // 750x1334. A fraction is cut off.
    UpdateScreenFromShell(int32_t(unsigned(scale * size.width)), int32_t(unsigned(scale * size.height)), orientation);
    UpdateSafeAreaFromView(*this);

    // No launch nib is ever found: the platform has no nib loader. The launch image it is.
    UIImage* image = LoadLaunchImage(orientation);
    // The first call makes the image view; later ones only swap its image, so it is added as a
    // subview once.
    if (m_ImageView != nullptr)
    {
        m_ImageView->SetImage(image);
    }
    else
    {
        m_ImageView = VIREL_NEW(UIImageView, kMemUtility)(image);
        AddSubview(m_ImageView);
    }
    // The image view gets its frame in LayoutSubviews, not here.
    SetNeedsLayout();
    ShowInWindow(m_ImageView->GetImage());
}

void SplashScreen::LayoutSubviews()
{
    // Uses the bounds, not the frame: the controller may have turned this view by a transform,
    // which changes its frame but not its own coordinates.
    UIView* content = m_XibView != nullptr ? m_XibView : m_ImageView;
    if (content != nullptr)
        content->SetFrame(GetBounds());
}

// Clears each pointer after freeing, so the second call, from the destructor after
// HideSplashScreen, finds nothing left. Each view leaves its parent before it is deleted, so the
// parent keeps no pointer to it.
void SplashScreen::FreeSubviews()
{
    if (m_ImageView != nullptr)
    {
        m_ImageView->RemoveFromSuperview();
        VIREL_DELETE(m_ImageView, kMemUtility);
        m_ImageView = nullptr;
    }
    if (m_XibView != nullptr)
    {
        m_XibView->RemoveFromSuperview();
        VIREL_DELETE(m_XibView, kMemUtility);
        m_XibView = nullptr;
    }
}

SplashScreenController* SplashScreenController::Instance()
{
    return s_Controller;
}

// Works from the facts alone and touches no shared state. For example, a 375x667 phone on iOS 8
// with the "LaunchScreen-iPhone" storyboard and both landscape orientations gets a splash that
// does not rotate, default orientation 3, and landscapeLeft cleared.
SplashState DecideSplashState(const SplashFacts& facts)
{
    SplashState state = {};
    state.portrait = facts.portrait;
    state.portraitUpsideDown = facts.portraitUpsideDown;
    state.landscapeRight = facts.landscapeRight;
    state.landscapeLeft = facts.landscapeLeft;
    state.idiom = facts.idiom;
    state.splashRotates = facts.idiom != 0 || HasSide(facts.screenBounds, 736.0);
    const char* nibName = facts.idiom == 0 ? "LaunchScreen-iPhone" : "LaunchScreen-iPad";
    state.useLaunchNib =
        facts.atLeastIOS8 && facts.storyboard != nullptr && std::strcmp(facts.storyboard, nibName) == 0;
    // The whole condition picks between 3 and 1: landscape right only with a launch nib and no
    // portrait orientation.
    state.defaultSplashOrientation = state.useLaunchNib && !state.portrait && !state.portraitUpsideDown ? 3 : 1;
    if (!state.splashRotates)
    {
        // A splash that does not turn shows in one orientation family only.
        if (state.portrait || state.portraitUpsideDown)
        {
            state.landscapeLeft = false;
            state.landscapeRight = false;
        }
        // Not reached with a portrait orientation, which has just cleared landscapeLeft. With both
        // landscape sides the right one wins and the default stays 3; with the left alone the
        // default becomes 4.
        if (state.landscapeLeft && state.useLaunchNib)
        {
            if (state.landscapeRight)
                state.landscapeLeft = false;
            else
                state.defaultSplashOrientation = 4;
        }
    }
    return state;
}

void SplashScreenController::Create(UIWindow* window)
{
    // Everything starts as false or null, so without a bundle no orientation counts as supported.
    SplashFacts facts = {};
    if (const Bundle* bundle = GetMainBundle())
    {
        for (const core::string& item : bundle->GetInfoList("UISupportedInterfaceOrientations"))
        {
            // Each flag keeps what earlier items set, so the order of the list does not matter;
            // other strings are ignored.
            facts.portrait = facts.portrait || item == "UIInterfaceOrientationPortrait";
            facts.portraitUpsideDown = facts.portraitUpsideDown || item == "UIInterfaceOrientationPortraitUpsideDown";
            facts.landscapeRight = facts.landscapeRight || item == "UIInterfaceOrientationLandscapeRight";
            facts.landscapeLeft = facts.landscapeLeft || item == "UIInterfaceOrientationLandscapeLeft";
        }
    }
    facts.idiom = DeviceIdiom();
    facts.screenBounds = UIScreen::Main().GetBounds();
    facts.storyboard = GetLaunchStoryboardName();
    facts.atLeastIOS8 = GetShellFlags().osAtLeast[kOSAtLeast8_0];
    // Must come before this controller becomes the window's root: SupportedInterfaceOrientations
    // answers from this state.
    s_State = DecideSplashState(facts);
    const SplashState& state = s_State;
    const CGRect bounds = facts.screenBounds;

    s_Splash = VIREL_NEW(SplashScreen, kMemUtility)(bounds);
    s_Splash->SetContentScaleFactor(UIScreen::Main().GetScale());
    if (state.splashRotates)
        s_Splash->SetAutoresizingMask(kUIViewAutoresizingFlexibleWidth | kUIViewAutoresizingFlexibleHeight);
    SetView(s_Splash);
    if (window != nullptr)
    {
        window->AddSubview(s_Splash);
        window->SetRootViewController(this);
        window->BringSubviewToFront(s_Splash);
    }
    const int orientation = ControllerInterfaceOrientation(*this);
    // Comes before the turn because it reads the bounds: a quarter turn swaps width and height,
    // and the engine would be given the swapped size.
    s_Splash->UpdateOrientation(orientation);
    RotateViewForOrientation(*this, s_Splash, state.splashRotates ? orientation : state.defaultSplashOrientation);
}

unsigned SplashScreenController::SupportedInterfaceOrientations() const
{
    // Bit n stands for orientation n, so portrait and landscape right give 2 | 8 = 10. It reports
    // the flags as DecideSplashState narrowed them, not the bundle's full list.
    return (s_State.portrait ? 2u : 0u) | (s_State.portraitUpsideDown ? 4u : 0u) | (s_State.landscapeRight ? 8u : 0u) |
           (s_State.landscapeLeft ? 16u : 0u);
}

// Before iOS 8 the splash follows the will/did-rotate pair; from iOS 8 on, the size transition.
void SplashScreenController::WillRotateToInterfaceOrientation(int orientation, double duration)
{
    if (!GetShellFlags().osAtLeast[kOSAtLeast8_0] && s_State.splashRotates && s_Splash != nullptr)
        s_Splash->UpdateOrientation(ClampOrientation(orientation));
    UIViewController::WillRotateToInterfaceOrientation(orientation, duration);
}

void SplashScreenController::DidRotateFromInterfaceOrientation(int orientation)
{
    if (!GetShellFlags().osAtLeast[kOSAtLeast8_0])
        TurnBackUnlessRotating();
    UIViewController::DidRotateFromInterfaceOrientation(orientation);
}

// Runs once the controller has its new orientation, against which the view is turned. On iOS 8
// with the controller now in 3 and a default of 1, the view gets -pi/2 and its content stays
// portrait.
void SplashScreenController::TurnBackUnlessRotating()
{
    if (!s_State.splashRotates && s_Splash != nullptr)
        RotateViewForOrientation(*this, s_Splash, s_State.defaultSplashOrientation);
}

void SplashScreenController::TransitionCompleted(UIViewControllerTransitionCoordinator&, void* user)
{
    // The user pointer is the controller that ViewWillTransitionToSize handed over.
    static_cast<SplashScreenController*>(user)->TurnBackUnlessRotating();
}

void SplashScreenController::ViewWillTransitionToSize(const CGSize& size,
                                                      UIViewControllerTransitionCoordinator* coordinator)
{
    if (GetShellFlags().osAtLeast[kOSAtLeast8_0])
    {
        // Without a coordinator the all-zero transform measures as an angle of 0, so the
        // orientation stays as it is.
        const CGAffineTransform target =
            coordinator != nullptr ? coordinator->GetTargetTransform() : CGAffineTransform{0, 0, 0, 0, 0, 0};
        // The transform is applied to the orientation before the transition: from 1, a turn of +90
        // degrees gives 3.
        const int orientation = OrientationAfterTransform(ControllerInterfaceOrientation(*this), target);
        if (s_State.splashRotates && s_Splash != nullptr)
            s_Splash->UpdateOrientation(orientation);
        if (coordinator != nullptr)
            coordinator->AnimateAlongsideTransition(&TransitionCompleted, this);
        else
            TurnBackUnlessRotating();
    }
    UIViewController::ViewWillTransitionToSize(size, coordinator);
}

void ShowSplashScreen(UIWindow* window)
{
    // A second call does nothing until HideSplashScreen has cleared the pointer.
    if (s_Controller != nullptr)
        return;
    s_Controller = VIREL_NEW(SplashScreenController, kMemUtility)();
    s_Controller->Create(window);
}

// Takes the splash out of its parent, then frees the controller, then the view. The controller
// drops its view before it is deleted, so it holds no pointer to a view about to be freed. Each
// part tests its own pointer, so a call with nothing shown does no harm.
void HideSplashScreen()
{
    if (s_Splash != nullptr)
    {
        s_Splash->RemoveFromSuperview();
        s_Splash->FreeSubviews();
    }
    if (s_Controller != nullptr)
    {
        s_Controller->SetView(nullptr);
        VIREL_DELETE(s_Controller, kMemUtility);
        s_Controller = nullptr;
    }
    if (s_Splash != nullptr)
    {
        VIREL_DELETE(s_Splash, kMemUtility);
        s_Splash = nullptr;
    }
}

ActivityIndicator* ActivityIndicator::Instance()
{
    return s_Indicator;
}

void ActivityIndicator::Show(UIView* parent)
{
    m_Parent = parent;
    if (parent != nullptr)
        parent->AddSubview(this);
    StartAnimating();
    // Called directly so that the indicator is centred at once, without waiting for a layout pass.
    LayoutSubviews();
}

void ActivityIndicator::LayoutSubviews()
{
    if (m_Parent == nullptr)
        return;
    const CGSize size = m_Parent->GetBounds().size;
    // Half the parent's bounds, in the parent's coordinates: 320x480 gives (160, 240).
    SetCenter(CGPoint{size.width / 2.0, size.height / 2.0});
}

void ShowActivityIndicator(UIView* parent, int style)
{
    // A negative style means no indicator. While one is shown, another call is ignored, even with
    // a different style or parent.
    if (s_Indicator != nullptr || style < 0)
        return;
    s_Indicator = VIREL_NEW(ActivityIndicator, kMemUtility)(style);
    s_Indicator->SetContentScaleFactor(UIScreen::Main().GetScale());
    s_Indicator->Show(parent);
}

void HideActivityIndicator()
{
    if (s_Indicator == nullptr)
        return;
    s_Indicator->StopAnimating();
    s_Indicator->RemoveFromSuperview();
    VIREL_DELETE(s_Indicator, kMemUtility);
    s_Indicator = nullptr;
}
