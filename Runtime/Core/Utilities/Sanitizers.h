#pragma once
// Which sanitizer the build runs under, for the few places that must behave differently there.
// GCC announces its sanitizers with macros, Clang through __has_feature.

#if defined(__SANITIZE_THREAD__)
#define VIREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VIREL_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VIREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIREL_ADDRESS_SANITIZER 1
#endif
#endif
