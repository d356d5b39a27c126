#pragma once
// GL entry points by name, for the context current on the calling thread. A name that
// libGLESv2 exports is answered from it; any other name only when the extension given with it
// (or one of those given) is listed by the current context (EGL answers every name with a dispatch stub, so its answer
// alone cannot tell an entry point that exists from one that does not); otherwise null. The
// library is opened once and kept for the life of the process. Any thread; the extension test
// reads the current context's extension string.

// True when the blank-separated list holds the name as a whole word; a null list holds nothing.
bool ExtensionListHas(const char* list, const char* name);

// extensions: blank-separated names, any of which provides the entry point; null: the
// exported names only.
void* GetGLESProcAddress(const char* name, const char* extensions = nullptr);
