/*
 * Pulls two diagnostic texts from installed provider functions and keeps C copies of them for the
 * platform layer. A plain Get call runs the provider on the spot, while the GetPlatform calls only
 * hand out the buffer filled by the last refresh. Registration hooks the refresh functions into
 * the global callback table, so that a callback replaces the matching copy; unregistration unhooks
 * them before it frees the buffers.
 */
#include "Runtime/Core/Utilities/UsageIdentity.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

#include <cstring>

namespace
{
DiagnosticTextProvider s_GraphicsDeviceTextProvider = nullptr;
DiagnosticTextProvider s_UsageIdentityProvider = nullptr;

char* s_PlatformGraphicsDeviceText = nullptr;
char* s_PlatformUsageIdentity = nullptr;
bool s_PlatformCallbacksRegistered = false;

core::string TextFrom(DiagnosticTextProvider provider)
{
    const char* text = provider != nullptr ? provider() : nullptr;
    return core::string(text != nullptr ? text : "");
}

void FreeCopy(char*& copy)
{
    if (copy != nullptr)
        FreeWithLabel(copy, kMemUtility);
    copy = nullptr;
}

// Replaces the copy; on a failed allocation (already reported) the copy is dropped so that
// readers see "" rather than a stale text.
void KeepCopy(char*& copy, const core::string& text)
{
    // Pointers handed out earlier by the GetPlatform functions dangle from here on, so readers
    // must fetch the pointer again after a refresh.
    FreeCopy(copy);
    // The extra byte is the terminator: "abc" takes 4 bytes, and an empty text still gets a buffer
    // of 1.
    copy = static_cast<char*>(VIREL_MALLOC(kMemUtility, text.size() + 1));
    if (copy != nullptr)
        memcpy(copy, text.c_str(), text.size() + 1);
}

void RefreshPlatformGraphicsDeviceText()
{
    KeepCopy(s_PlatformGraphicsDeviceText, GetGraphicsDeviceText());
}

void RefreshPlatformIdentity(void*)
{
    KeepCopy(s_PlatformUsageIdentity, GetUsageIdentity());
}
} // namespace

void SetGraphicsDeviceTextProvider(DiagnosticTextProvider provider)
{
    s_GraphicsDeviceTextProvider = provider;
}

core::string GetGraphicsDeviceText()
{
    return TextFrom(s_GraphicsDeviceTextProvider);
}

void SetUsageIdentityProvider(DiagnosticTextProvider provider)
{
    s_UsageIdentityProvider = provider;
}

core::string GetUsageIdentity()
{
    return TextFrom(s_UsageIdentityProvider);
}

void RegisterPlatformDiagnosticCallbacks()
{
    if (s_PlatformCallbacksRegistered)
        return;
    s_PlatformCallbacksRegistered = true;
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    callbacks.graphicsSettingsChanged.Register(&RefreshPlatformGraphicsDeviceText);
    callbacks.platformIdentity.Register(&RefreshPlatformIdentity);
    // Setting a provider does not refresh the copies, so one installed after this point shows up
    // only at the next callback.
    RefreshPlatformGraphicsDeviceText();
    RefreshPlatformIdentity(nullptr);
}

void UnregisterPlatformDiagnosticCallbacks()
{
    if (!s_PlatformCallbacksRegistered)
        return;
    s_PlatformCallbacksRegistered = false;
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    callbacks.graphicsSettingsChanged.Unregister(&RefreshPlatformGraphicsDeviceText);
    callbacks.platformIdentity.Unregister(&RefreshPlatformIdentity);
    FreeCopy(s_PlatformGraphicsDeviceText);
    FreeCopy(s_PlatformUsageIdentity);
}

const char* GetPlatformGraphicsDeviceText()
{
    return s_PlatformGraphicsDeviceText != nullptr ? s_PlatformGraphicsDeviceText : "";
}

const char* GetPlatformUsageIdentity()
{
    return s_PlatformUsageIdentity != nullptr ? s_PlatformUsageIdentity : "";
}
