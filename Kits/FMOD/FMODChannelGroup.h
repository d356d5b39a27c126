#pragma once
// A channel group: a node of the system's group tree with a head DSP unit, which sums the group's
// channels and child groups and applies the group's volume (silence when muted). Effects added
// with addDSP sit between the head and the group's parent. A group's pitch scales the pitch of
// every channel under it, directly or through child groups. Calls come from the system's thread.

#include "Kits/FMOD/FMODCommon.h"

namespace FMOD
{
class ChannelGroup
{
public:
    // Frees the group: its channels and child groups move to the master group. The master
    // group itself is released only by System::close (FMOD_ERR_INVALID_HANDLE here).
    FMOD_RESULT release();
    FMOD_RESULT getSystemObject(System** system);

    FMOD_RESULT setVolume(float volume);
    FMOD_RESULT getVolume(float* volume);
    FMOD_RESULT setPitch(float pitch);
    FMOD_RESULT getPitch(float* pitch);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT getMute(bool* mute);
    // Weighs the group's channels when the kit chooses which channels to make virtual.
    FMOD_RESULT setAudibilityFactor(float factor);
    FMOD_RESULT getAudibilityFactor(float* factor);

    // Moves group (with its subtree) under this one; a group above this one (or this one) is
    // refused with FMOD_ERR_INVALID_PARAM, so the tree stays a tree.
    FMOD_RESULT addGroup(ChannelGroup* group);
    FMOD_RESULT getParentGroup(ChannelGroup** group);
    FMOD_RESULT getNumGroups(int* numgroups);
    FMOD_RESULT getGroup(int index, ChannelGroup** group);
    FMOD_RESULT getNumChannels(int* numchannels);
    FMOD_RESULT getChannel(int index, Channel** channel);
    FMOD_RESULT getName(char* name, int namelen);

    FMOD_RESULT getDSPHead(DSP** dsp);
    // Inserts dsp right above the head (before earlier added effects) and makes it active;
    // connection, when wanted, is the link from the head into dsp.
    FMOD_RESULT addDSP(DSP* dsp, DSPConnection** connection);

    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    ChannelGroup() = default;
    ~ChannelGroup() = default;
    ChannelGroup(const ChannelGroup&) = delete;
    ChannelGroup& operator=(const ChannelGroup&) = delete;
};
} // namespace FMOD
