/*
 * Implements the view tree, windows, device orientation, screens and touch sets. Parents and
 * children point at each other without owning; size changes travel down through SetFrame, while
 * touches climb from a view to its superview until an override handles them. A turn of a window is
 * decided in RotateToSupportedOrientation and carried out in RotateTo, which resizes the window,
 * tells the root controller and moves the keyboard along. The orientation of the device, the
 * animation switch and the list of secondary screens are state shared by the whole process.
 */
#include "Kits/UIKit/UIView.h"

#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIKeyboard.h"
#include "Kits/UIKit/UITouch.h"
#include "Kits/UIKit/UIViewController.h"
#include "Runtime/Core/Allocator/Allocation.h"

#include <cmath>
#include <cstddef>

namespace
{
bool s_AnimationsEnabled = true;
// 0 means not yet determined; GetOrientation then fills it in from the main screen.
int s_DeviceOrientation = 0;

// Gives the bit to test against a controller's supported mask: 1 gives 2 and 3 gives 8. Anything
// outside 1 to 4 gives 0, which matches no mask and so counts as unsupported.
unsigned OrientationBit(int orientation)
{
    return orientation >= 1 && orientation <= 4 ? 1u << orientation : 0u;
}

double OrientationAngleDegrees(int orientation)
{
    switch (orientation)
    {
    case 2:
        return 180.0;
    case 3:
        return 90.0;
    case 4:
        return -90.0;
    default:
        return 0.0;
    }
}
} // namespace

CGPoint UITouch::LocationInView(const UIView* inView) const
{
    if (inView == nullptr)
        return location;
    // Views are only offset, never scaled or turned, so subtracting the view's origin is enough: a
    // touch at (100, 60) in a view whose origin is (80, 40) is at (20, 20).
    const CGPoint origin = inView->ConvertToWindow(CGPoint{0.0, 0.0});
    return CGPoint{location.x - origin.x, location.y - origin.y};
}

CGPoint UITouch::PreviousLocationInView(const UIView* inView) const
{
    if (inView == nullptr)
        return previousLocation;
    const CGPoint origin = inView->ConvertToWindow(CGPoint{0.0, 0.0});
    return CGPoint{previousLocation.x - origin.x, previousLocation.y - origin.y};
}

bool UITouchSet::Add(UITouch* touch)
{
    // The capacity test comes before the write, so m_Count never passes kCapacity and a full set
    // refuses the touch.
    if (touch == nullptr || m_Count == kCapacity || Contains(touch))
        return false;
    m_Touches[m_Count++] = touch;
    return true;
}

bool UITouchSet::Contains(const UITouch* touch) const
{
    for (int i = 0; i < m_Count; ++i)
    {
        if (m_Touches[i] == touch)
            return true;
    }
    return false;
}

UIView::UIView() : UIView(CGRect{{0.0, 0.0}, {0.0, 0.0}}) {}

UIView::UIView(const CGRect& frame) : m_Frame(frame), m_Subviews(kMemUtility) {}

UIView::~UIView()
{
    // Leaving the superview keeps its list free of a dangling pointer. Subviews are not deleted,
    // only cut loose, so whoever created them still has to free them.
    RemoveFromSuperview();
    for (UIView* view : m_Subviews)
        view->m_Superview = nullptr;
}

void UIView::SetFrame(const CGRect& frame)
{
    const CGSize old = m_Frame.size;
    m_Frame = frame;
    // A pure move ends here: subviews are placed relative to this view, so neither layout nor
    // resizing is needed.
    if (frame.size == old)
        return;
    m_NeedsLayout = true;
    const double grownWidth = frame.size.width - old.width;
    const double grownHeight = frame.size.height - old.height;
    for (UIView* view : m_Subviews)
    {
        const unsigned mask = view->m_AutoresizingMask;
        if ((mask & (kUIViewAutoresizingFlexibleWidth | kUIViewAutoresizingFlexibleHeight)) == 0)
            continue;
        CGRect resized = view->m_Frame;
        // The whole growth goes to the flexible side, and shrinking is negative growth: when the
        // parent goes from 320 to 480 wide, a flexible child of 300 becomes 460. The recursive
        // SetFrame passes the change on to its own subviews.
        if ((mask & kUIViewAutoresizingFlexibleWidth) != 0)
            resized.size.width += grownWidth;
        if ((mask & kUIViewAutoresizingFlexibleHeight) != 0)
            resized.size.height += grownHeight;
        view->SetFrame(resized);
    }
}

void UIView::SetBounds(const CGRect& bounds)
{
    // Only the size is taken; the origin of the given bounds is ignored.
    SetFrame(CGRect{m_Frame.origin, bounds.size});
}

void UIView::SetAnimationsEnabled(bool enabled)
{
    s_AnimationsEnabled = enabled;
}

bool UIView::AreAnimationsEnabled()
{
    return s_AnimationsEnabled;
}

UIView* UIView::SnapshotView(bool) const
{
    // The result is an empty view with the same frame, without content or superview; nothing here
    // keeps it, so it belongs to the caller.
    return VIREL_NEW(UIView, kMemUtility)(m_Frame);
}

void UIView::AddSubview(UIView* view)
{
    if (view == nullptr || view == this)
        return;
    // Detaching first keeps a view in one list at a time. For a view already in this one it means
    // a move to the end, which is the front.
    view->RemoveFromSuperview();
    view->m_Superview = this;
    m_Subviews.push_back(view);
}

void UIView::RemoveFromSuperview()
{
    if (m_Superview == nullptr)
        return;
    dynamic_array<UIView*>& siblings = m_Superview->m_Subviews;
    for (size_t i = 0; i < siblings.size(); ++i)
    {
        if (siblings[i] == this)
        {
            siblings.erase(siblings.begin() + i);
            break;
        }
    }
    m_Superview = nullptr;
}

void UIView::BringSubviewToFront(UIView* view)
{
    // Adding it again takes it out of the list and appends it, which makes it the first that
    // HitTest tries.
    if (view != nullptr && view->m_Superview == this)
        AddSubview(view);
}

void UIView::LayoutIfNeeded()
{
    if (m_NeedsLayout)
    {
        // The flag is cleared before the call so that a size change made during LayoutSubviews can
        // set it again for the next pass.
        m_NeedsLayout = false;
        LayoutSubviews();
    }
    // Counting by index and reading the size each time keeps the loop valid when a layout adds or
    // removes subviews.
    for (size_t i = 0; i < m_Subviews.size(); ++i)
        m_Subviews[i]->LayoutIfNeeded();
}

UIView* UIView::HitTest(const CGPoint& point)
{
    // The point is in this view's own coordinates, and the right and bottom edges are outside.
    // Failing here also rules out the subviews, so a child is not hit beyond its parent's bounds
    // or under a parent with interaction turned off.
    if (!m_UserInteractionEnabled || point.x < 0.0 || point.y < 0.0 || point.x >= m_Frame.size.width ||
        point.y >= m_Frame.size.height)
        return nullptr;
    // Runs from the last subview to the first, so the frontmost one wins where siblings overlap.
    for (size_t i = m_Subviews.size(); i-- > 0;)
    {
        UIView* child = m_Subviews[i];
        const CGPoint inChild = {point.x - child->m_Frame.origin.x, point.y - child->m_Frame.origin.y};
        if (UIView* hit = child->HitTest(inChild))
            return hit;
    }
    return this;
}

CGPoint UIView::ConvertToWindow(const CGPoint& point) const
{
    CGPoint result = point;
    // Stops at the topmost view without adding its origin, since window coordinates start at the
    // window's own corner.
    for (const UIView* view = this; view->m_Superview != nullptr; view = view->m_Superview)
    {
        result.x += view->m_Frame.origin.x;
        result.y += view->m_Frame.origin.y;
    }
    return result;
}

// A view that does not handle touches passes them to its superview.
void UIView::TouchesBegan(const UITouchSet& touches, const UIEvent& event)
{
    if (m_Superview != nullptr)
        m_Superview->TouchesBegan(touches, event);
}

void UIView::TouchesMoved(const UITouchSet& touches, const UIEvent& event)
{
    if (m_Superview != nullptr)
        m_Superview->TouchesMoved(touches, event);
}

void UIView::TouchesEnded(const UITouchSet& touches, const UIEvent& event)
{
    if (m_Superview != nullptr)
        m_Superview->TouchesEnded(touches, event);
}

void UIView::TouchesCancelled(const UITouchSet& touches, const UIEvent& event)
{
    if (m_Superview != nullptr)
        m_Superview->TouchesCancelled(touches, event);
}

UIWindow::UIWindow(const CGRect& frame) : UIView(frame) {}

UIWindow::~UIWindow()
{
    // Neither the controller nor the application may keep pointing at a window that is gone.
    if (m_RootViewController != nullptr)
        m_RootViewController->m_Window = nullptr;
    if (UIApplication* application = UIApplication::Shared())
    {
        if (application->GetKeyWindow() == this)
            application->SetKeyWindow(nullptr);
    }
}

void UIWindow::MakeKeyAndVisible()
{
    if (UIApplication* application = UIApplication::Shared())
        application->SetKeyWindow(this);
}

bool UIWindow::IsKeyWindow() const
{
    const UIApplication* application = UIApplication::Shared();
    return application != nullptr && application->GetKeyWindow() == this;
}

void UIWindow::SetRootViewController(UIViewController* controller)
{
    UIViewController* old = m_RootViewController;
    if (old == controller)
        return;
    if (old != nullptr)
    {
        old->ViewWillDisappear(false);
        // The old controller still has its window during ViewWillDisappear and has lost it by
        // ViewDidDisappear.
        old->m_Window = nullptr;
        m_RootViewController = nullptr;
        old->ViewDidDisappear(false);
    }
    if (controller == nullptr)
        return;
    // A controller belongs to one window at a time, so the other window gives it up first, with
    // its disappearance callbacks.
    if (controller->m_Window != nullptr && controller->m_Window != this)
        controller->m_Window->SetRootViewController(nullptr);
    // 0 means this window has no orientation yet; it takes the device's once and later changes it
    // only by turning.
    if (m_InterfaceOrientation == 0)
        m_InterfaceOrientation = UIDevice::GetOrientation();
    m_RootViewController = controller;
    controller->m_Window = this;
    controller->SetInterfaceOrientation(m_InterfaceOrientation);
    if (UIView* view = controller->GetView())
    {
        if (view->GetSuperview() != this)
            AddSubview(view);
        // The view fills the window before the appearance callbacks run, so they already see its
        // final size for this orientation.
        view->SetFrame(GetBounds());
    }
    controller->ViewWillAppear(false);
    controller->ViewDidAppear(false);
    if (UIApplication* application = UIApplication::Shared())
    {
        application->SetStatusBarHidden(controller->PrefersStatusBarHidden());
        application->SetStatusBarStyle(controller->PreferredStatusBarStyle());
    }
    // The turn comes last because it needs the controller installed and its view in place.
    if ((controller->SupportedInterfaceOrientations() & OrientationBit(m_InterfaceOrientation)) == 0)
        RotateToSupportedOrientation(UIDevice::GetOrientation());
}

void UIWindow::ForgetRootViewController(UIViewController* controller)
{
    // Drops the pointer without any callbacks, and only if the controller is still the current
    // root.
    if (m_RootViewController == controller)
        m_RootViewController = nullptr;
}

void UIWindow::RotateToSupportedOrientation(int preferred)
{
    UIViewController* root = m_RootViewController;
    if (root == nullptr || !root->ShouldAutorotate())
        return;
    const unsigned supported = root->SupportedInterfaceOrientations();
    // 0 stands for no turn. The preferred orientation wins if supported, otherwise a supported
    // current one is kept, and only then is the first supported one of 1, 3, 4, 2 taken. With only
    // 3 and 4 supported, a window at 1 asked for 2 turns to 3.
    int target = 0;
    if ((supported & OrientationBit(preferred)) != 0)
        target = preferred;
    else if ((supported & OrientationBit(m_InterfaceOrientation)) == 0)
    {
        for (int candidate : {1, 3, 4, 2})
        {
            if ((supported & OrientationBit(candidate)) != 0)
            {
                target = candidate;
                break;
            }
        }
    }
    if (target != 0 && target != m_InterfaceOrientation)
        RotateTo(target);
}

void UIWindow::RotateTo(int orientation)
{
    UIViewController* root = m_RootViewController;
    const int from = m_InterfaceOrientation;
    CGSize size = GetBounds().size;
    // Width and height swap only between portrait and landscape: 320 by 480 going from 1 to 3
    // becomes 480 by 320, while 3 to 4 keeps its size.
    if (IsPortraitOrientation(from) != IsPortraitOrientation(orientation))
        size = CGSize{size.height, size.width};
    UIViewControllerTransitionCoordinator coordinator(RotationBetweenInterfaceOrientations(from, orientation));
    // The controller hears of the new size while the window still has the old size and
    // orientation. RotateTo uses root unchecked, so its caller must have made sure there is one.
    root->ViewWillTransitionToSize(size, &coordinator);
    m_InterfaceOrientation = orientation;
    root->SetInterfaceOrientation(orientation);
    UIScreen& screen = UIScreen::Main();
    // The main screen turns along only if the window fills it. This has to precede SetFrame,
    // because the comparison needs the window's old size.
    if (screen.GetBounds().size != size && GetBounds().size == screen.GetBounds().size)
        screen.Configure(size.width, size.height, screen.GetScale(), screen.GetDotsPerInch());
    SetFrame(CGRect{GetFrame().origin, size});
    root->ViewWillLayoutSubviews();
    LayoutIfNeeded();
    root->ViewDidLayoutSubviews();
    // The on-screen keyboard turns with the window.
    if (IsKeyWindow())
        UIKeyboard::KeyWindowDidResize();
    // Completions run once the frame, the layout and the keyboard are settled. The coordinator
    // lives on the stack, so its pointer must not be kept past this call.
    coordinator.RunCompletions();
}

int UIDevice::GetOrientation()
{
    // Taken from the main screen's shape once, then kept until the device turns.
    if (s_DeviceOrientation == 0)
    {
        const CGSize size = UIScreen::Main().GetBounds().size;
        // A square screen counts as portrait.
        s_DeviceOrientation = size.height >= size.width ? 1 : 3;
    }
    return s_DeviceOrientation;
}

void UIDevice::SimulateRotation(int orientation)
{
    if (orientation < 1 || orientation > 4)
        return;
    s_DeviceOrientation = orientation;
    // Windows are asked to follow even if the value did not change.
    UIViewController::AttemptRotationToDeviceOrientation();
}

void UIDevice::ResetOrientation()
{
    s_DeviceOrientation = 0;
}

bool IsPortraitOrientation(int orientation)
{
    // Everything but 3 and 4 counts as portrait, including the unset 0.
    return orientation != 3 && orientation != 4;
}

CGAffineTransform RotationBetweenInterfaceOrientations(int from, int to)
{
    // Brings the difference into the range above -180 up to 180, so the turn takes the short way:
    // from 4 to 2 it is 180 - (-90) = 270, which becomes -90, and from 2 to 1 it is -180, which
    // becomes 180.
    double degrees = OrientationAngleDegrees(to) - OrientationAngleDegrees(from);
    if (degrees > 180.0)
        degrees -= 360.0;
    else if (degrees <= -180.0)
        degrees += 360.0;
    if (degrees == 0.0)
        return kCGAffineTransformIdentity;
    return CGAffineTransformMakeRotation(degrees * M_PI / 180.0);
}

UIScreen& UIScreen::Main()
{
    // Plain data, constant-initialised: no constructor runs at start-up.
    static UIScreen s_Main;
    return s_Main;
}

const char* const UIScreenDidConnectNotification = "UIScreenDidConnectNotification";
const char* const UIScreenDidDisconnectNotification = "UIScreenDidDisconnectNotification";

namespace
{
// The secondary screens, plain data; the main one is UIScreen::Main.
constexpr size_t kMaxSecondaryScreens = 15;
UIScreen* s_SecondaryScreens[kMaxSecondaryScreens] = {};
// The first s_SecondaryScreenCount slots are filled without gaps; the rest are null.
size_t s_SecondaryScreenCount = 0;
} // namespace

CGSize UIScreen::GetPreferredModeSize() const
{
    return CGSize{m_Bounds.size.width * m_Scale, m_Bounds.size.height * m_Scale};
}

size_t UIScreen::GetScreenCount()
{
    return 1 + s_SecondaryScreenCount;
}

UIScreen* UIScreen::GetScreen(size_t index)
{
    if (index == 0)
        return &Main();
    // Index 0 is the main screen, so secondary screens are shifted by one: index 1 reads slot 0.
    return index - 1 < s_SecondaryScreenCount ? s_SecondaryScreens[index - 1] : nullptr;
}

UIScreen* UIScreen::ConnectSimulatedScreen(double widthPoints, double heightPoints, double scale)
{
    if (s_SecondaryScreenCount == kMaxSecondaryScreens)
        return nullptr;
    UIScreen* screen = VIREL_NEW(UIScreen, kMemUtility)();
    screen->Configure(widthPoints, heightPoints, scale);
    s_SecondaryScreens[s_SecondaryScreenCount++] = screen;
    // Posted once the screen is configured and listed, so observers can already find it with
    // GetScreen.
    if (NotificationCenter* center = GetDefaultNotificationCenter())
        center->Post(UIScreenDidConnectNotification, screen);
    return screen;
}

void UIScreen::DisconnectSimulatedScreen(UIScreen* screen)
{
    for (size_t i = 0; i < s_SecondaryScreenCount; ++i)
    {
        if (s_SecondaryScreens[i] != screen)
            continue;
        // Closing the gap keeps the order, so later screens move down one index. A pointer that is
        // not in the list, such as the main screen, falls through the loop and is never deleted.
        for (size_t j = i + 1; j < s_SecondaryScreenCount; ++j)
            s_SecondaryScreens[j - 1] = s_SecondaryScreens[j];
        s_SecondaryScreens[--s_SecondaryScreenCount] = nullptr;
        // Observers get a screen that is out of the list but still alive; it is deleted right
        // after, so they must not keep the pointer.
        if (NotificationCenter* center = GetDefaultNotificationCenter())
            center->Post(UIScreenDidDisconnectNotification, screen);
        VIREL_DELETE(screen, kMemUtility);
        return;
    }
}

UIScreen* UIWindow::GetScreen() const
{
    return m_Screen != nullptr ? m_Screen : &UIScreen::Main();
}

void UIScreen::Configure(double widthPoints, double heightPoints, double scale, double dotsPerInch)
{
    m_Bounds = CGRect{{0.0, 0.0}, {widthPoints, heightPoints}};
    m_Scale = scale > 0.0 ? scale : 1.0;
    // The fallback density uses m_Scale, which must therefore be set first; a scale of zero or
    // less has become 1 by then.
    m_DotsPerInch = dotsPerInch > 0.0 ? dotsPerInch : kDefaultDotsPerPointInch * m_Scale;
}
