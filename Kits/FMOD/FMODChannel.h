#pragma once
// A channel plays one source into a channel group. A Channel pointer is a handle: once the
// channel has ended (stopped, or at its end delay) every call on it answers
// FMOD_ERR_INVALID_HANDLE, also when a new channel took its place. The end callback runs only
// inside stop and System::update, on the thread that calls them. Calls come from the system's
// thread.

#include "Kits/FMOD/FMODCommon.h"

namespace FMOD
{
class Channel
{
public:
    // Ends the channel; its end callback runs before this returns.
    FMOD_RESULT stop();
    FMOD_RESULT getSystemObject(System** system);
    FMOD_RESULT setPaused(bool paused);
    FMOD_RESULT getPaused(bool* paused);
    FMOD_RESULT setVolume(float volume);
    FMOD_RESULT getVolume(float* volume);
    // The rate the source is read at in Hz; the system's mix rate plays it unchanged.
    FMOD_RESULT setFrequency(float frequency);
    FMOD_RESULT getFrequency(float* frequency);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT getMute(bool* mute);
    FMOD_RESULT setChannelGroup(ChannelGroup* channelgroup);
    FMOD_RESULT getChannelGroup(ChannelGroup** channelgroup);
    // On the DSP clock (output samples): DSPCLOCK_START is silent until that sample,
    // DSPCLOCK_END ends the channel there and DSPCLOCK_PAUSE pauses it there (once); 0 is none.
    // END_MS belongs to sounds: FMOD_ERR_UNSUPPORTED here.
    FMOD_RESULT setDelay(FMOD_DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo);
    FMOD_RESULT getDelay(FMOD_DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo);
    FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback);
    FMOD_RESULT isPlaying(bool* isplaying);
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    Channel() = default;
    ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
};
} // namespace FMOD
