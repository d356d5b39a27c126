/*
 * Builds the fixture that drives a text entry field without a window or a real on-screen keyboard.
 * Key presses travel from PushKey into the GUI event queue and reach the field when UpdateSelected
 * calls its managed handler, while keyboard text is polled by LateUpdate. The field's events come
 * back through two static listener methods, which find the running test by s_Current and append to
 * its record. The platform code in s_Platform decides which of the two roads a field takes. SetUp
 * must have run before a field is made, because it supplies the font, the hub and the listener
 * class.
 */
#include "Managed/VirelEngine.UI/Tests/Canvas/TextEntryFieldTestSupport.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

namespace canvastest
{
TextEntryFieldTest* TextEntryFieldTest::s_Current = nullptr;

namespace
{
// Read afresh at each query, so SetPlatform takes effect in the middle of a test without
// registering the internal call again.
int32_t s_Platform = 8;
int32_t ReportedPlatform()
{
    return s_Platform;
}

// Declared once by the first SetUp and kept for later tests; the null check there stops the class
// from being declared twice.
OzmirtClass* s_ListenerClass = nullptr;
OzmirtMethod* s_Changed = nullptr;
OzmirtMethod* s_Ended = nullptr;

// A static method has no fixture to write to, so both listeners go through the static Hear.
void HeardChanged(OzmirtString* text)
{
    TextEntryFieldTest::Hear("changed:" + VE::ScriptText::Utf8(text));
}
void HeardEnded(OzmirtString* text)
{
    TextEntryFieldTest::Hear("ended:" + VE::ScriptText::Utf8(text));
}

// Starts at the given class and climbs to its parents, so the most derived match wins. Only the
// name and the count of one are compared, not the parameter's type; null comes back when the chain
// ends without a match.
OzmirtMethod* MethodWithOneParameter(OzmirtClass* klass, const char* name)
{
    for (; klass != nullptr; klass = ozmirt_class_get_parent(klass))
    {
        void* iterator = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
            if (std::string(ozmirt_method_get_name(method)) == name && ozmirt_method_get_param_count(method) == 1)
                return method;
    }
    return nullptr;
}
} // namespace

void TextEntryFieldTest::SetUp()
{
    PausedCanvasTest::SetUp();
    // A failed ASSERT in the base's SetUp returns only from that function, so it has to be asked
    // for here before anything below uses the canvas.
    if (HasFatalFailure())
        return;
    s_Current = this;
    ASSERT_NE(nullptr, TextEntryField::s_Class);
    ozmirt_add_internal_call("VirelEngine.Application::get_platform()",
                             virelenginetest::StandInFunction<&ReportedPlatform>());
    SetPlatform(kPlayerPlatform);
    m_Keyboard = std::make_unique<FakeKeyboard>();
    TextRendering::Font::InitializeClass();
    if (IsGfxDevicePresent())
    {
        // Taken before the font scope is made, so TearDown can put both back once the scope is
        // gone. Without a device both stay null.
        m_SavedDevice = &GetGfxDevice();
        m_SavedRealDevice = &GetRealGfxDevice();
    }
    m_Scope = std::make_unique<fonttest::FontTestScope>();
    m_Scope->device.SetPassThroughAll(true);
    m_Font = fonttest::MakeDynamicFont(fonttest::DejaVuSans(), 16, "Sans");
    m_Hub = AddScript<VirelEngineUI::UIEventHub>(MakeObject("Hub", {"Transform"}, nullptr),
                                                 VirelEngineUI::UIEventHub::s_Class);
    ASSERT_NE(nullptr, m_Hub);
    if (s_ListenerClass == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("TextEntryFieldTests.dll");
        s_ListenerClass = ozmirt::DeclareClass(image, "UITests", "TextListener",
                                               ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
        s_Changed = ozmirt::AddStaticMethod<&HeardChanged>(s_ListenerClass, "Changed");
        s_Ended = ozmirt::AddStaticMethod<&HeardEnded>(s_ListenerClass, "Ended");
    }
    // Keys left in the queue by an earlier test would otherwise be typed into this one's field.
    if (GUIEventManager* queue = GetGUIEventManager())
        queue->Clear();
}

// The order matters: s_Current is cleared before the base destroys the objects, so an event raised
// on the way down is not recorded. The font is let go while its scope still stands, and the saved
// devices return last.
void TextEntryFieldTest::TearDown()
{
    m_Keyboard.reset();
    SetPlatform(kPlayerPlatform);
    s_Current = nullptr;
    PausedCanvasTest::TearDown();
    RunPendingMainThreadReleases();
    m_Font = fonttest::TestFont();
    m_Scope.reset();
    SetRealGfxDevice(m_SavedRealDevice);
    SetGfxDevice(m_SavedDevice);
}

void TextEntryFieldTest::Hear(const std::string& line)
{
    if (s_Current != nullptr)
        s_Current->m_Heard.push_back(line);
}

void TextEntryFieldTest::SetPlatform(int32_t code)
{
    s_Platform = code;
}

TextEntryField* TextEntryFieldTest::MakeField(const char* name, float width, float height, bool multiLine)
{
    ::GameObject& go = MakeObject(name, {"RectTransform"}, &m_Canvas->GetGameObject());
    go.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(width, height));
    ::GameObject& label = MakeObject("Text", {"RectTransform", "CanvasRenderer"}, &go);
    label.QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(width, height));
    ::GameObject& placeholder = MakeObject("Placeholder", {"RectTransform", "CanvasRenderer"}, &go);
    auto* text = AddScript<VirelEngineUI::Text>(label, VirelEngineUI::Text::s_Class);
    auto* hint = AddScript<VirelEngineUI::Text>(placeholder, VirelEngineUI::Text::s_Class);
    VE::Font* font = reinterpret_cast<VE::Font*>(ManagedRuntime::GetOrCreateManagedObject(m_Font.font.get()));
    for (VirelEngineUI::Text* t : {text, hint})
        Run([&] { VirelEngineUI::Text::SetFont(t, font); });
    Run([&] { VirelEngineUI::Text::SetText(hint, Str("Name")); });
    auto* field = AddScript<TextEntryField>(go, TextEntryField::s_Class);
    EXPECT_NE(nullptr, field);
    // ASSERT needs a function returning void, so the failure is reported by EXPECT and the null is
    // returned by hand.
    if (field == nullptr)
        return nullptr;
    Run(
        [&]
        {
            TextEntryField::SetTextComponent(field, text);
            field->m_Placeholder = hint;
            if (multiLine)
                TextEntryField::SetLineType(field, VirelEngineUI::kLineMultiNewline);
        });
    return field;
}

void TextEntryFieldTest::Run(const std::function<void()>& body)
{
    OzmirtObject* exception = virelenginetest::RunAsManaged(body);
    // The message is evaluated only when the check fails, so the exception is not null where its
    // class and text are read.
    EXPECT_EQ(nullptr, exception) << ClassNameOf(exception) << ": " << MessageOf(exception);
}

void TextEntryFieldTest::SetText(TextEntryField* field, const char* text)
{
    // A null pointer arrives as a null managed string, which the setter's tests tell apart from an
    // empty one.
    Run([&] { TextEntryField::SetText(field, text != nullptr ? Str(text) : nullptr); });
}

void TextEntryFieldTest::LateUpdate(TextEntryField* field)
{
    const CallResult result = Call(TextEntryField::s_Class, "LateUpdate", field);
    EXPECT_EQ(nullptr, result.exception) << MessageOf(result.exception);
    ShowPendingKeyboard();
}

void TextEntryFieldTest::PushKey(int32_t keyCode, uint16_t character, int32_t modifiers)
{
    GUIEventManager* queue = GetGUIEventManager();
    ASSERT_NE(nullptr, queue);
    InputEventRecord record;
    record.rawType = InputEventRecord::kKeyDown;
    // The record holds 16 bits of key code. Only the key-down is pushed; no key-up follows.
    record.keyCode = uint16_t(keyCode);
    record.character = character;
    record.modifiers = modifiers;
    queue->Push(record);
}

void TextEntryFieldTest::UpdateSelected(TextEntryField* field)
{
    VirelEngineUI::UIEventRecord* record = VirelEngineUI::UIEventRecord::New(m_Hub);
    const CallResult result = Call(TextEntryField::s_Class, "OnUpdateSelected", field, {record});
    EXPECT_EQ(nullptr, result.exception) << MessageOf(result.exception);
}

// Queues one key per byte, with key code 0, and updates the field once at the end, so a single
// update has to drain several keys. Meant for ASCII: a character of several UTF-8 bytes would
// arrive as several keys.
void TextEntryFieldTest::Type(TextEntryField* field, const char* characters)
{
    for (const char* c = characters; *c != '\0'; ++c)
        PushKey(0, uint16_t(uint8_t(*c)));
    UpdateSelected(field);
}

void TextEntryFieldTest::PressKey(TextEntryField* field, int32_t keyCode, uint16_t character, int32_t modifiers)
{
    PushKey(keyCode, character, modifiers);
    UpdateSelected(field);
}

void TextEntryFieldTest::Listen(TextEntryField* field)
{
    OzmirtClass* stringClass = ozmirt::CorlibClass("System", "String");
    OzmirtClass* delegateClass = VE::Events::ListenerDelegateOver(&stringClass, 1);
    Run(
        [&]
        {
            for (auto [event, method] : {std::pair{field->m_OnValueChanged, s_Changed}, {field->m_OnEndEdit, s_Ended}})
            {
                // Looked up from the event's own class upwards, since the method may be declared
                // on a parent of it.
                OzmirtMethod* add =
                    MethodWithOneParameter(ozmirt_object_get_class(&event->base.header), "AddRuntimeListener");
                ASSERT_NE(nullptr, add);
                // The listener methods are static, so the delegate has no target.
                OzmirtObject* listener = ozmirt::CreateDelegate(delegateClass, nullptr, method);
                void* args[] = {listener};
                ozmirt::CallManaged(add, event, args);
            }
        });
}
} // namespace canvastest
