#pragma once
// A channel plays one source into a channel group. A Channel pointer is a handle: once the
// channel has ended (stopped, or at its end delay) every call on it answers
// FMOD_ERR_INVALID_HANDLE, also when a new channel took its place. The end callback runs only
// inside stop and System::update, on the thread that calls them. Calls come from the system's
// thread.

#include "Kits/FMOD/FMODCommon.h"
#include "Kits/FMOD/FMODSound.h"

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
    // END_MS is not offered: FMOD_ERR_UNSUPPORTED.
    FMOD_RESULT setDelay(FMOD_DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo);
    FMOD_RESULT getDelay(FMOD_DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo);
    FMOD_RESULT setCallback(FMOD_CHANNEL_CALLBACK callback);
    FMOD_RESULT isPlaying(bool* isplaying);
    // Whether the channel is virtual at the last mixed block (FMODSystem.h, setSoftwareChannels).
    FMOD_RESULT isVirtual(bool* isvirtual);
    // -1 full left .. 1 full right; a side is never louder than 1 (the other side fades).
    FMOD_RESULT setPan(float pan);
    FMOD_RESULT getPan(float* pan);
    // 0 (most important) .. 256.
    FMOD_RESULT setPriority(int priority);
    FMOD_RESULT getPriority(int* priority);
    // A sound channel's play position in FMOD_TIMEUNIT_PCM or _MS. A position past the sound's
    // end is FMOD_ERR_INVALID_POSITION; a position a stream has not decoded yet answers
    // FMOD_ERR_NOTREADY (ask again later). A DSP channel has no position: FMOD_ERR_UNSUPPORTED.
    FMOD_RESULT setPosition(unsigned int position, FMOD_TIMEUNIT postype);
    FMOD_RESULT getPosition(unsigned int* position, FMOD_TIMEUNIT postype);
    // Only FMOD_LOOP_OFF / FMOD_LOOP_NORMAL and FMOD_2D / FMOD_3D change anything; the loop
    // runs over the sound's loop points.
    FMOD_RESULT setMode(FMOD_MODE mode);
    FMOD_RESULT getMode(FMOD_MODE* mode);
    // Kept as given (the kit has no reverb).
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* prop);
    FMOD_RESULT getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* prop);
    // Inserts dsp right above the channel's own unit (before earlier added effects) and makes
    // it active; connection, when wanted, is the link from the channel's unit into dsp.
    FMOD_RESULT addDSP(DSP* dsp, DSPConnection** connection);

    // 3D calls answer FMOD_ERR_NEEDS3D on a channel without FMOD_3D. Vectors are copied; a null
    // one is left as it was. Defaults: at the origin, distances 1 and 10000, cone 360/360/1
    // facing +z, spread 0, pan level 1.
    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* pos, const FMOD_VECTOR* vel);
    FMOD_RESULT get3DAttributes(FMOD_VECTOR* pos, FMOD_VECTOR* vel);
    // 0 <= min <= max, else FMOD_ERR_INVALID_PARAM.
    FMOD_RESULT set3DMinMaxDistance(float mindistance, float maxdistance);
    FMOD_RESULT get3DMinMaxDistance(float* mindistance, float* maxdistance);
    // Angles in degrees, 0 <= inside <= outside <= 360; outside volume 0..1.
    FMOD_RESULT set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume);
    FMOD_RESULT get3DConeSettings(float* insideconeangle, float* outsideconeangle, float* outsidevolume);
    FMOD_RESULT set3DConeOrientation(FMOD_VECTOR* orientation);
    FMOD_RESULT get3DConeOrientation(FMOD_VECTOR* orientation);
    // 0..360 degrees: how far the sound's pan is narrowed towards the centre.
    FMOD_RESULT set3DSpread(float angle);
    FMOD_RESULT get3DSpread(float* angle);
    // 0 (2D pan and no attenuation) .. 1 (fully placed in 3D).
    FMOD_RESULT set3DPanLevel(float level);
    FMOD_RESULT get3DPanLevel(float* level);
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    Channel() = default;
    ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
};
} // namespace FMOD
