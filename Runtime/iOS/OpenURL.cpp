/*
 * Checks a script's URL and hands it to an installed opener or, without one, to a newly started
 * xdg-open process. Process ids of started children go into a fixed table that ReapURLOpeners
 * compacts, before each start and for a short while at shutdown.
 */
#include "Runtime/iOS/OpenURL.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/iOS/IOSLibrary.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
const char kOpenerProgram[] = "xdg-open";
const char* const kOpenableSchemes[] = {"http://", "https://", "mailto:"};
// Openers started and not yet reaped; one more than this is not started.
const int kMaximumRunningOpeners = 32;

URLOpenerFunction s_Opener = nullptr;
void* s_OpenerContext = nullptr;
// Only the first s_RunningOpenerCount entries are meaningful.
pid_t s_RunningOpeners[kMaximumRunningOpeners] = {};
int32_t s_RunningOpenerCount = 0;
} // namespace

void SetURLOpener(URLOpenerFunction opener, void* context)
{
    s_Opener = opener;
    s_OpenerContext = context;
}

bool IsOpenableURL(const char* url)
{
    if (url == nullptr)
        return false;
    bool schemeMatches = false;
    size_t schemeLength = 0;
    for (const char* scheme : kOpenableSchemes)
    {
        schemeLength = strlen(scheme);
        if (strncasecmp(url, scheme, schemeLength) == 0)
        {
            schemeMatches = true;
            break;
        }
    }
    // schemeLength still belongs to the scheme that matched, because the loop stopped there. A
    // bare "mailto:" has its terminator at index 7 and is refused.
    if (!schemeMatches || url[schemeLength] == 0)
        return false;
    // Read as unsigned so that UTF-8 bytes pass: as a signed char, 0xC3 would be -61 and count as
    // a control character.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p != 0; ++p)
    {
        if (*p <= 0x20 || *p == 0x7F)
            return false;
    }
    return true;
}

bool OpenURL(const char* url)
{
    if (!IsOpenableURL(url))
    {
        LogMessageFormat(kLogModeError, 0, "", 0,
                         "OpenURL refused '%s': only http, https and mailto URLs without spaces or control "
                         "characters are opened.",
                         url != nullptr ? url : "");
        return false;
    }
    if (s_Opener != nullptr)
        return s_Opener(url, s_OpenerContext);
    return OpenURLWithXdgOpen(url, nullptr);
}

int32_t ReapURLOpeners()
{
    int32_t kept = 0;
    // Compacts in place, which works because kept never runs ahead of i. With A, B and C running
    // and B ended, the table becomes A, C and the count 2.
    for (int32_t i = 0; i < s_RunningOpenerCount; ++i)
    {
        int status = 0;
        const pid_t reaped = waitpid(s_RunningOpeners[i], &status, WNOHANG);
        // 0: still running. -1 with ECHILD: someone else reaped it.
        if (reaped == 0 || (reaped < 0 && errno == EINTR))
            s_RunningOpeners[kept++] = s_RunningOpeners[i];
    }
    s_RunningOpenerCount = kept;
    return kept;
}

bool OpenURLWithXdgOpen(const char* url, void*)
{
    ReapURLOpeners();
    // Tested after reaping, so ended openers free their places and the write below stays within
    // index 31.
    if (s_RunningOpenerCount >= kMaximumRunningOpeners)
    {
        LogMessageFormat(kLogModeError, 0, "", 0, "Could not open URL '%s': %d openers are still running.", url,
                         kMaximumRunningOpeners);
        return false;
    }
    char* const arguments[] = {const_cast<char*>(kOpenerProgram), const_cast<char*>(url), nullptr};
    pid_t child = 0;
    // The error number is the return value, not errno, so that value is tested and passed to
    // strerror.
    const int error = posix_spawnp(&child, kOpenerProgram, nullptr, nullptr, arguments, environ);
    if (error != 0)
    {
        LogMessageFormat(kLogModeError, 0, "", 0, "Could not open URL '%s': cannot start %s (%s).%s", url,
                         kOpenerProgram, strerror(error), error == ENOENT ? " Install xdg-utils to open URLs." : "");
        return false;
    }
    // True means that the process started, not that it managed to show the URL.
    s_RunningOpeners[s_RunningOpenerCount++] = child;
    return true;
}

namespace
{
// Openers that end within a moment of shutdown are reaped; any still running belong to the
// system once the process is gone.
void ReapOpenersAtShutdown(void*)
{
    // At most 20 rounds of 10 ms, so shutdown waits about 200 ms, and not at all when no opener is
    // running.
    for (int attempt = 0; attempt < 20 && ReapURLOpeners() > 0; ++attempt)
        usleep(10 * 1000);
}
} // namespace

void RegisterOpenURLRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, &ReapOpenersAtShutdown, 0);
}
