#include "Managed/VirelEngine.UI/UIClasses.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine.UI/Controls/Navigation.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasRebuildQueue.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/FontRebuildWatcher.h"
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MeshModifier.h"
#include "Managed/VirelEngine.UI/CoreGraphics/StateColorSet.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/Layout/CanvasSizeAdapter.h"
#include "Managed/VirelEngine.UI/Layout/LayoutHints.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine.UI/Layout/LayoutRebuildTask.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"
#include "Managed/VirelEngine.UI/EventSystem/PointerInputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/StandaloneInputModule.h"
#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"
#include "Managed/VirelEngine.UI/Masking/MaskQueries.h"
#include "Managed/VirelEngine.UI/RecyclingPool.h"
#include "Managed/VirelEngine.UI/TweenPlayer.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"

#include <cstddef>
#include <string>
#include <vector>

namespace VirelEngineUI
{
OzmirtClass* UISelectable::s_Class = nullptr;
OzmirtClass* UIToggle::s_Class = nullptr;
OzmirtClass* UISlider::s_Class = nullptr;
OzmirtClass* TextEntryField::s_Class = nullptr;
OzmirtClass* ButtonClickEvent::s_Class = nullptr;
OzmirtClass* Button::s_Class = nullptr;
OzmirtClass* ToggleEvent::s_Class = nullptr;

namespace
{
// The current selection lives in the selectable class's static data, where the collector sees it.
UISelectable** CurrentSelectionSlot()
{
    if (UISelectable::s_Class == nullptr)
        return nullptr;
    return static_cast<UISelectable**>(ozmirt_class_get_static_data(UISelectable::s_Class));
}

// A one-line field: carriage returns and line feeds become spaces.
OzmirtString* OneLine(OzmirtString* text)
{
    if (text == nullptr)
        return nullptr;
    const int32_t length = ozmirt_string_length(text);
    const uint16_t* chars = ozmirt_string_chars(text);
    bool changed = false;
    std::vector<uint16_t> copy(chars, chars + length);
    for (uint16_t& c : copy)
        if (c == '\n' || c == '\r')
        {
            c = ' ';
            changed = true;
        }
    return changed ? ozmirt_string_new_utf16(copy.data(), length) : text;
}

// The bool event's Raise and AddRuntimeListener, found once at declaration.
OzmirtMethod* s_RaiseToggleEvent = nullptr;
OzmirtMethod* s_AddToggleListener = nullptr;

void ConstructToggleEvent(VirelEngine::Events::ArgumentEvent* self)
{
    VirelEngine::Events::VirelEventBase::Construct(&self->base);
}

OzmirtMethod* MethodWithOneParameter(OzmirtClass* klass, const char* name)
{
    void* iterator = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
        if (std::string(ozmirt_method_get_name(method)) == name && ozmirt_method_get_param_count(method) == 1)
            return method;
    return nullptr;
}

void ConstructClickEvent(VirelEngine::Events::PlainEvent* self)
{
    VirelEngine::Events::PlainEvent::Construct(self);
}

void AddDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&Declare);
}
void RemoveDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&Declare);
}
} // namespace

void UISelectable::Construct(UISelectable* self)
{
    VirelEngine::MonoBehaviour::Construct(self);
    self->m_Interactable = true;
}
bool UISelectable::GetInteractable(UISelectable* self)
{
    return self->m_Interactable;
}
void UISelectable::SetInteractable(UISelectable* self, bool interactable)
{
    self->m_Interactable = interactable;
    UISelectable** current = CurrentSelectionSlot();
    if (!interactable && current != nullptr && *current == self)
        *current = nullptr;
}
void UISelectable::Select(UISelectable* self)
{
    if (UISelectable** current = CurrentSelectionSlot())
        *current = self;
}
UISelectable* UISelectable::GetCurrentSelection()
{
    UISelectable** current = CurrentSelectionSlot();
    return current != nullptr ? *current : nullptr;
}

VirelEngine::Events::ArgumentEvent* ToggleEvent::New()
{
    if (s_Class == nullptr)
        return nullptr;
    auto* event = reinterpret_cast<VirelEngine::Events::ArgumentEvent*>(ozmirt_object_new(s_Class));
    if (event != nullptr)
        ConstructToggleEvent(event);
    return event;
}

void UIToggle::Construct(UIToggle* self)
{
    UISelectable::Construct(self);
    self->m_OnValueChanged = ToggleEvent::New();
}
bool UIToggle::GetIsOn(UIToggle* self)
{
    return self->m_IsOn;
}
void UIToggle::SetIsOn(UIToggle* self, bool on)
{
    if (self->m_IsOn == on)
        return;
    self->m_IsOn = on;
    if (self->m_OnValueChanged != nullptr && s_RaiseToggleEvent != nullptr)
    {
        void* args[] = {&on};
        ozmirt::CallManaged(s_RaiseToggleEvent, self->m_OnValueChanged, args);
    }
}
VirelEngine::Events::ArgumentEvent* UIToggle::GetOnValueChanged(UIToggle* self)
{
    return self->m_OnValueChanged;
}
void UIToggle::AddValueChangedListener(UIToggle* self, OzmirtObject* target, OzmirtMethod* method)
{
    if (self->m_OnValueChanged == nullptr || s_AddToggleListener == nullptr)
        return;
    OzmirtClass* boolClass = ozmirt::CorlibClass("System", "Boolean");
    OzmirtObject* listener =
        ozmirt::CreateDelegate(VirelEngine::Events::ListenerDelegateOver(&boolClass, 1), target, method);
    if (listener == nullptr)
        return;
    void* args[] = {listener};
    ozmirt::CallManaged(s_AddToggleListener, self->m_OnValueChanged, args);
}

float UISlider::GetValue(UISlider* self)
{
    return self->m_Value;
}
void UISlider::SetValue(UISlider* self, float value)
{
    self->m_Value = value;
}

OzmirtString* TextEntryField::GetText(TextEntryField* self)
{
    return self->m_Text;
}
void TextEntryField::SetText(TextEntryField* self, OzmirtString* text)
{
    self->m_Text = OneLine(text);
}

VirelEngine::Events::PlainEvent* ButtonClickEvent::New()
{
    if (s_Class == nullptr)
        return nullptr;
    auto* event = reinterpret_cast<VirelEngine::Events::PlainEvent*>(ozmirt_object_new(s_Class));
    if (event != nullptr)
        VirelEngine::Events::PlainEvent::Construct(event);
    return event;
}

void Button::Construct(Button* self)
{
    UISelectable::Construct(self);
    self->m_OnClick = ButtonClickEvent::New();
}
VirelEngine::Events::PlainEvent* Button::GetClickEvent(Button* self)
{
    return self->m_OnClick;
}
void Button::SetClickEvent(Button* self, VirelEngine::Events::PlainEvent* event)
{
    self->m_OnClick = event;
}
void Button::Press(Button* self)
{
    if (!VirelEngine::Behaviour::GetIsActiveAndEnabled(self) || !self->m_Interactable)
        return;
    VirelEngine::UISystemProfilerApi::AddMarker(ozmirt_string_new("Button.onClick"), self);
    if (self->m_OnClick != nullptr)
        VirelEngine::Events::PlainEvent::Raise(self->m_OnClick);
}
void Button::OnPointerClick(Button* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || record->m_Button != kPointerLeft)
        return;
    Press(self);
}
void Button::OnSubmit(Button* self, UIEventRecord*)
{
    Press(self);
}

void Declare()
{
    using namespace ozmirt;
    using VirelEngine::FieldOffset;
    using VirelEngine::MonoBehaviour;
    if (ozmirt_image_loaded(kAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the UI script classes are not declared.", kAssembly);
        return;
    }
    if (MonoBehaviour::s_Class == nullptr || VirelEngine::Sprite::s_Class == nullptr)
    {
        ErrorStringMsg("The UI script classes need the engine's script classes, which are not declared.");
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kAssembly);
    if (image == nullptr)
        return;
    DeclareListBackedSet(image);
    DeclareRecyclingPools(image);
    DeclareTweenRecords(image);
    DeclareTweenPlayers(image);
    DeclareVertexHelper(image);
    DeclareMeshModifier(image);
    DeclareStateColorSet(image);
    DeclareCanvasRebuildQueue(image);
    DeclareLayoutContracts(image);
    DeclareLayoutRebuildTask(image);
    DeclareEventRecords(image);
    DeclareUIComponentBase(image);
    DeclareMaskTargetInterfaces(image);
    DeclareCanvasVisual(image);
    CanvasGraphicIndex::s_GraphicClass = CanvasVisual::s_Class;
    DeclareCanvasGraphicIndex(image);
    DeclareLayoutHints(image);
    DeclareCanvasSizeAdapter(image);
    DeclareUIEventDispatch(image);
    DeclareUIEventHubClasses(image);
    DeclareInputModuleBase(image);
    DeclareUIEventHub(image);
    DeclareEventRecordMembers(image);
    DeclarePointerInputModuleBase(image);
    DeclareStandaloneInputModule(image);
    DeclarePhysicsQueryCache(image);
    DeclareGraphicHitTester(image);
    DeclareMaskMaterialCache(image);
    DeclareMaskQueries(image);
    DeclareMaskAwareGraphic(image);
    DeclareImage(image);
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));

    DeclareTextStyleData(image);
    DeclareText(image);
    DeclareFontRebuildWatcher(image);
    DeclareTextureImage(image);
    OzmirtClass* selectable = UISelectable::s_Class =
        DeclareClass(image, kNamespace, "UISelectable", MonoBehaviour::s_Class, sizeof(UISelectable));
    if (selectable == nullptr)
        return;
    SetStaticDataSize(selectable, int32_t(sizeof(void*)));
    AddField(selectable, "m_Interactable", boolType, FieldOffset(&UISelectable::m_Interactable));
    AddInstanceMethod<&UISelectable::Construct>(selectable, ".ctor");
    AddInstanceMethod<&UISelectable::GetInteractable>(selectable, "get_interactable");
    AddInstanceMethod<&UISelectable::SetInteractable>(selectable, "set_interactable");
    AddInstanceMethod<&UISelectable::Select>(selectable, "Select");
    DeclareNavigation(image);

    OzmirtClass* boolClass = CorlibClass("System", "Boolean");
    OzmirtClass* boolEvent = VirelEngine::Events::TypedInstance(
        VirelEngine::Events::GetTypedEventClasses().eventDefinitions[0], &boolClass, 1);
    if (boolEvent != nullptr)
    {
        s_RaiseToggleEvent = MethodWithOneParameter(boolEvent, "Raise");
        s_AddToggleListener = MethodWithOneParameter(boolEvent, "AddRuntimeListener");
        // Serializable, as the events are: the listeners are stored with the scene.
        if (OzmirtClass* toggleEvent = ToggleEvent::s_Class =
                DeclareClass(image, kNamespace, "ToggleEvent", boolEvent, sizeof(VirelEngine::Events::ArgumentEvent),
                             kOzmirtTypeAttrPublic | 0x2000))
            AddInstanceMethod<&ConstructToggleEvent>(toggleEvent, ".ctor");
    }
    if (OzmirtClass* toggle = UIToggle::s_Class =
            DeclareClass(image, kNamespace, "UIToggle", selectable, sizeof(UIToggle)))
    {
        AddField(toggle, "m_IsOn", boolType, FieldOffset(&UIToggle::m_IsOn));
        if (ToggleEvent::s_Class != nullptr)
            AddField(toggle, "onValueChanged", TypeOf(ToggleEvent::s_Class), FieldOffset(&UIToggle::m_OnValueChanged));
        AddInstanceMethod<&UIToggle::Construct>(toggle, ".ctor");
        AddInstanceMethod<&UIToggle::GetIsOn>(toggle, "get_isOn");
        AddInstanceMethod<&UIToggle::SetIsOn>(toggle, "set_isOn");
        if (ToggleEvent::s_Class != nullptr)
            AddInstanceMethodTyped<&UIToggle::GetOnValueChanged>(toggle, "get_onValueChanged",
                                                                 TypeOf(ToggleEvent::s_Class), {});
    }
    if (OzmirtClass* slider = UISlider::s_Class =
            DeclareClass(image, kNamespace, "UISlider", selectable, sizeof(UISlider)))
    {
        AddField(slider, "m_Value", floatType, FieldOffset(&UISlider::m_Value));
        AddInstanceMethod<&UISlider::GetValue>(slider, "get_value");
        AddInstanceMethod<&UISlider::SetValue>(slider, "set_value");
    }
    if (OzmirtClass* field = TextEntryField::s_Class =
            DeclareClass(image, kNamespace, "TextEntryField", selectable, sizeof(TextEntryField)))
    {
        AddField(field, "m_Text", stringType, FieldOffset(&TextEntryField::m_Text));
        AddInstanceMethod<&TextEntryField::GetText>(field, "get_text");
        AddInstanceMethod<&TextEntryField::SetText>(field, "set_text");
    }
    using VirelEngine::Events::PlainEvent;
    if (PlainEvent::s_Class == nullptr)
        return;
    // Serializable, as the events are: the button's listeners are stored with the scene.
    OzmirtClass* clickEvent = ButtonClickEvent::s_Class = DeclareClass(
        image, kNamespace, "ButtonClickEvent", PlainEvent::s_Class, sizeof(PlainEvent), kOzmirtTypeAttrPublic | 0x2000);
    if (clickEvent == nullptr)
        return;
    AddInstanceMethod<&ConstructClickEvent>(clickEvent, ".ctor");
    if (OzmirtClass* button = Button::s_Class = DeclareClass(image, kNamespace, "Button", selectable, sizeof(Button)))
    {
        AddField(button, "m_OnClick", TypeOf(clickEvent), FieldOffset(&Button::m_OnClick));
        RegisterFieldRename("Button", "onClick", "m_OnClick");
        AddInstanceMethod<&Button::Construct>(button, ".ctor");
        AddInstanceMethodTyped<&Button::GetClickEvent>(button, "get_clickEvent", TypeOf(clickEvent), {});
        AddInstanceMethodTyped<&Button::SetClickEvent>(button, "set_clickEvent", TypeOf(CorlibClass("System", "Void")),
                                                       {TypeOf(clickEvent)});
        AddInstanceMethod<&Button::Press>(button, "Press");
        OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
        AddInstanceMethodTyped<&Button::OnPointerClick>(button, "OnPointerClick", voidType,
                                                        {TypeOf(PointerEventRecord::s_Class)}, managed::kVirtual);
        AddInstanceMethodTyped<&Button::OnSubmit>(button, "OnSubmit", voidType, {TypeOf(UIEventRecord::s_Class)},
                                                  managed::kVirtual);
        AddInterface(button, UIEventDispatch::ReceiverInterface(kIPointerClickReceiver));
        AddInterface(button, UIEventDispatch::ReceiverInterface(kISubmitReceiver));
    }
}

void RegisterUIRecords()
{
    // After the engine's images (order 0), whose classes these derive from.
    RegisterRuntimeInitializeAndCleanup::Register(AddDeclaration, RemoveDeclaration, 1);
}
} // namespace VirelEngineUI
