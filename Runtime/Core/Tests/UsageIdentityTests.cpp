/*
 * Checks how the graphics device text and the usage identity travel from installed providers to
 * their readers. The direct queries ask the provider at the time of the call and return a string
 * of their own. The platform getters instead return stored copies, which are filled on
 * registration and refreshed when the matching global callback is invoked. Providers and callbacks
 * are process-wide state, so the fixture removes them after each test.
 */
#include "Runtime/Core/Utilities/UsageIdentity.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The providers below return pointers into these strings, so assigning one changes what the next
// provider call yields.
std::string s_DeviceText;
std::string s_Identity;

const char* DeviceText()
{
    return s_DeviceText.c_str();
}
const char* Identity()
{
    return s_Identity.c_str();
}
const char* NullText()
{
    return nullptr;
}

class UsageIdentity : public testing::Test
{
protected:
    // GoogleTest runs this even after a failed assertion, so no provider or callback reaches the
    // next test. It also runs for tests that never registered the callbacks.
    void TearDown() override
    {
        UnregisterPlatformDiagnosticCallbacks();
        SetGraphicsDeviceTextProvider(nullptr);
        SetUsageIdentityProvider(nullptr);
    }
};
} // namespace

TEST_F(UsageIdentity, QueriesAnswerTheProviderTextOrEmpty)
{
    struct Case
    {
        const char* what;
        DiagnosticTextProvider provider;
        const char* expected;
    };
    s_DeviceText = "OpenGL ES 3.0 (llvmpipe)";
    s_Identity = "install-7f3a";
    const Case deviceCases[] = {
        {"no provider installed", nullptr, ""},
        {"provider without a text", &NullText, ""},
        {"installed provider", &DeviceText, "OpenGL ES 3.0 (llvmpipe)"},
    };
    for (const Case& c : deviceCases)
    {
        SCOPED_TRACE(c.what);
        SetGraphicsDeviceTextProvider(c.provider);
        EXPECT_STREQ(c.expected, GetGraphicsDeviceText().c_str());
    }
    const Case identityCases[] = {
        {"no connect-settings manager", nullptr, ""},
        {"manager without an identity", &NullText, ""},
        {"manager present", &Identity, "install-7f3a"},
    };
    for (const Case& c : identityCases)
    {
        SCOPED_TRACE(c.what);
        SetUsageIdentityProvider(c.provider);
        EXPECT_STREQ(c.expected, GetUsageIdentity().c_str());
    }
}

TEST_F(UsageIdentity, AnswerIsACopyNotTheProvidersBuffer)
{
    s_DeviceText = "first device";
    SetGraphicsDeviceTextProvider(&DeviceText);
    const core::string answer = GetGraphicsDeviceText();
    // If the answer still pointed into the provider's string, this assignment would change it or
    // leave it dangling.
    s_DeviceText = "second device, longer than the first";
    EXPECT_STREQ("first device", answer.c_str());
}

TEST_F(UsageIdentity, PlatformCopiesFollowTheirCallbacks)
{
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    // Other code may have registered on the same table, so the checks compare against these
    // starting counts instead of fixed numbers.
    const uint32_t settingsBefore = callbacks.graphicsSettingsChanged.GetNumRegistered();
    const uint32_t identityBefore = callbacks.platformIdentity.GetNumRegistered();

    s_DeviceText = "device A";
    s_Identity = "identity A";
    SetGraphicsDeviceTextProvider(&DeviceText);
    SetUsageIdentityProvider(&Identity);
    // Installing a provider does not fill the platform copy; that waits for registration.
    EXPECT_STREQ("", GetPlatformGraphicsDeviceText());

    RegisterPlatformDiagnosticCallbacks();
    RegisterPlatformDiagnosticCallbacks();
    EXPECT_EQ(settingsBefore + 1, callbacks.graphicsSettingsChanged.GetNumRegistered()) << "registered once";
    EXPECT_EQ(identityBefore + 1, callbacks.platformIdentity.GetNumRegistered()) << "registered once";
    // No callback has been invoked yet, so registration itself must have taken the first copies.
    EXPECT_STREQ("device A", GetPlatformGraphicsDeviceText());
    EXPECT_STREQ("identity A", GetPlatformUsageIdentity());

    s_DeviceText = "device B after a settings change";
    s_Identity = "identity B";
    EXPECT_STREQ("device A", GetPlatformGraphicsDeviceText()) << "the copy changes only with the settings";
    callbacks.graphicsSettingsChanged.Invoke();
    EXPECT_STREQ("device B after a settings change", GetPlatformGraphicsDeviceText());
    EXPECT_STREQ("identity A", GetPlatformUsageIdentity()) << "a settings change leaves the identity";
    callbacks.platformIdentity.Invoke(nullptr);
    EXPECT_STREQ("identity B", GetPlatformUsageIdentity());

    SetGraphicsDeviceTextProvider(nullptr);
    callbacks.graphicsSettingsChanged.Invoke();
    EXPECT_STREQ("", GetPlatformGraphicsDeviceText()) << "a device gone leaves no stale text";

    UnregisterPlatformDiagnosticCallbacks();
    EXPECT_EQ(settingsBefore, callbacks.graphicsSettingsChanged.GetNumRegistered());
    EXPECT_EQ(identityBefore, callbacks.platformIdentity.GetNumRegistered());
    // The identity provider is still installed here, so the empty text shows that unregistering
    // clears the stored copy.
    EXPECT_STREQ("", GetPlatformUsageIdentity());
}
