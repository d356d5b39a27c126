/*
 * Feeds pointer events from touches, or from the left mouse button played as a single finger where
 * touch is not supported. Process picks one of the two paths each time by asking the input source.
 * Both end in the base class's press, move and drag handling, with the touch behaviour on press
 * and release. UpdateModule keeps the last two mouse positions, which ShouldActivateModule
 * compares when the mouse is the finger.
 */
#include "Managed/VirelEngine.UI/EventSystem/TouchInputModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/ScriptText.h"

#include <string>

namespace VirelEngineUI
{
OzmirtClass* TouchInputModule::s_Class = nullptr;

using T = TouchInputModule;

void T::Construct(T* self)
{
    PointerInputModuleBase::Construct(self);
}

void T::UpdateModule(T* self)
{
    // Saved before the new position is read; the other order would make both equal and hide every
    // movement from ShouldActivateModule.
    self->m_LastMousePosition = self->m_MousePosition;
    self->m_MousePosition = input::MousePosition(GetInputSource(self));
}

bool T::IsModuleSupported(T* self)
{
    return self->m_ForceModuleActive || input::TouchSupported(GetInputSource(self));
}

bool T::UsesFakeTouches(T* self)
{
    // Asked anew at each call, so Process, ToString and ShouldActivateModule follow the input
    // source if its answer changes.
    return !input::TouchSupported(GetInputSource(self));
}

bool T::ShouldActivateModule(T* self)
{
    if (!InputModuleBase::ShouldActivateModule(self))
        return false;
    // Comes after the base check, which can still refuse, and before any input is read, so a
    // forced module needs no touch or mouse activity.
    if (self->m_ForceModuleActive)
        return true;
    UIInputSource* source = GetInputSource(self);
    if (UsesFakeTouches(self))
    {
        const Vector2 moved(self->m_MousePosition.x - self->m_LastMousePosition.x,
                            self->m_MousePosition.y - self->m_LastMousePosition.y);
        // A squared length above 0 means that the smallest movement is enough.
        return input::GetMouseButtonDown(source, 0) || moved.SqrMagnitude() > 0.0f;
    }
    return input::TouchCount(source) > 0;
}

void T::DeactivateModule(T* self)
{
    ClearSelection(self);
}

void T::Process(T* self)
{
    // Unlike the standalone module, this one has no focus check and sends the selection no update
    // event.
    if (UsesFakeTouches(self))
        FakeTouches(self);
    else
        ProcessTouches(self);
}

void T::FakeTouches(T* self)
{
    MouseButtonTable* table = CallMousePointers(self, 0);
    if (!managed::Require(table))
        return;
    MouseButtonFrameData* data = MouseButtonTable::ButtonEntry(table, kPointerLeft)->m_FrameData;
    const bool pressed = MouseButtonFrameData::PressedThisFrame(data);
    // A finger that has just landed has not moved, so the distance the free mouse covered to get
    // here is cleared. This has to happen before ProcessTouchPress hands the record to receivers.
    if (pressed)
        data->m_Record->m_Delta = Vector2();
    ProcessTouchPress(self, data->m_Record, pressed, MouseButtonFrameData::ReleasedThisFrame(data));
    // In the frame of the release the button already reads as up, so the exits sent by
    // ProcessTouchPress are not followed by a new enter from CallProcessMove.
    if (input::GetMouseButton(GetInputSource(self), 0))
    {
        CallProcessMove(self, data->m_Record);
        CallProcessDrag(self, data->m_Record);
    }
}

void T::ProcessTouches(T* self)
{
    // Whether there were touches does not matter here, as no mouse handling follows when there
    // were none.
    ProcessEachTouch(self);
}

void T::ProcessTouchPress(T* self, PointerEventRecord* record, bool pressed, bool released)
{
    // Also used by FakeTouches; the final true gives the mouse button the hover rules of a finger.
    ProcessPressAndRelease(self, record, pressed, released, true);
}

OzmirtString* T::ToString(T* self)
{
    const bool fake = UsesFakeTouches(self);
    std::string text =
        fake ? "Touch input module: the mouse stands in for a touch\n" : "Touch input module: reading touches\n";
    if (fake)
    {
        bool created = false;
        // Passes false for create, so that asking for the text does not add a record. Before the
        // first mouse record exists the text is the heading alone.
        if (PointerEventRecord* left = FindOrCreatePointer(self, kMouseLeftPointerId, false, &created))
            text += VirelEngine::ScriptText::Utf8(PointerEventRecord::ToString(left));
    }
    else
        text += VirelEngine::ScriptText::Utf8(PointerInputModuleBase::ToString(self));
    return ozmirt_string_new(text.c_str());
}

namespace
{
// Reads as not forced where Require gives false; the setter then changes nothing.
bool GetForced(T* self)
{
    return managed::Require(self) && self->m_ForceModuleActive;
}
void SetForced(T* self, bool forced)
{
    if (managed::Require(self))
        self->m_ForceModuleActive = forced;
}
} // namespace

void DeclareTouchInputModule(OzmirtImage* image)
{
    using namespace ozmirt;
    using VirelEngine::FieldOffset;
    // The base class must be declared by now, as its s_Class is passed as the parent.
    OzmirtClass* k = T::s_Class =
        DeclareClass(image, kNamespace, "TouchInputModule", PointerInputModuleBase::s_Class, sizeof(T));
    if (k == nullptr)
        return;
    MarkObsolete(k, T::kObsoleteMessage, false);
    managed::SetMenuPath(k, "Event/Touch Input Module", 0);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* vector2 = TypeOf(Vector2::s_Class);
    managed::AddStateField(k, "m_LastMousePosition", vector2, FieldOffset(&T::m_LastMousePosition));
    managed::AddStateField(k, "m_MousePosition", vector2, FieldOffset(&T::m_MousePosition));
    // Data stored under the second name also loads into this flag.
    managed::AddStoredField(k, "m_ForceModuleActive", boolType, FieldOffset(&T::m_ForceModuleActive),
                            {"m_AllowActivationOnStandalone"});
    AddInstanceMethod<&T::Construct>(k, ".ctor", kOzmirtMethodAttrFamily);
    // allowActivationOnStandalone is the former name of the flag, kept for scripts that use it.
    for (const char* flag : {"forceModuleActive", "allowActivationOnStandalone"})
    {
        const std::string getter = std::string("get_") + flag, setter = std::string("set_") + flag;
        AddInstanceMethodTyped<&GetForced>(k, getter.c_str(), boolType, {});
        AddInstanceMethodTyped<&SetForced>(k, setter.c_str(), voidType, {boolType});
    }
    using managed::kVirtual;
    // ActivateModule is not among these, so activation stays with the inherited version.
    AddInstanceMethod<&T::UpdateModule>(k, "UpdateModule", kVirtual);
    AddInstanceMethod<&T::IsModuleSupported>(k, "IsModuleSupported", kVirtual);
    AddInstanceMethod<&T::ShouldActivateModule>(k, "ShouldActivateModule", kVirtual);
    AddInstanceMethod<&T::DeactivateModule>(k, "DeactivateModule", kVirtual);
    AddInstanceMethod<&T::Process>(k, "Process", kVirtual);
    AddInstanceMethod<&T::ToString>(k, "ToString", kVirtual);
    AddInstanceMethod<&T::UsesFakeTouches>(k, "UsesFakeTouches", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&T::FakeTouches>(k, "FakeTouches", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&T::ProcessTouches>(k, "ProcessTouches", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&T::ProcessTouchPress>(k, "ProcessTouchPress", kOzmirtMethodAttrFamily);
}
} // namespace VirelEngineUI
