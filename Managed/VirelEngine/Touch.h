#pragma once
// VirelEngine.Touch, the record of one finger that the platform's touch table fills (that
// table's record byte for byte, 68 bytes), and VirelEngine.TouchScreenKeyboard, a script object
// over the platform's on-screen keyboard: it packs the opening options into the arguments record
// of its constructor's internal call, gives the shorter Open calls their defaults (not secure, no
// alert, an empty placeholder), says on which platforms a keyboard exists and reads the
// selection as a RangeInt. A negative keyboard type raises OverflowException, as the class
// library's checked conversion does. Main thread.

#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct RangeInt;

struct Touch
{
    int32_t m_FingerId;
    Vector2 m_Position;
    Vector2 m_RawPosition;
    Vector2 m_PositionDelta;
    float m_TimeDelta;
    int32_t m_TapCount;
    int32_t m_Phase;
    int32_t m_Type;
    float m_Pressure;
    float m_maximumPossiblePressure;
    float m_Radius;
    float m_RadiusVariance;
    float m_AltitudeAngle;
    float m_AzimuthAngle;
    static OzmirtClass* s_Class;

    static int32_t GetFingerId(Touch* self);
    static Vector2 GetPosition(Touch* self);
    // VirelEngine.TouchPhase and VirelEngine.TouchType, as the platform numbers them.
    static int32_t GetPhase(Touch* self);
    static int32_t GetType(Touch* self);
};

struct TouchScreenKeyboard
{
    OzmirtObject header;
    void* m_Ptr; // the native keyboard, bound by the constructor's internal call
    static OzmirtClass* s_Class;

    static void Construct(TouchScreenKeyboard* self, OzmirtString* text, int32_t keyboardType, bool autocorrection,
                          bool multiline, bool secure, bool alert, OzmirtString* placeholder);
    static TouchScreenKeyboard* Open(OzmirtString* text, int32_t keyboardType, bool autocorrection, bool multiline,
                                     bool secure, bool alert, OzmirtString* placeholder);
    static TouchScreenKeyboard* Open(OzmirtString* text, int32_t keyboardType, bool autocorrection, bool multiline,
                                     bool secure);
    static TouchScreenKeyboard* Open(OzmirtString* text, int32_t keyboardType, bool autocorrection, bool multiline);
    static void Finalize(TouchScreenKeyboard* self);
    static OzmirtString* GetText(TouchScreenKeyboard* self);
    static void SetText(TouchScreenKeyboard* self, OzmirtString* text);
    static void SetHideInput(bool hide);
    static bool GetActive(TouchScreenKeyboard* self);
    static void SetActive(TouchScreenKeyboard* self, bool active);
    static bool GetDone(TouchScreenKeyboard* self);
    static bool GetWasCanceled(TouchScreenKeyboard* self);
    static bool GetCanGetSelection();
    static RangeInt GetSelection(TouchScreenKeyboard* self);
    static bool GetSupported();
};
} // namespace VirelEngine
