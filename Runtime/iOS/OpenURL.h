#pragma once
// Opening a URL for a script: the system's opener shows it in the user's browser or mail
// program. Only absolute http, https and mailto URLs (scheme in any letter case) without
// spaces or control characters are opened, so no URL can read as an option or a command; any
// other text is refused with a logged error. The default opener starts "xdg-open" (found
// through PATH) with the URL as its only argument, no shell in between, and reaps the child
// once it has ended (at the next OpenURL and at shutdown); a missing xdg-open or a failed
// start is a logged error. Tests install a recording opener. Main thread.

#include <cstdint>

// True when the opener took the URL.
typedef bool (*URLOpenerFunction)(const char* url, void* context);

// Null restores the system opener.
void SetURLOpener(URLOpenerFunction opener, void* context);

bool IsOpenableURL(const char* url);
// Checks the URL, then hands it to the opener; false (logged) when refused or not opened.
bool OpenURL(const char* url);

// The system opener; the URL is not checked again.
bool OpenURLWithXdgOpen(const char* url, void* context);
// Reaps openers that have ended; returns how many are still running.
int32_t ReapURLOpeners();
