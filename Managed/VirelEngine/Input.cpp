// VirelEngine.Input, the static class over the input manager and the platform's touches, and
// VirelEngine.Cursor's lock state. Every Input member first runs the class initialiser (which
// clears the class's one static reference), then makes its internal call: key codes pass as
// their integer, value results come back through a zero-filled local the native side fills, and
// a touch is the 68-byte record the touch table copies in. The native side checks key codes,
// button and touch indices and raises for bad ones; nothing here checks them again.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Vector3.h"
#include "Runtime/iOS/TouchInput.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
struct InputStatics
{
    // The class's one static reference; nothing in the player sets it.
    OzmirtObject* m_Shared;
};

OzmirtClass* s_InputClass = nullptr;

const InternalCall<bool(int32_t)> s_GetKeyUpInt("VirelEngine.Input::GetKeyUpInt(System.Int32)");
const InternalCall<float(OzmirtString*)> s_GetAxisRaw("VirelEngine.Input::GetAxisRaw(System.String)");
const InternalCall<bool(OzmirtString*)> s_GetButtonDown("VirelEngine.Input::GetButtonDown(System.String)");
const InternalCall<bool(int32_t)> s_GetMouseButton("VirelEngine.Input::GetMouseButton(System.Int32)");
const InternalCall<bool(int32_t)> s_GetMouseButtonDown("VirelEngine.Input::GetMouseButtonDown(System.Int32)");
const InternalCall<bool(int32_t)> s_GetMouseButtonUp("VirelEngine.Input::GetMouseButtonUp(System.Int32)");
const InternalCall<void(Vector3*)> s_GetMousePosition(
    "VirelEngine.Input::INTERNAL_get_mousePosition(VirelEngine.Vector3&)");
const InternalCall<void(Vector2*)> s_GetMouseScrollDelta(
    "VirelEngine.Input::INTERNAL_get_mouseScrollDelta(VirelEngine.Vector2&)");
const InternalCall<bool()> s_GetMousePresent("VirelEngine.Input::get_mousePresent()");
const InternalCall<void(int32_t, PublicTouchRecord*)> s_GetTouch(
    "VirelEngine.Input::INTERNAL_CALL_GetTouch(System.Int32,VirelEngine.Touch&)");
const InternalCall<int32_t()> s_GetTouchCount("VirelEngine.Input::get_touchCount()");
const InternalCall<bool()> s_GetTouchSupported("VirelEngine.Input::get_touchSupported()");
const InternalCall<int32_t()> s_GetCompositionMode("VirelEngine.Input::get_imeCompositionMode()");
const InternalCall<void(int32_t)> s_SetCompositionMode(
    "VirelEngine.Input::set_imeCompositionMode(VirelEngine.IMECompositionMode)");
const InternalCall<OzmirtString*()> s_GetCompositionString("VirelEngine.Input::get_compositionString()");
const InternalCall<void(Vector2*)> s_GetCompositionCursorPos(
    "VirelEngine.Input::INTERNAL_get_compositionCursorPos(VirelEngine.Vector2&)");
const InternalCall<void(Vector2*)> s_SetCompositionCursorPos(
    "VirelEngine.Input::INTERNAL_set_compositionCursorPos(VirelEngine.Vector2&)");
const InternalCall<int32_t()> s_GetLockState("VirelEngine.Cursor::get_lockState()");

void EnsureInput()
{
    ozmirt::EnsureClassInitialized(s_InputClass);
}

void InitializeInputStatics()
{
    static_cast<InputStatics*>(ozmirt_class_get_static_data(s_InputClass))->m_Shared = nullptr;
}

bool GetKeyUp(int32_t key)
{
    EnsureInput();
    return s_GetKeyUpInt(key);
}
float GetAxisRaw(OzmirtString* axisName)
{
    EnsureInput();
    return s_GetAxisRaw(axisName);
}
bool GetButtonDown(OzmirtString* buttonName)
{
    EnsureInput();
    return s_GetButtonDown(buttonName);
}
template <const InternalCall<bool(int32_t)>& Call> bool MouseButtonQuery(int32_t button)
{
    EnsureInput();
    return Call(button);
}
Vector3 GetMousePosition()
{
    EnsureInput();
    return CallForValue<Vector3>(s_GetMousePosition);
}
Vector2 GetMouseScrollDelta()
{
    EnsureInput();
    return CallForValue<Vector2>(s_GetMouseScrollDelta);
}
bool GetMousePresent()
{
    EnsureInput();
    return s_GetMousePresent();
}
PublicTouchRecord TouchAt(int32_t index)
{
    EnsureInput();
    return CallForValue<PublicTouchRecord>(s_GetTouch, index);
}
int32_t TouchCount()
{
    EnsureInput();
    return s_GetTouchCount();
}
bool GetTouchSupported()
{
    EnsureInput();
    return s_GetTouchSupported();
}
int32_t GetCompositionMode()
{
    EnsureInput();
    return s_GetCompositionMode();
}
void SetCompositionMode(int32_t mode)
{
    EnsureInput();
    s_SetCompositionMode(mode);
}
OzmirtString* GetCompositionString()
{
    EnsureInput();
    return s_GetCompositionString();
}
Vector2 GetCompositionCursorPos()
{
    EnsureInput();
    return CallForValue<Vector2>(s_GetCompositionCursorPos);
}
void SetCompositionCursorPos(Vector2 position)
{
    EnsureInput();
    s_SetCompositionCursorPos(&position);
}

int32_t GetLockState()
{
    return s_GetLockState();
}
} // namespace
} // namespace VirelEngine

void DeclareInputClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    constexpr uint32_t kStaticClass = kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    OzmirtClass* keyCode = DeclareEnum(image, "VirelEngine", "KeyCode", int32);
    OzmirtClass* compositionMode = DeclareEnum(image, "VirelEngine", "IMECompositionMode", int32);
    OzmirtClass* lockState = DeclareEnum(image, "VirelEngine", "CursorLockState", int32);
    OzmirtClass* touch = ozmirt_class_from_name(image, "VirelEngine", "Touch");
    OzmirtClass* systemObject = CorlibClass("System", "Object");

    if (OzmirtClass* cursor =
            DeclareClass(image, "VirelEngine", "Cursor", systemObject, kOzmirtObjectHeaderSize, kStaticClass))
        if (lockState != nullptr)
            AddStaticMethodTyped<&GetLockState>(cursor, "get_lockState", TypeOf(lockState), {});

    s_InputClass = DeclareClass(image, "VirelEngine", "Input", systemObject, kOzmirtObjectHeaderSize, kStaticClass);
    OzmirtClass* input = s_InputClass;
    if (input == nullptr || keyCode == nullptr || compositionMode == nullptr || touch == nullptr ||
        Vector2::s_Class == nullptr || Vector3::s_Class == nullptr)
        return;
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* modeType = TypeOf(compositionMode);
    SetStaticDataSize(input, int32_t(sizeof(InputStatics)));
    AddField(input, "m_Shared", TypeOf(systemObject), offsetof(InputStatics, m_Shared),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&InitializeInputStatics>(input, ".cctor", kOzmirtMethodAttrPrivate);
    AddStaticMethodTyped<&GetKeyUp>(input, "GetKeyUp", boolType, {TypeOf(keyCode)});
    AddStaticMethod<&GetAxisRaw>(input, "GetAxisRaw");
    AddStaticMethod<&GetButtonDown>(input, "GetButtonDown");
    AddStaticMethod<&MouseButtonQuery<s_GetMouseButton>>(input, "GetMouseButton");
    AddStaticMethod<&MouseButtonQuery<s_GetMouseButtonDown>>(input, "GetMouseButtonDown");
    AddStaticMethod<&MouseButtonQuery<s_GetMouseButtonUp>>(input, "GetMouseButtonUp");
    AddStaticMethod<&GetMousePosition>(input, "get_mousePosition");
    AddStaticMethod<&GetMouseScrollDelta>(input, "get_mouseScrollDelta");
    AddStaticMethod<&GetMousePresent>(input, "get_mousePresent");
    AddStaticMethodTyped<&TouchAt>(input, "GetTouch", TypeOf(touch), {TypeOf(int32)});
    AddStaticMethod<&TouchCount>(input, "get_touchCount");
    AddStaticMethod<&GetTouchSupported>(input, "get_touchSupported");
    AddStaticMethodTyped<&GetCompositionMode>(input, "get_imeCompositionMode", modeType, {});
    AddStaticMethodTyped<&SetCompositionMode>(input, "set_imeCompositionMode", voidType, {modeType});
    AddStaticMethod<&GetCompositionString>(input, "get_compositionString");
    AddStaticMethod<&GetCompositionCursorPos>(input, "get_compositionCursorPos");
    AddStaticMethod<&SetCompositionCursorPos>(input, "set_compositionCursorPos");
}
