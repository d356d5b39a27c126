#pragma once
// InputAxis: one named input axis of the input manager. A key axis (type 0) moves its value
// towards its held buttons at its sensitivity and back to 0 at its gravity; a mouse axis (1)
// follows this frame's mouse movement or scroll; a joystick axis (2) follows one column of a
// joystick row, outside its dead zone; other types leave the axis as it is. Scripts find an
// axis by name: the name's FNV-1a hash is kept with it and is recomputed by SetName and by
// every read of the stored form.
//
// Stored form, version 3: "m_Name", "descriptiveName", "descriptiveNegativeName", the four
// buttons by key name ("negativeButton", "positiveButton", "altNegativeButton",
// "altPositiveButton"; a name no key has reads as no button), "gravity", "dead",
// "sensitivity", "snap", "invert" (then alignment), "type", "axis", "joyNum". Fields a stored
// axis lacks keep the values of a new axis. Main thread only; nothing fails.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Player/KeyCodeNames.h"

#include <cstdint>

class InputManager;

class InputAxis
{
public:
    static constexpr int kSerializedVersion = 3;

    enum Type : int32_t
    {
        kKeyOrMouseButton = 0,
        kMouseMovement = 1,
        kJoystickAxis = 2,
    };

    InputAxis();
    explicit InputAxis(const char* name);
    virtual ~InputAxis() = default;
    InputAxis(const InputAxis&) = default;
    InputAxis& operator=(const InputAxis&) = default;

    static const char* GetTypeString() { return "InputAxis"; }

    // Advances the value by one frame of deltaTime seconds from the manager's keys, mouse
    // movement and joystick values.
    virtual void Update(const InputManager& input, float deltaTime);

    const core::string& GetName() const { return m_Name; }
    void SetName(const core::string& name);
    uint32_t GetNameHash() const { return m_NameHash; }
    // Hash first, then the bytes.
    bool HasName(const core::string& name, uint32_t nameHash) const;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    core::string m_DescriptiveName;
    core::string m_DescriptiveNegativeName;
    int32_t m_PositiveButton;
    int32_t m_NegativeButton;
    int32_t m_AltPositiveButton;
    int32_t m_AltNegativeButton;
    // 0 combines every joystick; 1 to 16 is one joystick.
    int32_t m_JoyNum;
    int32_t m_Type;
    float m_Value;
    float m_RawValue;
    int32_t m_Axis;
    float m_Gravity;
    float m_Dead;
    float m_Sensitivity;
    bool m_Snap;
    bool m_Invert;

private:
    void UpdateKeyAxis(const InputManager& input, float deltaTime);
    void UpdateMouseAxis(const InputManager& input);
    void UpdateJoystickAxis(const InputManager& input);
    template <typename TransferFunction>
    static void TransferButton(TransferFunction& transfer, int32_t& code, const char* name);

    core::string m_Name;
    uint32_t m_NameHash;
};

// The hash axis names are matched by.
uint32_t HashAxisName(const core::string& name);

template <typename TransferFunction>
void InputAxis::TransferButton(TransferFunction& transfer, int32_t& code, const char* name)
{
    core::string keyName(KeyToName(code), kMemTempAlloc);
    transfer.Transfer(keyName, name);
    if (transfer.IsReading() && transfer.DidReadLastProperty())
        code = KeyFromName(keyName);
}

template <typename TransferFunction> void InputAxis::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_DescriptiveName, "descriptiveName");
    transfer.Transfer(m_DescriptiveNegativeName, "descriptiveNegativeName");
    TransferButton(transfer, m_NegativeButton, "negativeButton");
    TransferButton(transfer, m_PositiveButton, "positiveButton");
    TransferButton(transfer, m_AltNegativeButton, "altNegativeButton");
    TransferButton(transfer, m_AltPositiveButton, "altPositiveButton");
    transfer.Transfer(m_Gravity, "gravity");
    transfer.Transfer(m_Dead, "dead");
    transfer.Transfer(m_Sensitivity, "sensitivity");
    transfer.Transfer(m_Snap, "snap");
    transfer.Transfer(m_Invert, "invert");
    transfer.Align();
    transfer.Transfer(m_Type, "type");
    transfer.Transfer(m_Axis, "axis");
    transfer.Transfer(m_JoyNum, "joyNum");
    if (transfer.IsReading())
        m_NameHash = HashAxisName(m_Name);
}
