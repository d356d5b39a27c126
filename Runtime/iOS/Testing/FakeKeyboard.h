#pragma once
// Test support: a shell keyboard that records what the engine asked of it, installed as the
// keyboard seam for the object's life. A keyboard made anew is neither done nor cancelled; it
// is active once shown (the shell's repaint, ShowPendingKeyboard). The test sets its text and
// its done and cancelled flags as a user would. One at a time, on the test's thread.

#include "Runtime/iOS/PlatformKeyboard.h"

#include <string>
#include <vector>

class FakeKeyboard
{
public:
    FakeKeyboard()
    {
        s_Current = this;
        const KeyboardSeam seam = {&Create,   &Show,   &Hide,        &GetText,         &SetText,     &SetInputHidden,
                                   &IsActive, &IsDone, &WasCanceled, &CanGetSelection, &GetSelection};
        InstallKeyboardSeam(&seam);
    }
    ~FakeKeyboard()
    {
        InstallKeyboardSeam(nullptr);
        s_Current = nullptr;
    }
    FakeKeyboard(const FakeKeyboard&) = delete;
    FakeKeyboard& operator=(const FakeKeyboard&) = delete;

    std::vector<std::string> calls;
    int created = 0;
    KeyboardOpenArguments arguments = {};
    std::string text;
    std::string placeholder;
    bool active = false;
    bool done = false;
    bool canceled = false;
    bool inputHidden = false;

private:
    static FakeKeyboard& Self() { return *s_Current; }
    static void Create(const KeyboardOpenArguments& arguments, const char* text, const char* placeholder)
    {
        FakeKeyboard& self = Self();
        self.calls.push_back("create");
        ++self.created;
        self.done = self.canceled = false;
        self.arguments = arguments;
        self.text = text != nullptr ? text : "";
        self.placeholder = placeholder != nullptr ? placeholder : "";
    }
    static void Show()
    {
        Self().calls.push_back("show");
        Self().active = true;
    }
    static void Hide()
    {
        Self().calls.push_back("hide");
        Self().active = false;
    }
    static const char* GetText() { return Self().text.c_str(); }
    static void SetText(const char* text) { Self().text = text != nullptr ? text : ""; }
    static void SetInputHidden(bool hidden) { Self().inputHidden = hidden; }
    static bool IsActive() { return Self().active; }
    static bool IsDone() { return Self().done; }
    static bool WasCanceled() { return Self().canceled; }
    static bool CanGetSelection() { return true; }
    static void GetSelection(int32_t& start, int32_t& length)
    {
        start = static_cast<int32_t>(Self().text.size());
        length = 0;
    }

    static inline FakeKeyboard* s_Current = nullptr;
};
