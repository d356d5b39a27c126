#pragma once
// Game controllers, through SDL2's game-controller API.
//
// The framework must be loaded first (LoadGameControllerFramework). It loads only where SDL's
// video runs, that is in a window: a headless run has no controllers. Once loaded, Controllers()
// brings the list up to date each time it is asked: game controllers SDL reports are opened
// and appended in the order they appear, controllers that went away leave the list (and are
// freed), and every element takes SDL's current state. A controller with both sticks is an
// extended gamepad (sticks, d-pad, face buttons, shoulders, triggers); one without is a
// standard gamepad (d-pad, face buttons, shoulders). SDL's Start button is the pause button:
// pressing it calls the controller's paused handler. SDL controllers have no motion profile.
//
// Controllers may also be connected by hand (Connect): a controller whose elements the caller
// sets, for tools and tests; it stays until Disconnect. Main thread.

#include "Runtime/Core/Containers/DynamicArray.h"

struct _SDL_GameController;

struct GCControllerButtonInput
{
    bool pressed;
    float value;
};

struct GCControllerDirectionPad
{
    float xAxis;
    float yAxis;
    GCControllerButtonInput up, down, left, right;
};

struct GCGamepad
{
    GCControllerDirectionPad dpad;
    GCControllerButtonInput buttonA, buttonB, buttonX, buttonY;
    GCControllerButtonInput leftShoulder, rightShoulder;
};

struct GCExtendedGamepad
{
    GCControllerDirectionPad dpad;
    GCControllerButtonInput buttonA, buttonB, buttonX, buttonY;
    GCControllerButtonInput leftShoulder, rightShoulder;
    GCControllerDirectionPad leftThumbstick, rightThumbstick;
    GCControllerButtonInput leftTrigger, rightTrigger;
};

struct GCMotion
{
    double gravity[3];
    double userAcceleration[3];
    double rotationRate[3];
    double attitude[4];
};

class GCController
{
public:
    typedef void (*PausedHandler)(GCController& controller, void* user);

    enum Profile
    {
        kGamepad,
        kExtendedGamepad,
    };

    explicit GCController(Profile profile, bool hasMotion = false);
    ~GCController();
    GCController(const GCController&) = delete;
    GCController& operator=(const GCController&) = delete;

    // Null when the controller has no such profile.
    GCExtendedGamepad* GetExtendedGamepad() { return m_Profile == kExtendedGamepad ? &m_Extended : nullptr; }
    GCGamepad* GetGamepad() { return m_Profile == kGamepad ? &m_Gamepad : nullptr; }
    GCMotion* GetMotion() { return m_HasMotion ? &m_Motion : nullptr; }

    bool HasPausedHandler() const { return m_PausedHandler != nullptr; }
    void SetPausedHandler(PausedHandler handler, void* user);
    // The pause button was pressed.
    void PressPause();

    static bool LoadGameControllerFramework();
    static bool IsFrameworkLoaded();
    // The connected controllers; empty without the framework.
    static const dynamic_array<GCController*>& Controllers();
    // The caller keeps ownership of a controller it connects.
    static void Connect(GCController* controller);
    static void Disconnect(GCController* controller);
    // Closes SDL's controllers and unloads the framework (at exit, and between tests).
    static void UnloadGameControllerFramework();

private:
    void ReadSDLState();

    Profile m_Profile;
    bool m_HasMotion;
    GCGamepad m_Gamepad = {};
    GCExtendedGamepad m_Extended = {};
    GCMotion m_Motion = {};
    PausedHandler m_PausedHandler = nullptr;
    void* m_PausedUser = nullptr;
    _SDL_GameController* m_SDL = nullptr;
    int m_SDLInstance = -1;
    bool m_StartWasDown = false;
    bool m_PausePressed = false;
};
