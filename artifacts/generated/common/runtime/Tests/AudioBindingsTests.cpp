// The audio bindings: the active listener (the one added last, none without one), a listener's
// extension property records by index with 0 outside them and cleared by extension name, a
// clip's ambisonic flag, the plug-in names, empty without an audio manager, and the source's
// calls: the play warning for a delay, before the raise for a dead source, and a one-shot
// without a clip that never raises.
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Bindings::ManagedPropertyName;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;

// PrepareTypeRegistry takes a single registration function, so this one brings in the listener,
// clip and source classes together.
void RegisterListenerAndClipClasses(TypeRegistry& registry)
{
    RegisterAudioListenerClasses(registry);
    RegisterAudioClipClasses(registry);
    RegisterAudioSourceClasses(registry);
}

class AudioBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        // The classes must be registered before a test adds components by name or produces a clip,
        // so this happens in SetUp and a failure stops the test.
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(AudioListener::kPersistentTypeID,
                                                                  &RegisterListenerAndClipClasses));
    }

    // Puts each listener on a game object of its own. The order of the calls is the order in which
    // the listeners are added, and that order decides which one is active.
    AudioListener& Listener(const char* name)
    {
        GameObject* go = MakeGameObject(name);
        AddComponentsByName(*go, {"AudioListener"});
        AudioListener* listener = go->QueryComponent<AudioListener>();
        EXPECT_NE(nullptr, listener);
        return *listener;
    }
};

TEST_F(AudioBindingsTest, TheActiveListenerIsTheOneAddedLastAndNoneWithoutAny)
{
    typedef Ref (*Get)();
    Get get = Resolve<Get>("VirelEngine.AudioExtensionManager::GetAudioListener()");
    // A non-null start value that is never dereferenced: the null expected below can only come
    // from the call.
    Ref found = reinterpret_cast<Ref>(1);
    EXPECT_EQ(bindingstest::kNothing, RunAsManaged([&] { found = get(); }));
    EXPECT_EQ(nullptr, found) << "no listener";

    AudioListener& first = Listener("First");
    AudioListener& second = Listener("Second");
    RunAsManaged([&] { found = get(); });
    // The call returns a managed object, so its cached native pointer is compared with the
    // listener.
    EXPECT_EQ(&second, Bindings::CachedPtrOf(found));
    // With the second listener out of the list, the first is the last one left and becomes active
    // again without being added anew.
    second.SetEnabled(false);
    RunAsManaged([&] { found = get(); });
    EXPECT_EQ(&first, Bindings::CachedPtrOf(found)) << "a disabled listener leaves the list";
}

TEST_F(AudioBindingsTest, AListenersExtensionPropertiesReadByIndexAndZeroOutsideAndClearByExtensionName)
{
    AudioListener& listener = Listener("Ears");
    // Extension 7 gets two records with another extension's record between them, so clearing by
    // name has to remove entries that are not adjacent.
    listener.AddExtensionProperty(7, 70, 0.5f);
    listener.AddExtensionProperty(8, 80, 1.5f);
    listener.AddExtensionProperty(7, 71, 2.5f);
    Ref self = Managed(&listener);
    ASSERT_NE(nullptr, self);

    typedef int32_t (*Count)(Ref);
    typedef void (*ReadName)(Ref, int32_t, ManagedPropertyName*);
    typedef float (*ReadValue)(Ref, int32_t);
    typedef void (*Clear)(Ref, const ManagedPropertyName*);
    Count count = Resolve<Count>("VirelEngine.AudioListener::GetNumExtensionProperties()");
    ReadName extension = Resolve<ReadName>("VirelEngine.AudioListener::INTERNAL_CALL_ReadExtensionName("
                                           "VirelEngine.AudioListener,System.Int32,VirelEngine.PropertyName&)");
    ReadName property = Resolve<ReadName>("VirelEngine.AudioListener::INTERNAL_CALL_ReadExtensionPropertyName("
                                          "VirelEngine.AudioListener,System.Int32,VirelEngine.PropertyName&)");
    ReadValue value = Resolve<ReadValue>("VirelEngine.AudioListener::ReadExtensionPropertyValue(System.Int32)");
    Clear clear = Resolve<Clear>("VirelEngine.AudioListener::INTERNAL_CALL_ClearExtensionProperties("
                                 "VirelEngine.AudioListener,VirelEngine.PropertyName&)");

    struct Row
    {
        int32_t index;
        int32_t extension;
        int32_t property;
        float value;
    };
    // The first three rows are the records in the order they were added. Indexes -1 and 3 lie just
    // outside the valid range 0 to 2 and read as zeros without raising.
    const Row rows[] = {{0, 7, 70, 0.5f}, {1, 8, 80, 1.5f}, {2, 7, 71, 2.5f}, {-1, 0, 0, 0.0f}, {3, 0, 0, 0.0f}};
    RunAsManaged(
        [&]
        {
            EXPECT_EQ(3, count(self));
            for (const Row& row : rows)
            {
                // No row expects -5, so when index 3 gives extension id 0, the call must have
                // written it; a call that left the output alone would fail.
                ManagedPropertyName name{-5};
                extension(self, row.index, &name);
                EXPECT_EQ(row.extension, name.id) << row.index;
                property(self, row.index, &name);
                EXPECT_EQ(row.property, name.id) << row.index;
                EXPECT_EQ(row.value, value(self, row.index)) << row.index;
            }
            const ManagedPropertyName seven{7};
            // Clearing extension 7 removes records 0 and 2. The count drops from 3 to 1, and the
            // record of extension 8 moves from index 1 to index 0.
            clear(self, &seven);
            EXPECT_EQ(1, count(self));
            ManagedPropertyName left{0};
            extension(self, 0, &left);
            EXPECT_EQ(8, left.id);
        });
}

TEST_F(AudioBindingsTest, TheSourcesCallsReachTheNativeSourceAndADeadSourceRaisesAfterThePlayWarning)
{
    GameObject* go = MakeGameObject("Speaker");
    AddComponentsByName(*go, {"AudioSource"});
    AudioSource* source = go->QueryComponent<AudioSource>();
    ASSERT_NE(nullptr, source);
    // The test owns this clip and deletes it at the end. It has to outlive the source, because the
    // last one-shot call needs a live clip on a dead source.
    AudioClip* native = Object::Produce<AudioClip>();
    Ref self = Managed(source);
    Ref clip = Managed(native);
    typedef void (*SetVolume)(Ref, float);
    typedef Ref (*GetClip)(Ref);
    typedef void (*SetClip)(Ref, Ref);
    typedef void (*Play)(Ref, uint64_t);
    typedef void (*Plain)(Ref);
    typedef bool (*Flag)(Ref);
    typedef void (*OneShot)(Ref, Ref, float);
    SetVolume setVolume = Resolve<SetVolume>("VirelEngine.AudioSource::set_volume(System.Single)");
    GetClip getClip = Resolve<GetClip>("VirelEngine.AudioSource::get_clip()");
    SetClip setClip = Resolve<SetClip>("VirelEngine.AudioSource::set_clip(VirelEngine.AudioClip)");
    Play play = Resolve<Play>("VirelEngine.AudioSource::Play(System.UInt64)");
    Plain stop = Resolve<Plain>("VirelEngine.AudioSource::Stop()");
    Flag playing = Resolve<Flag>("VirelEngine.AudioSource::get_isPlaying()");
    Flag spatialize = Resolve<Flag>("VirelEngine.AudioSource::get_spatializeInternal()");
    OneShot oneShot =
        Resolve<OneShot>("VirelEngine.AudioSource::PlayOneShotHelper(VirelEngine.AudioClip,System.Single)");

    Ref back = nullptr;
    EXPECT_EQ(bindingstest::kNothing, RunAsManaged(
                                          [&]
                                          {
                                              // Deliberately above the limit: the native volume is
                                              // expected to be 1.0 afterwards, so 1.5 is clamped
                                              // and not stored or refused.
                                              setVolume(self, 1.5f);
                                              setClip(self, clip);
                                              back = getClip(self);
                                              play(self, 0);
                                              EXPECT_FALSE(playing(self)) << "without an audio system nothing plays";
                                              stop(self);
                                              // Set on the native source and read back through the
                                              // binding, which shows that the getter reports the
                                              // native state.
                                              source->SetSpatialize(true);
                                              EXPECT_TRUE(spatialize(self));
                                          }));
    EXPECT_FLOAT_EQ(1.0f, source->GetVolume());
    EXPECT_EQ(native, source->GetClip());
    // The getter hands back the very managed object that was assigned, not a second wrapper around
    // the same clip.
    EXPECT_EQ(clip, back);
    // A null clip is a valid argument here: it takes the clip off the source and raises nothing.
    EXPECT_EQ(bindingstest::kNothing, RunAsManaged([&] { setClip(self, nullptr); }));
    EXPECT_EQ(nullptr, source->GetClip());

    {
        // The log record lives only in this block. The dead-source check below starts with a new
        // one, so each count covers a single call.
        bindingstest::LogRecord log;
        // Any delay other than 0 would do for this check. On a live source the deprecated argument
        // brings one warning and no exception.
        EXPECT_EQ(bindingstest::kNothing, RunAsManaged([&] { play(self, 44100); }));
        ASSERT_EQ(1u, log.entries.size());
        EXPECT_NE(std::string::npos,
                  log.entries[0].find("Delayed playback via the optional argument of Play is deprecated. Use "
                                      "PlayDelayed instead!"))
            << log.entries[0];
    }

    // A destroyed source: the delay warning still comes first, then the raise; a one-shot without
    // a clip stays quiet, one with a clip raises.
    DestroyObjectImmediate(source);
    {
        bindingstest::LogRecord log;
        EXPECT_EQ(bindingstest::kNullReference, RunAsManaged([&] { play(self, 44100); }));
        EXPECT_EQ(1u, log.entries.size());
    }
    // The source is dead in both one-shot calls and only the clip differs. The quiet first call
    // shows that a missing clip ends the call before the source is required, so swapping those
    // checks in the binding would break this.
    EXPECT_EQ(bindingstest::kNothing, RunAsManaged([&] { oneShot(self, nullptr, 1.0f); }));
    EXPECT_EQ(bindingstest::kNullReference, RunAsManaged([&] { oneShot(self, clip, 1.0f); }));
    // Deleted only after the last call that passes its managed object; earlier, the one-shot above
    // would no longer be given a live clip.
    Object::Delete(native);
}

TEST_F(AudioBindingsTest, AClipAnswersItsAmbisonicFlagAndThePluginNamesAreEmptyWithoutAnAudioManager)
{
    AudioClip* clip = Object::Produce<AudioClip>();
    Ref managed = Managed(clip);
    typedef bool (*Flag)(Ref);
    Flag ambisonic = Resolve<Flag>("VirelEngine.AudioClip::get_ambisonic()");
    // These two calls are static and take no receiver, unlike the clip's flag, which is read
    // through its managed object.
    typedef OzmirtString* (*Name)();
    Name spatializer = Resolve<Name>("VirelEngine.AudioSettings::GetSpatializerPluginName()");
    Name decoder = Resolve<Name>("VirelEngine.AudioSettings::GetAmbisonicDecoderPluginName()");
    RunAsManaged(
        [&]
        {
            // Read before and after the native change, so a binding that gave a fixed answer or
            // kept an old one would fail.
            EXPECT_FALSE(ambisonic(managed));
            clip->SetAmbisonic(true);
            EXPECT_TRUE(ambisonic(managed));
            EXPECT_EQ("", bindingstest::ToStd(spatializer()));
            EXPECT_EQ("", bindingstest::ToStd(decoder()));
        });
    Object::Delete(clip);
}
} // namespace
