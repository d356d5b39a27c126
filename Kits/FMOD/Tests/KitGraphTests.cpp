#include "Kits/FMOD/Tests/KitTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace
{
using namespace FMOD;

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
        if (m_System != nullptr)
        {
            EXPECT_EQ(FMOD_OK, m_System->release());
        }
    }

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
    ASSERT_EQ(FMOD_OK, m_Master->getNumGroups(&count));
    EXPECT_EQ(1, count);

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
    ASSERT_EQ(FMOD_OK, m_System->playDSP(FMOD_CHANNEL_FREE, ramp, true, &channel));
    ASSERT_EQ(FMOD_OK, channel->setChannelGroup(b));
    ASSERT_EQ(FMOD_OK, b->getNumChannels(&count));
    EXPECT_EQ(1, count);
    Channel* listed = nullptr;
    ASSERT_EQ(FMOD_OK, b->getChannel(0, &listed));
    EXPECT_EQ(channel, listed);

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

    ASSERT_EQ(FMOD_OK, b->remove());
    DSP* input = nullptr;
    ASSERT_EQ(FMOD_OK, a->getInput(0, &input, nullptr));
    EXPECT_EQ(c, input);
    int count = -1;
    ASSERT_EQ(FMOD_OK, b->getNumInputs(&count));
    EXPECT_EQ(0, count);
    ASSERT_EQ(FMOD_OK, b->getNumOutputs(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, a->getInput(1, &input, nullptr));
    EXPECT_EQ(nullptr, input);

    // addDSP stacks effects right above the head: the newest one processes first.
    ChannelGroup* group = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createChannelGroup("fx", &group));
    DSP* head = nullptr;
    ASSERT_EQ(FMOD_OK, group->getDSPHead(&head));
    ASSERT_EQ(FMOD_OK, group->addDSP(a, nullptr));
    ASSERT_EQ(FMOD_OK, group->addDSP(b, nullptr));
    bool active = false;
    ASSERT_EQ(FMOD_OK, b->getActive(&active));
    EXPECT_TRUE(active);
    DSP* output = nullptr;
    ASSERT_EQ(FMOD_OK, head->getOutput(0, &output, nullptr));
    EXPECT_EQ(b, output);
    ASSERT_EQ(FMOD_OK, b->getOutput(0, &output, nullptr));
    EXPECT_EQ(a, output);
    ASSERT_EQ(FMOD_OK, a->getOutput(0, &output, nullptr));
    DSP* masterHead = nullptr;
    ASSERT_EQ(FMOD_OK, m_Master->getDSPHead(&masterHead));
    EXPECT_EQ(masterHead, output);

    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, head->remove()) << "a group's head stays in place";
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, head->release());
    ASSERT_EQ(FMOD_OK, b->release());
    ASSERT_EQ(FMOD_OK, head->getOutput(0, &output, nullptr));
    EXPECT_EQ(a, output) << "a released unit leaves its chain";
}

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
FMOD_RESULT NameValue(FMOD_DSP_STATE*, int index, float* value, char* text)
{
    *value = 40.0f + index;
    std::strcpy(text, "forty");
    return FMOD_OK;
}

TEST_F(FMODGraph, UnitsFromDescriptionsKeepTheirCopyCallbacksAndParameters)
{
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
    description.release = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createDSP(&description, &dsp));
    char valueText[8] = {};
    ASSERT_EQ(FMOD_OK, dsp->getParameter(1, &value, valueText, sizeof(valueText)));
    EXPECT_EQ(41.0f, value);
    EXPECT_STREQ("forty", valueText);

    // A unit whose create fails is not made, and its release callback never runs.
    description.create = &FailCreate;
    description.release = &CountRelease;
    dsp = reinterpret_cast<DSP*>(&cookie);
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, m_System->createDSP(&description, &dsp));
    EXPECT_EQ(nullptr, dsp);
    EXPECT_EQ(1, g_Releases);

    description.numparameters = 1;
    description.paramdesc = nullptr;
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, m_System->createDSP(&description, &dsp));
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, m_System->createDSPByType(FMOD_DSP_TYPE_ECHO, &dsp));
    ASSERT_EQ(FMOD_OK, m_System->createDSPByType(FMOD_DSP_TYPE_MIXER, &dsp));
    EXPECT_EQ(FMOD_OK, dsp->release());
}

std::mutex g_HookLock;
std::set<std::thread::id> g_HookThreads;
int g_Allocations = 0;
int g_Frees = 0;
std::set<FMOD_MEMORY_TYPE> g_Types;

void* HookAlloc(unsigned int size, FMOD_MEMORY_TYPE type, const char*)
{
    std::lock_guard<std::mutex> guard(g_HookLock);
    ++g_Allocations;
    g_Types.insert(type);
    g_HookThreads.insert(std::this_thread::get_id());
    return std::malloc(size);
}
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

TEST(FMODMemory, HooksServeTheKitOnItsOwnThreadsAndAreSetOnlyBeforeASystemExists)
{
    KitTest::ScopedKitState kit;
    PlatformOutput output;
    output.output = FMOD_OUTPUTTYPE_NOSOUND;
    ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, Memory_Initialize(&g_Allocations, 64, nullptr, nullptr, nullptr));
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, Memory_Initialize(nullptr, 0, &HookAlloc, nullptr, &HookFree));
    ASSERT_EQ(FMOD_OK, Memory_Initialize(nullptr, 0, &HookAlloc, &HookRealloc, &HookFree));
    {
        std::lock_guard<std::mutex> guard(g_HookLock);
        g_Allocations = g_Frees = 0;
        g_HookThreads.clear();
        g_Types.clear();
    }

    System* system = nullptr;
    ASSERT_EQ(FMOD_OK, System_Create(&system));
    EXPECT_EQ(FMOD_ERR_INITIALIZED, Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr));
    ASSERT_EQ(FMOD_OK, system->setDSPBufferSize(64, 2));
    ASSERT_EQ(FMOD_OK, system->init(4, FMOD_INIT_NORMAL, nullptr));
    KitTest::RampState state;
    FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&state);
    DSP* ramp = nullptr;
    ASSERT_EQ(FMOD_OK, system->createDSP(&description, &ramp));
    Channel* channel = nullptr;
    ASSERT_EQ(FMOD_OK, system->playDSP(FMOD_CHANNEL_FREE, ramp, false, &channel));
    // The channel's resampler takes its first source frames on the mixer thread.
    for (int i = 0; i < 2000; ++i)
    {
        {
            std::lock_guard<std::mutex> guard(g_HookLock);
            if (g_HookThreads.size() > 1)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(FMOD_OK, system->release());
    {
        std::lock_guard<std::mutex> guard(g_HookLock);
        EXPECT_GT(g_Allocations, 0);
        EXPECT_EQ(g_Allocations, g_Frees) << "everything the kit took it gave back";
        EXPECT_EQ(2u, g_HookThreads.size()) << "the calling thread and the mixer thread";
        EXPECT_EQ(1u, g_Types.count(FMOD_MEMORY_DSP_OUTPUTBUFFER));
    }
    ASSERT_EQ(FMOD_OK, Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr));
}
} // namespace
