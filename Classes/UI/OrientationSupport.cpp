/*
 * Does the arithmetic of interface orientations and passes view-controller events on to registered
 * listeners. An orientation becomes a rotation transform, and a transform's angle leads back to an
 * orientation through small tables; RotateViewForOrientation uses such transforms to turn a view
 * and fit its bounds. For the events, one table pairs each notification name with a listener
 * member, and adding, delivering and removing all walk that table. Listeners sit in a fixed array
 * keyed by the caller's user pointer, so a user has at most one at a time.
 */
#include "Classes/UI/OrientationSupport.h"

#include "Classes/ShellPlatform.h"
#include "Classes/VirelAppController.h"
#include "Kits/Foundation/FoundationLog.h"
#include "Kits/Foundation/NotificationCenter.h"
#include "Kits/UIKit/UIView.h"
#include "Kits/UIKit/UIViewController.h"
#include "Runtime/iOS/ScreenOrientation.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// The header declares these extern, which gives them external linkage; a const at namespace scope
// is otherwise private to its file.
const char* const kVirelViewWillLayoutSubviews = "kVirelViewWillLayoutSubviews";
const char* const kVirelViewDidLayoutSubviews = "kVirelViewDidLayoutSubviews";
const char* const kVirelViewWillDisappear = "kVirelViewWillDisappear";
const char* const kVirelViewDidDisappear = "kVirelViewDidDisappear";
const char* const kVirelViewWillAppear = "kVirelViewWillAppear";
const char* const kVirelViewDidAppear = "kVirelViewDidAppear";
const char* const kVirelInterfaceWillChangeOrientation = "kVirelInterfaceWillChangeOrientation";
const char* const kVirelInterfaceDidChangeOrientation = "kVirelInterfaceDidChangeOrientation";

namespace
{
typedef void (*ListenerCall)(void* user);

// A new notification needs a row in the table below as well as a listener member, or it is neither
// observed nor delivered.
struct ListenerRow
{
    const char* const* name;
    ListenerCall ViewControllerListener::*member;
};
const ListenerRow kListenerRows[] = {
    {&kVirelViewWillLayoutSubviews, &ViewControllerListener::viewWillLayoutSubviews},
    {&kVirelViewDidLayoutSubviews, &ViewControllerListener::viewDidLayoutSubviews},
    {&kVirelViewWillDisappear, &ViewControllerListener::viewWillDisappear},
    {&kVirelViewDidDisappear, &ViewControllerListener::viewDidDisappear},
    {&kVirelViewWillAppear, &ViewControllerListener::viewWillAppear},
    {&kVirelViewDidAppear, &ViewControllerListener::viewDidAppear},
    {&kVirelInterfaceWillChangeOrientation, &ViewControllerListener::interfaceWillChangeOrientation},
    {&kVirelInterfaceDidChangeOrientation, &ViewControllerListener::interfaceDidChangeOrientation},
};

// A null listener marks a free slot; a null user does not, since it can be registered like
// another.
struct ListenerEntry
{
    void* user;
    const ViewControllerListener* listener;
};
constexpr int kMaxListeners = 16;
ListenerEntry s_Listeners[kMaxListeners] = {};

const ViewControllerListener* FindListener(void* user)
{
    // Testing the listener as well keeps a null user from matching an empty slot.
    for (const ListenerEntry& entry : s_Listeners)
        if (entry.user == user && entry.listener != nullptr)
            return entry.listener;
    return nullptr;
}

// The one callback behind all the observers: the notification's name picks the member to call. A
// user no longer in the array is passed over.
void DeliverToListener(const Notification& notification, void* user)
{
    const ViewControllerListener* listener = FindListener(user);
    if (listener == nullptr)
        return;
    for (const ListenerRow& row : kListenerRows)
    {
        // Compares the text, not the pointers, so a poster's own copy of a name matches too.
        if (std::strcmp(*row.name, notification.name) == 0)
        {
            if (ListenerCall call = listener->*row.member)
                call(user);
            return;
        }
    }
}

// The one rotation of a quarter-turn table, by orientation 1..4.
int LookUp(const int (&table)[4], int orientation)
{
    // The caller has checked for 1..4; orientation 1 reads element 0.
    return table[orientation - 1];
}
} // namespace

unsigned EnabledInterfaceOrientationsMask()
{
    // With 1 and 3 enabled the result is 2 | 8 = 10; bit 0 stays clear.
    unsigned mask = 0;
    for (int orientation = 1; orientation <= 4; ++orientation)
        if (IsOrientationEnabled(orientation))
            mask |= 1u << orientation;
    return mask;
}

int ClampOrientation(int orientation)
{
    // Only the upper end is bounded: 0 passes through, 5 becomes 1.
    return orientation <= 4 ? orientation : 1;
}

int ControllerInterfaceOrientation(const UIViewController& controller)
{
    const int orientation = controller.GetInterfaceOrientation();
    return orientation < 5 ? orientation : 1;
}

CGAffineTransform TransformForOrientation(int orientation)
{
    switch (orientation)
    {
    case 2:
        return CGAffineTransformMakeRotation(M_PI);
    case 3:
        return CGAffineTransformMakeRotation(M_PI / 2.0);
    case 4:
        return CGAffineTransformMakeRotation(-M_PI / 2.0);
    default:
        return kCGAffineTransformIdentity;
    }
}

CGAffineTransform TransformBetweenOrientations(int from, int to)
{
    // From 3 to 1 this is a turn by -pi/2; equal orientations give the identity.
    return CGAffineTransformConcat(CGAffineTransformInvert(TransformForOrientation(from)), TransformForOrientation(to));
}

int OrientationAfterTransform(int orientation, const CGAffineTransform& transform)
{
    // For a rotation, b is the sine and a the cosine. Rounding to whole degrees absorbs the float
    // error, so the exact comparisons below hold. An all-zero transform also gives 0 and so keeps
    // the orientation.
    const float radians = std::atan2(float(transform.b), float(transform.a));
    const int degrees = int(std::lround(double(radians) * 57.29577951308232));
    if (degrees == 0)
        return orientation;
    // Indexed by orientation - 1: +90 degrees takes 1 to 3, 3 to 2, 2 to 4 and 4 to 1, and the
    // back quarter turn undoes exactly that.
    static const int kQuarterTurn[4] = {3, 4, 2, 1};
    static const int kHalfTurn[4] = {2, 1, 4, 3};
    static const int kBackQuarterTurn[4] = {4, 3, 1, 2};
    const int(*table)[4] = nullptr;
    if (degrees == 90)
        table = &kQuarterTurn;
    else if (degrees == 180 || degrees == -180)
        table = &kHalfTurn;
    else if (degrees == -90)
        table = &kBackQuarterTurn;
    NSAssert(table != nullptr, "%s", "rotDeg == 0 || rotDeg == 90 || rotDeg == -90 || rotDeg == 180 || rotDeg == -180");
    if (orientation < 1 || orientation > 4)
    {
        std::printf("rotation unhandled: %d\n", degrees);
        return orientation;
    }
    return LookUp(*table, orientation);
}

void RotateViewForOrientation(const UIViewController& controller, UIView* view, int orientation)
{
    // From iOS 8 on the turn is relative to the controller's own orientation, before that to
    // portrait.
    const CGAffineTransform rotation =
        GetShellFlags().osAtLeast[kOSAtLeast8_0]
            ? TransformBetweenOrientations(ControllerInterfaceOrientation(controller), orientation)
            : TransformForOrientation(orientation);
    if (view == nullptr)
        return;
    // The turn still missing from the view's present transform, not the whole rotation, decides
    // the new size. A 320x480 view given a quarter turn becomes 480x320; a second call for the
    // same orientation finds no turn left and keeps the size.
    const CGAffineTransform turn = CGAffineTransformConcat(CGAffineTransformInvert(view->GetTransform()), rotation);
    const CGSize old = view->GetBounds().size;
    view->SetTransform(rotation);
    view->SetBounds(CGRect{
        {0.0, 0.0},
        {std::fabs(old.width * turn.a + old.height * turn.c), std::fabs(old.width * turn.b + old.height * turn.d)}});
}

void PostViewControllerNotification(const char* name)
{
    NotificationCenter* center = GetDefaultNotificationCenter();
    if (center == nullptr)
        return;
    const VirelAppController* controller = GetAppController();
    center->Post(name, controller != nullptr ? controller->GetRootViewController() : nullptr);
}

void AddViewControllerListener(const ViewControllerListener* listener, void* user)
{
    NotificationCenter* center = GetDefaultNotificationCenter();
    if (center == nullptr || listener == nullptr || FindListener(user) != nullptr)
        return;
    // A user already registered was turned away above, so a new listener takes effect only after
    // the old one is removed. Slots freed by a removal are used again.
    ListenerEntry* free = nullptr;
    for (ListenerEntry& entry : s_Listeners)
        if (entry.listener == nullptr)
        {
            free = &entry;
            break;
        }
    NSAssert(free != nullptr, "%s", "too many view-controller listeners");
    *free = ListenerEntry{user, listener};
    // Null members get no observer, so their notifications never reach DeliverToListener for this
    // user.
    for (const ListenerRow& row : kListenerRows)
        if (listener->*row.member != nullptr)
            center->AddObserver(user, &DeliverToListener, *row.name, nullptr);
}

void RemoveViewControllerListener(void* user)
{
    // Goes through all the names, including those skipped for null members; the slot is cleared
    // even when there is no notification center.
    if (NotificationCenter* center = GetDefaultNotificationCenter())
        for (const ListenerRow& row : kListenerRows)
            center->RemoveObserver(user, *row.name, nullptr);
    for (ListenerEntry& entry : s_Listeners)
        if (entry.user == user)
            entry = ListenerEntry{};
}

void RefreshAutorotationFromEngine()
{
    if (VirelAppController* controller = GetAppController())
        controller->ForceAutorotatingControllerToRefreshEnabledOrientationsIfNeeded();
}
