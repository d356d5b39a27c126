/*
 * Exercises the sound kit through its public calls, in two suites that each check a result code
 * and then the state the call leaves behind. The graph tests share a fixture that opens a system
 * with no audible output, and look at how groups, units and channels are wired after adds, removes
 * and releases. The memory tests write to a WAV file instead, install their own allocation hooks
 * before the system exists, and take them out again once it is released. Their hooks report
 * through globals, since a hook is a bare function with no context argument. The last test replays
 * one scripted session many times, refusing a different allocation in each replay, and compares
 * graph snapshots.
 */
#include "Kits/FMOD/Tests/KitTestSupport.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace FMOD;

// Fixture for tests that need a running system. SetUp picks the output before creating the system,
// then keeps the master group for comparisons; TearDown releases the system while m_Kit is still
// alive, because members are destroyed only after TearDown returns.
class FMODGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformOutput output;
        output.output = FMOD_OUTPUTTYPE_NOSOUND;
        ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
        ASSERT_EQ(FMOD_OK, System_Create(&m_System));
        ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
        ASSERT_EQ(FMOD_OK, m_System->getMasterChannelGroup(&m_Master));
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp gave up early, so the system may never have
        // been created.
        if (m_System != nullptr)
        {
            EXPECT_EQ(FMOD_OK, m_System->release());
        }
    }

    // Builds a unit with no callbacks and no parameters, since everything but the name is zeroed.
    // A refused creation is recorded as a failure but does not stop the test, and the name has to
    // fit the description's fixed array.
    DSP* MakeUnit(const char* name)
    {
        FMOD_DSP_DESCRIPTION description;
        std::memset(&description, 0, sizeof(description));
        std::strcpy(description.name, name);
        DSP* dsp = nullptr;
        EXPECT_EQ(FMOD_OK, m_System->createDSP(&description, &dsp));
        return dsp;
    }

    KitTest::ScopedKitState m_Kit;
    System* m_System = nullptr;
    ChannelGroup* m_Master = nullptr;
};

// Builds the tree master, a, b, c, tries the moves that must be refused, then releases the middle
// group b and looks at where its child group and its channel end up.
TEST_F(FMODGraph, GroupsReparentWithoutLoopsAndReleasedGroupsHandTheirChildrenToTheMaster)
{
    ChannelGroup* a = nullptr;
    ChannelGroup* b = nullptr;
    ChannelGroup* c = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createChannelGroup("a", &a));
    ASSERT_EQ(FMOD_OK, m_System->createChannelGroup("b", &b));
    ASSERT_EQ(FMOD_OK, m_System->createChannelGroup("c", &c));
    ChannelGroup* parent = nullptr;
    ASSERT_EQ(FMOD_OK, a->getParentGroup(&parent));
    EXPECT_EQ(m_Master, parent) << "new groups start under the master";
    ASSERT_EQ(FMOD_OK, a->addGroup(b));
    ASSERT_EQ(FMOD_OK, b->addGroup(c));
    int count = 0;
    // All three groups began under the master. Moving b under a and c under b takes both off the
    // master's own list, so only a is counted: the call reports direct children, not descendants.
    ASSERT_EQ(FMOD_OK, m_Master->getNumGroups(&count));
    EXPECT_EQ(1, count);

    // The tree is a chain at this point, so putting a under c would close the loop a, b, c, a. The
    // next lines try the shortest loop, a group under itself, and the master, which has to stay
    // the root.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, c->addGroup(a)) << "a group cannot go under its own descendant";
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, a->addGroup(a));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, a->addGroup(m_Master));
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, m_Master->release());

    // The head chain follows the tree: c's head feeds b's head, which feeds a's.
    DSP* headB = nullptr;
    DSP* headC = nullptr;
    ASSERT_EQ(FMOD_OK, b->getDSPHead(&headB));
    ASSERT_EQ(FMOD_OK, c->getDSPHead(&headC));
    DSP* output = nullptr;
    ASSERT_EQ(FMOD_OK, headC->getOutput(0, &output, nullptr));
    EXPECT_EQ(headB, output);

    KitTest::RampState state;
    FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&state);
    DSP* ramp = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createDSP(&description, &ramp));
    Channel* channel = nullptr;
    // Started paused, so the channel is still there to be listed and moved when the checks below
    // run.
    ASSERT_EQ(FMOD_OK, m_System->playDSP(FMOD_CHANNEL_FREE, ramp, true, &channel));
    ASSERT_EQ(FMOD_OK, channel->setChannelGroup(b));
    ASSERT_EQ(FMOD_OK, b->getNumChannels(&count));
    EXPECT_EQ(1, count);
    Channel* listed = nullptr;
    ASSERT_EQ(FMOD_OK, b->getChannel(0, &listed));
    EXPECT_EQ(channel, listed);

    // b has both a child group and a channel when it goes. Both move to the master and not to b's
    // own parent a, which is why a ends with no groups and c's head now feeds the master's head
    // directly.
    ASSERT_EQ(FMOD_OK, b->release());
    ASSERT_EQ(FMOD_OK, c->getParentGroup(&parent));
    EXPECT_EQ(m_Master, parent);
    ChannelGroup* group = nullptr;
    ASSERT_EQ(FMOD_OK, channel->getChannelGroup(&group));
    EXPECT_EQ(m_Master, group);
    ASSERT_EQ(FMOD_OK, a->getNumGroups(&count));
    EXPECT_EQ(0, count);
    ASSERT_EQ(FMOD_OK, headC->getOutput(0, &output, nullptr));
    DSP* masterHead = nullptr;
    ASSERT_EQ(FMOD_OK, m_Master->getDSPHead(&masterHead));
    EXPECT_EQ(masterHead, output);
}

// Wires c into b into a by hand, where a unit's input is the unit it reads from, then repeats the
// loop and removal checks on units that sit in a group's chain.
TEST_F(FMODGraph, ConnectionsRefuseLoopsAndRemoveJoinsTheNeighbours)
{
    DSP* a = MakeUnit("a");
    DSP* b = MakeUnit("b");
    DSP* c = MakeUnit("c");
    ASSERT_EQ(FMOD_OK, a->addInput(b, nullptr));
    ASSERT_EQ(FMOD_OK, b->addInput(c, nullptr));
    EXPECT_EQ(FMOD_ERR_DSP_CONNECTION, c->addInput(a, nullptr));
    EXPECT_EQ(FMOD_ERR_DSP_CONNECTION, a->addInput(a, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, a->addInput(nullptr, nullptr));

    // Taking b out of the middle links its input to its output, so a reads straight from c, and b
    // is left with no connection on either side.
    ASSERT_EQ(FMOD_OK, b->remove());
    DSP* input = nullptr;
    ASSERT_EQ(FMOD_OK, a->getInput(0, &input, nullptr));
    EXPECT_EQ(c, input);
    int count = -1;
    ASSERT_EQ(FMOD_OK, b->getNumInputs(&count));
    EXPECT_EQ(0, count);
    ASSERT_EQ(FMOD_OK, b->getNumOutputs(&count));
    EXPECT_EQ(0, count);
    // Index 1 is one past a's single input. The pointer still held c from the call above, so
    // finding null shows that a refused lookup clears its result.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, a->getInput(1, &input, nullptr));
    EXPECT_EQ(nullptr, input);

    // addDSP stacks effects right above the head: the newest one processes first.
    ChannelGroup* group = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createChannelGroup("fx", &group));
    DSP* head = nullptr;
    ASSERT_EQ(FMOD_OK, group->getDSPHead(&head));
    ASSERT_EQ(FMOD_OK, group->addDSP(a, nullptr));
    ASSERT_EQ(FMOD_OK, group->addDSP(b, nullptr));
    // Nothing in the test switches b on, so being active here is an effect of addDSP.
    bool active = false;
    ASSERT_EQ(FMOD_OK, b->getActive(&active));
    EXPECT_TRUE(active);
    DSP* output = nullptr;
    // Follows the signal from the group to the master. After a was added the path was head, a,
    // master head; adding b put it next to the group's head, giving head, b, a, master head.
    ASSERT_EQ(FMOD_OK, head->getOutput(0, &output, nullptr));
    EXPECT_EQ(b, output);
    ASSERT_EQ(FMOD_OK, b->getOutput(0, &output, nullptr));
    EXPECT_EQ(a, output);
    ASSERT_EQ(FMOD_OK, a->getOutput(0, &output, nullptr));
    DSP* masterHead = nullptr;
    ASSERT_EQ(FMOD_OK, m_Master->getDSPHead(&masterHead));
    EXPECT_EQ(masterHead, output);

    // The head is the fixed point that the group's chain hangs from, so it can be neither unlinked
    // nor released on its own, while b, an added effect, can be. After b's release the head feeds
    // a.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, head->remove()) << "a group's head stays in place";
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, head->release());
    ASSERT_EQ(FMOD_OK, b->release());
    ASSERT_EQ(FMOD_OK, head->getOutput(0, &output, nullptr));
    EXPECT_EQ(a, output) << "a released unit leaves its chain";
}

// Counts CountRelease calls. The test zeroes it just before the first release it checks, and later
// expects it to stand still.
int g_Releases = 0;
FMOD_RESULT FailCreate(FMOD_DSP_STATE*)
{
    return FMOD_ERR_UNSUPPORTED;
}
FMOD_RESULT CountRelease(FMOD_DSP_STATE*)
{
    ++g_Releases;
    return FMOD_OK;
}
FMOD_RESULT KeepPluginData(FMOD_DSP_STATE* state)
{
    state->plugindata = state->instance;
    return FMOD_OK;
}
// Ignores the unit's stored value and answers 40 plus the index. Parameter 1 therefore reads 41
// where its default is 15, which tells the callback's answer apart from the kit's own. The text
// needs six bytes with its terminator.
FMOD_RESULT NameValue(FMOD_DSP_STATE*, int index, float* value, char* text)
{
    *value = 40.0f + index;
    std::strcpy(text, "forty");
    return FMOD_OK;
}

// Follows a description through a unit's life: copying, parameter ranges, the release callback,
// the get callback, and the ways a creation can be refused. The same description struct is altered
// and reused from one part to the next.
TEST_F(FMODGraph, UnitsFromDescriptionsKeepTheirCopyCallbacksAndParameters)
{
    // A writable array rather than a literal, because the test overwrites its first letter after
    // the unit is made.
    char parameterText[] = "cut-off";
    FMOD_DSP_PARAMETERDESC parameters[2] = {{0.0f, 1.0f, 0.25f, "mix", "%", parameterText},
                                            {10.0f, 20.0f, 15.0f, "freq", "Hz", nullptr}};
    int cookie = 7;
    FMOD_DSP_DESCRIPTION description;
    std::memset(&description, 0, sizeof(description));
    std::strcpy(description.name, "Described");
    description.version = 3;
    description.create = &KeepPluginData;
    description.release = &CountRelease;
    description.numparameters = 2;
    description.paramdesc = parameters;
    description.userdata = &cookie;
    DSP* dsp = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createDSP(&description, &dsp));
    // The unit keeps its own copy of the description and its texts.
    std::strcpy(description.name, "Changed");
    // Raises the caller's limit from 1 to 100. The unit must go on reporting 1 and go on refusing
    // 2.0 for this parameter, which holds only if the range was copied at creation.
    parameters[0].max = 100.0f;
    parameterText[0] = 'X';

    char name[32] = {};
    unsigned int version = 0;
    ASSERT_EQ(FMOD_OK, dsp->getInfo(name, &version, nullptr, nullptr, nullptr));
    EXPECT_STREQ("Described", name);
    EXPECT_EQ(3u, version);
    void* data = nullptr;
    ASSERT_EQ(FMOD_OK, dsp->getUserData(&data));
    EXPECT_EQ(&cookie, data) << "the description's user data is the unit's";
    char label[16] = {};
    char text[32] = {};
    float minimum = 0, maximum = 0;
    ASSERT_EQ(FMOD_OK, dsp->getParameterInfo(0, name, label, text, sizeof(text), &minimum, &maximum));
    EXPECT_STREQ("mix", name);
    EXPECT_STREQ("%", label);
    EXPECT_STREQ("cut-off", text);
    EXPECT_EQ(1.0f, maximum);

    float value = 0;
    ASSERT_EQ(FMOD_OK, dsp->getParameter(1, &value, nullptr, 0));
    EXPECT_EQ(15.0f, value) << "a parameter starts at its default";
    // 2.0 lies above the copied maximum of 1.0. The next call uses an ordinary value but index 2,
    // one past the last of the two parameters.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, dsp->setParameter(0, 2.0f));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, dsp->setParameter(2, 0.5f));
    ASSERT_EQ(FMOD_OK, dsp->setParameter(0, 0.75f));
    ASSERT_EQ(FMOD_OK, dsp->getParameter(0, &value, nullptr, 0));
    EXPECT_EQ(0.75f, value);

    g_Releases = 0;
    ASSERT_EQ(FMOD_OK, dsp->release());
    EXPECT_EQ(1, g_Releases);

    // A get callback answers for the unit, with its text.
    description.getparameter = &NameValue;
    // With no release callback this second unit cannot raise g_Releases, so the count of 1 stays
    // usable for the check after the failed creation.
    description.release = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createDSP(&description, &dsp));
    char valueText[8] = {};
    ASSERT_EQ(FMOD_OK, dsp->getParameter(1, &value, valueText, sizeof(valueText)));
    EXPECT_EQ(41.0f, value);
    EXPECT_STREQ("forty", valueText);

    // A unit whose create fails is not made, and its release callback never runs.
    description.create = &FailCreate;
    description.release = &CountRelease;
    // Points at something that is not null, so that finding null afterwards proves the failed
    // creation cleared the result and did not merely leave it alone.
    dsp = reinterpret_cast<DSP*>(&cookie);
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, m_System->createDSP(&description, &dsp));
    EXPECT_EQ(nullptr, dsp);
    EXPECT_EQ(1, g_Releases);

    // Claims one parameter but gives no table. The create callback is still FailCreate, so getting
    // the invalid-parameter code and not its unsupported code shows that the table is judged
    // first.
    description.numparameters = 1;
    description.paramdesc = nullptr;
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, m_System->createDSP(&description, &dsp));
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, m_System->createDSPByType(FMOD_DSP_TYPE_ECHO, &dsp));
    ASSERT_EQ(FMOD_OK, m_System->createDSPByType(FMOD_DSP_TYPE_MIXER, &dsp));
    EXPECT_EQ(FMOD_OK, dsp->release());
}

// The name of the thread a hook runs on: the kit names its own (the caller's has the program's).
std::string ThreadName()
{
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0)
        return "?";
    return name;
}

// Guards the counters and sets below, since the hooks are called from the loading thread as well
// as the test's own.
std::mutex g_HookLock;
std::set<std::string> g_HookThreads;
int g_Allocations = 0;
int g_Frees = 0;
std::set<FMOD_MEMORY_TYPE> g_Types;

void* HookAlloc(unsigned int size, FMOD_MEMORY_TYPE type, const char*)
{
    std::lock_guard<std::mutex> guard(g_HookLock);
    ++g_Allocations;
    g_Types.insert(type);
    g_HookThreads.insert(ThreadName());
    return std::malloc(size);
}
// Resizing an existing block leaves the balance of blocks taken and given back as it was, so it is
// not counted.
void* HookRealloc(void* ptr, unsigned int size, FMOD_MEMORY_TYPE, const char*)
{
    return std::realloc(ptr, size);
}
void HookFree(void* ptr, FMOD_MEMORY_TYPE, const char*)
{
    std::lock_guard<std::mutex> guard(g_HookLock);
    ++g_Frees;
    std::free(ptr);
}

// A one-entry clip container of a tone shorter than two 64-frame blocks, written into folder.
std::string WriteToneClip(const ScopedTempDirectory& folder)
{
    // The samples climb in steps of 7 from 0 to 693, well inside the 16-bit range.
    ClipEntry entry;
    for (int i = 0; i < 100; ++i)
        entry.samples.push_back(static_cast<int16_t>(i * 7));
    std::vector<unsigned char> bytes;
    // An empty path signals failure, and both callers check for it before going on.
    if (ClipContainer_Write(&entry, 1, &bytes) != FMOD_OK)
        return std::string();
    return folder.WriteFile("tone.clip", bytes.data(), bytes.size());
}

// The mixer is given its memory ahead, on the calling thread: a unit channel's source buffer
// sized for its pitch at each update, room for every channel in the ended list and the voice
// choice. So the hooks serve the calling and loading threads and never the mix.
TEST(FMODMemory, HooksServeTheKitOnItsOwnThreadsButNeverTheMixAndAreSetOnlyBeforeASystemExists)
{
    KitTest::ScopedKitState kit;
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("fmod-hooks"));
    const std::string wavPath = folder.PathOf("mix.wav");
    const std::string clip = WriteToneClip(folder);
    ASSERT_FALSE(clip.empty());
    PlatformOutput output;
    output.output = FMOD_OUTPUTTYPE_WAVWRITER;
    output.wavPath = wavPath.c_str();
    ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
    // A memory pool is not supported. The address only has to be non-null: the int behind it is
    // much smaller than the 64 bytes claimed, so the refusal must come without touching it. The
    // next call is refused because the alloc and free hooks come without a realloc hook.
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, Memory_Initialize(&g_Allocations, 64, nullptr, nullptr, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, Memory_Initialize(nullptr, 0, &HookAlloc, nullptr, &HookFree));
    ASSERT_EQ(FMOD_OK, Memory_Initialize(nullptr, 0, &HookAlloc, &HookRealloc, &HookFree));
    {
        // Starts the count after the hooks are in and before the system is created, so the totals
        // compared at the end cover the system's whole life.
        std::lock_guard<std::mutex> guard(g_HookLock);
        g_Allocations = g_Frees = 0;
        g_HookThreads.clear();
        g_Types.clear();
    }

    System* system = nullptr;
    ASSERT_EQ(FMOD_OK, System_Create(&system));
    // Null hooks would restore the default heap, but blocks taken through the current hooks are
    // still out, and swapping heaps now would send them to the wrong free.
    EXPECT_EQ(FMOD_ERR_INITIALIZED, Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr));
    ASSERT_EQ(FMOD_OK, system->setDSPBufferSize(64, 2));
    ASSERT_EQ(FMOD_OK, system->init(8, FMOD_INIT_NORMAL, nullptr));
    KitTest::RampState state;
    FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&state);
    DSP* ramp = nullptr;
    ASSERT_EQ(FMOD_OK, system->createDSP(&description, &ramp));
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playDSP(FMOD_CHANNEL_FREE, ramp, false, &channel));
    // The WAV writer's update waits for the opens asked for so far, so the loading thread has
    // run by the first update.
    Sound* sound = nullptr;
    ASSERT_EQ(FMOD_OK, system->createSound(clip.c_str(), FMOD_NONBLOCKING, nullptr, &sound));
    ASSERT_EQ(FMOD_OK, system->update());
    Sound* sub = nullptr;
    ASSERT_EQ(FMOD_OK, sound->getSubSound(0, &sub));
    Channel* played = nullptr;
    ASSERT_EQ(FMOD_OK, system->playSound(FMOD_CHANNEL_FREE, sub, false, &played));
    ASSERT_EQ(FMOD_OK, system->update());
    // A higher pitch reads more source per block: the next update makes the room before it mixes.
    float frequency = 0.0f;
    ASSERT_EQ(FMOD_OK, channel->getFrequency(&frequency));
    // A block that read 64 source frames at the old rate reads 608 at 9.5 times the rate, so the
    // source buffer has to grow while the channel is playing.
    ASSERT_EQ(FMOD_OK, channel->setFrequency(frequency * 9.5f));
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(FMOD_OK, system->update());
    EXPECT_GT(state.reads, 20) << "the ramp fed every block, more than one a block at the higher pitch";
    // Has to come before the counters are compared, because the system holds hook memory until it
    // is released.
    ASSERT_EQ(FMOD_OK, system->release());
    {
        std::lock_guard<std::mutex> guard(g_HookLock);
        EXPECT_GT(g_Allocations, 0);
        EXPECT_EQ(g_Allocations, g_Frees) << "everything the kit took it gave back";
        EXPECT_EQ(1u, g_HookThreads.count("FMOD loader"));
        EXPECT_EQ(0u, g_HookThreads.count("FMOD mixer"));
        // Together with the two checks above, a size of 2 rules out a further thread: one name is
        // the loader's and the other can only be the calling thread's.
        EXPECT_EQ(2u, g_HookThreads.size()) << "the calling thread and the loading thread";
        EXPECT_EQ(1u, g_Types.count(FMOD_MEMORY_DSP_OUTPUTBUFFER));
    }
    // Accepted again now that the system is gone; it stops later tests from running on these
    // hooks.
    ASSERT_EQ(FMOD_OK, Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr));
}

// A heap whose allocation number g_FailAt (counted from 0) answers null, once.
std::atomic<int> g_FailAt{-1};
// Blocks handed out and blocks given back, which must match once a system is released. They are
// atomic because the hooks take no lock and can be entered from several threads.
std::atomic<int> g_Taken{0};
std::atomic<int> g_Given{0};
// Counts requests from the mixer thread, refused ones included, as the hook adds to it before
// deciding.
std::atomic<int> g_TakenByMixer{0};

void* FailingAlloc(unsigned int size, FMOD_MEMORY_TYPE, const char*)
{
    if (ThreadName() == "FMOD mixer")
        g_TakenByMixer.fetch_add(1);
    // Counts down to the refusal. Set to 2, the first request sees 2 and the second sees 1, and
    // both succeed; the third sees 0, leaves -1 behind and gets null. From then on the first test
    // fails and each request is served. A refused request is not added to g_Taken, since no block
    // needs giving back.
    if (g_FailAt.load() >= 0 && g_FailAt.fetch_sub(1) == 0)
        return nullptr;
    g_Taken.fetch_add(1);
    return std::malloc(size);
}
// Resizes are never refused and have no place in the numbering that g_FailAt counts through.
void* FailingRealloc(void* ptr, unsigned int size, FMOD_MEMORY_TYPE, const char*)
{
    return std::realloc(ptr, size);
}
void FailingFree(void* ptr, FMOD_MEMORY_TYPE, const char*)
{
    g_Given.fetch_add(1);
    std::free(ptr);
}

FMOD_DSP_PARAMETERDESC g_LevelParameter = {0.0f, 2.0f, 1.0f, "level", "x", "how loud"};
// Creates and releases of the level unit, zeroed for each session and compared at its end. A
// refusal after the create callback ran must still lead to one release, and a refusal before it to
// none.
int g_LevelCreates = 0;
int g_LevelReleases = 0;

FMOD_RESULT LevelCreate(FMOD_DSP_STATE*)
{
    ++g_LevelCreates;
    return FMOD_OK;
}
FMOD_RESULT LevelRelease(FMOD_DSP_STATE*)
{
    ++g_LevelReleases;
    return FMOD_OK;
}

// What one scripted session has made so far. The steps fill it in, and a null pointer means not
// made yet or already released, which Shape reports as -1. The ramp's description points at state,
// so a session has to outlive the release of its system.
struct Session
{
    System* system = nullptr;
    ChannelGroup* music = nullptr;
    ChannelGroup* sfx = nullptr;
    DSP* level = nullptr;
    DSP* ramp = nullptr;
    DSP* mixer = nullptr;
    DSP* extra = nullptr;
    Channel* channel = nullptr;
    Channel* played = nullptr;
    Sound* sound = nullptr;
    Sound* sub = nullptr;
    KitTest::RampState state;
};

// What a session has built so far: the shape of its graph as the kit's own calls tell it (-1
// for what is not there).
std::vector<int> Shape(const Session& s)
{
    // Always 22 numbers in a fixed order: three each for the master, music and sfx, two each for
    // level, ramp, mixer and extra, then whether each channel plays, the channel's frequency,
    // music's pitch and the sound's entry count. The expected vector in the test below depends on
    // this order.
    std::vector<int> shape;
    // Each count asked for, or -1 when the object is not there or does not answer.
    const auto count = [&shape](bool there, const std::function<FMOD_RESULT(int*)>& ask)
    {
        int value = -1;
        // The test for presence comes first, because the questions dereference their object. The
        // value is set back to -1 on failure since some questions write a number even when the
        // call fails: a channel that is gone would otherwise read as 0, not playing.
        if (!there || ask(&value) != FMOD_OK)
            value = -1;
        shape.push_back(value);
    };
    // Adds child groups, channels and inputs of the head, in that order. If the head cannot be
    // fetched, its error becomes the answer and the third number is -1.
    const auto group = [&](ChannelGroup* g)
    {
        count(g != nullptr, [g](int* n) { return g->getNumGroups(n); });
        count(g != nullptr, [g](int* n) { return g->getNumChannels(n); });
        count(g != nullptr,
              [g](int* n)
              {
                  DSP* head = nullptr;
                  const FMOD_RESULT result = g->getDSPHead(&head);
                  return result == FMOD_OK ? head->getNumInputs(n) : result;
              });
    };
    const auto unit = [&](DSP* d)
    {
        count(d != nullptr, [d](int* n) { return d->getNumInputs(n); });
        count(d != nullptr, [d](int* n) { return d->getNumOutputs(n); });
    };
    const auto playing = [&](Channel* c)
    {
        count(c != nullptr,
              [c](int* n)
              {
                  bool is = false;
                  const FMOD_RESULT result = c->isPlaying(&is);
                  *n = is ? 1 : 0;
                  return result;
              });
    };
    // When the master cannot be fetched, null is passed on and its three numbers are -1.
    ChannelGroup* master = nullptr;
    group(s.system->getMasterChannelGroup(&master) == FMOD_OK ? master : nullptr);
    group(s.music);
    group(s.sfx);
    unit(s.level);
    unit(s.ramp);
    unit(s.mixer);
    unit(s.extra);
    playing(s.channel);
    playing(s.played);
    count(s.channel != nullptr,
          [&s](int* n)
          {
              float frequency = 0.0f;
              const FMOD_RESULT result = s.channel->getFrequency(&frequency);
              *n = static_cast<int>(frequency);
              return result;
          });
    count(s.music != nullptr,
          [&s](int* n)
          {
              // Kept as whole hundredths so that it fits a vector of ints: 2.5 becomes 250.
              float pitch = 0.0f;
              const FMOD_RESULT result = s.music->getPitch(&pitch);
              *n = static_cast<int>(pitch * 100.0f);
              return result;
          });
    count(s.sound != nullptr, [&s](int* n) { return s.sound->getNumSubSounds(n); });
    return shape;
}

// A hook may answer null at any point of a session, on the calling thread or the mixer's. The
// call answers FMOD_ERR_MEMORY (no exception leaves the kit) and changes nothing: asked again
// with memory to spare it succeeds, and the session ends in the graph a session without a
// refusal builds, with everything the kit took given back.
TEST(FMODMemory, EveryCallAnswersOutOfMemoryAndChangesNothingWhereverAHookAnswersNull)
{
    KitTest::ScopedKitState kit;
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("fmod-memory"));
    const std::string wavPath = folder.PathOf("mix.wav");
    const std::string clip = WriteToneClip(folder);
    ASSERT_FALSE(clip.empty());
    PlatformOutput output;
    output.output = FMOD_OUTPUTTYPE_WAVWRITER;
    output.wavPath = wavPath.c_str();
    ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
    // Must precede the first System_Create, as hooks are refused while a system exists.
    ASSERT_EQ(FMOD_OK, Memory_Initialize(nullptr, 0, &FailingAlloc, &FailingRealloc, &FailingFree));

    // Each step one call; the mixing happens in the updates, on the WAV writer's thread, where
    // the tone ends and one channel is heard of the three.
    const std::vector<std::function<FMOD_RESULT(Session&)>> steps = {
        [](Session& s) { return s.system->setDSPBufferSize(64, 2); },
        [](Session& s) { return s.system->setSoftwareChannels(1); },
        [](Session& s) { return s.system->init(8, FMOD_INIT_NORMAL, nullptr); },
        [](Session& s)
        {
            char name[64] = {};
            return s.system->getDriverInfo(0, name, sizeof(name), nullptr);
        },
        [](Session& s) { return s.system->createChannelGroup("music", &s.music); },
        [](Session& s) { return s.system->createChannelGroup("a group named past the short-string room", &s.sfx); },
        [](Session& s) { return s.music->addGroup(s.sfx); },
        [](Session& s)
        {
            // The description lives only as long as this step, while the unit goes on being used
            // by later ones.
            FMOD_DSP_DESCRIPTION description;
            std::memset(&description, 0, sizeof(description));
            std::strcpy(description.name, "Level");
            description.numparameters = 1;
            description.paramdesc = &g_LevelParameter;
            description.create = &LevelCreate;
            description.release = &LevelRelease;
            return s.system->createDSP(&description, &s.level);
        },
        [](Session& s) { return s.music->addDSP(s.level, nullptr); },
        [](Session& s)
        {
            FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&s.state);
            description.channels = 1;
            return s.system->createDSP(&description, &s.ramp);
        },
        [](Session& s) { return s.system->playDSP(FMOD_CHANNEL_FREE, s.ramp, false, &s.channel); },
        [](Session& s) { return s.channel->setChannelGroup(s.sfx); },
        [](Session& s) { return s.system->createDSPByType(FMOD_DSP_TYPE_MIXER, &s.mixer); },
        [](Session& s) { return s.channel->addDSP(s.mixer, nullptr); },
        [](Session& s) { return s.system->createDSPByType(FMOD_DSP_TYPE_MIXER, &s.extra); },
        [](Session& s) { return s.mixer->addInput(s.extra, nullptr); },
        [&clip](Session& s) { return s.system->createSound(clip.c_str(), FMOD_CREATESAMPLE, nullptr, &s.sound); },
        [](Session& s) { return s.sound->getSubSound(0, &s.sub); },
        [](Session& s) { return s.system->playSound(FMOD_CHANNEL_FREE, s.sub, false, &s.played); },
        [](Session& s) { return s.system->playSound(FMOD_CHANNEL_REUSE, s.sub, false, &s.played); },
        [](Session& s) { return s.system->update(); },
        [](Session& s) { return s.channel->setFrequency(4.0f * 48000.0f); },
        [](Session& s) { return s.music->setPitch(2.5f); },
        [](Session& s) { return s.system->update(); },
        [](Session& s) { return s.mixer->remove(); },
        [](Session& s)
        {
            // The pointer is dropped only on success. After a refusal the group must still exist,
            // both for the snapshot comparison and for the second try at this same step.
            const FMOD_RESULT result = s.sfx->release();
            if (result == FMOD_OK)
                s.sfx = nullptr;
            return result;
        },
        [](Session& s) { return s.system->update(); },
        [](Session& s)
        {
            // sub is an entry of this sound and goes with it, so both pointers are cleared
            // together.
            const FMOD_RESULT result = s.sound->release();
            if (result == FMOD_OK)
                s.sound = s.sub = nullptr;
            return result;
        },
        [](Session& s) { return s.system->update(); },
    };

    // A session with allocation failAt of its steps refused (none for -1), asked again with
    // memory to spare or given up at once: how many steps were refused, the shape it ended in
    // and how much its steps took.
    const auto run = [&](int failAt, bool again, int* refused, std::vector<int>* shape, int* taken)
    {
        g_Taken = 0;
        g_Given = 0;
        g_LevelCreates = 0;
        g_LevelReleases = 0;
        Session session;
        ASSERT_EQ(FMOD_OK, System_Create(&session.system));
        // Creating the system happens with no refusal armed, and its allocations are left out of
        // the count. Allocation 0 is therefore the first one made after this point, and failAt and
        // taken use the same numbering.
        const int before = g_Taken.load();
        g_FailAt = failAt;
        for (size_t step = 0; step < steps.size(); ++step)
        {
            // Taken before every step, so that a refused step can be compared with the exact state
            // it started from.
            const std::vector<int> unchanged = Shape(session);
            const FMOD_RESULT result = steps[step](session);
            if (result == FMOD_OK)
                continue;
            EXPECT_EQ(FMOD_ERR_MEMORY, result) << "step " << step;
            EXPECT_EQ(unchanged, Shape(session)) << "step " << step << " refused changed the graph";
            ++*refused;
            g_FailAt = -1;
            // Giving up here tests that a half-built session can still be released with its books
            // balanced. The shape it returns is partial, so the caller does not compare it.
            if (!again)
                break;
            ASSERT_EQ(FMOD_OK, steps[step](session)) << "step " << step << " again, with memory to spare";
        }
        *taken = g_Taken.load() - before;
        *shape = Shape(session);
        // Disarms the countdown, so that a number not yet reached cannot refuse an allocation
        // during the release.
        g_FailAt = -1;
        ASSERT_EQ(FMOD_OK, session.system->release());
        EXPECT_EQ(g_Taken.load(), g_Given.load()) << "everything the kit took it gave back";
        EXPECT_EQ(g_LevelCreates, g_LevelReleases) << "a unit made is released once, one never made never";
    };

    // Zeroed once and not per session, so the check at the end covers all the replays as well as
    // the first run.
    g_TakenByMixer = 0;
    int refused = 0;
    std::vector<int> expected;
    int allocations = 0;
    // The run without a refusal supplies both the shape to compare with and the number of
    // allocations to try. The lower limit of 50 keeps the loops below from passing just because
    // there was little to refuse.
    run(-1, true, &refused, &expected, &allocations);
    ASSERT_EQ(0, refused);
    ASSERT_GT(allocations, 50);
    // The master: music, the ramp's channel (moved there with its group gone) and their two
    // links into its head; music: nothing under it but the level in its chain; the mixer out
    // of the chain, its extra input in front of where it was, gone with the group; the tone's
    // channel ended and gone with its sound; the ramp's channel four times as fast, music at
    // two and a half.
    const std::vector<int> clean = {1, 1, 2, 0, 0, 0, -1, -1, -1, 1, 1, 0, 1, 0, 0, 0, 0, 1, -1, 192000, 250, -1};
    EXPECT_EQ(clean, expected);
    // Two rounds over each allocation: with 60 of them that makes 120 sessions. This relies on
    // each replay asking for memory in the same order as the first run.
    for (const bool again : {true, false})
        for (int failAt = 0; failAt < allocations; ++failAt)
        {
            SCOPED_TRACE(testing::Message() << "allocation " << failAt << " answers null"
                                            << (again ? ", then the call is made again" : ", then the session ends"));
            int refusedHere = 0;
            std::vector<int> shape;
            int taken = 0;
            run(failAt, again, &refusedHere, &shape, &taken);
            // Each number tried was reached in the first run, so one step must report it. Zero
            // would mean that the null was swallowed without the caller being told.
            EXPECT_EQ(1, refusedHere);
            if (again)
            {
                EXPECT_EQ(expected, shape);
            }
            // An ASSERT inside run returns only from the lambda, so without this check the loops
            // would go on after a session that was cut short.
            if (HasFatalFailure())
                return;
        }
    EXPECT_EQ(0, g_TakenByMixer.load()) << "the mixer takes no memory";
    ASSERT_EQ(FMOD_OK, Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr));
}
} // namespace
