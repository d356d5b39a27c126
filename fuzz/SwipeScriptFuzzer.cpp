// Feeds arbitrary bytes to the player's swipe script reader (the headless event script with its
// taps, swipes and button taps) and plays what it added into a window. It must add exactly
// the events it answers; they must play in time order, with finite points inside what the
// script could give, each touch beginning before it moves or ends, and every button name handed
// over must be a non-empty line. Any break of that is a finding.

#include "Kits/UIKit/HeadlessBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIView.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
class CheckingView : public UIView
{
public:
    using UIView::UIView;
    double lastTime = -1.0;
    int began = 0;
    int finished = 0;

    void TouchesBegan(const UITouchSet& touches, const UIEvent& event) override
    {
        Check(touches, event);
        began += touches.Count();
    }
    void TouchesMoved(const UITouchSet& touches, const UIEvent& event) override
    {
        Check(touches, event);
        FuzzCheck(began > finished);
    }
    void TouchesEnded(const UITouchSet& touches, const UIEvent& event) override
    {
        Check(touches, event);
        finished += touches.Count();
        FuzzCheck(finished <= began);
    }
    void TouchesCancelled(const UITouchSet& touches, const UIEvent& event) override { TouchesEnded(touches, event); }

private:
    void Check(const UITouchSet& touches, const UIEvent& event)
    {
        for (int i = 0; i < touches.Count(); ++i)
        {
            const UITouch* touch = touches.At(i);
            FuzzCheck(event.allTouches.Contains(touch));
            FuzzCheck(std::isfinite(touch->location.x) && std::isfinite(touch->location.y));
            FuzzCheck(touch->timestamp >= lastTime);
            lastTime = touch->timestamp;
        }
    }
};

struct Buttons
{
    HeadlessBackend* backend = nullptr;
    double lastTime = -1.0;
    // Every button lies at the screen's centre, or, named with a leading 'x', off the screen.
    static bool Locate(const char* name, CGPoint& centre, void* user)
    {
        Buttons& self = *static_cast<Buttons*>(user);
        FuzzCheck(name != nullptr && name[0] != '\0' && std::strchr(name, '\n') == nullptr);
        const double now = self.backend->GetClock().Now();
        FuzzCheck(now >= self.lastTime);
        self.lastTime = now;
        centre = name[0] == 'x' ? CGPoint{-5.0, 240.0} : CGPoint{160.0, 240.0};
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HeadlessBackend backend(320, 480, 1.0);
    const int added = backend.AddEventScript(reinterpret_cast<const char*>(data), size, "fuzz/swipes.txt");
    FuzzCheck(added >= 0 && size_t(added) == backend.GetPendingEventCount());
    Buttons buttons;
    buttons.backend = &backend;
    backend.SetButtonLocator(&Buttons::Locate, &buttons);
    UIApplicationDelegate delegate;
    UIApplication application(delegate, backend);
    UIWindow window(CGRect{{0, 0}, {320, 480}});
    CheckingView view(CGRect{{-1e9, -1e9}, {2e9, 2e9}});
    window.AddSubview(&view);
    window.MakeKeyAndVisible();
    while (backend.GetPendingEventCount() > 0 && !application.IsStopped())
    {
        backend.WaitForEvents(-1.0);
        application.AcceptWaitingInput();
    }
    window.RemoveFromSuperview();
    return 0;
}
