#pragma once
// Where the application's events come from. Start configures the main screen (UIScreen) and
// answers false with the reason when the back end cannot run. DeliverEvents hands every waiting
// event to the application (lifecycle calls) and to its key window (touches), without waiting.
// WaitForEvents waits until the given time of the back end's clock or until an event arrives
// (a negative time: until an event arrives); it answers false when no event can come any more
// (a headless back end whose script is played), so that an idle run may end. PresentFrame
// shows a frame presented to the main screen where the back end has a window (headless: nothing;
// the screen's layer keeps the frame). Main thread.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class DisplayLinkClock;
class UIApplication;

class UIBackend
{
public:
    virtual ~UIBackend() = default;
    virtual const char* GetName() const = 0;
    virtual bool Start(core::string& failure) = 0;
    virtual void Stop() = 0;
    virtual DisplayLinkClock& GetClock() = 0;
    virtual void DeliverEvents(UIApplication& application) = 0;
    virtual bool WaitForEvents(double untilTime) = 0;
    // Whether presented frames show anywhere (a window); headless they do not.
    virtual bool ShowsFrames() const { return false; }
    // RGBA pixels, bottom row first, width * 4 bytes a row.
    virtual void PresentFrame(const uint8_t* rgba, int width, int height)
    {
        (void)rgba;
        (void)width;
        (void)height;
    }
    // The X window that frames may be drawn straight into (GetNativeWindow; 0: none, frames come
    // through PresentFrame), and each frame drawn there (FrameShownInWindow).
    virtual unsigned long GetNativeWindow() const { return 0; }
    virtual void FrameShownInWindow() {}
};
