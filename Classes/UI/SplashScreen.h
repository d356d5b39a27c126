#pragma once
// The launch screen: from the moment the window shows until the game's view takes over, a copy
// of the launch image covers the screen, picked by device kind, screen size, scale and
// orientation, with an optional activity indicator spinning in its centre. While it shows, it
// tells the engine the screen's size and orientation. Launch images come from the main bundle:
// by name from its asset catalog (Kits/UIKit/UIImage.h), else as PNG files named by the
// platform's launch-image rules; a missing image shows none, and so does a corrupt one (logged).
// There are no launch nibs on this platform, so a launch storyboard only shapes the orientation
// rules. In a window the image is shown as a frame, filling the window until the first frame
// the game presents.
//
// The device kind is a pad when the device model names an iPad, else a phone. Main thread.

#include "Kits/UIKit/UIImage.h"
#include "Kits/UIKit/UIViewController.h"
#include "Runtime/Core/Containers/String.h"

class UIWindow;

class SplashScreen : public UIView
{
public:
    explicit SplashScreen(const CGRect& frame);
    ~SplashScreen() override;

    // Tells the engine the screen for the orientation (1..4) and shows the launch image for it.
    void UpdateOrientation(int orientation);
    void LayoutSubviews() override;
    void FreeSubviews();
    UIImageView* GetImageView() const { return m_ImageView; }

    // The splash shown, or null.
    static SplashScreen* Instance();

private:
    UIImageView* m_ImageView = nullptr;
    UIView* m_XibView = nullptr;
};

class SplashScreenController : public UIViewController
{
public:
    void Create(UIWindow* window);
    bool ShouldAutorotate() const override { return true; }
    unsigned SupportedInterfaceOrientations() const override;

    void WillRotateToInterfaceOrientation(int orientation, double duration) override;
    void DidRotateFromInterfaceOrientation(int orientation) override;
    void ViewWillTransitionToSize(const CGSize& size, UIViewControllerTransitionCoordinator* coordinator) override;

    static SplashScreenController* Instance();

private:
    void TurnBackUnlessRotating();
    static void TransitionCompleted(UIViewControllerTransitionCoordinator& coordinator, void* user);
};

void ShowSplashScreen(UIWindow* window);
void HideSplashScreen();

// What the launch screen decided, for whoever asks (tests, the orientation code).
struct SplashState
{
    bool portrait;
    bool portraitUpsideDown;
    bool landscapeRight;
    bool landscapeLeft;
    bool splashRotates;
    bool useLaunchNib;
    int defaultSplashOrientation;
    // 0 phone, 1 pad.
    int idiom;
};
const SplashState& GetSplashState();

// What the splash is decided from: the declared orientations, the device kind, the screen, the
// Info file's launch storyboard and whether the system is iOS 8 or later.
struct SplashFacts
{
    bool portrait;
    bool portraitUpsideDown;
    bool landscapeRight;
    bool landscapeLeft;
    int idiom;
    CGRect screenBounds;
    const char* storyboard;
    bool atLeastIOS8;
};
// The flags as the splash controller supports them (cut down when the splash does not turn).
SplashState DecideSplashState(const SplashFacts& facts);

// The launch image's names for a screen of w by h points at the scale, held in the orientation.
// The asset catalog's name, and the bundle file's name without ".png".
const char* LaunchImageAssetName(int idiom, double width, double height);
core::string LaunchImageFileName(const SplashState& state, double width, double height, double scale, int orientation,
                                 bool atLeastIOS7);
// "-Portrait", "-Landscape" or empty.
const char* LaunchImageOrientationSuffix(const SplashState& state, int orientation);

// The activity indicator, centred in its parent.
class ActivityIndicator : public UIActivityIndicatorView
{
public:
    explicit ActivityIndicator(int style) : UIActivityIndicatorView(style) {}
    void Show(UIView* parent);
    void LayoutSubviews() override;
    UIView* GetParent() const { return m_Parent; }

    static ActivityIndicator* Instance();

private:
    UIView* m_Parent = nullptr;
};

// Nothing when one is shown or the style is negative.
void ShowActivityIndicator(UIView* parent, int style);
void HideActivityIndicator();
