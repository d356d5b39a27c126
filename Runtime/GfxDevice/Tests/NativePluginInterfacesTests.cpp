/*
 * Exercises the interfaces that native plugins use: the graphics interface found by identifier,
 * device event callbacks, event id reservation, shader compiler extensions and the hook records.
 * Callbacks are plain functions that log into file-level vectors, and the tests compare those logs
 * to see who was called and in what order. The callback table, the renderer value, the id counter
 * and the record lists are shared by the whole process, so tests clear the logs before use and
 * take out what they registered.
 */
#include "Runtime/GfxDevice/NativePluginInterfaces.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Player/NativePluginRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace
{
// File-level because the callbacks are plain function pointers without a user argument. The
// hundreds digit names the listener and the rest is the event, so 301 is HeardC hearing event 1.
std::vector<int> s_Heard;
void HeardA(int event)
{
    s_Heard.push_back(100 + event);
}
void HeardB(int event)
{
    s_Heard.push_back(200 + event);
}
void HeardC(int event)
{
    s_Heard.push_back(300 + event);
}

// Looks the interface up by the two 64-bit halves of its identifier on every call, so each test
// goes through the registry as a plugin would.
const PluginGraphicsInterface* Graphics()
{
    return static_cast<const PluginGraphicsInterface*>(
        GetPluginInterfaceRegistry()->GetInterfaceSplit(0x7CBA0A9CA4DDB544ULL, 0x8C5AD4926EB17B11ULL));
}
} // namespace

TEST(NativePluginInterfaces, GraphicsInterfaceIsRegisteredUnderItsIdentifier)
{
    ASSERT_NE(nullptr, Graphics());
    EXPECT_EQ(&GetPluginGraphicsInterface(), Graphics());
    EXPECT_EQ(Graphics(), GetPluginInterface(kPluginGraphicsInterfaceGuid));
    EXPECT_NE(nullptr, Graphics()->GetRenderer);
    EXPECT_NE(nullptr, Graphics()->RegisterDeviceEventCallback);
    EXPECT_NE(nullptr, Graphics()->UnregisterDeviceEventCallback);
    EXPECT_NE(nullptr, Graphics()->ReserveEventIDRange);
}

TEST(NativePluginInterfaces, RendererIsTheLastInitialisedDevice)
{
    InvokeGfxDeviceEventCallbacks(nullptr, 11, kGfxDeviceEventInitialize);
    EXPECT_EQ(11, Graphics()->GetRenderer());
    InvokeGfxDeviceEventCallbacks(nullptr, 16, kGfxDeviceEventShutdown);
    // The shutdown event passes a different number, 16, on purpose: recording it would replace the
    // 11.
    EXPECT_EQ(11, Graphics()->GetRenderer()) << "only the initialize event records the renderer";
    InvokeGfxDeviceEventCallbacks(nullptr, 8, kGfxDeviceEventInitialize);
    EXPECT_EQ(8, Graphics()->GetRenderer());
}

TEST(NativePluginInterfaces, EventIdReservationIsAtomicAcrossThreads)
{
    // Each test runs in a process of its own, so the counter starts at 9 here.
    EXPECT_EQ(12, Graphics()->ReserveEventIDRange(3));
    EXPECT_EQ(12, Graphics()->ReserveEventIDRange(0));

    const int kThreads = 8;
    const int kPerThread = 2000;
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<int32_t>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&answers, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                    answers[t].push_back(Graphics()->ReserveEventIDRange(2));
            });
    for (std::thread& thread : threads)
        thread.join();
    std::set<int32_t> distinct;
    for (const std::vector<int32_t>& list : answers)
        for (int32_t id : list)
        {
            // Every step adds 2 to 12, so an odd distance would mean a torn or lost update.
            EXPECT_EQ(0, (id - 12) % 2) << id;
            distinct.insert(id);
        }
    EXPECT_EQ(size_t(kThreads * kPerThread), distinct.size()) << "two reservations got the same range";
    // 16000 reservations of two ids end at 12 + 32000 = 32012; the set is sorted, so its last
    // element is the largest.
    EXPECT_EQ(12 + 2 * kThreads * kPerThread, *distinct.rbegin());
    EXPECT_EQ(12 + 2 * kThreads * kPerThread + 1, Graphics()->ReserveEventIDRange(1));
}

TEST(NativePluginInterfaces, DeviceEventCallbacksKeepTheirOrderWhenOneLeaves)
{
    s_Heard.clear();
    Graphics()->RegisterDeviceEventCallback(&HeardA);
    Graphics()->RegisterDeviceEventCallback(&HeardB);
    Graphics()->RegisterDeviceEventCallback(&HeardC);
    // Removing the middle listener shows that the gap is closed in order: A still comes before C,
    // giving 101 and then 301.
    Graphics()->UnregisterDeviceEventCallback(&HeardB);
    Graphics()->UnregisterDeviceEventCallback(&HeardB); // not registered any more: nothing happens
    InvokeGfxDeviceEventCallbacks(nullptr, 11, kGfxDeviceEventShutdown);
    EXPECT_EQ((std::vector<int>{101, 301}), s_Heard);

    Graphics()->UnregisterDeviceEventCallback(&HeardA);
    Graphics()->UnregisterDeviceEventCallback(&HeardC);
    s_Heard.clear();
    InvokeGfxDeviceEventCallbacks(nullptr, 11, kGfxDeviceEventInitialize);
    EXPECT_TRUE(s_Heard.empty());
}

TEST(NativePluginInterfaces, SixtySixthDeviceEventCallbackIsRefused)
{
    CallbackArray1<int>& list = GetGlobalCallbackTable().gfxDeviceEvent;
    // Slots already taken by the engine count towards the limit of 65, so they are measured
    // instead of assumed to be zero.
    const uint32_t engineListeners = list.GetNumRegistered();
    ConsoleCapture capture;
    // The same function may be registered repeatedly and takes a slot each time; the loop ends
    // only because of that.
    while (list.GetNumRegistered() < 65)
        Graphics()->RegisterDeviceEventCallback(&HeardA);
    EXPECT_EQ(0, capture.Count("Callback registration failed. Increase kMaxCallback.")) << capture.Text();
    Graphics()->RegisterDeviceEventCallback(&HeardC);
    EXPECT_EQ(1, capture.Count("Callback registration failed. Increase kMaxCallback.")) << capture.Text();
    EXPECT_EQ(65u, list.GetNumRegistered());
    EXPECT_FALSE(list.IsRegistered(&HeardC));

    s_Heard.clear();
    InvokeGfxDeviceEventCallbacks(nullptr, 11, kGfxDeviceEventShutdown);
    // Only the test's own entries write to the log, so the engine's listeners are subtracted from
    // 65.
    EXPECT_EQ(size_t(65 - engineListeners), s_Heard.size());
    EXPECT_EQ(0, std::count(s_Heard.begin(), s_Heard.end(), 301));
    // Empties the shared list of every copy, so that the engine's listeners alone remain.
    while (list.IsRegistered(&HeardA))
        Graphics()->UnregisterDeviceEventCallback(&HeardA);
    EXPECT_EQ(engineListeners, list.GetNumRegistered());
}

TEST(NativePluginInterfaces, ShaderCompilerExtensionConfiguration)
{
    VirelShaderCompilerExtPluginConfigure* configure = GetShaderCompilerExtPluginConfigure();
    ASSERT_NE(nullptr, configure);
    EXPECT_EQ(0u, configure->GetGPUProgramTypeMask());
    EXPECT_EQ(0u, configure->GetShaderTypeMask());

    ShaderKeywordSet used;
    used.Enable(GetShaderKeywordIndex("PLUGIN_TEST_USED"));
    used.Enable(200);
    EXPECT_FALSE(ShaderCompilerExtPlugins::UsesReservedKeywords(used)) << "nothing is reserved yet";

    // Settings go in through the plugin-facing interface and are read back through the concrete
    // class, so both must refer to the same state.
    IVirelShaderCompilerExtPluginConfigure* asPlugin = configure;
    asPlugin->ReserveKeyword("PLUGIN_TEST_RESERVED");
    asPlugin->AddGPUProgramTypes(0x5);
    asPlugin->AddGPUProgramTypes(0x100);
    asPlugin->AddShaderTypes(0x2);
    // Repeated calls add bits to the mask instead of replacing it: 0x5 | 0x100 = 0x105.
    EXPECT_EQ(0x105u, configure->GetGPUProgramTypeMask());
    EXPECT_EQ(0x2u, configure->GetShaderTypeMask());
    EXPECT_FALSE(ShaderCompilerExtPlugins::UsesReservedKeywords(used));

    ShaderKeywordSet reserved;
    reserved.Enable(FindShaderKeywordIndex("PLUGIN_TEST_RESERVED"));
    EXPECT_TRUE(ShaderCompilerExtPlugins::UsesReservedKeywords(reserved));
    // One reserved keyword in the set is enough, even next to keywords that are not reserved.
    used.Enable(FindShaderKeywordIndex("PLUGIN_TEST_RESERVED"));
    EXPECT_TRUE(ShaderCompilerExtPlugins::UsesReservedKeywords(used));
}

namespace
{
// Shared by the query and eye hooks. A true query logs the event and a false one its negative, so
// {-8, 8} shows both which ran and in what order.
std::vector<int> s_Calls;
bool QueryTrue(int event)
{
    s_Calls.push_back(event);
    return true;
}
bool QueryFalse(int event)
{
    s_Calls.push_back(-event);
    return false;
}
void EyeHook(int phase, int eye)
{
    // Packs both arguments into one number: phase 1 with eye 1 gives 11, phase 0 with eye 0 gives
    // 0.
    s_Calls.push_back(phase * 10 + eye);
}
} // namespace

TEST(NativePluginInterfaces, HookQueriesOnEmptyAndFilledLists)
{
    ASSERT_NE(nullptr, GetPluginHookRecords());
    ASSERT_NE(nullptr, GetShaderCompilerExtPluginRecords());
    EXPECT_TRUE(GetPluginHookRecords()->empty());
    EXPECT_TRUE(GetShaderCompilerExtPluginRecords()->empty());
    for (int mode = -1; mode <= 3; ++mode)
        EXPECT_FALSE(PluginHooks::Query(8, mode)) << "empty list, mode " << mode;
    for (int type = 0; type < 32; ++type)
    {
        EXPECT_FALSE(ShaderCompilerExtPlugins::HandlesProgramType(type));
        EXPECT_FALSE(ShaderCompilerExtPlugins::HandlesShaderType(type));
    }
    s_Calls.clear();
    PluginHooks::NotifyEye(PluginHooks::kEyeBeforeRendering, 1);
    EXPECT_TRUE(s_Calls.empty());

    // The third value is the shader type mask with bit 2 set; the fourth is the program type mask
    // with bits 0 and 31 set, the two ends of the range.
    GetShaderCompilerExtPluginRecords()->push_back({nullptr, nullptr, 0x4u, 0x80000001u});
    EXPECT_TRUE(ShaderCompilerExtPlugins::HandlesProgramType(0));
    EXPECT_TRUE(ShaderCompilerExtPlugins::HandlesProgramType(31));
    EXPECT_FALSE(ShaderCompilerExtPlugins::HandlesProgramType(2));
    EXPECT_TRUE(ShaderCompilerExtPlugins::HandlesShaderType(2));
    EXPECT_FALSE(ShaderCompilerExtPlugins::HandlesShaderType(0));
    // Type 32 lies outside the mask. Bit 0 is set, so a shift that wrapped round would wrongly
    // answer true.
    EXPECT_FALSE(ShaderCompilerExtPlugins::HandlesProgramType(32));

    GetPluginHookRecords()->push_back({nullptr, &EyeHook, &QueryFalse});
    // A record without any functions must be skipped by both the notifications and the queries.
    GetPluginHookRecords()->push_back({nullptr, nullptr, nullptr});
    s_Calls.clear();
    PluginHooks::NotifyEye(PluginHooks::kEyeBeforeRendering, 1);
    PluginHooks::NotifyEye(PluginHooks::kEyeAfterRendering, 0);
    EXPECT_EQ((std::vector<int>{11, 0}), s_Calls);

    struct Case
    {
        int mode;
        bool withTrue;
        bool expected;
    };
    // With only a false query, mode 0 answers true and mode 1 false; adding a true query swaps
    // them. Modes 2, 3 and -1 answer false in the rows listed.
    const Case cases[] = {
        {0, false, true}, {1, false, false}, {2, false, false}, {3, false, false},
        {0, true, false}, {1, true, true},   {2, true, false},  {-1, true, false},
    };
    for (const Case& c : cases)
    {
        // The true query is added once and stays, so the rows without it must come first in the
        // table.
        if (c.withTrue && GetPluginHookRecords()->size() == 2)
            GetPluginHookRecords()->push_back({nullptr, nullptr, &QueryTrue});
        s_Calls.clear();
        EXPECT_EQ(c.expected, PluginHooks::Query(8, c.mode)) << "mode " << c.mode << " with true " << c.withTrue;
        if (c.mode == 2)
        {
            EXPECT_EQ(c.withTrue ? (std::vector<int>{-8, 8}) : (std::vector<int>{-8}), s_Calls)
                << "mode 2 calls every query";
        }
    }
    // The lists outlive the test and hold pointers to its functions, so they are emptied again.
    GetPluginHookRecords()->clear();
    GetShaderCompilerExtPluginRecords()->clear();
}
