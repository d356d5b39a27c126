#include "Managed/VirelEngine.UI/UIClasses.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstddef>
#include <vector>

namespace VirelEngineUI
{
OzmirtClass* UIText::s_Class = nullptr;
OzmirtClass* UIImage::s_Class = nullptr;
OzmirtClass* TextureImage::s_Class = nullptr;
OzmirtClass* UISelectable::s_Class = nullptr;
OzmirtClass* UIToggle::s_Class = nullptr;
OzmirtClass* UISlider::s_Class = nullptr;
OzmirtClass* TextEntryField::s_Class = nullptr;

namespace
{
// The current selection lives in the selectable class's static data, where the collector sees it.
UISelectable** CurrentSelectionSlot()
{
    if (UISelectable::s_Class == nullptr)
        return nullptr;
    return static_cast<UISelectable**>(ozmirt_class_get_static_data(UISelectable::s_Class));
}

float Clamp01(float value)
{
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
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

void AddDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&Declare);
}
void RemoveDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&Declare);
}
} // namespace

OzmirtString* UIText::GetText(UIText* self)
{
    return self->m_Text;
}
void UIText::SetText(UIText* self, OzmirtString* text)
{
    self->m_Text = text;
}
void UIText::SetAllDirty(UIText* self)
{
    self->m_Refreshes += 1;
}

void UIImage::Construct(UIImage* self)
{
    VirelEngine::MonoBehaviour::Construct(self);
    self->m_FillAmount = 1.0f;
}
VirelEngine::Sprite* UIImage::GetSprite(UIImage* self)
{
    return self->m_Sprite;
}
void UIImage::SetSprite(UIImage* self, VirelEngine::Sprite* sprite)
{
    self->m_Sprite = sprite;
}
float UIImage::GetFillAmount(UIImage* self)
{
    return self->m_FillAmount;
}
void UIImage::SetFillAmount(UIImage* self, float amount)
{
    self->m_FillAmount = Clamp01(amount);
}

void TextureImage::SetTexture(TextureImage* self, VirelEngine::Texture* texture)
{
    self->m_Texture = texture;
}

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

bool UIToggle::GetIsOn(UIToggle* self)
{
    return self->m_IsOn;
}
void UIToggle::SetIsOn(UIToggle* self, bool on)
{
    self->m_IsOn = on;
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
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));

    if (OzmirtClass* text = UIText::s_Class = DeclareClass(image, kNamespace, "UIText", MonoBehaviour::s_Class,
                                                           sizeof(UIText)))
    {
        AddField(text, "m_Text", stringType, FieldOffset(&UIText::m_Text));
        AddInstanceMethod<&UIText::GetText>(text, "get_text");
        AddInstanceMethod<&UIText::SetText>(text, "set_text");
        AddInstanceMethod<&UIText::SetAllDirty>(text, "SetAllDirty");
    }
    if (OzmirtClass* image2 = UIImage::s_Class = DeclareClass(image, kNamespace, "UIImage", MonoBehaviour::s_Class,
                                                              sizeof(UIImage)))
    {
        AddField(image2, "m_Sprite", TypeOf(VirelEngine::Sprite::s_Class), FieldOffset(&UIImage::m_Sprite));
        AddField(image2, "m_FillAmount", floatType, FieldOffset(&UIImage::m_FillAmount));
        AddInstanceMethod<&UIImage::Construct>(image2, ".ctor");
        AddInstanceMethod<&UIImage::GetSprite>(image2, "get_sprite");
        AddInstanceMethod<&UIImage::SetSprite>(image2, "set_sprite");
        AddInstanceMethod<&UIImage::GetFillAmount>(image2, "get_fillAmount");
        AddInstanceMethod<&UIImage::SetFillAmount>(image2, "set_fillAmount");
    }
    if (OzmirtClass* raw = TextureImage::s_Class = DeclareClass(image, kNamespace, "TextureImage",
                                                                MonoBehaviour::s_Class, sizeof(TextureImage)))
    {
        if (VirelEngine::Texture::s_Class != nullptr)
            AddField(raw, "m_Texture", TypeOf(VirelEngine::Texture::s_Class),
                     FieldOffset(&TextureImage::m_Texture));
        AddInstanceMethod<&TextureImage::SetTexture>(raw, "set_texture");
    }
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

    if (OzmirtClass* toggle = UIToggle::s_Class =
            DeclareClass(image, kNamespace, "UIToggle", selectable, sizeof(UIToggle)))
    {
        AddField(toggle, "m_IsOn", boolType, FieldOffset(&UIToggle::m_IsOn));
        AddInstanceMethod<&UIToggle::GetIsOn>(toggle, "get_isOn");
        AddInstanceMethod<&UIToggle::SetIsOn>(toggle, "set_isOn");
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
}

void RegisterUIRecords()
{
    // After the engine's images (order 0), whose classes these derive from.
    RegisterRuntimeInitializeAndCleanup::Register(AddDeclaration, RemoveDeclaration, 1);
}
} // namespace VirelEngineUI
