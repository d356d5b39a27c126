/*
 * Holds the state that tests set and the kit asks for: a driver list, forced results by call name
 * and an init record for each system. It all sits in one TestingState under one mutex, with an
 * atomic flag beside it that lets calls pass without the lock while nothing is forced. The Kit
 * functions are the kit's end of it, the Testing_ functions the tests' end.
 */
#include "Kits/FMOD/FMODTesting.h"

#include "Kits/FMOD/KitInternal.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace FMOD
{
namespace
{
struct ForcedCall
{
    FMOD_RESULT result;
    // Calls still to be answered this way; KitForcedResult drops the entry when it reaches 0.
    int times;
};

struct TestingState
{
    std::mutex lock;
    bool haveDrivers = false;
    // Owns the names that the entries of drivers point to, so the two lists must change together.
    std::vector<std::string> driverNames;
    std::vector<TestingDriver> drivers;
    std::map<std::string, ForcedCall> forced;
    std::map<const SystemImpl*, TestingInitRecord> inits;
};

TestingState& State()
{
    static TestingState s_State;
    return s_State;
}

// Lets every call skip the lock while no result is forced.
std::atomic<bool> g_AnyForced{false};
} // namespace

FMOD_RESULT KitForcedResult(const char* call)
{
    if (!g_AnyForced.load(std::memory_order_acquire))
        return FMOD_OK;
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.forced.find(call);
    if (it == state.forced.end())
        return FMOD_OK;
    const FMOD_RESULT result = it->second.result;
    // With times 2 the first call leaves 1 and the entry stays; the second leaves 0 and removes
    // it.
    if (--it->second.times <= 0)
        state.forced.erase(it);
    g_AnyForced.store(!state.forced.empty(), std::memory_order_release);
    return result;
}

// False means that no list was set; a list set with count 0 answers true and leaves drivers empty.
bool KitTestingDrivers(KitVector<KitDriver>* drivers)
{
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.haveDrivers)
        return false;
    drivers->clear();
    for (const TestingDriver& source : state.drivers)
    {
        KitDriver driver;
        driver.name = source.name;
        driver.guid = source.guid;
        driver.rate = source.rate;
        driver.speakerMode = source.speakerMode;
        drivers->push_back(driver);
    }
    return true;
}

void KitRecordInit(SystemImpl* system, const TestingInitRecord& record)
{
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.inits[system] = record;
}

// Without this, a new system at the same address would inherit the old record.
void KitForgetSystem(SystemImpl* system)
{
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.inits.erase(system);
}

void Testing_SetDrivers(const TestingDriver* drivers, int count)
{
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.haveDrivers = true;
    state.driverNames.clear();
    state.drivers.clear();
    for (int i = 0; i < count; ++i)
        state.driverNames.push_back(drivers[i].name != nullptr ? drivers[i].name : "");
    // All names are in place before a pointer is taken: a growing vector moves its strings, and
    // short ones may live inside the moved object.
    for (int i = 0; i < count; ++i)
    {
        state.drivers.push_back(drivers[i]);
        state.drivers.back().name = state.driverNames[i].c_str();
    }
}

void Testing_FailCall(const char* call, FMOD_RESULT result, int times)
{
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (times <= 0)
        return;
    state.forced[call] = ForcedCall{result, times};
    g_AnyForced.store(true, std::memory_order_release);
}

TestingInitRecord Testing_GetInitRecord(System* system)
{
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.inits.find(static_cast<SystemImpl*>(system));
    return it != state.inits.end() ? it->second : TestingInitRecord();
}

void Testing_Reset()
{
    TestingState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.haveDrivers = false;
    state.driverNames.clear();
    state.drivers.clear();
    state.forced.clear();
    g_AnyForced.store(false, std::memory_order_release);
    Testing_HoldLoading(false);
}
} // namespace FMOD
