// Feeds arbitrary bytes to a text entry field as what a person enters: the first byte picks the
// content kind (one of the ten), the second the line mode (one of the three) and whether the
// field is edited in place (key events) or through the on-screen keyboard, the next two a
// character limit (a signed 16-bit number, below 0 among them), the next two how many of the
// following bytes are typed and how many pasted; what is left is the keyboard's text.
//
// In place, the typed bytes go as key presses of the GUI event queue, three bytes a key (a key
// code from the keys the field knows or a character's, modifiers, and a character whose high
// byte is the next one's, so that lone surrogates come too), then a paste of the pasted bytes
// as UTF-8 through the copy buffer and the control-V key, and a paste of them as UTF-16 units.
// Through the keyboard, a tap opens it, the typed and pasted bytes become its text in two steps
// (invalid UTF-8 as it comes), then the keyboard's own text, and Done ends the edit.
//
// Whatever came, the field's text stays valid: no NUL, no unpaired surrogate, no line break in a
// one-line field, and not longer than a positive limit. Nothing may crash, leak or touch memory
// outside its buffers.

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/OzmirtInternalCall.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine/IMGUIModule.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/iOS/Testing/FakeKeyboard.h"
#include "fuzz/UIFuzzSession.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace
{
using VirelEngineUI::TextEntryField;

// The platform the field asks for: 8, the touch-screen one, edits through the keyboard.
int32_t s_Platform = 8;
int32_t ReportedPlatform()
{
    return s_Platform;
}

FakeKeyboard* s_Keyboard = nullptr;
OzmirtMethod* s_Boundary = nullptr;
const std::function<void()>* s_Body = nullptr;

void RunBody()
{
    (*s_Body)();
}

// The body as scripts run, under a managed-call boundary; what it raises is the field's to log.
void AsScript(const std::function<void()>& body)
{
    s_Body = &body;
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(s_Boundary, nullptr, nullptr, &exception);
    s_Body = nullptr;
}

// The keys the field acts on, and plain typing.
const uint16_t kKeys[] = {0, 8, 13, 27, 97, 99, 118, 120, 127, 271, 273, 274, 275, 276, 278, 279};

void PushKey(uint16_t keyCode, uint16_t character, int32_t modifiers)
{
    GUIEventManager* queue = GetGUIEventManager();
    if (queue == nullptr)
        return;
    InputEventRecord record;
    record.rawType = InputEventRecord::kKeyDown;
    record.keyCode = keyCode;
    record.character = character;
    record.modifiers = modifiers;
    queue->Push(record);
}

void CallMessage(TextEntryField* field, const char* name, void* argument)
{
    OzmirtMethod* method = nullptr;
    for (OzmirtClass* k = TextEntryField::s_Class; k != nullptr && method == nullptr; k = ozmirt_class_get_parent(k))
        method = VirelEngineUI::managed::OwnMethod(k, name, argument != nullptr ? 1 : 0);
    FuzzCheck(method != nullptr);
    void* args[] = {argument};
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(method, field, argument != nullptr ? args : nullptr, &exception);
}

bool ValidText(TextEntryField* field, bool singleLine, int32_t limit)
{
    OzmirtString* text = field->m_Text;
    if (text == nullptr)
        return true;
    const int32_t length = ozmirt_string_length(text);
    const uint16_t* units = ozmirt_string_chars(text);
    if (limit > 0 && length > limit)
        return false;
    for (int32_t i = 0; i < length; ++i)
    {
        const uint16_t c = units[i];
        if (c == 0 || (singleLine && (c == '\n' || c == '\r')))
            return false;
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            if (i + 1 >= length || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
        else if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    uifuzz::Start(argc, argv);
    ozmirt_add_internal_call("VirelEngine.Application::get_platform()", ozmirt::InternalCallEntry<&ReportedPlatform>());
    s_Keyboard = new FakeKeyboard();
    OzmirtImage* image = ozmirt_image_create("TextEntryFuzz.dll");
    OzmirtClass* boundary = ozmirt::DeclareClass(image, "TextEntryFuzz", "Boundary",
                                                 ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
    s_Boundary = ozmirt::AddStaticMethod<&RunBody>(boundary, "Run");
    FuzzCheck(s_Boundary != nullptr && TextEntryField::s_Class != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    uifuzz::Session& session = uifuzz::Get();
    const int32_t kind = data[0] % 10;
    const int32_t lineMode = (data[1] & 0x7f) % 3;
    const bool inPlace = (data[1] & 0x80) != 0;
    const int32_t limit = int16_t(uint16_t(data[2] | (data[3] << 8)));
    size_t at = 6;
    const size_t typedCount = std::min<size_t>(data[4], size - at);
    const uint8_t* typed = data + at;
    at += typedCount;
    const size_t pastedCount = std::min<size_t>(data[5], size - at);
    const uint8_t* pasted = data + at;
    at += pastedCount;
    const std::string keyboardText(reinterpret_cast<const char*>(data + at), size - at);
    s_Platform = inPlace ? 0 : 8;

    GameObject* hubObject = uifuzz::NewGameObject("Hub");
    uifuzz::AddComponent(*hubObject, session.hub);
    GameObject* go = CreateGameObjectWithHideFlags("Field", false, 0, {"RectTransform", "CanvasRenderer"});
    go->SetActive(false);
    go->QueryComponent<Transform>()->SetParent(session.canvas->QueryComponent<Transform>());
    go->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(200, 60));
    GameObject* label = CreateGameObjectWithHideFlags("Text", false, 0, {"RectTransform", "CanvasRenderer"});
    label->QueryComponent<Transform>()->SetParent(go->QueryComponent<Transform>());
    label->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(190, 50));
    auto* text = reinterpret_cast<VirelEngineUI::Text*>(
        uifuzz::AddComponent(*label, VirelEngineUI::Text::s_Class)->GetInstance());
    auto* field = reinterpret_cast<TextEntryField*>(uifuzz::AddComponent(*go, TextEntryField::s_Class)->GetInstance());
    FuzzCheck(text != nullptr && field != nullptr);
    if (text->m_FontData != nullptr)
        text->m_FontData->m_Font =
            reinterpret_cast<VirelEngine::Font*>(ManagedRuntime::GetOrCreateManagedObject(session.font.font.get()));
    field->m_TextComponent = text;
    hubObject->SetActive(true);
    go->SetActive(true);
    if (GUIEventManager* queue = GetGUIEventManager())
        queue->Clear();

    AsScript(
        [&]
        {
            TextEntryField::SetContentType(field, kind);
            TextEntryField::SetLineType(field, lineMode);
            TextEntryField::SetCharacterLimit(field, limit);
        });
    VirelEngineUI::UIEventHub* hub = VirelEngineUI::UIEventHub::GetCurrent();
    VirelEngineUI::PointerEventRecord* click = nullptr;
    VirelEngineUI::UIEventRecord* record = nullptr;
    AsScript(
        [&]
        {
            click = VirelEngineUI::PointerEventRecord::New(hub);
            record = VirelEngineUI::UIEventRecord::New(hub);
        });
    FuzzCheck(click != nullptr && record != nullptr);
    click->m_Button = VirelEngineUI::kPointerLeft;
    CallMessage(field, "OnPointerClick", click);
    CallMessage(field, "LateUpdate", nullptr);
    if (inPlace)
    {
        for (size_t i = 0; i + 2 < typedCount; i += 3)
        {
            const uint16_t character = uint16_t(typed[i + 2] | ((i + 3 < typedCount ? typed[i + 3] : 0) << 8));
            PushKey(kKeys[typed[i] % (sizeof(kKeys) / sizeof(kKeys[0]))], typed[i] >= 0x80 ? 0 : character,
                    typed[i + 1] & 0x0f);
        }
        CallMessage(field, "OnUpdateSelected", record);
        AsScript(
            [&]
            {
                VirelEngine::GUIUtility::SetSystemCopyBuffer(
                    ozmirt_string_new_len(reinterpret_cast<const char*>(pasted), uint32_t(pastedCount)));
            });
        PushKey(118, 0, 2);
        CallMessage(field, "OnUpdateSelected", record);
        AsScript(
            [&]
            {
                VirelEngine::GUIUtility::SetSystemCopyBuffer(ozmirt_string_new_utf16(
                    reinterpret_cast<const uint16_t*>(pasted), int32_t(pastedCount / sizeof(uint16_t))));
            });
        PushKey(118, 0, 2);
        CallMessage(field, "OnUpdateSelected", record);
        CallMessage(field, "LateUpdate", nullptr);
    }
    else
    {
        for (const std::string& step : {std::string(reinterpret_cast<const char*>(typed), typedCount),
                                        std::string(reinterpret_cast<const char*>(pasted), pastedCount), keyboardText})
        {
            s_Keyboard->text = step;
            CallMessage(field, "LateUpdate", nullptr);
        }
        s_Keyboard->done = true;
        CallMessage(field, "LateUpdate", nullptr);
        s_Keyboard->done = false;
    }
    VirelEngine::Canvas::SendWillRenderCanvases();
    FuzzCheck(ValidText(field, lineMode == VirelEngineUI::kLineSingle, limit));

    DestroyObjectImmediate(go);
    DestroyObjectImmediate(hubObject);
    if (GUIEventManager* queue = GetGUIEventManager())
        queue->Clear();
    uifuzz::ReleaseDestroyedWrappers();
    return 0;
}
