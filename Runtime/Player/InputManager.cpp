/*
 * Turns reported key, mouse and joystick changes into per-frame state and answers queries from it.
 * Three bit sets indexed by key code record held, pressed and released keys; SetKeyState writes
 * them and EndFrame clears the last two. UpdateAxes folds the joysticks into row 0 and then
 * advances each axis, whose values the queries by name compare. The class callbacks build and free
 * the key-name map, and the cleanup also frees the process-wide cursor state kept here.
 */
#include "Runtime/Player/InputManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cmath>
#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(InputManager, "", InputManager::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(InputManager)

namespace
{
// One row of the default tables. Keys are given by name and turned into codes by MakeAxis.
struct DefaultAxis
{
    const char* name;
    int32_t type;
    const char* positive;
    const char* negative;
    const char* altPositive;
    const char* altNegative;
    float gravity;
    float dead;
    float sensitivity;
    bool snap;
    bool invert;
    int32_t axis;
};

// Names repeat so that several devices drive one axis: "Fire1" stands once for left ctrl or mouse
// 0 and once for joystick button 0, and GetButtonDown accepts either.
const DefaultAxis kDefaultAxes[] = {
    {"Horizontal", 0, "right", "left", "d", "a", 3.0f, 0.001f, 3.0f, true, false, 0},
    {"Vertical", 0, "up", "down", "w", "s", 3.0f, 0.001f, 3.0f, true, false, 0},
    {"Fire1", 0, "left ctrl", "", "mouse 0", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Fire2", 0, "left alt", "", "mouse 1", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Fire3", 0, "left shift", "", "mouse 2", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Jump", 0, "space", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Mouse X", 1, "", "", "", "", 0.0f, 0.0f, 0.1f, false, false, 0},
    {"Mouse Y", 1, "", "", "", "", 0.0f, 0.0f, 0.1f, false, false, 1},
    {"Mouse ScrollWheel", 1, "", "", "", "", 0.0f, 0.0f, 0.1f, false, false, 2},
    {"Horizontal", 2, "", "", "", "", 0.0f, 0.19f, 1.0f, false, false, 0},
    {"Vertical", 2, "", "", "", "", 0.0f, 0.19f, 1.0f, false, true, 1},
    {"Fire1", 0, "joystick button 0", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Fire2", 0, "joystick button 1", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Fire3", 0, "joystick button 2", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Jump", 0, "joystick button 3", "", "", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
};

// An axis has one positive and one alternative positive button, so the four keys of "Submit" need
// two entries.
const DefaultAxis kDefaultUIAxes[] = {
    {"Submit", 0, "return", "", "joystick button 0", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Submit", 0, "enter", "", "space", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
    {"Cancel", 0, "escape", "", "joystick button 1", "", 1000.0f, 0.001f, 1000.0f, false, false, 0},
};

// An empty key name becomes code 0, which IsKey rejects, so an unused button slot never reads as
// pressed.
InputAxis MakeAxis(const DefaultAxis& source)
{
    InputAxis axis(source.name);
    axis.m_Type = source.type;
    axis.m_PositiveButton = KeyFromName(source.positive);
    axis.m_NegativeButton = KeyFromName(source.negative);
    axis.m_AltPositiveButton = KeyFromName(source.altPositive);
    axis.m_AltNegativeButton = KeyFromName(source.altNegative);
    axis.m_Gravity = source.gravity;
    axis.m_Dead = source.dead;
    axis.m_Sensitivity = source.sensitivity;
    axis.m_Snap = source.snap;
    axis.m_Invert = source.invert;
    axis.m_Axis = source.axis;
    return axis;
}

// Code 0 names no key, so it is never pressed.
bool IsKey(int32_t key)
{
    // The upper bound also keeps the code inside the bit sets, which hold kKeyCount bits.
    return key > KeyCodes::kNone && key < KeyCodes::kKeyCount;
}

bool IsMouseButton(int32_t button)
{
    return button >= 0 && button < KeyCodes::kMouseButtonCount;
}

bool IsJoystickEntry(int32_t row, int32_t column)
{
    // Row 0 is accepted too, but a value written there lasts only until CombineJoysticks rebuilds
    // the row.
    return row >= 0 && row < InputManager::kJoystickRows && column >= 0 && column < InputManager::kJoystickAxisCount;
}

// Null until SetDefaultCursor creates it; CleanupClass frees it.
CursorState* s_CursorState = nullptr;
} // namespace

InputManager::InputManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_KeyHeld(kMemInput), m_KeyDownThisFrame(kMemInput), m_KeyUpThisFrame(kMemInput),
      m_MouseDelta(), m_MousePosition(), m_JoystickAxes(), m_CompositionString(kMemInput), m_CompositionCursorPos(),
      m_IMECompositionMode(0), m_ResetRequested(false), m_QuitFlags()
{
    // The key code is the bit index, so bit 0 exists but is never set.
    m_KeyHeld.resize(KeyCodes::kKeyCount, false);
    m_KeyDownThisFrame.resize(KeyCodes::kKeyCount, false);
    m_KeyUpThisFrame.resize(KeyCodes::kKeyCount, false);
    // A new manager has usable axes before any load, and stored data without an axis list leaves
    // them in place.
    SetDefaultAxes();
}

InputManager::~InputManager() = default;

// The key bits, the mouse values and the joystick table are not touched here; ResetInputState
// clears those.
void InputManager::Reset()
{
    Super::Reset();
    m_Axes.clear();
    m_CompositionString.clear();
    SetDefaultAxes();
}

void InputManager::CheckConsistency()
{
    Super::CheckConsistency();
    ResetInputState();
}

// The one-frame bits record changes, not reports. A second "down" for a held key sets no new
// pressed bit, so key repeat does not count as another press. A release leaves the pressed bit
// alone: down then up within a frame ends with held false and both one-frame bits true.
void InputManager::SetKeyState(int32_t key, bool down)
{
    if (!IsKey(key))
        return;
    const size_t bit = static_cast<size_t>(key);
    const bool held = m_KeyHeld.test(bit);
    if (down)
    {
        if (!held)
            m_KeyDownThisFrame.set(bit, true);
        m_KeyHeld.set(bit, true);
    }
    else
    {
        if (held)
            m_KeyUpThisFrame.set(bit, true);
        m_KeyHeld.set(bit, false);
    }
}

bool InputManager::GetKey(int32_t key) const
{
    // The pressed bit is included so that a tap already released within the frame still reads as
    // held until EndFrame.
    return IsKey(key) &&
           (m_KeyHeld.test(static_cast<size_t>(key)) || m_KeyDownThisFrame.test(static_cast<size_t>(key)));
}

bool InputManager::GetKeyDown(int32_t key) const
{
    return IsKey(key) && m_KeyDownThisFrame.test(static_cast<size_t>(key));
}

bool InputManager::GetKeyUp(int32_t key) const
{
    return IsKey(key) && m_KeyUpThisFrame.test(static_cast<size_t>(key));
}

bool InputManager::GetMouseButton(int32_t button) const
{
    // The range check must come first: button 7 would give 323 + 7 = 330, which is the first
    // joystick button.
    return IsMouseButton(button) && GetKey(KeyCodes::kMouse0 + button);
}

bool InputManager::GetMouseButtonDown(int32_t button) const
{
    return IsMouseButton(button) && GetKeyDown(KeyCodes::kMouse0 + button);
}

bool InputManager::GetMouseButtonUp(int32_t button) const
{
    return IsMouseButton(button) && GetKeyUp(KeyCodes::kMouse0 + button);
}

void InputManager::SetJoystickAxis(int32_t row, int32_t column, float value)
{
    if (IsJoystickEntry(row, column))
        m_JoystickAxes[row][column] = value;
}

float InputManager::GetJoystickAxis(int32_t row, int32_t column) const
{
    // Row 0 gives the combination made by the last UpdateAxes, not values reported since.
    return IsJoystickEntry(row, column) ? m_JoystickAxes[row][column] : 0.0f;
}

// Answers true when one of the four keys of a matching key axis went down this frame, the negative
// ones included. The name is hashed once for the whole walk.
bool InputManager::GetButtonDown(const core::string& name) const
{
    const uint32_t hash = HashAxisName(name);
    for (const InputAxis& axis : m_Axes)
    {
        if (axis.m_Type != InputAxis::kKeyOrMouseButton || !axis.HasName(name, hash))
            continue;
        if (GetKeyDown(axis.m_PositiveButton) || GetKeyDown(axis.m_NegativeButton) ||
            GetKeyDown(axis.m_AltPositiveButton) || GetKeyDown(axis.m_AltNegativeButton))
            return true;
    }
    return false;
}

float InputManager::GetAxisRaw(const core::string& name) const
{
    const uint32_t hash = HashAxisName(name);
    float result = 0.0f;
    for (const InputAxis& axis : m_Axes)
    {
        if (!axis.HasName(name, hash))
            continue;
        // Key axes give their unsmoothed value; the other types give m_Value, the same one GetAxis
        // returns.
        const float value = axis.m_Type == InputAxis::kKeyOrMouseButton ? axis.m_RawValue : axis.m_Value;
        // Magnitudes are compared but the sign is kept: -1 beats 0.4. On a tie the earlier axis
        // wins, as the comparison is strict.
        if (std::fabs(value) > std::fabs(result))
            result = value;
    }
    return result;
}

float InputManager::GetAxis(const core::string& name) const
{
    const uint32_t hash = HashAxisName(name);
    float result = 0.0f;
    for (const InputAxis& axis : m_Axes)
    {
        if (axis.HasName(name, hash) && std::fabs(axis.m_Value) > std::fabs(result))
            result = axis.m_Value;
    }
    return result;
}

void InputManager::CombineJoysticks()
{
    float* combined = m_JoystickAxes[0];
    // Without clearing first, last frame's larger value would win over a stick that has since
    // returned to rest.
    for (int column = 0; column < kJoystickAxisCount; ++column)
        combined[column] = 0.0f;
    for (int row = 1; row < kJoystickRows; ++row)
    {
        for (int column = 0; column < kJoystickAxisCount; ++column)
        {
            const float value = m_JoystickAxes[row][column];
            if (std::fabs(value) > std::fabs(combined[column]))
                combined[column] = value;
        }
    }
}

void InputManager::UpdateAxes()
{
    const TimeManager* time = GetTimeManager();
    UpdateAxes(time != nullptr ? time->GetDeltaTime() : 0.0f);
}

void InputManager::UpdateAxes(float deltaTime)
{
    // Combining comes before the axis updates, so an axis reading row 0 sees this frame's values.
    CombineJoysticks();
    for (InputAxis& axis : m_Axes)
        axis.Update(*this, deltaTime);
}

void InputManager::ClearKeyBits(DynamicBitset& bits)
{
    for (size_t bit = 0; bit < static_cast<size_t>(KeyCodes::kKeyCount); ++bit)
        bits.set(bit, false);
}

// Held keys, joystick values and the mouse position stay, since they describe a lasting state;
// only changes and deltas expire.
void InputManager::EndFrame()
{
    ClearKeyBits(m_KeyDownThisFrame);
    ClearKeyBits(m_KeyUpThisFrame);
    SetMouseDelta(0.0f, 0.0f, 0.0f, 0.0f);
}

// Held keys are dropped without a released bit. A key still physically down reads as up until its
// next "down" report, and its later release sets no released bit, because SetKeyState no longer
// sees it as held.
void InputManager::ResetInputState()
{
    for (InputAxis& axis : m_Axes)
    {
        axis.m_Value = 0.0f;
        axis.m_RawValue = 0.0f;
    }
    ClearKeyBits(m_KeyHeld);
    ClearKeyBits(m_KeyDownThisFrame);
    ClearKeyBits(m_KeyUpThisFrame);
    std::memset(m_JoystickAxes, 0, sizeof(m_JoystickAxes));
    SetMouseDelta(0.0f, 0.0f, 0.0f, 0.0f);
}

// Clearing first keeps repeated calls from piling up duplicates.
void InputManager::SetDefaultAxes()
{
    m_Axes.clear();
    for (const DefaultAxis& axis : kDefaultAxes)
        m_Axes.push_back(MakeAxis(axis));
    AppendDefaultUIAxes();
}

// Appends without looking for existing entries, which is what lets Transfer add them to old
// settings that already hold other axes.
void InputManager::AppendDefaultUIAxes()
{
    for (const DefaultAxis& axis : kDefaultUIAxes)
        m_Axes.push_back(MakeAxis(axis));
}

void InputManager::SetMouseDelta(float x, float y, float scrollX, float scrollY)
{
    m_MouseDelta[kMouseX] = x;
    m_MouseDelta[kMouseY] = y;
    m_MouseDelta[kScrollX] = scrollX;
    m_MouseDelta[kScrollY] = scrollY;
}

void InputManager::SetMousePosition(float x, float y)
{
    m_MousePosition[0] = x;
    m_MousePosition[1] = y;
}

void InputManager::SetCompositionCursorPos(float x, float y)
{
    m_CompositionCursorPos[0] = x;
    m_CompositionCursorPos[1] = y;
}

void InputManager::InitializeClass()
{
    BuildKeyNameMap();
}

// Both pointers end up null, so key names are then searched in the table and SetDefaultCursor can
// create a new state.
void InputManager::CleanupClass()
{
    FreeKeyNameMap();
    VIREL_DELETE(s_CursorState, kMemInput);
    s_CursorState = nullptr;
}

InputManager* GetInputManager()
{
    return GetManagerFromTableAs<InputManager>(ManagerContext::kInputManager);
}

void RegisterInputManagerClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &InputManager::InitializeClass;
    callbacks.cleanup = &InputManager::CleanupClass;
    InputManager::RegisterClassType(registry, callbacks);
}

void SetDefaultCursor(const Object* texture, float hotspotX, float hotspotY)
{
    if (s_CursorState == nullptr)
        s_CursorState = VIREL_NEW(CursorState, kMemInput)();
    // The state already exists at this point, so even a call without a texture makes
    // GetCursorState return non-null.
    if (texture == nullptr)
        return;
    CursorState& state = *s_CursorState;
    state.requestedMode = 0;
    state.requestedTextureInstanceId = texture->GetInstanceID();
    state.requestedHotspot[0] = hotspotX;
    state.requestedHotspot[1] = hotspotY;
    state.currentMode = state.requestedMode;
    state.currentTextureInstanceId = state.requestedTextureInstanceId;
    state.currentHotspot[0] = hotspotX;
    state.currentHotspot[1] = hotspotY;
    state.changed = true;
}

const CursorState* GetCursorState()
{
    return s_CursorState;
}
