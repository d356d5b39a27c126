// The members of Application and CullingGroup as scripts reach them on the real engine: the
// script classes' members, the bindings registered at start-up and the settings, managers,
// URL opener and native records behind them.
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/iOS/OpenURL.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::CoreClass;
using virelenginetest::FindMethod;

class ApplicationScriptTest : public virelenginetest::NativeBindingsTest
{
};

bool RecordURL(const char* url, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(url);
    return true;
}

TEST_F(ApplicationScriptTest, TheMembersReachTheEngineThroughTheApplicationsInternalCalls)
{
    OzmirtClass* application = CoreClass("VirelEngine", "Application");
    ASSERT_NE(nullptr, application);

    // The frame rate a script asks for is the player's own setting, the one the shell reads.
    const int previousRate = GetTargetFrameRate();
    for (int32_t rate : {30, -1})
    {
        ASSERT_EQ(nullptr, Call(application, "set_targetFrameRate", nullptr, {&rate}).exception);
        EXPECT_EQ(rate, GetTargetFrameRate());
    }
    SetTargetFrameRate(previousRate);

    const bool wasPlaying = IsPlayModeActive();
    for (bool playing : {true, false})
    {
        SetPlayModeActive(playing);
        EXPECT_EQ(playing, Call(application, "get_isPlaying", nullptr).AsBool());
    }
    SetPlayModeActive(wasPlaying);
    EXPECT_FALSE(Call(application, "get_isEditor", nullptr).AsBool());
    OzmirtMethod* platform = FindMethod(application, "get_platform", 0);
    ASSERT_NE(nullptr, platform);
    EXPECT_EQ(CoreClass("VirelEngine", "PlatformId"), ozmirt_type_get_class(ozmirt_method_get_return_type(platform)));
    EXPECT_EQ(8, Call(platform, nullptr).AsInt32());

    std::vector<std::string> opened;
    SetURLOpener(&RecordURL, &opened);
    EXPECT_EQ(nullptr,
              Call(application, "OpenURL", nullptr, {ozmirt_string_new("https://example.org/lanes")}).exception);
    {
        // The opener refuses what is no web or mail address, with a logged error.
        ConsoleCapture refused;
        EXPECT_EQ(nullptr, Call(application, "OpenURL", nullptr, {ozmirt_string_new("file:///etc")}).exception);
    }
    SetURLOpener(nullptr, nullptr);
    EXPECT_EQ(std::vector<std::string>{"https://example.org/lanes"}, opened);

    virelenginetest::ScopedInputManager input;
    ASSERT_NE(nullptr, input.Get());
    ASSERT_FALSE(input.Get()->GetQuitRequested());
    ASSERT_EQ(nullptr, Call(application, "Quit", nullptr).exception);
    EXPECT_TRUE(input.Get()->GetQuitRequested());
    EXPECT_TRUE(input.Get()->GetQuitConfirmed());
}

void** RecordSlotOf(OzmirtObject* group)
{
    return reinterpret_cast<void**>(reinterpret_cast<char*>(group) + kOzmirtObjectHeaderSize);
}

TEST_F(ApplicationScriptTest, ACullingGroupIsFreedByDisposeAndItsFinalizerReportsOnlyAGroupNeverDisposed)
{
    OzmirtClass* klass = CoreClass("VirelEngine", "CullingGroup");
    ASSERT_NE(nullptr, klass);
    OzmirtMethod* dispose = FindMethod(klass, "Dispose", 0);
    OzmirtMethod* finalize = FindMethod(klass, "Finalize", 0);
    ASSERT_TRUE(dispose != nullptr && finalize != nullptr);
    const struct
    {
        const char* what;
        bool disposed;
        bool reported;
    } cases[] = {{"disposed", true, false}, {"never disposed", false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        OzmirtObject* group = ozmirt_object_new(klass);
        *RecordSlotOf(group) = VIREL_NEW(CullingGroup, CullingGroup::kMemoryLabel)();
        ConsoleCapture console;
        if (c.disposed)
        {
            ASSERT_EQ(nullptr, Call(dispose, group).exception);
            EXPECT_EQ(nullptr, *RecordSlotOf(group));
            // Disposing again finds nothing to free.
            EXPECT_EQ(nullptr, Call(dispose, group).exception);
        }
        // On the main thread the record is freed at once; the leak check sees any left.
        EXPECT_EQ(nullptr, Call(finalize, group).exception);
        EXPECT_EQ(nullptr, *RecordSlotOf(group));
        EXPECT_EQ(c.reported, console.Text().find("Culling group was not disposed.") != std::string::npos);
    }
}
} // namespace
