/*
 * Turns the input manager's current keys, mouse deltas and joystick values into one smoothed value
 * and one raw value per axis. Update dispatches on the axis type and applies inversion around the
 * chosen method, so those methods work in uninverted terms. Only key axes build on the previous
 * frame's value; mouse and joystick axes compute theirs anew.
 */
#include "Runtime/Player/InputAxis.h"

#include "Runtime/Core/Containers/HashFunctions.h"
#include "Runtime/Player/InputManager.h"

#include <algorithm>
#include <cstring>

uint32_t HashAxisName(const core::string& name)
{
    return core::HashFNV1a32(name.c_str(), name.size());
}

// The hash is initialised from m_Name, which works because m_Name is declared before it.
InputAxis::InputAxis()
    : m_DescriptiveName(kMemInput), m_DescriptiveNegativeName(kMemInput), m_PositiveButton(KeyCodes::kNone),
      m_NegativeButton(KeyCodes::kNone), m_AltPositiveButton(KeyCodes::kNone), m_AltNegativeButton(KeyCodes::kNone),
      m_JoyNum(0), m_Type(kKeyOrMouseButton), m_Value(0.0f), m_RawValue(0.0f), m_Axis(0), m_Gravity(0.0f),
      m_Dead(0.001f), m_Sensitivity(0.1f), m_Snap(false), m_Invert(false), m_Name(kMemInput),
      m_NameHash(HashAxisName(m_Name))
{
}

InputAxis::InputAxis(const char* name) : InputAxis()
{
    SetName(core::string(name, kMemTempAlloc));
}

void InputAxis::SetName(const core::string& name)
{
    m_Name = name;
    m_NameHash = HashAxisName(m_Name);
}

bool InputAxis::HasName(const core::string& name, uint32_t nameHash) const
{
    // Different names can share a hash, so the bytes decide. Equal sizes are required first, which
    // keeps memcmp within both strings.
    return nameHash == m_NameHash && name.size() == m_Name.size() &&
           std::memcmp(name.c_str(), m_Name.c_str(), name.size()) == 0;
}

void InputAxis::Update(const InputManager& input, float deltaTime)
{
    // The value is kept inverted between frames; undo that before moving it.
    if (m_Invert)
        m_Value = -m_Value;
    switch (m_Type)
    {
    case kJoystickAxis:
        UpdateJoystickAxis(input);
        break;
    case kMouseMovement:
        UpdateMouseAxis(input);
        break;
    case kKeyOrMouseButton:
        UpdateKeyAxis(input, deltaTime);
        break;
    default:
        break;
    }
    if (m_Invert)
    {
        m_Value = -m_Value;
        m_RawValue = -m_RawValue;
    }
}

void InputAxis::UpdateJoystickAxis(const InputManager& input)
{
    const float v = input.GetJoystickAxis(m_JoyNum, m_Axis);
    m_RawValue = v;
    // The dead zone applies after sensitivity, and what lies outside it is rescaled to start at 0.
    // With sensitivity 1 and dead 0.2, an input of 0.1 gives 0, 0.6 gives (0.6 - 0.2) / 0.8 = 0.5,
    // and 1 gives 1.
    const float s = v * m_Sensitivity;
    if (s > 1.0f)
        m_Value = 1.0f;
    else if (s < -1.0f)
        m_Value = -1.0f;
    else if (-m_Dead < s && s < m_Dead)
        m_Value = 0.0f;
    else if (s > 0.0f)
        m_Value = (s - m_Dead) / (1.0f - m_Dead);
    else
        m_Value = -((-s - m_Dead) / (1.0f - m_Dead));
}

void InputAxis::UpdateMouseAxis(const InputManager& input)
{
    const float* delta = input.GetMouseDelta();
    float m;
    switch (m_Axis)
    {
    case 0:
        m = delta[InputManager::kMouseX];
        break;
    case 1:
        m = delta[InputManager::kMouseY];
        break;
    case 3:
        m = delta[InputManager::kScrollX];
        break;
    // Axis 2 and any number not listed above read the vertical scroll.
    default:
        m = delta[InputManager::kScrollY];
        break;
    }
    m_RawValue = m;
    // The delta already covers the whole frame, so it is neither scaled by time nor clamped to 1.
    m_Value = m * m_Sensitivity;
}

void InputAxis::UpdateKeyAxis(const InputManager& input, float deltaTime)
{
    const bool positive = input.GetKey(m_PositiveButton) || input.GetKey(m_AltPositiveButton);
    const bool negative = input.GetKey(m_NegativeButton) || input.GetKey(m_AltNegativeButton);
    m_RawValue = 0.0f;
    // Opposite buttons held together freeze the value where it is, without gravity, while the raw
    // value reads 0.
    if (positive && negative)
        return;
    if (positive)
    {
        // Snapping spends this frame on reaching 0; movement towards 1 starts on the next one.
        if (m_Snap && m_Value < 0.0f)
            m_Value = 0.0f;
        else
        {
            m_Value += deltaTime * m_Sensitivity;
            // While the value is still on the opposite side, gravity helps it back. From -0.5 with
            // a 0.1 s frame and both rates 3, it goes to -0.2 and then to 0.1.
            if (m_Value < 0.0f)
                m_Value += deltaTime * m_Gravity;
        }
        m_Value = std::min(m_Value, 1.0f);
        m_RawValue = 1.0f;
    }
    else if (negative)
    {
        if (m_Snap && m_Value > 0.0f)
            m_Value = 0.0f;
        else
        {
            m_Value -= deltaTime * m_Sensitivity;
            if (m_Value > 0.0f)
                m_Value -= deltaTime * m_Gravity;
        }
        m_Value = std::max(m_Value, -1.0f);
        m_RawValue = -1.0f;
    }
    else if (m_Gravity != 0.0f)
    {
        // With no button held the value falls back towards 0; a gravity of 0 leaves it where it
        // was.
        if (m_Value > 0.0f)
        {
            m_Value -= m_Gravity * deltaTime;
            // Stops at 0 instead of overshooting: 0.1 less a step of 0.3 would otherwise land at
            // -0.2 and swing back on the next frame.
            if (m_Value < 0.0f)
                m_Value = 0.0f;
        }
        else if (m_Value < 0.0f)
        {
            m_Value += m_Gravity * deltaTime;
            if (m_Value > 0.0f)
                m_Value = 0.0f;
        }
    }
}
