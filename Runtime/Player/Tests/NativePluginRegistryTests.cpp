/*
 * Checks that device events reach listeners and plugins in registration order, and that optional
 * plugin functions are found by index or collected into an array. The listeners and plugin lambdas
 * write into two shared vectors, s_Heard and s_PluginCalls, which the tests compare with expected
 * sequences. SetUp empties both vectors and the registry before it registers the listeners, and
 * TearDown takes the same registrations out again, so no test sees what another left behind.
 */
#include "Runtime/Player/NativePluginRegistry.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<int> s_Heard;

void ListenerWithoutData(int event)
{
    s_Heard.push_back(event);
}

void ListenerWithData(void* userData, int event)
{
    // With the fixture's offset of 1000, event 1 is stored as 1001, which can't be confused with
    // the plain 1 of the other listener.
    s_Heard.push_back(*static_cast<int*>(userData) + event);
}

struct PluginCall
{
    void* context;
    int renderer;
    int event;
};
std::vector<PluginCall> s_PluginCalls;

class NativePluginRegistryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_Heard.clear();
        s_PluginCalls.clear();
        ClearNativePlugins();
        GetGlobalCallbackTable().gfxDeviceEvent.Register(&ListenerWithoutData);
        // The function and the user data together name this registration, so TearDown has to pass
        // the same pair. The pointer leads into the fixture, so the entry must not outlive the
        // test.
        GetGlobalCallbackTable().gfxDeviceEvent.Register(&ListenerWithData, &m_Offset);
    }
    void TearDown() override
    {
        GetGlobalCallbackTable().gfxDeviceEvent.Unregister(&ListenerWithData, &m_Offset);
        GetGlobalCallbackTable().gfxDeviceEvent.Unregister(&ListenerWithoutData);
        ClearNativePlugins();
    }
    int m_Offset = 1000;
};

TEST_F(NativePluginRegistryTest, EmptyRegistryOnlyEngineListenersHearDeviceEvents)
{
    EXPECT_EQ(0u, GetNativePluginCount());
    InvokeGfxDeviceEventCallbacks(nullptr, 11, kGfxDeviceEventInitialize);
    EXPECT_EQ(std::vector<int>({0, 1000}), s_Heard);
    EXPECT_EQ(11, GetNativePluginRendererType());

    // Shutdown reports event 1 and leaves the recorded renderer alone.
    InvokeGfxDeviceEventCallbacks(nullptr, 17, kGfxDeviceEventShutdown);
    EXPECT_EQ(std::vector<int>({0, 1000, 1, 1001}), s_Heard);
    EXPECT_EQ(11, GetNativePluginRendererType());

    // With no plugins, index 0 is already past the end, so a null output is enough here.
    EXPECT_EQ(0, GetNativePluginAudioEffectDefinitions(0, nullptr));
    void (*events[4])(int) = {};
    EXPECT_EQ(0, GetNativePluginRenderEvents(events, 4));
}

TEST_F(NativePluginRegistryTest, PluginsHearDeviceEventsAfterTheEngineInOrder)
{
    NativePluginEntry first;
    first.deviceEvent = [](void* context, int renderer, int event) {
        s_PluginCalls.push_back({context, renderer, event});
    };
    NativePluginEntry silent; // no device-event function
    NativePluginEntry third;
    // The flipped sign tells the two plugins apart: renderer 16 is stored as 16 by the first and
    // as -16 by this one.
    third.deviceEvent = [](void*, int renderer, int event) { s_PluginCalls.push_back({nullptr, -renderer, event}); };
    ASSERT_TRUE(RegisterNativePlugin(first));
    ASSERT_TRUE(RegisterNativePlugin(silent));
    ASSERT_TRUE(RegisterNativePlugin(third));
    EXPECT_EQ(3u, GetNativePluginCount());

    int device = 0;
    InvokeGfxDeviceEventCallbacks(&device, 16, kGfxDeviceEventInitialize);
    EXPECT_EQ(std::vector<int>({0, 1000}), s_Heard);
    // Three plugins are registered but two calls arrive, because an entry without the function is
    // passed over.
    ASSERT_EQ(2u, s_PluginCalls.size());
    EXPECT_EQ(&device, s_PluginCalls[0].context);
    EXPECT_EQ(16, s_PluginCalls[0].renderer);
    EXPECT_EQ(-16, s_PluginCalls[1].renderer);
    EXPECT_EQ(0, s_PluginCalls[1].event);
}

TEST_F(NativePluginRegistryTest, AudioEffectDefinitionsAndRenderEventsComeFromThePluginsThatHaveThem)
{
    NativePluginEntry effects;
    effects.audioEffectDefinitions = [](void* output)
    {
        *static_cast<int*>(output) = 7;
        return int32_t(3);
    };
    NativePluginEntry renders;
    renders.renderEvent = [](int eventId) { s_Heard.push_back(eventId); };
    ASSERT_TRUE(RegisterNativePlugin(effects));
    ASSERT_TRUE(RegisterNativePlugin(renders));

    int output = 0;
    EXPECT_EQ(3, GetNativePluginAudioEffectDefinitions(0, &output));
    EXPECT_EQ(7, output);
    // Index 1 is the plugin that has only a render event, so the result is zero.
    EXPECT_EQ(0, GetNativePluginAudioEffectDefinitions(1, &output));
    // An index equal to the count calls nothing.
    output = 0;
    EXPECT_EQ(0, GetNativePluginAudioEffectDefinitions(2, &output));
    EXPECT_EQ(0, output);

    void (*events[4])(int) = {};
    // The plugin without a render event takes no slot, so the second plugin's function lands in
    // events[0].
    ASSERT_EQ(1, GetNativePluginRenderEvents(events, 4));
    events[0](42);
    EXPECT_EQ(std::vector<int>({42}), s_Heard);
    // With no room the result is 0 although one plugin qualifies: it counts what was written, not
    // what exists.
    EXPECT_EQ(0, GetNativePluginRenderEvents(events, 0));
}
} // namespace
