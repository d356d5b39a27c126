#pragma once
// How the shell reasons about interface orientations (1 portrait, 2 portrait upside down, 3
// landscape right, 4 landscape left; 0 not set) and rotation transforms, and the view-controller
// notifications other shell parts follow the root controller's life by. A supported mask has
// bit n for orientation n. Main thread.

#include "Kits/UIKit/UIGeometry.h"

class UIView;
class UIViewController;

// Bit n for each n in 1..4 the engine enables.
unsigned EnabledInterfaceOrientationsMask();
// o when o <= 4, else 1.
int ClampOrientation(int orientation);
// The controller's orientation when below 5, else 1.
int ControllerInterfaceOrientation(const UIViewController& controller);
// The rotation of an orientation relative to portrait: 2 by pi, 3 by pi/2, 4 by -pi/2, any
// other value none.
CGAffineTransform TransformForOrientation(int orientation);
// The inverse of the first orientation's rotation, then the second's.
CGAffineTransform TransformBetweenOrientations(int from, int to);
// The orientation after a rotation of 0, +-90 or +-180 degrees; an orientation outside 1..4 is
// printed ("rotation unhandled: %d") and kept; any other angle is a failed assertion.
int OrientationAfterTransform(int orientation, const CGAffineTransform& transform);
// Turns a view so that its content shows in the orientation while the controller is in its own.
void RotateViewForOrientation(const UIViewController& controller, UIView* view, int orientation);

// The notifications, posted with the application delegate's root view controller as object.
extern const char* const kVirelViewWillLayoutSubviews;
extern const char* const kVirelViewDidLayoutSubviews;
extern const char* const kVirelViewWillDisappear;
extern const char* const kVirelViewDidDisappear;
extern const char* const kVirelViewWillAppear;
extern const char* const kVirelViewDidAppear;
extern const char* const kVirelInterfaceWillChangeOrientation;
extern const char* const kVirelInterfaceDidChangeOrientation;
void PostViewControllerNotification(const char* name);

// A listener answers the notifications it takes; a null member takes none of that name.
struct ViewControllerListener
{
    void (*viewWillLayoutSubviews)(void* user);
    void (*viewDidLayoutSubviews)(void* user);
    void (*viewWillDisappear)(void* user);
    void (*viewDidDisappear)(void* user);
    void (*viewWillAppear)(void* user);
    void (*viewDidAppear)(void* user);
    void (*interfaceWillChangeOrientation)(void* user);
    void (*interfaceDidChangeOrientation)(void* user);
};
// The listener record must outlive its registration; user identifies it for the removal.
void AddViewControllerListener(const ViewControllerListener* listener, void* user);
void RemoveViewControllerListener(void* user);

// The engine's enabled orientations changed: the autorotating controller refreshes them.
void RefreshAutorotationFromEngine();
