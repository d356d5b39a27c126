// A native audio clip handed to scripts is an instance of the script class VirelEngine.AudioClip
// of the audio module bound to it: the script face of the clip asset.
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <gtest/gtest.h>

namespace
{
class AudioClipScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        ASSERT_NE(nullptr,
                  ObjectTestSupport::PrepareTypeRegistry(AudioClip::kPersistentTypeID, &RegisterAudioClipClasses));
        // The player registers its classes before the scripts load; here the script manager
        // looks at the classes again, so that its table knows the clip.
        GetMonoManagerPtr()->BuildClassTables();
    }
};

TEST_F(AudioClipScriptTest, ANativeClipReachesScriptsAsTheScriptAudioClipBoundToIt)
{
    AudioClip* clip = Object::Produce<AudioClip>();
    ASSERT_NE(nullptr, clip);
    OzmirtObject* managed = Managed(clip);
    ASSERT_NE(nullptr, managed);
    EXPECT_EQ(ozmirt_class_from_name(ozmirt_image_loaded(kAudioModuleAssembly), "VirelEngine", "AudioClip"),
              ozmirt_object_get_class(managed))
        << "the audio module's class";
    EXPECT_EQ(clip, Bindings::GetNativeOrNull<AudioClip>(managed));
    EXPECT_EQ(managed, Managed(clip)) << "one script object per clip";
    Object::Delete(clip);
    EXPECT_EQ(nullptr, Bindings::GetNativeOrNull<AudioClip>(managed)) << "a deleted clip is gone for scripts";
}
} // namespace
