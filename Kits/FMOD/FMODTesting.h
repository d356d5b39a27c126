#pragma once
// Test hooks of the audio kit, for the tests of the kit and of the audio layer above it: a fixed
// list of drivers in place of the output's own, results forced on named calls, and the record of
// what the last init of a system was given. Set them on the test's thread while no system is
// being initialised; Testing_Reset puts everything back.

#include "Kits/FMOD/FMODCommon.h"

namespace FMOD
{
struct TestingDriver
{
    const char* name; // copied
    FMOD_GUID guid;
    int rate;
    FMOD_SPEAKERMODE speakerMode;
};

// Every output reports these drivers (count 0: none) until Testing_Reset. Changing the list
// while a system runs makes its next update report a device-list change.
void Testing_SetDrivers(const TestingDriver* drivers, int count);

// The next `times` calls of the named operation ("System::init", "System::setSpeakerMode",
// "Debug_SetLevel", "ChannelGroup::addDSP", ...: the class and method as written) answer result
// without doing anything.
void Testing_FailCall(const char* call, FMOD_RESULT result, int times = 1);

struct TestingInitRecord
{
    bool initialised = false;
    int maxChannels = 0;
    FMOD_INITFLAGS flags = 0;
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT; // the output that init opened
    int driver = 0;
    bool hasExtraDriverData = false;
    FMOD_IPHONE_EXTRADRIVERDATA extraDriverData = {};
};
// What the last successful init of system was given; a default record before one.
TestingInitRecord Testing_GetInitRecord(System* system);

// While held, the loading threads of every system start no open or stream decoding, so a
// test sees a non-blocking sound LOADING (and a stream not decoded past its first second).
void Testing_HoldLoading(bool hold);

void Testing_Reset();
} // namespace FMOD
