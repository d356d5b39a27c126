/*
 * Polls SDL for game controllers and turns their state into gamepad profiles. One list holds both
 * the controllers opened here, which have an SDL handle, and those connected by hand, which have
 * none. The framework must be loaded before Controllers polls; each outer call then drops detached
 * devices, adds new ones, reads every SDL state and finally runs pause handlers. No lock guards
 * the shared state, so callers have to keep to one thread.
 */
#include "Kits/CoreMotion/GCController.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <SDL2/SDL.h>

namespace
{
bool s_Loaded = false;
// Pause handlers may ask for the list while it is being brought up to date.
bool s_Refreshing = false;
// Made on first use and freed on unload if nothing is left in it, so it may be null at any time
// outside List.
dynamic_array<GCController*>* s_Controllers = nullptr;

dynamic_array<GCController*>& List()
{
    if (s_Controllers == nullptr)
        s_Controllers = VIREL_NEW(dynamic_array<GCController*>, kMemUtility)(kMemUtility);
    return *s_Controllers;
}

float AxisValue(SDL_GameController* controller, SDL_GameControllerAxis axis)
{
    // SDL's axes run from -32768 to 32767, so the lowest value divides to slightly below -1 and
    // needs the clamp.
    const float value = float(SDL_GameControllerGetAxis(controller, axis)) / 32767.0f;
    return value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value);
}

GCControllerButtonInput Button(SDL_GameController* controller, SDL_GameControllerButton button)
{
    // SDL reports these buttons only as up or down, so the analogue value is just 0 or 1.
    const bool pressed = SDL_GameControllerGetButton(controller, button) != 0;
    return GCControllerButtonInput{pressed, pressed ? 1.0f : 0.0f};
}

// Triggers are analogue: pressed past a small dead zone.
GCControllerButtonInput Trigger(SDL_GameController* controller, SDL_GameControllerAxis axis)
{
    // Negative readings count as released. The value is passed on even inside the dead zone: a raw
    // 1638 gives about 0.05 and is not pressed.
    const float value = AxisValue(controller, axis) < 0.0f ? 0.0f : AxisValue(controller, axis);
    return GCControllerButtonInput{value > 0.1f, value};
}

// SDL's y axes grow downwards; the platform's grow upwards.
GCControllerDirectionPad Stick(SDL_GameController* controller, SDL_GameControllerAxis x, SDL_GameControllerAxis y)
{
    GCControllerDirectionPad pad = {};
    pad.xAxis = AxisValue(controller, x);
    // Pushing a stick fully down reads 32767 from SDL and becomes -1 here, so down is pressed with
    // value 1 and up has value 0.
    pad.yAxis = -AxisValue(controller, y);
    // A direction counts as pressed only past half way, but its value follows the stick from the
    // centre. At 0.3 up is not pressed, yet has value 0.3.
    pad.up = GCControllerButtonInput{pad.yAxis > 0.5f, pad.yAxis > 0.0f ? pad.yAxis : 0.0f};
    pad.down = GCControllerButtonInput{pad.yAxis < -0.5f, pad.yAxis < 0.0f ? -pad.yAxis : 0.0f};
    pad.right = GCControllerButtonInput{pad.xAxis > 0.5f, pad.xAxis > 0.0f ? pad.xAxis : 0.0f};
    pad.left = GCControllerButtonInput{pad.xAxis < -0.5f, pad.xAxis < 0.0f ? -pad.xAxis : 0.0f};
    return pad;
}

GCControllerDirectionPad DPad(SDL_GameController* controller)
{
    GCControllerDirectionPad pad = {};
    pad.up = Button(controller, SDL_CONTROLLER_BUTTON_DPAD_UP);
    pad.down = Button(controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    pad.left = Button(controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    pad.right = Button(controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    // Opposite directions cancel: right alone gives 1, left alone -1, and both together 0.
    pad.xAxis = pad.right.value - pad.left.value;
    pad.yAxis = pad.up.value - pad.down.value;
    return pad;
}

// The d-pad, face buttons and shoulders both profiles have.
template <typename Pad> void ReadCommonElements(SDL_GameController* sdl, Pad& pad)
{
    pad.dpad = DPad(sdl);
    pad.buttonA = Button(sdl, SDL_CONTROLLER_BUTTON_A);
    pad.buttonB = Button(sdl, SDL_CONTROLLER_BUTTON_B);
    pad.buttonX = Button(sdl, SDL_CONTROLLER_BUTTON_X);
    pad.buttonY = Button(sdl, SDL_CONTROLLER_BUTTON_Y);
    pad.leftShoulder = Button(sdl, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    pad.rightShoulder = Button(sdl, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
}

// Decides the profile when a controller is opened: all four stick axes are needed for the extended
// one.
bool HasBothSticks(SDL_GameController* controller)
{
    return SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_LEFTX) &&
           SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_LEFTY) &&
           SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX) &&
           SDL_GameControllerHasAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
}

} // namespace

GCController::GCController(Profile profile, bool hasMotion) : m_Profile(profile), m_HasMotion(hasMotion)
{
    m_Motion.attitude[3] = 1.0;
}

GCController::~GCController()
{
    // Taking itself off the list is part of the contract: the refresh and unload loops delete
    // controllers and rely on this to remove their entries. It also covers controllers connected
    // by hand.
    Disconnect(this);
    if (m_SDL != nullptr)
        SDL_GameControllerClose(m_SDL);
}

void GCController::SetPausedHandler(PausedHandler handler, void* user)
{
    m_PausedHandler = handler;
    m_PausedUser = user;
}

void GCController::PressPause()
{
    if (m_PausedHandler != nullptr)
        m_PausedHandler(*this, m_PausedUser);
}

void GCController::ReadSDLState()
{
    // Needs an open SDL handle, so callers skip controllers connected by hand. Only the record of
    // the controller's own profile is updated.
    SDL_GameController* sdl = m_SDL;
    if (m_Profile == kExtendedGamepad)
    {
        GCExtendedGamepad& pad = m_Extended;
        pad.leftThumbstick = Stick(sdl, SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY);
        pad.rightThumbstick = Stick(sdl, SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY);
        pad.leftTrigger = Trigger(sdl, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        pad.rightTrigger = Trigger(sdl, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        ReadCommonElements(sdl, pad);
    }
    else
    {
        ReadCommonElements(sdl, m_Gamepad);
    }
    const bool startDown = SDL_GameControllerGetButton(sdl, SDL_CONTROLLER_BUTTON_START) != 0;
    // True only on the poll where Start goes down, so holding it pauses once. Down, down, up, down
    // gives true, false, false, true.
    m_PausePressed = startDown && !m_StartWasDown;
    m_StartWasDown = startDown;
}

bool GCController::LoadGameControllerFramework()
{
    if (s_Loaded)
        return true;
    // Controllers come with a window: no video, no controllers.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    // SDL answers non-zero on failure. The flag then stays false, so a later call tries again.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return false;
    s_Loaded = true;
    return true;
}

bool GCController::IsFrameworkLoaded()
{
    return s_Loaded;
}

const dynamic_array<GCController*>& GCController::Controllers()
{
    // A pause handler that calls back in here gets the list as it stands, instead of starting a
    // second refresh inside the first.
    if (s_Loaded && !s_Refreshing)
    {
        s_Refreshing = true;
        // Brings SDL's own state up to date first; the attachment checks and button reads below
        // depend on it.
        SDL_GameControllerUpdate();
        dynamic_array<GCController*>& list = List();
        // Controllers that went away leave the list.
        for (size_t i = 0; i < list.size();)
        {
            GCController* controller = list[i];
            // The index stays put after a delete, because the destructor has removed the entry and
            // the next controller has moved into its place.
            if (controller->m_SDL != nullptr && !SDL_GameControllerGetAttached(controller->m_SDL))
                VIREL_DELETE(controller, kMemUtility);
            else
                ++i;
        }
        // New ones join at the end.
        for (int index = 0; index < SDL_NumJoysticks(); ++index)
        {
            if (!SDL_IsGameController(index))
                continue;
            // Device indices shift as controllers come and go, while an instance id stays with a
            // device as long as it is attached. Known controllers are therefore matched by id.
            const int instance = int(SDL_JoystickGetDeviceInstanceID(index));
            bool known = false;
            // Controllers connected by hand have no SDL handle, so their instance field is
            // ignored.
            for (GCController* controller : list)
                known = known || (controller->m_SDL != nullptr && controller->m_SDLInstance == instance);
            if (known)
                continue;
            // A device that cannot be opened is left out and tried again on the next refresh.
            SDL_GameController* sdl = SDL_GameControllerOpen(index);
            if (sdl == nullptr)
                continue;
            GCController* controller =
                VIREL_NEW(GCController, kMemUtility)(HasBothSticks(sdl) ? kExtendedGamepad : kGamepad);
            controller->m_SDL = sdl;
            controller->m_SDLInstance = instance;
            list.push_back(controller);
        }
        // Controllers connected by hand are skipped: SDL has no state for them.
        for (GCController* controller : list)
            if (controller->m_SDL != nullptr)
                controller->ReadSDLState();
        // Handlers run once every state is read, on a copy: a handler may change the list.
        dynamic_array<GCController*> paused(kMemTempAlloc);
        for (GCController* controller : list)
            if (controller->m_PausePressed)
                paused.push_back(controller);
        for (GCController* controller : paused)
            controller->PressPause();
        s_Refreshing = false;
    }
    // This is the live list, not a snapshot. Later refreshes, connects and disconnects change it
    // under the caller, and unloading may free it.
    return List();
}

void GCController::Connect(GCController* controller)
{
    if (controller == nullptr)
        return;
    dynamic_array<GCController*>& list = List();
    // Keeps each controller in the list at most once, which lets Disconnect stop at its first
    // match.
    for (GCController* known : list)
        if (known == controller)
            return;
    // The list only borrows a controller connected by hand; its caller still owns it.
    list.push_back(controller);
}

void GCController::Disconnect(GCController* controller)
{
    // Checks the pointer rather than calling List, so destroying a controller after unload does
    // not create the list anew.
    if (s_Controllers == nullptr)
        return;
    for (size_t i = 0; i < s_Controllers->size(); ++i)
    {
        if ((*s_Controllers)[i] == controller)
        {
            s_Controllers->erase(s_Controllers->begin() + i);
            return;
        }
    }
}

void GCController::UnloadGameControllerFramework()
{
    if (s_Controllers != nullptr)
    {
        // SDL's controllers are the kit's; the ones connected by hand belong to their callers.
        dynamic_array<GCController*> opened(kMemTempAlloc);
        for (GCController* controller : *s_Controllers)
            if (controller->m_SDL != nullptr)
                opened.push_back(controller);
        // The separate array is needed because each delete erases from the shared list. It must
        // also happen before the subsystem quits, since the destructor closes the SDL handle.
        for (GCController* controller : opened)
            VIREL_DELETE(controller, kMemUtility);
    }
    if (s_Loaded)
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    s_Loaded = false;
    // Controllers connected by hand keep the list alive across an unload, so they are still listed
    // afterwards.
    if (s_Controllers != nullptr && s_Controllers->empty())
    {
        VIREL_DELETE(s_Controllers, kMemUtility);
        s_Controllers = nullptr;
    }
}
