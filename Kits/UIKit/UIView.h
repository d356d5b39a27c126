#pragma once
// Views and windows. A view has a frame in its superview, bounds of the same size at origin 0,
// a transform (kept for whoever reads it; nothing is drawn through it), a content scale factor
// (pixels per point) and subviews in front-to-back order (last in front). Changing the frame's
// size asks for a layout, which the run loop runs before its next pass (LayoutIfNeeded), and
// grows or shrinks the subviews whose autoresizing mask makes them flexible by as much.
// Touches reach the frontmost view under them that accepts touches. A view does not own its
// subviews; whoever made a view destroys it, after removing it.
//
// A window has a root view controller and an interface orientation, and rotates: to a new
// orientation the root controller supports, its size swaps for a quarter turn (the main
// screen's bounds with it) and the root controller is told through its transition call (see
// UIViewController.h), and the on-screen keyboard takes the band of the new size
// (UIKeyboard.h). The device's orientation is simulated: SimulateRotation turns the device
// and lets the key window follow. Main thread.

#include "Kits/UIKit/UIColor.h"
#include "Kits/UIKit/UIGeometry.h"
#include "Runtime/Core/Containers/DynamicArray.h"

class UIScreen;
class UITouchSet;
class UIViewController;
struct UIEvent;

enum UIViewAutoresizing : unsigned
{
    kUIViewAutoresizingNone = 0,
    kUIViewAutoresizingFlexibleWidth = 2,
    kUIViewAutoresizingFlexibleHeight = 16,
};

class UIView
{
public:
    UIView();
    explicit UIView(const CGRect& frame);
    virtual ~UIView();
    UIView(const UIView&) = delete;
    UIView& operator=(const UIView&) = delete;

    const CGRect& GetFrame() const { return m_Frame; }
    void SetFrame(const CGRect& frame);
    CGRect GetBounds() const { return CGRect{{0.0, 0.0}, m_Frame.size}; }
    // The bounds' size becomes the frame's; the origin stays.
    void SetBounds(const CGRect& bounds);
    const CGAffineTransform& GetTransform() const { return m_Transform; }
    void SetTransform(const CGAffineTransform& transform) { m_Transform = transform; }
    // Clear until set; kept, not drawn.
    const UIColor& GetBackgroundColor() const { return m_BackgroundColor; }
    void SetBackgroundColor(const UIColor& color) { m_BackgroundColor = color; }
    bool IsHidden() const { return m_Hidden; }
    void SetHidden(bool hidden) { m_Hidden = hidden; }
    unsigned GetAutoresizingMask() const { return m_AutoresizingMask; }
    void SetAutoresizingMask(unsigned mask) { m_AutoresizingMask = mask; }
    // Whether changes animate; nothing animates here, the setting is only kept.
    static void SetAnimationsEnabled(bool enabled);
    static bool AreAnimationsEnabled();
    // A new plain view of this view's frame standing for a picture of it; the caller owns it.
    UIView* SnapshotView(bool afterScreenUpdates) const;
    double GetContentScaleFactor() const { return m_ContentScaleFactor; }
    void SetContentScaleFactor(double scale) { m_ContentScaleFactor = scale > 0.0 ? scale : 1.0; }

    bool IsMultipleTouchEnabled() const { return m_MultipleTouchEnabled; }
    void SetMultipleTouchEnabled(bool enabled) { m_MultipleTouchEnabled = enabled; }
    bool IsExclusiveTouch() const { return m_ExclusiveTouch; }
    void SetExclusiveTouch(bool exclusive) { m_ExclusiveTouch = exclusive; }
    bool IsUserInteractionEnabled() const { return m_UserInteractionEnabled; }
    void SetUserInteractionEnabled(bool enabled) { m_UserInteractionEnabled = enabled; }

    UIView* GetSuperview() const { return m_Superview; }
    size_t GetSubviewCount() const { return m_Subviews.size(); }
    UIView* GetSubview(size_t index) const { return index < m_Subviews.size() ? m_Subviews[index] : nullptr; }
    // Moves the view from any other superview to the front of this one.
    void AddSubview(UIView* view);
    void RemoveFromSuperview();
    void BringSubviewToFront(UIView* view);

    void SetNeedsLayout() { m_NeedsLayout = true; }
    bool NeedsLayout() const { return m_NeedsLayout; }
    // Lays out this view when it asked for it, then its subviews.
    void LayoutIfNeeded();
    virtual void LayoutSubviews() {}

    // The frontmost view at a point of this view's bounds that takes touches; null outside.
    UIView* HitTest(const CGPoint& point);
    // A point of this view in the coordinates of the window it lies in.
    CGPoint ConvertToWindow(const CGPoint& point) const;

    virtual void TouchesBegan(const UITouchSet& touches, const UIEvent& event);
    virtual void TouchesMoved(const UITouchSet& touches, const UIEvent& event);
    virtual void TouchesEnded(const UITouchSet& touches, const UIEvent& event);
    virtual void TouchesCancelled(const UITouchSet& touches, const UIEvent& event);

private:
    CGRect m_Frame;
    CGAffineTransform m_Transform = kCGAffineTransformIdentity;
    UIColor m_BackgroundColor = kUIColorClear;
    double m_ContentScaleFactor = 1.0;
    unsigned m_AutoresizingMask = kUIViewAutoresizingNone;
    bool m_Hidden = false;
    bool m_MultipleTouchEnabled = false;
    bool m_ExclusiveTouch = false;
    bool m_UserInteractionEnabled = true;
    bool m_NeedsLayout = true;
    UIView* m_Superview = nullptr;
    dynamic_array<UIView*> m_Subviews;
};

class UIWindow : public UIView
{
public:
    explicit UIWindow(const CGRect& frame);
    ~UIWindow() override;
    // The application's key window; the one touches go to.
    void MakeKeyAndVisible();
    bool IsKeyWindow() const;

    UIViewController* GetRootViewController() const { return m_RootViewController; }
    // The old root disappears; the new one adopts the window's orientation, gets the window's
    // bounds for its view (added to the window when it is not in it), appears, and sets the
    // status bar; when it does not support the orientation the window rotates to one it does.
    void SetRootViewController(UIViewController* controller);
    // 0 until the first root controller, then 1 to 4.
    int GetInterfaceOrientation() const { return m_InterfaceOrientation; }
    // Rotates to the preferred orientation when the root controller supports it and may
    // autorotate; else, when the current one is no longer supported, to the first supported of
    // 1, 3, 4, 2.
    void RotateToSupportedOrientation(int preferred);
    // A root controller being freed.
    void ForgetRootViewController(UIViewController* controller);
    // The screen the window shows on; the main screen unless set.
    UIScreen* GetScreen() const;
    void SetScreen(UIScreen* screen) { m_Screen = screen; }

private:
    void RotateTo(int orientation);

    UIViewController* m_RootViewController = nullptr;
    UIScreen* m_Screen = nullptr;
    int m_InterfaceOrientation = 0;
};

// The main screen as the back end configured it: its bounds in points, its scale and its
// density in dots per inch (a density of 0 or less, or none given, is the usual desktop 96 dots
// per inch at the screen's scale).
class UIScreen
{
public:
    static constexpr double kDefaultDotsPerPointInch = 96.0;

    static UIScreen& Main();
    CGRect GetBounds() const { return m_Bounds; }
    double GetScale() const { return m_Scale; }
    // The scale of the screen's pixels to its points.
    double GetNativeScale() const { return m_Scale; }
    double GetDotsPerInch() const { return m_DotsPerInch; }
    void Configure(double widthPoints, double heightPoints, double scale, double dotsPerInch = 0.0);
    // The screen's modes: one, its bounds in pixels; the current mode is always it.
    CGSize GetPreferredModeSize() const;
    CGSize GetCurrentModeSize() const { return GetPreferredModeSize(); }
    void SetCurrentModeToPreferred() {}
    // 0 scale, 1 insets, 2 none; kept only.
    void SetOverscanCompensation(int compensation) { m_OverscanCompensation = compensation; }
    int GetOverscanCompensation() const { return m_OverscanCompensation; }

    // The connected screens: the main one first, then the simulated secondary screens in the
    // order they connected. A secondary screen connects with "UIScreenDidConnectNotification"
    // and disconnects with "UIScreenDidDisconnectNotification" (the screen as the object, on
    // the default notification centre), freed after the notification.
    static size_t GetScreenCount();
    static UIScreen* GetScreen(size_t index);
    // At most 15 secondary screens; null beyond.
    static UIScreen* ConnectSimulatedScreen(double widthPoints, double heightPoints, double scale);
    static void DisconnectSimulatedScreen(UIScreen* screen);

private:
    CGRect m_Bounds = {{0.0, 0.0}, {0.0, 0.0}};
    double m_Scale = 1.0;
    double m_DotsPerInch = kDefaultDotsPerPointInch;
    int m_OverscanCompensation = 0;
};

extern const char* const UIScreenDidConnectNotification;
extern const char* const UIScreenDidDisconnectNotification;

// The device: a system version at which every version check of the engine holds, and a
// simulated orientation (interface numbering, 1 to 4), portrait for a main screen taller than
// wide and 3 otherwise until it is turned.
class UIDevice
{
public:
    static const char* GetSystemVersion() { return "10.3"; }
    static const char* GetModel() { return "Linux"; }
    static int GetOrientation();
    // Turns the device (1 to 4; anything else is ignored) and lets the key window's root
    // controller follow when it supports the new orientation.
    static void SimulateRotation(int orientation);
    // Back to the orientation the main screen's shape gives (tests).
    static void ResetOrientation();
};

// Interface orientation helpers of the kit.
bool IsPortraitOrientation(int orientation);
// The rotation that takes the content from one orientation to the other: +90 degrees from
// portrait to 3, -90 to 4, 180 to 2.
CGAffineTransform RotationBetweenInterfaceOrientations(int from, int to);
