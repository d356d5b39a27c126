#pragma once
// ScreenManager: the one object that answers what the screen is (size in pixels, density,
// cursor lock). GetScreenManager returns it between CreateScreenManager and
// DestroyScreenManager (the player's start-up and cleanup hooks), null outside that span.
//
// On this platform the instance is a ScreenManagerIPhone, whose answers come from one
// process-wide screen record that the application shell keeps up to date through the entry
// points below. Until the shell reports a size the screen is 0 x 0 at density 0. The cursor is
// never locked: the lock state reads 0 (none) and setting it changes nothing.
// Main thread only; nothing here fails.

#include <cstdint>

class ScreenManager
{
public:
    virtual ~ScreenManager() = default;

    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    // Dots per inch; 0 when not known.
    virtual float GetDPI() const { return 0.0f; }
    // 0 none, 1 locked, 2 confined.
    virtual int32_t GetCursorLockMode() const { return 0; }
    virtual void SetCursorLockMode(int32_t) {}
};

class ScreenManagerIPhone : public ScreenManager
{
public:
    int32_t GetWidth() const override;
    int32_t GetHeight() const override;
    float GetDPI() const override;
};

ScreenManager* GetScreenManager();
// A second call keeps the existing manager.
void CreateScreenManager();
void DestroyScreenManager();

// The shell's entry points: the size of the surface that became the screen, and the device's
// screen density.
void SetIOSScreenSizeFromSurface(int32_t width, int32_t height);
void SetIOSScreenDensity(float dotsPerInch);
