/*
 * Forwards script input queries to the native side and describes the Input and Cursor classes to
 * the runtime. DeclareInputClasses has to run first, and after the Touch, Vector2 and Vector3
 * declarations: it fills Input::s_Class, which the Input methods hand to the runtime before their
 * call. From then on a call goes from script to the C++ method, through EnsureInput, to one of the
 * constant InternalCall objects at the top. No input state is kept here; the shared data are the
 * class pointer, the static block and the function slots inside those objects.
 */
#include "Managed/VirelEngine/Input.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
// Layout of the static data block the runtime holds for Input. DeclareInputClasses passes its size
// and the field's offset to the runtime, so a field added here also needs its own AddField.
struct InputStatics
{
    // The class's one static reference; nothing in the player sets it.
    OzmirtObject* m_Shared;
};

// The signature takes System.Int32 although scripts pass a KeyCode, because the enum is declared
// over Int32 and crosses as that integer.
const InternalCall<bool(int32_t)> s_GetKeyUpInt("VirelEngine.Input::GetKeyUpInt(System.Int32)");
const InternalCall<float(OzmirtString*)> s_GetAxisRaw("VirelEngine.Input::GetAxisRaw(System.String)");
const InternalCall<bool(OzmirtString*)> s_GetButtonDown("VirelEngine.Input::GetButtonDown(System.String)");
const InternalCall<bool(int32_t)> s_GetMouseButton("VirelEngine.Input::GetMouseButton(System.Int32)");
const InternalCall<bool(int32_t)> s_GetMouseButtonDown("VirelEngine.Input::GetMouseButtonDown(System.Int32)");
const InternalCall<bool(int32_t)> s_GetMouseButtonUp("VirelEngine.Input::GetMouseButtonUp(System.Int32)");
// Results of struct type come back through a pointer, so the C++ type returns void and the getter
// goes through CallForValue.
const InternalCall<void(Vector3*)>
    s_GetMousePosition("VirelEngine.Input::INTERNAL_get_mousePosition(VirelEngine.Vector3&)");
const InternalCall<void(Vector2*)>
    s_GetMouseScrollDelta("VirelEngine.Input::INTERNAL_get_mouseScrollDelta(VirelEngine.Vector2&)");
const InternalCall<bool()> s_GetMousePresent("VirelEngine.Input::get_mousePresent()");
// The index precedes the result address because CallForValue appends the address after the other
// arguments.
const InternalCall<void(int32_t, Touch*)>
    s_GetTouch("VirelEngine.Input::INTERNAL_CALL_GetTouch(System.Int32,VirelEngine.Touch&)");
const InternalCall<int32_t()> s_GetTouchCount("VirelEngine.Input::get_touchCount()");
const InternalCall<bool()> s_GetTouchSupported("VirelEngine.Input::get_touchSupported()");
const InternalCall<int32_t()> s_GetCompositionMode("VirelEngine.Input::get_imeCompositionMode()");
// Here the signature text names the enum itself while the C++ parameter is its underlying int32_t;
// the text has to match the registered name, not the C++ type.
const InternalCall<void(int32_t)>
    s_SetCompositionMode("VirelEngine.Input::set_imeCompositionMode(VirelEngine.IMECompositionMode)");
const InternalCall<OzmirtString*()> s_GetCompositionString("VirelEngine.Input::get_compositionString()");
const InternalCall<void(Vector2*)>
    s_GetCompositionCursorPos("VirelEngine.Input::INTERNAL_get_compositionCursorPos(VirelEngine.Vector2&)");
const InternalCall<void(Vector2*)>
    s_SetCompositionCursorPos("VirelEngine.Input::INTERNAL_set_compositionCursorPos(VirelEngine.Vector2&)");
const InternalCall<int32_t()> s_GetLockState("VirelEngine.Cursor::get_lockState()");

// Called at the start of each Input method, before the internal call. It reads s_Class, so it is
// of use only once DeclareInputClasses has stored the class.
void EnsureInput()
{
    ozmirt::EnsureClassInitialized(Input::s_Class);
}

// Body of the script class's static constructor, registered as .cctor below. It writes straight
// into the static block, which is why SetStaticDataSize has to have given that block room for
// InputStatics.
void InitializeInputStatics()
{
    static_cast<InputStatics*>(ozmirt_class_get_static_data(Input::s_Class))->m_Shared = nullptr;
}

} // namespace

// Null until DeclareInputClasses stores the declared class.
OzmirtClass* Input::s_Class = nullptr;

bool Input::GetKeyUp(int32_t key)
{
    EnsureInput();
    return s_GetKeyUpInt(key);
}
float Input::GetAxisRaw(OzmirtString* axisName)
{
    EnsureInput();
    return s_GetAxisRaw(axisName);
}
bool Input::GetButtonDown(OzmirtString* buttonName)
{
    EnsureInput();
    return s_GetButtonDown(buttonName);
}
bool Input::GetMouseButton(int32_t button)
{
    EnsureInput();
    return s_GetMouseButton(button);
}
bool Input::GetMouseButtonDown(int32_t button)
{
    EnsureInput();
    return s_GetMouseButtonDown(button);
}
bool Input::GetMouseButtonUp(int32_t button)
{
    EnsureInput();
    return s_GetMouseButtonUp(button);
}
Vector3 Input::GetMousePosition()
{
    EnsureInput();
    return CallForValue<Vector3>(s_GetMousePosition);
}
Vector2 Input::GetMouseScrollDelta()
{
    EnsureInput();
    return CallForValue<Vector2>(s_GetMouseScrollDelta);
}
bool Input::GetMousePresent()
{
    EnsureInput();
    return s_GetMousePresent();
}
// CallForValue zeroes a Touch, passes the index and then its address, and returns the record by
// value, so the caller owns its copy and later touches don't change it.
Touch Input::GetTouch(int32_t index)
{
    EnsureInput();
    return CallForValue<Touch>(s_GetTouch, index);
}
int32_t Input::GetTouchCount()
{
    EnsureInput();
    return s_GetTouchCount();
}
bool Input::GetTouchSupported()
{
    EnsureInput();
    return s_GetTouchSupported();
}
int32_t Input::GetIMECompositionMode()
{
    EnsureInput();
    return s_GetCompositionMode();
}
void Input::SetIMECompositionMode(int32_t mode)
{
    EnsureInput();
    s_SetCompositionMode(mode);
}
OzmirtString* Input::GetCompositionString()
{
    EnsureInput();
    return s_GetCompositionString();
}
Vector2 Input::GetCompositionCursorPos()
{
    EnsureInput();
    return CallForValue<Vector2>(s_GetCompositionCursorPos);
}
// The parameter is already this call's own copy, so its address can be passed directly; the
// setter's signature takes the vector by reference.
void Input::SetCompositionCursorPos(Vector2 position)
{
    EnsureInput();
    s_SetCompositionCursorPos(&position);
}

// Needs no initialiser step, unlike the Input methods: Cursor is declared without static data or a
// .cctor.
int32_t Cursor::GetLockState()
{
    return s_GetLockState();
}
} // namespace VirelEngine

// Declares the three enums, then Cursor, then Input with its static data, initialiser and methods.
// The script names given here are what scripts bind to; a property getter or setter appears as a
// method with the get_ or set_ prefix.
void DeclareInputClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    // Abstract together with sealed is how .NET metadata marks a static class: it can be neither
    // instantiated nor derived from.
    constexpr uint32_t kStaticClass = kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    // All three enums are built over Int32, which lets the C++ methods take and return them as
    // int32_t.
    OzmirtClass* keyCode = DeclareEnum(image, "VirelEngine", "KeyCode", int32);
    OzmirtClass* compositionMode = DeclareEnum(image, "VirelEngine", "IMECompositionMode", int32);
    OzmirtClass* lockState = DeclareEnum(image, "VirelEngine", "CursorLockState", int32);
    // Read, not declared, here: the Touch declaration must already have run, or the check below
    // ends the Input part early.
    OzmirtClass* touch = Touch::s_Class;
    OzmirtClass* systemObject = CorlibClass("System", "Object");

    // Cursor comes before the checks for Input and depends on none of them, so it is still
    // declared when a type Input needs is missing. Its one method is added only if its enum
    // exists.
    if (OzmirtClass* cursor =
            DeclareClass(image, "VirelEngine", "Cursor", systemObject, kOzmirtObjectHeaderSize, kStaticClass))
        if (lockState != nullptr)
            AddStaticMethodTyped<&Cursor::GetLockState>(cursor, "get_lockState", TypeOf(lockState), {});

    // Stored before the check that follows, so if that check fails Input exists as a class but has
    // no static data, initialiser or methods.
    Input::s_Class = DeclareClass(image, "VirelEngine", "Input", systemObject, kOzmirtObjectHeaderSize, kStaticClass);
    OzmirtClass* input = Input::s_Class;
    // Each class tested is a parameter or result type of a method added below, or the source of
    // one, so all of them must exist before the first method is described.
    if (input == nullptr || keyCode == nullptr || compositionMode == nullptr || touch == nullptr ||
        Vector2::s_Class == nullptr || Vector3::s_Class == nullptr)
        return;
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* modeType = TypeOf(compositionMode);
    // Gives the static block its size before the field is placed in it and before the initialiser
    // can write to it.
    SetStaticDataSize(input, int32_t(sizeof(InputStatics)));
    // The offset is taken from InputStatics, so the declared field and the initialiser's write
    // address the same slot.
    AddField(input, "m_Shared", TypeOf(systemObject), offsetof(InputStatics, m_Shared),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // .cctor is the name by which .NET metadata identifies a class's static constructor.
    AddStaticMethod<&InitializeInputStatics>(input, ".cctor", kOzmirtMethodAttrPrivate);
    // The typed form spells out the script types, since the C++ signature shows int32_t where
    // scripts must see KeyCode. The composition mode accessors below use it for the same reason;
    // methods whose C++ types already say enough use the plain form.
    AddStaticMethodTyped<&Input::GetKeyUp>(input, "GetKeyUp", boolType, {TypeOf(keyCode)});
    AddStaticMethod<&Input::GetAxisRaw>(input, "GetAxisRaw");
    AddStaticMethod<&Input::GetButtonDown>(input, "GetButtonDown");
    AddStaticMethod<&Input::GetMouseButton>(input, "GetMouseButton");
    AddStaticMethod<&Input::GetMouseButtonDown>(input, "GetMouseButtonDown");
    AddStaticMethod<&Input::GetMouseButtonUp>(input, "GetMouseButtonUp");
    AddStaticMethod<&Input::GetMousePosition>(input, "get_mousePosition");
    AddStaticMethod<&Input::GetMouseScrollDelta>(input, "get_mouseScrollDelta");
    AddStaticMethod<&Input::GetMousePresent>(input, "get_mousePresent");
    AddStaticMethodTyped<&Input::GetTouch>(input, "GetTouch", TypeOf(touch), {TypeOf(int32)});
    AddStaticMethod<&Input::GetTouchCount>(input, "get_touchCount");
    AddStaticMethod<&Input::GetTouchSupported>(input, "get_touchSupported");
    AddStaticMethodTyped<&Input::GetIMECompositionMode>(input, "get_imeCompositionMode", modeType, {});
    AddStaticMethodTyped<&Input::SetIMECompositionMode>(input, "set_imeCompositionMode", voidType, {modeType});
    AddStaticMethod<&Input::GetCompositionString>(input, "get_compositionString");
    AddStaticMethod<&Input::GetCompositionCursorPos>(input, "get_compositionCursorPos");
    AddStaticMethod<&Input::SetCompositionCursorPos>(input, "set_compositionCursorPos");
}
