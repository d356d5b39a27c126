// The managed audio module: the image and its classes, the extension manager's tick (the plug-in
// name check, the stop check of 1 + count / 8 tracked extensions, untracking), a played source
// that needs no extension, one-shots reaching the native helper (a null clip too), and the script
// callbacks of clips and of the audio settings.
#include "Managed/VirelEngine/Audio.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace VirelEngine;

// Number of times the spatializer plug-in name was asked for. SetUp zeroes it, and the empty-tick
// test zeroes it again after its warm-up tick.
int s_PluginNameCalls = 0;
// Answers that Spatialized and Ambisonic give whatever source or clip they are asked about. The
// play test runs through their four combinations, and SetUp puts both back to false.
bool s_Spatialized = false;
bool s_Ambisonic = false;
// Extensions in the order their OnStop or OnUpdate ran. The tick test clears both lists before a
// tick, so their sizes are counts for that tick alone.
std::vector<SourceAudioExtension*> s_Stopped;
std::vector<SourceAudioExtension*> s_Updated;

OzmirtString* SpatializerPluginName()
{
    ++s_PluginNameCalls;
    return ozmirt_string_new("");
}
OzmirtString* DecoderPluginName()
{
    return ozmirt_string_new("");
}
// Answers null, so the ticks in this file run without a listener object.
Object* NoListener()
{
    return nullptr;
}
bool Spatialized(AudioSource*)
{
    return s_Spatialized;
}
// One recorded call of the one-shot helper. The clip is kept as a bare pointer, because the test
// only compares which object arrived.
struct OneShotCall
{
    AudioClip* clip;
    float scale;
};
std::vector<OneShotCall> s_OneShots;
void OneShotHelper(AudioSource*, AudioClip* clip, float scale)
{
    s_OneShots.push_back(OneShotCall{clip, scale});
}
// The clip SourceClip reports for whichever source asks. SetUp does not reset it, so a test that
// sets it has to put null back itself.
AudioClip* s_SourceClip = nullptr;
AudioClip* SourceClip(AudioSource*)
{
    return s_SourceClip;
}
bool Ambisonic(AudioClip*)
{
    return s_Ambisonic;
}
// Makes the id from the text's length alone: null gives 0 and "abc" gives 4, the added 1 keeping
// an empty text apart from null. Texts of equal length share an id, so a test that has to tell
// such names apart can't rely on it.
void NameFromString(OzmirtString* text, PropertyName* name)
{
    name->id = text != nullptr ? int32_t(ozmirt_string_length(text)) + 1 : 0;
}
void CountStop(SourceAudioExtension* self)
{
    s_Stopped.push_back(self);
}
void CountUpdate(SourceAudioExtension* self)
{
    s_Updated.push_back(self);
}

// Declares the class on the first call and hands out the same one afterwards.
// SourceAudioExtension::s_Class is its parent, so the runtime has to be started before the first
// call; SetUp does that.
OzmirtClass* CountingExtensionClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("AudioModuleTests.dll");
        // The instance size is that of the parent because the class adds no fields. Objects of it
        // can therefore be handled as SourceAudioExtension, as Tracked does.
        s_Class = ozmirt::DeclareClass(image, "AudioTests", "CountingExtension", SourceAudioExtension::s_Class,
                                       int32_t(sizeof(SourceAudioExtension)));
        // The two recorders take the names OnStop and OnUpdate and are virtual, so the manager's
        // calls on a tracked SourceAudioExtension end in them.
        const uint32_t virtualMember = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
        ozmirt::AddInstanceMethod<&CountStop>(s_Class, "OnStop", virtualMember);
        ozmirt::AddInstanceMethod<&CountUpdate>(s_Class, "OnUpdate", virtualMember);
    }
    return s_Class;
}

class AudioModuleTest : public testing::Test
{
protected:
    // Starts the runtime first, since the class pointers and the shared manager state used below
    // depend on it, then registers the native functions and clears what an earlier test left.
    void SetUp() override
    {
        virelenginetest::StartRuntime();
        // The keys are full managed signatures: namespace, class, method and parameter types, with
        // & for a by-reference parameter. A changed signature on the managed side needs the same
        // change here.
        virelenginetest::AddStandIns({
            {"VirelEngine.AudioSettings::GetSpatializerPluginName()",
             virelenginetest::StandInFunction<&SpatializerPluginName>()},
            {"VirelEngine.AudioSettings::GetAmbisonicDecoderPluginName()",
             virelenginetest::StandInFunction<&DecoderPluginName>()},
            {"VirelEngine.AudioExtensionManager::GetAudioListener()", virelenginetest::StandInFunction<&NoListener>()},
            {"VirelEngine.AudioSource::get_spatializeInternal()", virelenginetest::StandInFunction<&Spatialized>()},
            {"VirelEngine.AudioSource::get_clip()", virelenginetest::StandInFunction<&SourceClip>()},
            {"VirelEngine.AudioSource::PlayOneShotHelper(VirelEngine.AudioClip,System.Single)",
             virelenginetest::StandInFunction<&OneShotHelper>()},
            {"VirelEngine.AudioClip::get_ambisonic()", virelenginetest::StandInFunction<&Ambisonic>()},
            {"VirelEngine.PropertyNameUtils::PropertyNameFromString_Injected(System.String,VirelEngine.PropertyName&)",
             virelenginetest::StandInFunction<&NameFromString>()},
        });
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use the
        // manager without its class.
        ASSERT_NE(nullptr, AudioExtensionManager::s_Class);
        AudioExtensionManagerShared* shared = AudioExtensionManager::Shared();
        // The manager's state outlives a test. The untracking test, for one, ends with two
        // extensions still in the list, which would spoil the zero count the play test expects.
        Events::ManagedListClear(shared->sourcesToUpdate);
        shared->nextStopIndex = 0;
        s_PluginNameCalls = 0;
        s_Spatialized = false;
        s_Ambisonic = false;
        s_Stopped.clear();
        s_Updated.clear();
    }

    // A tracked extension of the counting class whose source is the one given (null: gone).
    SourceAudioExtension* Tracked(AudioSource* source)
    {
        SourceAudioExtension* extension =
            reinterpret_cast<SourceAudioExtension*>(ozmirt_object_new(CountingExtensionClass()));
        // -1 is the index of an extension outside the list, the same value Untrack leaves behind.
        // It is set before Track because 0 would name the first place in the list.
        extension->updateIndex = -1;
        extension->audioSource = source;
        AudioExtensionManager::Track(extension);
        return extension;
    }

    static int32_t TrackedCount() { return AudioExtensionManager::Shared()->sourcesToUpdate->size; }

    // Runs one tick as managed code and returns the exception it raised; the tests expect null,
    // meaning the tick ran to its end.
    static OzmirtObject* Tick()
    {
        return virelenginetest::RunAsManaged([] { AudioExtensionManager::Tick(); });
    }
};

TEST_F(AudioModuleTest, TheAudioClassesLiveInTheAudioModuleImage)
{
    OzmirtImage* image = ozmirt_image_loaded(kAudioModuleAssembly);
    ASSERT_NE(nullptr, image);
    struct Row
    {
        const char* nameSpace;
        const char* name;
        OzmirtClass* declared;
    };
    const Row rows[] = {
        {"VirelEngine", "AudioClip", AudioClip::s_Class},
        {"VirelEngine", "AudioSource", AudioSource::s_Class},
        {"VirelEngine", "AudioListener", AudioListener::s_Class},
        {"VirelEngine", "AudioSettings", AudioSettings::s_Class},
        {"VirelEngine", "AudioExtensionManager", AudioExtensionManager::s_Class},
        {"VirelEngine", "SourceAudioExtension", SourceAudioExtension::s_Class},
        {"VirelEngine", "ListenerAudioExtension", ListenerAudioExtension::s_Class},
        {"VirelEngine.Audio", "AudioClipPlayable", Audio::AudioClipPlayable::s_Class},
        {"VirelEngine.Audio", "AudioMixerPlayable", Audio::AudioMixerPlayable::s_Class},
        {"VirelEngine.Audio", "AudioPlayableOutput", Audio::AudioPlayableOutput::s_Class},
    };
    for (const Row& row : rows)
    {
        // Checked apart from the lookup below: a class that was neither declared nor found would
        // be null on both sides and pass the equality check.
        EXPECT_NE(nullptr, row.declared) << row.name;
        EXPECT_EQ(row.declared, ozmirt_class_from_name(image, row.nameSpace, row.name)) << row.name;
    }
    // The lookup in the core module's image has to fail, which shows that AudioSource is declared
    // in the audio image and not in both.
    EXPECT_EQ(nullptr, ozmirt_class_from_name(ozmirt_image_loaded(kCoreModuleAssembly), "VirelEngine", "AudioSource"));
    // The entry points the native audio manager calls by name.
    const std::pair<const char*, int> entries[] = {
        {"InvokeOnAudioConfigurationChanged", 1}, {"InvokeOnAudioManagerUpdate", 0}, {"InvokeOnAudioSourcePlay", 1}};
    // The number beside a name is its parameter count and is part of the lookup:
    // InvokeOnAudioSourcePlay takes the source, InvokeOnAudioManagerUpdate takes nothing.
    for (const auto& entry : entries)
        EXPECT_NE(nullptr, virelenginetest::FindMethod(AudioSettings::s_Class, entry.first, entry.second))
            << entry.first;
}

TEST_F(AudioModuleTest, ATickWithNothingTrackedOnlyChecksThePluginName)
{
    // The first tick takes the plug-in name (looking for its entries, of which there are none).
    EXPECT_EQ(nullptr, Tick());
    // The warm-up tick has asked for the name too, so the counter starts over and the 1 expected
    // below belongs to the second tick alone.
    s_PluginNameCalls = 0;
    EXPECT_EQ(nullptr, Tick());
    EXPECT_EQ(1, s_PluginNameCalls);
    EXPECT_EQ(0, AudioExtensionManager::Shared()->nextStopIndex);
    EXPECT_TRUE(AudioExtensionManager::Shared()->builtinsRegistered);
    EXPECT_TRUE(s_Stopped.empty());
}

// The number stopped follows from the count before the tick, with integer division: 16 gives 1 +
// 16 / 8 = 3, 13 gives 1 + 1 = 2, and anything from 7 down to 1 gives 1. With no source left,
// whatever the check looks at is stopped, so the budget is used in full until the list is empty.
TEST_F(AudioModuleTest, ATickStopsAndUntracksOnePlusAnEighthOfTheExtensionsWhoseSourcesAreGone)
{
    struct Case
    {
        int tracked;
        // Expected stops, one entry for a tick. The entries add up to the tracked count, and the
        // closing 0 covers a tick over the emptied list.
        std::vector<int> stoppedPerTick;
    };
    const Case cases[] = {
        // 16 -> 13 -> 11 -> 9 -> 7, then one a tick.
        {16, {3, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 0}},
        {7, {1, 1, 1, 1, 1, 1, 1, 0}},
        {1, {1, 0}},
    };
    for (const Case& c : cases)
    {
        for (int i = 0; i < c.tracked; ++i)
            Tracked(nullptr);
        // Holds for the later cases only because the case before ran its list down to zero;
        // nothing in this loop clears the list.
        ASSERT_EQ(c.tracked, TrackedCount());
        int left = c.tracked;
        for (size_t tick = 0; tick < c.stoppedPerTick.size(); ++tick)
        {
            s_Stopped.clear();
            s_Updated.clear();
            ASSERT_EQ(nullptr, Tick());
            // Compared with the count from before this tick's stops, so an extension that is
            // stopped in a tick has still had its update in it.
            EXPECT_EQ(size_t(left), s_Updated.size()) << "every tracked extension is updated first";
            EXPECT_EQ(size_t(c.stoppedPerTick[tick]), s_Stopped.size()) << c.tracked << " tick " << tick;
            left -= int(s_Stopped.size());
            EXPECT_EQ(left, TrackedCount());
            // An index of -1 shows that the stopped extension was really untracked, and not merely
            // that the list became shorter.
            for (SourceAudioExtension* stopped : s_Stopped)
                EXPECT_EQ(-1, stopped->updateIndex);
        }
        EXPECT_EQ(0, TrackedCount());
    }
}

// The three start at places 0, 1 and 2. Removing a from place 0 moves c there from place 2, while
// b stays at 1, so removal shifts no other entry but changes the order of the list.
TEST_F(AudioModuleTest, UntrackingMovesTheLastEntryIntoTheFreedPlaceAndASecondUntrackChangesNothing)
{
    SourceAudioExtension* a = Tracked(nullptr);
    SourceAudioExtension* b = Tracked(nullptr);
    SourceAudioExtension* c = Tracked(nullptr);
    EXPECT_EQ(2, c->updateIndex);
    AudioExtensionManager::Untrack(a);
    EXPECT_EQ(-1, a->updateIndex);
    EXPECT_EQ(0, c->updateIndex);
    EXPECT_EQ(1, b->updateIndex);
    EXPECT_EQ(2, TrackedCount());
    // The index is already -1, so this call must leave the list alone; removing an entry here
    // would drop b or c.
    AudioExtensionManager::Untrack(a);
    EXPECT_EQ(-1, a->updateIndex);
    EXPECT_EQ(2, TrackedCount());
    // The list holds plain object pointers, so the entry is compared with the address of the
    // object's header.
    EXPECT_EQ(&c->header, Events::ManagedListAt(AudioExtensionManager::Shared()->sourcesToUpdate, 0));
}

TEST_F(AudioModuleTest, PlayingASourceThatNeedsNoExtensionAttachesAndTracksNothing)
{
    // Static storage gives the clip a non-null native pointer that stays valid beyond the test.
    static char s_Native[16];
    AudioSource* source = reinterpret_cast<AudioSource*>(ozmirt_object_new(AudioSource::s_Class));
    AudioClip* clip = reinterpret_cast<AudioClip*>(ozmirt_object_new(AudioClip::s_Class));
    clip->m_NativeObject = s_Native;
    s_SourceClip = clip;
    for (bool spatialized : {false, true})
        for (bool ambisonic : {false, true})
        {
            s_Spatialized = spatialized;
            s_Ambisonic = ambisonic;
            // Goes in through the entry point that the native audio manager uses for a starting
            // source, so the decision whether an extension is needed is covered as well.
            EXPECT_EQ(nullptr, virelenginetest::RunAsManaged([&] { AudioSettings::InvokeOnAudioSourcePlay(source); }));
            // No extension definition is registered, so even a spatialized or ambisonic play
            // finds nothing to attach.
            EXPECT_EQ(nullptr, source->spatializerExtension);
            EXPECT_EQ(nullptr, source->ambisonicExtension);
            EXPECT_EQ(0, TrackedCount());
        }
    // SetUp leaves this pointer alone, and a later test should not be handed this test's clip.
    s_SourceClip = nullptr;
}

TEST_F(AudioModuleTest, AOneShotGoesToTheHelperAtScaleOneEvenWithoutAClip)
{
    static char s_Native[16];
    AudioSource* source = reinterpret_cast<AudioSource*>(ozmirt_object_new(AudioSource::s_Class));
    AudioClip* clip = reinterpret_cast<AudioClip*>(ozmirt_object_new(AudioClip::s_Class));
    clip->m_NativeObject = s_Native;
    // The record is not among the things SetUp clears, so it is emptied here before the calls are
    // counted.
    s_OneShots.clear();
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               // The calls without a scale pass 1, and the third shows that a
                               // given scale arrives unchanged. They run in one managed block, so
                               // the null clip in the middle must not raise, or the third call
                               // would be lost.
                               AudioSource::PlayOneShot(source, clip);
                               AudioSource::PlayOneShot(source, nullptr);
                               AudioSource::PlayOneShot(source, clip, 0.25f);
                           }));
    // Fatal, because the checks below index the first three records.
    ASSERT_EQ(3u, s_OneShots.size());
    EXPECT_EQ(clip, s_OneShots[0].clip);
    EXPECT_EQ(1.0f, s_OneShots[0].scale);
    EXPECT_EQ(nullptr, s_OneShots[1].clip) << "a null clip still reaches the native side";
    EXPECT_EQ(1.0f, s_OneShots[1].scale);
    EXPECT_EQ(0.25f, s_OneShots[2].scale);
}

std::vector<int32_t> s_Positions;
void RecordPosition(int32_t position)
{
    s_Positions.push_back(position);
}
bool s_DeviceChanged = false;
void RecordChange(bool changed)
{
    s_DeviceChanged = changed;
}

// Makes the same two calls twice, first with no callback set and then with one on the clip and one
// on the settings. The first round must neither raise nor record a position.
TEST_F(AudioModuleTest, TheCallbacksOfClipsAndSettingsAreCalledOnlyWhenSet)
{
    AudioClip* clip = reinterpret_cast<AudioClip*>(ozmirt_object_new(AudioClip::s_Class));
    s_Positions.clear();
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               AudioClip::InvokePCMSetPositionCallback(clip, 5);
                               AudioSettings::InvokeOnAudioConfigurationChanged(true);
                           }));
    EXPECT_TRUE(s_Positions.empty());

    OzmirtClass* handlers = CountingExtensionClass();
    // Function statics, so the two methods are added to the shared class once even when the test
    // is repeated in one process.
    static OzmirtMethod* s_RecordPosition = ozmirt::AddStaticMethod<&RecordPosition>(handlers, "RecordPosition");
    static OzmirtMethod* s_RecordChange = ozmirt::AddStaticMethod<&RecordChange>(handlers, "RecordChange");
    // The delegate's target is null because the handler is a static method.
    clip->m_PCMSetPositionCallback =
        ozmirt::CreateDelegate(AudioClip::s_PcmSetPositionCallbackClass, nullptr, s_RecordPosition);
    AudioSettings::Shared()->onAudioConfigurationChanged =
        ozmirt::CreateDelegate(AudioSettings::s_ConfigChangedHandlerClass, nullptr, s_RecordChange);
    ASSERT_NE(nullptr, clip->m_PCMSetPositionCallback);
    ASSERT_NE(nullptr, AudioSettings::Shared()->onAudioConfigurationChanged);
    EXPECT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               AudioClip::InvokePCMSetPositionCallback(clip, 5);
                               AudioSettings::InvokeOnAudioConfigurationChanged(true);
                           }));
    // Comparing the whole vector checks the count as well: one call with position 5, and nothing
    // left from the round without a callback.
    EXPECT_EQ(std::vector<int32_t>{5}, s_Positions);
    EXPECT_TRUE(s_DeviceChanged);
    // The settings object is shared and outlives the test, so the handler is taken off again; the
    // clip's callback belongs to this test's own clip.
    AudioSettings::Shared()->onAudioConfigurationChanged = nullptr;
}
} // namespace
