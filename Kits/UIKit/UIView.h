#pragma once
// Views and windows. A view has a frame in its superview, bounds of the same size at origin 0,
// a content scale factor (pixels per point) and subviews in front-to-back order (last in front).
// Changing the frame's size asks for a layout, which the run loop runs before its next pass
// (LayoutIfNeeded). Touches reach the frontmost view under them that accepts touches. A view
// does not own its subviews; whoever made a view destroys it, after removing it. Main thread.

#include "Kits/UIKit/UIGeometry.h"
#include "Runtime/Core/Containers/DynamicArray.h"

class UITouchSet;
struct UIEvent;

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
    double m_ContentScaleFactor = 1.0;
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
    double GetDotsPerInch() const { return m_DotsPerInch; }
    void Configure(double widthPoints, double heightPoints, double scale, double dotsPerInch = 0.0);

private:
    CGRect m_Bounds = {{0.0, 0.0}, {0.0, 0.0}};
    double m_Scale = 1.0;
    double m_DotsPerInch = kDefaultDotsPerPointInch;
};

// The device: a system version at which every version check of the engine holds.
class UIDevice
{
public:
    static const char* GetSystemVersion() { return "10.3"; }
    static const char* GetModel() { return "Linux"; }
};
