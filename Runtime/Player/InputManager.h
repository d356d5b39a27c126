#pragma once
// InputManager: the project-wide global manager (class id 13, manager-table slot 1) that holds
// this frame's state of every key, mouse button and joystick axis and the list of named input
// axes scripts query ("Horizontal", "Fire1", ...). Several axes may share a name; a query by
// name looks at all of them.
//
// Each frame, on the main thread: the platform layer and the touch emulation report key
// changes (SetKeyState), joystick values (SetJoystickAxis) and the mouse before the frame;
// the player loop calls UpdateAxes early in the frame, after the time update and before the
// behaviours' Update (the axes move by the time manager's active delta time); scripts query during the frame; the
// player loop calls EndFrame near the end of the frame, which forgets the one-frame state. A key that went down and up
// within one frame reads as down, up and held for the whole frame.
//
// Failure: key codes outside 1 to 669 are ignored when set and read as not pressed; joystick
// rows or columns outside the 17 x 28 table are ignored when set and read as 0; a name no axis
// has reads as false and 0. None of these is logged.
//
// Stored form, class version 2: "m_Axes" (a vector of InputAxis). Reading replaces the axes;
// stored settings of version 1 or older gain the "Submit", "Submit" and "Cancel" axes.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Player/InputAxis.h"
#include "Runtime/Player/KeyCodeNames.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>

class TypeRegistry;

class InputManager : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(InputManager, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(InputManager)
    static constexpr int32_t kPersistentTypeID = 13;
    static constexpr int kSerializedVersion = 2;
    // Row 0 combines rows 1 to 16, one per joystick.
    static constexpr int kJoystickRows = 17;
    static constexpr int kJoystickAxisCount = 28;

    // Indices into the mouse delta.
    enum MouseDelta
    {
        kMouseX = 0,
        kMouseY = 1,
        kScrollX = 2,
        kScrollY = 3,
        kMouseDeltaCount = 4,
    };

    typedef core::vector<InputAxis, kMemInput> Axes;

    InputManager(MemoryLabel label, ObjectCreationMode mode);
    ~InputManager() override;

    // Runtime reset to defaults: the default axes and an empty composition string.
    void Reset() override;
    // After a load: nothing of the previous frames' input survives.
    void CheckConsistency() override;

    void SetKeyState(int32_t key, bool down);
    // Held now or went down this frame.
    bool GetKey(int32_t key) const;
    bool GetKeyDown(int32_t key) const;
    bool GetKeyUp(int32_t key) const;
    // Mouse button b (0 to 6) is key 323 + b; other buttons read as not pressed.
    bool GetMouseButton(int32_t button) const;
    bool GetMouseButtonDown(int32_t button) const;
    bool GetMouseButtonUp(int32_t button) const;

    void SetJoystickAxis(int32_t row, int32_t column, float value);
    float GetJoystickAxis(int32_t row, int32_t column) const;

    bool GetButtonDown(const core::string& name) const;
    float GetAxisRaw(const core::string& name) const;
    // The smoothed value of the axis of that name with the largest magnitude; 0 when none.
    float GetAxis(const core::string& name) const;

    // With the time manager's active delta time (0 without a time manager).
    void UpdateAxes();
    void UpdateAxes(float deltaTime);
    void EndFrame();
    void ResetInputState();

    // Replaces the axes with the 15 default axes and the three UI axes.
    void SetDefaultAxes();
    // Appends "Submit" (return, joystick button 0), "Submit" (enter, space), "Cancel" (escape,
    // joystick button 1).
    void AppendDefaultUIAxes();

    bool GetResetRequested() const { return m_ResetRequested; }
    void SetResetRequested(bool requested) { m_ResetRequested = requested; }
    bool GetTouchSupported() const { return true; }
    // A quit request sets both flags; the frame tick shuts the player down on them.
    void RequestQuit() { m_QuitFlags[0] = m_QuitFlags[1] = true; }
    bool GetQuitRequested() const { return m_QuitFlags[0]; }
    bool GetQuitConfirmed() const { return m_QuitFlags[1]; }

    Axes& GetAxes() { return m_Axes; }
    const Axes& GetAxes() const { return m_Axes; }

    // x, y, scroll x, scroll y of this frame.
    const float* GetMouseDelta() const { return m_MouseDelta; }
    void SetMouseDelta(float x, float y, float scrollX, float scrollY);
    // Screen pixels, origin bottom-left.
    float GetMousePositionX() const { return m_MousePosition[0]; }
    float GetMousePositionY() const { return m_MousePosition[1]; }
    void SetMousePosition(float x, float y);

    const core::string& GetCompositionString() const { return m_CompositionString; }
    void SetCompositionString(const core::string& text) { m_CompositionString = text; }
    float GetCompositionCursorPosX() const { return m_CompositionCursorPos[0]; }
    float GetCompositionCursorPosY() const { return m_CompositionCursorPos[1]; }
    void SetCompositionCursorPos(float x, float y);
    int32_t GetIMECompositionMode() const { return m_IMECompositionMode; }
    void SetIMECompositionMode(int32_t mode) { m_IMECompositionMode = mode; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    static void InitializeClass();
    static void CleanupClass();

private:
    void ClearKeyBits(DynamicBitset& bits);
    void CombineJoysticks();

    Axes m_Axes;
    DynamicBitset m_KeyHeld;
    DynamicBitset m_KeyDownThisFrame;
    DynamicBitset m_KeyUpThisFrame;
    float m_MouseDelta[kMouseDeltaCount];
    float m_MousePosition[2];
    float m_JoystickAxes[kJoystickRows][kJoystickAxisCount];
    core::string m_CompositionString;
    float m_CompositionCursorPos[2];
    int32_t m_IMECompositionMode;
    bool m_ResetRequested;
    bool m_QuitFlags[2];
};

// The manager in slot 1, or null when the slot is empty or holds another class.
InputManager* GetInputManager();

// Registers InputManager with its class callbacks (the key-name map).
void RegisterInputManagerClasses(TypeRegistry& registry);

// The process-wide default cursor, set from the player settings. No cursor is drawn on this
// platform; the state is kept for the cursor queries.
struct CursorState
{
    int32_t requestedMode;
    int32_t requestedTextureInstanceId;
    float requestedHotspot[2];
    int32_t currentMode;
    int32_t currentTextureInstanceId;
    float currentHotspot[2];
    bool changed;
};

// Creates the cursor state on first use; with a texture, makes it (mode 0, the hotspot) the
// requested and the current cursor and marks the state changed. Null changes nothing.
void SetDefaultCursor(const Object* texture, float hotspotX, float hotspotY);
// Null until SetDefaultCursor first ran; the input manager's class cleanup frees it.
const CursorState* GetCursorState();

template <typename TransferFunction> void InputManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    if (!transfer.IsReading())
    {
        transfer.Transfer(m_Axes, "m_Axes");
        return;
    }
    // Every stored axis starts from a new axis, so fields older data lacks keep its values; data
    // without the list keeps the axes there are.
    Axes stored;
    transfer.Transfer(stored, "m_Axes");
    if (!transfer.DidReadLastProperty())
        return;
    m_Axes.swap(stored);
    if (transfer.IsVersionOlderOrSame(1))
        AppendDefaultUIAxes();
}
