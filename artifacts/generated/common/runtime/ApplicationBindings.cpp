// The application's calls: quitting, play state, the platform's fixed answers, URLs, the frame
// rate, and the end of the program on a managed exception nothing caught.
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/iOS/CrashReport.h"
#include "Runtime/iOS/OpenURL.h"
#include "Runtime/iOS/ShellSlots.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// The platform code scripts see for this player.
const int32_t kPlatformCode = 8;

void Quit()
{
    if (InputManager* input = GetInputManager())
        input->RequestQuit();
}

bool GetIsPlaying()
{
    return IsPlayModeActive();
}

bool GetIsEditor()
{
    return false;
}

int32_t GetPlatform()
{
    return kPlatformCode;
}

void OpenURLBinding(ScriptingStringPtr url)
{
    const core::string text = Bindings::StringIn(url);
    OpenURL(text.c_str());
}

void SetTargetFrameRateBinding(int32_t rate)
{
    SetTargetFrameRate(rate);
}

// No desktop operating-system family.
int32_t GetOperatingSystemFamily()
{
    return 0;
}

// Only the main thread may end the program this way. The report (the three texts on standard
// error, the log and the crash file) and the flushed preferences come before the shell's trap.
void NativeUnhandledExceptionHandler(ScriptingStringPtr first, ScriptingStringPtr second, ScriptingStringPtr third)
{
    if (!CurrentThread::IsMainThread())
        return;
    const core::string texts[3] = {Bindings::StringIn(first), Bindings::StringIn(second), Bindings::StringIn(third)};
    RecordUnhandledException(texts[0].c_str(), texts[1].c_str(), texts[2].c_str());
    TrapProgramFromEngine();
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.Application::Quit", Quit),
    VIREL_BINDING("VirelEngine.Application::get_isPlaying", GetIsPlaying),
    VIREL_BINDING("VirelEngine.Application::get_isEditor", GetIsEditor),
    VIREL_BINDING("VirelEngine.Application::get_platform", GetPlatform),
    VIREL_BINDING("VirelEngine.Application::OpenURL", OpenURLBinding),
    VIREL_BINDING("VirelEngine.Application::set_targetFrameRate", SetTargetFrameRateBinding),
    VIREL_BINDING("VirelEngine.SystemInfo::get_operatingSystemFamily", GetOperatingSystemFamily),
    VIREL_BINDING("VirelEngine.UnhandledExceptionHandler::NativeUnhandledExceptionHandler",
                  NativeUnhandledExceptionHandler),
};
} // namespace

void RegisterApplicationBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
