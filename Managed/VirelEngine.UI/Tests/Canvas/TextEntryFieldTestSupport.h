#pragma once
// Text entry fields on a native overlay canvas with a UI event hub: a field with a Text graphic
// (DejaVu Sans, dynamic, over the font tests' atlas device) and a placeholder, the events it
// raises recorded in order, a stand-in for the shell's on-screen keyboard (its text, done and
// cancelled flags set by the test), and the platform the engine reports switchable, so that a
// test takes the keyboard road (the player's code, 8) or the in-place road (any other). Key
// events are pushed onto the GUI event queue as the window's backend pushes them. Main thread.
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Runtime/iOS/PlatformKeyboard.h"
#include "Runtime/iOS/Testing/FakeKeyboard.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/InputEventRecord.h"
#include "Runtime/Text/Testing/FontTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace canvastest
{
using VirelEngineUI::TextEntryField;

class TextEntryFieldTest : public PausedCanvasTest
{
public:
    static void Hear(const std::string& line);

protected:
    static constexpr int32_t kPlayerPlatform = 8;
    static constexpr int32_t kDesktopPlatform = 2;

    void SetUp() override;
    void TearDown() override;

    // A field of the size with its text graphic (and placeholder) below it.
    TextEntryField* MakeField(const char* name, float width = 200, float height = 30, bool multiLine = false);
    // Runs the body under a managed-call boundary; fails the test on an exception.
    static void Run(const std::function<void()>& body);
    static std::string Utf8(OzmirtString* text) { return VE::ScriptText::Utf8(text); }
    static OzmirtString* Str(const char* text) { return ozmirt_string_new(text); }
    static std::string TextOf(TextEntryField* field) { return Utf8(field->m_Text); }
    static std::string LabelOf(TextEntryField* field) { return Utf8(field->m_TextComponent->m_Text); }
    void SetText(TextEntryField* field, const char* text);
    // The engine's LateUpdate message, as the player loop sends it, then the shell's repaint,
    // which shows a keyboard the field asked for.
    void LateUpdate(TextEntryField* field);
    // A key press on the GUI event queue, then the selected field's update.
    void PushKey(int32_t keyCode, uint16_t character = 0, int32_t modifiers = 0);
    void Type(TextEntryField* field, const char* characters);
    void PressKey(TextEntryField* field, int32_t keyCode, uint16_t character = 0, int32_t modifiers = 0);
    void UpdateSelected(TextEntryField* field);
    // The platform code the engine reports from now on.
    static void SetPlatform(int32_t code);

    // What the field's events heard, in order: "changed:<text>" and "ended:<text>".
    void Listen(TextEntryField* field);
    std::vector<std::string> m_Heard;

    // The shell's keyboard as the field sees it through the engine.
    std::unique_ptr<FakeKeyboard> m_Keyboard;
    VirelEngineUI::UIEventHub* m_Hub = nullptr;
    fonttest::TestFont m_Font;
    std::unique_ptr<fonttest::FontTestScope> m_Scope;
    GfxDevice* m_SavedDevice = nullptr;
    GfxDevice* m_SavedRealDevice = nullptr;
    static TextEntryFieldTest* s_Current;
};
} // namespace canvastest
