/*
 * Gives scripts the touch record and the on-screen keyboard. A touch is plain data laid out
 * exactly like the native touch table's record, so its getters just read fields, and compile-time
 * checks hold the two layouts together. A keyboard is a managed object around a native one:
 * opening it packs the options into an arguments record for one internal call, and later reads and
 * writes are forwarded with the object as the handle. DeclareTouchClasses registers both, enums
 * first, because fields and parameters are typed with them.
 */
#include "Managed/VirelEngine/Touch.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Plane.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"
#include "Managed/VirelEngine/Vector3.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "Runtime/iOS/TouchInput.h"

#include <cstddef>
#include <cstring>

namespace VirelEngine
{
namespace
{
// Fails the build when a managed field and its native counterpart sit at different offsets. Both
// names are put into the message, so the error tells which pair has drifted apart.
#define VIREL_SAME_TOUCH_FIELD(managed, native)                                                                        \
    static_assert(offsetof(Touch, managed) == offsetof(PublicTouchRecord, native), #managed " is the "                 \
                                                                                            "table's " #native);
// One line for each of the 14 fields. A field added to Touch needs a line here and an entry in the
// table in DeclareTouchClasses.
VIREL_SAME_TOUCH_FIELD(m_FingerId, fingerId)
VIREL_SAME_TOUCH_FIELD(m_Position, position)
VIREL_SAME_TOUCH_FIELD(m_RawPosition, rawPosition)
VIREL_SAME_TOUCH_FIELD(m_PositionDelta, deltaPosition)
VIREL_SAME_TOUCH_FIELD(m_TimeDelta, deltaTime)
VIREL_SAME_TOUCH_FIELD(m_TapCount, tapCount)
VIREL_SAME_TOUCH_FIELD(m_Phase, phase)
VIREL_SAME_TOUCH_FIELD(m_Type, type)
VIREL_SAME_TOUCH_FIELD(m_Pressure, pressure)
VIREL_SAME_TOUCH_FIELD(m_maximumPossiblePressure, maximumPossiblePressure)
VIREL_SAME_TOUCH_FIELD(m_Radius, radius)
VIREL_SAME_TOUCH_FIELD(m_RadiusVariance, radiusVariance)
VIREL_SAME_TOUCH_FIELD(m_AltitudeAngle, altitudeAngle)
VIREL_SAME_TOUCH_FIELD(m_AzimuthAngle, azimuthAngle)
#undef VIREL_SAME_TOUCH_FIELD
static_assert(sizeof(Touch) == sizeof(PublicTouchRecord) && sizeof(Touch) == 68, "a touch is the table's 68 bytes");
// The offsets follow from the sizes: a 4-byte finger id, three 8-byte vectors up to 28, the time
// delta at 28, the tap count at 32, then the phase at 36 and the type at 40. Six more floats after
// the type end at 68.
static_assert(offsetof(Touch, m_Position) == 4 && offsetof(Touch, m_Phase) == 36 && offsetof(Touch, m_Type) == 40,
              "scripts read the finger, position, phase and kind at these offsets");

// The arguments record the constructor's internal call takes, field for field the platform's.
struct TouchScreenKeyboard_InternalConstructorHelperArguments
{
    // All five members are 32 bits wide, the flags included, so the record has no padding and
    // alert sits at offset 16 of 20 bytes.
    uint32_t keyboardType;
    uint32_t autocorrection;
    uint32_t multiline;
    uint32_t secure;
    uint32_t alert;
    static OzmirtClass* s_Class;
};
OzmirtClass* TouchScreenKeyboard_InternalConstructorHelperArguments::s_Class = nullptr;
using KeyboardArguments = TouchScreenKeyboard_InternalConstructorHelperArguments;
// Compares the total size and the offset of the last field. Two middle fields swapped in one
// struct would pass, so their order has to be kept by hand.
static_assert(sizeof(KeyboardArguments) == sizeof(KeyboardOpenArguments) &&
                  offsetof(KeyboardArguments, alert) == offsetof(KeyboardOpenArguments, alert),
              "the arguments record is the platform keyboard's");

// The platform codes of players with an on-screen keyboard; 8 is this player's.
constexpr int32_t kKeyboardPlatforms[] = {8, 11, 23, 26, 30, 31, 32};

// The pointer to the arguments record matches the by-reference parameter, marked & in the managed
// name. The two strings are the initial text and the placeholder, in that order.
const InternalCall<void(TouchScreenKeyboard*, KeyboardArguments*, OzmirtString*, OzmirtString*)>
    s_ConstructorHelper("VirelEngine.TouchScreenKeyboard::TouchScreenKeyboard_InternalConstructorHelper(VirelEngine."
                        "TouchScreenKeyboard_InternalConstructorHelperArguments&,System.String,System.String)");
const InternalCall<void(TouchScreenKeyboard*)> s_Destroy("VirelEngine.TouchScreenKeyboard::Destroy()");
const InternalCall<OzmirtString*(TouchScreenKeyboard*)> s_GetText("VirelEngine.TouchScreenKeyboard::get_text()");
const InternalCall<void(TouchScreenKeyboard*, OzmirtString*)>
    s_SetText("VirelEngine.TouchScreenKeyboard::set_text(System.String)");
const InternalCall<void(bool)> s_SetHideInput("VirelEngine.TouchScreenKeyboard::set_hideInput(System.Boolean)");
const InternalCall<bool(TouchScreenKeyboard*)> s_GetActive("VirelEngine.TouchScreenKeyboard::get_active()");
const InternalCall<void(TouchScreenKeyboard*, bool)>
    s_SetActive("VirelEngine.TouchScreenKeyboard::set_active(System.Boolean)");
const InternalCall<bool(TouchScreenKeyboard*)> s_GetDone("VirelEngine.TouchScreenKeyboard::get_done()");
const InternalCall<bool(TouchScreenKeyboard*)> s_GetWasCanceled("VirelEngine.TouchScreenKeyboard::get_wasCanceled()");
const InternalCall<bool()> s_GetCanGetSelection("VirelEngine.TouchScreenKeyboard::get_canGetSelection()");
// Takes no keyboard: the selection is asked for globally and written through the two pointers.
const InternalCall<void(int32_t*, int32_t*)>
    s_GetSelectionInternal("VirelEngine.TouchScreenKeyboard::GetSelectionInternal(System.Int32&,System.Int32&)");

// The class library's checked conversion of an int32 to uint32.
uint32_t CheckedToUInt32(int32_t value)
{
    // Negative values have no unsigned counterpart: -1 raises OverflowException instead of turning
    // into 4294967295. Zero and above pass unchanged.
    if (value < 0)
    {
        ozmirt::RaiseManaged("System", "OverflowException", "Arithmetic operation resulted in an overflow.");
        return 0;
    }
    return uint32_t(value);
}

void Destroy(TouchScreenKeyboard* self)
{
    s_Destroy(self);
}
// Gives the private managed method of this name a body. GetSelection does not go through it but
// makes the internal call itself.
void GetSelectionInternal(int32_t* start, int32_t* length)
{
    s_GetSelectionInternal(start, length);
}
} // namespace

OzmirtClass* Touch::s_Class = nullptr;
OzmirtClass* TouchScreenKeyboard::s_Class = nullptr;

// For a value type, self points at the fields themselves with no object header in front, which is
// why the struct can mirror the native record. The getters do not check it for null.
int32_t Touch::GetFingerId(Touch* self)
{
    return self->m_FingerId;
}
Vector2 Touch::GetPosition(Touch* self)
{
    return self->m_Position;
}
int32_t Touch::GetPhase(Touch* self)
{
    return self->m_Phase;
}
int32_t Touch::GetType(Touch* self)
{
    return self->m_Type;
}

// Shared by the managed .ctor and by Open. It reduces the options to the fixed-size record and
// leaves creating the native keyboard to the internal call.
void TouchScreenKeyboard::Construct(TouchScreenKeyboard* self, OzmirtString* text, int32_t keyboardType,
                                    bool autocorrection, bool multiline, bool secure, bool alert,
                                    OzmirtString* placeholder)
{
    if (self == nullptr)
    {
        RaiseNullReference();
        return;
    }
    KeyboardArguments arguments;
    std::memset(&arguments, 0, sizeof(arguments));
    // The enum arrives as a signed int while the record holds an unsigned one, hence the checked
    // conversion.
    arguments.keyboardType = CheckedToUInt32(keyboardType);
    // The flags are widened from bool to exactly 1 or 0, because each fills a whole 32-bit field.
    arguments.autocorrection = autocorrection ? 1 : 0;
    arguments.multiline = multiline ? 1 : 0;
    arguments.secure = secure ? 1 : 0;
    arguments.alert = alert ? 1 : 0;
    // The record lives on this function's stack, so its address is good only until Construct
    // returns. The text and placeholder are passed on unchanged, null included.
    s_ConstructorHelper(self, &arguments, text, placeholder);
}

// The overload that does the work; the two shorter ones fill in the missing options and end up
// here. It allocates the managed object first, because the constructor call needs it as its
// handle.
TouchScreenKeyboard* TouchScreenKeyboard::Open(OzmirtString* text, int32_t keyboardType, bool autocorrection,
                                               bool multiline, bool secure, bool alert, OzmirtString* placeholder)
{
    TouchScreenKeyboard* keyboard =
        reinterpret_cast<TouchScreenKeyboard*>(ozmirt_object_new(TouchScreenKeyboard::s_Class));
    // Checked before Construct, which would otherwise report the failed allocation as a null
    // reference.
    if (keyboard == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "A keyboard could not be allocated");
        return nullptr;
    }
    Construct(keyboard, text, keyboardType, autocorrection, multiline, secure, alert, placeholder);
    return keyboard;
}
TouchScreenKeyboard* TouchScreenKeyboard::Open(OzmirtString* text, int32_t keyboardType, bool autocorrection,
                                               bool multiline, bool secure)
{
    // Callers of this overload choose secure themselves; alert is off and the placeholder is an
    // empty string, not null.
    return Open(text, keyboardType, autocorrection, multiline, secure, false, ozmirt_string_new(""));
}
TouchScreenKeyboard* TouchScreenKeyboard::Open(OzmirtString* text, int32_t keyboardType, bool autocorrection,
                                               bool multiline)
{
    // As above, with secure off as well.
    return Open(text, keyboardType, autocorrection, multiline, false, false, ozmirt_string_new(""));
}

void TouchScreenKeyboard::Finalize(TouchScreenKeyboard* self)
{
    // The native release is handed over as a callable together with the object's header and class,
    // so FinalizeHandle is what decides how it is run. Scripts' own Destroy makes the same
    // internal call directly.
    FinalizeHandle(&self->header, TouchScreenKeyboard::s_Class, [self] { s_Destroy(self); });
}
OzmirtString* TouchScreenKeyboard::GetText(TouchScreenKeyboard* self)
{
    // This and the other instance accessors pass self straight on without a null check here.
    return s_GetText(self);
}
void TouchScreenKeyboard::SetText(TouchScreenKeyboard* self, OzmirtString* text)
{
    s_SetText(self, text);
}
// Static, with no keyboard passed: the setting is not tied to one instance.
void TouchScreenKeyboard::SetHideInput(bool hide)
{
    s_SetHideInput(hide);
}
bool TouchScreenKeyboard::GetActive(TouchScreenKeyboard* self)
{
    return s_GetActive(self);
}
void TouchScreenKeyboard::SetActive(TouchScreenKeyboard* self, bool active)
{
    s_SetActive(self, active);
}
bool TouchScreenKeyboard::GetDone(TouchScreenKeyboard* self)
{
    return s_GetDone(self);
}
bool TouchScreenKeyboard::GetWasCanceled(TouchScreenKeyboard* self)
{
    return s_GetWasCanceled(self);
}
bool TouchScreenKeyboard::GetCanGetSelection()
{
    return s_GetCanGetSelection();
}
// The keyboard parameter is unnamed because the internal call has no use for it; it is there so
// that scripts see an instance property.
RangeInt TouchScreenKeyboard::GetSelection(TouchScreenKeyboard*)
{
    // Starts as an empty range at 0, so both members have a defined value before the call receives
    // their addresses.
    RangeInt selection = {0, 0};
    s_GetSelectionInternal(&selection.start, &selection.length);
    return selection;
}
// A linear search through the short list of codes: platform 8 matches the first entry, while 9
// runs through all seven and gives false.
bool TouchScreenKeyboard::GetSupported()
{
    const int32_t platform = Application::GetPlatform();
    for (int32_t code : kKeyboardPlatforms)
        if (code == platform)
            return true;
    return false;
}
} // namespace VirelEngine

void DeclareTouchClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    OzmirtClass* uint32 = CorlibClass("System", "UInt32");
    OzmirtClass* single = CorlibClass("System", "Single");
    // The enums come first because the Touch fields, its getters and the keyboard's parameters are
    // typed with them.
    OzmirtClass* touchPhase = DeclareEnum(image, "VirelEngine", "TouchPhase", int32);
    OzmirtClass* touchType = DeclareEnum(image, "VirelEngine", "TouchType", int32);
    OzmirtClass* keyboardType = DeclareEnum(image, "VirelEngine", "TouchScreenKeyboardType", int32);

    Touch::s_Class = DeclareValueType(image, "VirelEngine", "Touch", int32_t(sizeof(Touch)));
    OzmirtClass* touch = Touch::s_Class;
    // If one of these types is missing, Touch stays declared but gets no fields or getters, and
    // the function goes on to the keyboard.
    if (touch != nullptr && touchPhase != nullptr && touchType != nullptr && Vector2::s_Class != nullptr)
    {
        // Field offsets of a value type are registered as in its boxed form, header included,
        // while offsetof on the bare struct counts from 0. The phase is therefore registered at
        // the header size plus 36. TouchScreenKeyboard has the header inside its struct and needs
        // no such addition.
        const int32_t header = kOzmirtObjectHeaderSize;
        const struct
        {
            const char* name;
            OzmirtClass* type;
            size_t offset;
        } fields[] = {
            {"m_FingerId", int32, offsetof(Touch, m_FingerId)},
            {"m_Position", Vector2::s_Class, offsetof(Touch, m_Position)},
            {"m_RawPosition", Vector2::s_Class, offsetof(Touch, m_RawPosition)},
            {"m_PositionDelta", Vector2::s_Class, offsetof(Touch, m_PositionDelta)},
            {"m_TimeDelta", single, offsetof(Touch, m_TimeDelta)},
            {"m_TapCount", int32, offsetof(Touch, m_TapCount)},
            {"m_Phase", touchPhase, offsetof(Touch, m_Phase)},
            {"m_Type", touchType, offsetof(Touch, m_Type)},
            {"m_Pressure", single, offsetof(Touch, m_Pressure)},
            {"m_maximumPossiblePressure", single, offsetof(Touch, m_maximumPossiblePressure)},
            {"m_Radius", single, offsetof(Touch, m_Radius)},
            {"m_RadiusVariance", single, offsetof(Touch, m_RadiusVariance)},
            {"m_AltitudeAngle", single, offsetof(Touch, m_AltitudeAngle)},
            {"m_AzimuthAngle", single, offsetof(Touch, m_AzimuthAngle)},
        };
        for (const auto& field : fields)
            AddField(touch, field.name, TypeOf(field.type), header + int32_t(field.offset), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&Touch::GetFingerId>(touch, "get_fingerId");
        AddInstanceMethod<&Touch::GetPosition>(touch, "get_position");
        // The typed variant states the managed return type: the native getter returns a plain
        // int32, but scripts are to see TouchPhase.
        AddInstanceMethodTyped<&Touch::GetPhase>(touch, "get_phase", TypeOf(touchPhase), {});
        AddInstanceMethodTyped<&Touch::GetType>(touch, "get_type", TypeOf(touchType), {});
    }

    KeyboardArguments::s_Class =
        DeclareValueType(image, "VirelEngine", "TouchScreenKeyboard_InternalConstructorHelperArguments",
                         int32_t(sizeof(KeyboardArguments)));
    // Names are given without offsets, so they must be listed in the order of the struct's
    // members.
    if (KeyboardArguments::s_Class != nullptr)
        declare::PackedFields(KeyboardArguments::s_Class, TypeOf(uint32), 4,
                              {"keyboardType", "autocorrection", "multiline", "secure", "alert"});

    TouchScreenKeyboard::s_Class =
        DeclareClass(image, "VirelEngine", "TouchScreenKeyboard", CorlibClass("System", "Object"),
                     sizeof(TouchScreenKeyboard), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* keyboard = TouchScreenKeyboard::s_Class;
    // Without the keyboard type enum the signatures below cannot be built, so the class would stay
    // without members.
    if (keyboard == nullptr || keyboardType == nullptr)
        return;
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* keyboardTypeType = TypeOf(keyboardType);
    OzmirtType* keyboardResult = TypeOf(keyboard);
    AddField(keyboard, "m_Ptr", TypeOf(CorlibClass("System", "IntPtr")), offsetof(TouchScreenKeyboard, m_Ptr),
             kOzmirtFieldAttrPrivate);
    // The types repeat Construct's parameters after self: text, keyboard type, the four flags,
    // placeholder. They have to be changed together with the native signature.
    AddInstanceMethodTyped<&TouchScreenKeyboard::Construct>(
        keyboard, ".ctor", TypeOf(CorlibClass("System", "Void")),
        {stringType, keyboardTypeType, boolType, boolType, boolType, boolType, stringType});
    // Protected and virtual under the name Finalize, as an override of System.Object's finalizer
    // has to be.
    AddInstanceMethod<&TouchScreenKeyboard::Finalize>(keyboard, "Finalize",
                                                      kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
    AddInstanceMethod<&Destroy>(keyboard, "Destroy", kOzmirtMethodAttrPrivate);
    // Open is overloaded, so the cast selects which function is bound. All three share one managed
    // name and are told apart by their parameter lists.
    AddStaticMethodTyped<static_cast<TouchScreenKeyboard* (*)(OzmirtString*, int32_t, bool, bool, bool, bool,
                                                              OzmirtString*)>(&TouchScreenKeyboard::Open)>(
        keyboard, "Open", keyboardResult,
        {stringType, keyboardTypeType, boolType, boolType, boolType, boolType, stringType});
    AddStaticMethodTyped<static_cast<TouchScreenKeyboard* (*)(OzmirtString*, int32_t, bool, bool, bool)>(
        &TouchScreenKeyboard::Open)>(keyboard, "Open", keyboardResult,
                                     {stringType, keyboardTypeType, boolType, boolType, boolType});
    AddStaticMethodTyped<static_cast<TouchScreenKeyboard* (*)(OzmirtString*, int32_t, bool, bool)>(
        &TouchScreenKeyboard::Open)>(keyboard, "Open", keyboardResult,
                                     {stringType, keyboardTypeType, boolType, boolType});
    AddInstanceMethod<&TouchScreenKeyboard::GetText>(keyboard, "get_text");
    AddInstanceMethod<&TouchScreenKeyboard::SetText>(keyboard, "set_text");
    AddStaticMethod<&TouchScreenKeyboard::SetHideInput>(keyboard, "set_hideInput");
    AddInstanceMethod<&TouchScreenKeyboard::GetActive>(keyboard, "get_active");
    AddInstanceMethod<&TouchScreenKeyboard::SetActive>(keyboard, "set_active");
    AddInstanceMethod<&TouchScreenKeyboard::GetDone>(keyboard, "get_done");
    AddInstanceMethod<&TouchScreenKeyboard::GetWasCanceled>(keyboard, "get_wasCanceled");
    AddStaticMethod<&TouchScreenKeyboard::GetCanGetSelection>(keyboard, "get_canGetSelection");
    AddStaticMethod<&GetSelectionInternal>(keyboard, "GetSelectionInternal", kOzmirtMethodAttrPrivate);
    // Registered as an instance method, unlike GetSelectionInternal just above, which is static
    // and private.
    AddInstanceMethod<&TouchScreenKeyboard::GetSelection>(keyboard, "get_selection");
    AddStaticMethod<&TouchScreenKeyboard::GetSupported>(keyboard, "get_supported");
}
