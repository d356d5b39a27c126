#pragma once
// What a context's renderbuffer takes its storage from and presents to: a drawable of a size in
// pixels (a layer, Kits/QuartzCore). Storage from a drawable is RGBA8 at the drawable's pixel
// size; presenting reads the renderbuffer's pixels back (RGBA, bottom row first) and hands them
// to the drawable, which shows them where it can and keeps them. A drawable of an X window
// (GetDrawableWindow not 0) is drawn straight into that window where the context can: it is then
// told the frame was shown there, and gets no pixels. Main thread (the thread on which the
// context is current).

#include <cstddef>
#include <cstdint>

class EAGLDrawable
{
public:
    virtual ~EAGLDrawable() = default;
    virtual int GetDrawablePixelWidth() const = 0;
    virtual int GetDrawablePixelHeight() const = 0;
    // One presented frame.
    virtual void DrawablePresented(const uint8_t* rgba, int width, int height) = 0;
    // The X window the frames may be drawn straight into; 0: none.
    virtual unsigned long GetDrawableWindow() const { return 0; }
    // One frame presented straight into the window.
    virtual void DrawableShownInWindow(int width, int height)
    {
        (void)width;
        (void)height;
    }
};
