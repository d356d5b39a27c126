#pragma once
// The audio kit's globals and its system: a software mixer that pulls the DSP graph (the channel
// groups' head units with their effects, played DSP units) block by block on a mixer thread and
// hands the blocks to the output. The system is created, configured, initialised, updated and
// closed on one thread (the caller's, normally the main thread); its channel groups and DSP units
// may be changed from that thread while the mixer runs: each change takes the mixer's lock, so
// a change lands between two blocks. Configuration calls (output, driver, speaker mode, DSP
// buffer size, software format) are refused with FMOD_ERR_INITIALIZED once the system runs,
// except setDriver, which moves a running output to another device. Objects a system made belong
// to it: close releases them, and a released object is never used again.

#include "Kits/FMOD/FMODCommon.h"
#include "Kits/FMOD/FMODSound.h"

namespace FMOD
{
// Installs the memory hooks for the memory types in memtypeflags (the others use the C heap).
// Only before the first System_Create; a fixed pool (poolmem) is not offered: FMOD_ERR_UNSUPPORTED.
FMOD_RESULT Memory_Initialize(void* poolmem, int poollen, FMOD_MEMORY_ALLOCCALLBACK useralloc,
                              FMOD_MEMORY_REALLOCCALLBACK userrealloc, FMOD_MEMORY_FREECALLBACK userfree,
                              FMOD_MEMORY_TYPE memtypeflags = FMOD_MEMORY_ALL);
FMOD_RESULT System_Create(System** system);
// The level is only kept: the kit writes no debug output of its own.
FMOD_RESULT Debug_SetLevel(FMOD_DEBUGLEVEL level);
FMOD_RESULT Debug_GetLevel(FMOD_DEBUGLEVEL* level);

class System
{
public:
    // Closes the system when it runs and frees it.
    FMOD_RESULT release();

    FMOD_RESULT setOutput(FMOD_OUTPUTTYPE output);
    FMOD_RESULT getOutput(FMOD_OUTPUTTYPE* output);
    FMOD_RESULT getNumDrivers(int* numdrivers);
    FMOD_RESULT getDriverInfo(int id, char* name, int namelen, FMOD_GUID* guid);
    // controlpaneloutputrate and controlpanelspeakermode: the device's own rate and speaker mode.
    FMOD_RESULT getDriverCaps(int id, FMOD_CAPS* caps, int* controlpaneloutputrate,
                              FMOD_SPEAKERMODE* controlpanelspeakermode);
    // Before init: the driver init opens. While running: reopens the output on that driver;
    // FMOD_ERR_OUTPUT_INIT when it cannot be opened (the output is then silent until another
    // driver is selected).
    FMOD_RESULT setDriver(int driver);
    FMOD_RESULT getDriver(int* driver);
    // How many channels are mixed at once (0..4095, 64 by default). Past it, the channels of
    // least priority (the highest number) and, among equals, the quietest (volume, distance,
    // cone and rolloff callback, group volumes and audibility factors) are virtual: they go on in
    // time unheard. Before init only.
    FMOD_RESULT setSoftwareChannels(int numsoftwarechannels);
    FMOD_RESULT getSoftwareChannels(int* numsoftwarechannels);
    // The mix rate must lie in 8000..192000 Hz, output channels 0 (follow the speaker mode) ..
    // 8, input channels 0..16; anything else is refused with FMOD_ERR_INVALID_PARAM.
    FMOD_RESULT setSoftwareFormat(int samplerate, FMOD_SOUND_FORMAT format, int numoutputchannels, int maxinputchannels,
                                  FMOD_DSP_RESAMPLER resamplemethod);
    FMOD_RESULT getSoftwareFormat(int* samplerate, FMOD_SOUND_FORMAT* format, int* numoutputchannels,
                                  int* maxinputchannels, FMOD_DSP_RESAMPLER* resamplemethod, int* bits);
    // The mix block in frames (16..16384) and the number of blocks an output may queue (2..16).
    FMOD_RESULT setDSPBufferSize(unsigned int bufferlength, int numbuffers);
    FMOD_RESULT getDSPBufferSize(unsigned int* bufferlength, int* numbuffers);
    FMOD_RESULT setFileSystem(FMOD_FILE_OPENCALLBACK useropen, FMOD_FILE_CLOSECALLBACK userclose,
                              FMOD_FILE_READCALLBACK userread, FMOD_FILE_SEEKCALLBACK userseek,
                              FMOD_FILE_ASYNCREADCALLBACK userasyncread, FMOD_FILE_ASYNCCANCELCALLBACK userasynccancel,
                              int blockalign);
    FMOD_RESULT setSpeakerMode(FMOD_SPEAKERMODE speakermode);
    FMOD_RESULT getSpeakerMode(FMOD_SPEAKERMODE* speakermode);
    FMOD_RESULT setCallback(FMOD_SYSTEM_CALLBACK callback);
    FMOD_RESULT setStreamBufferSize(unsigned int filebuffersize, FMOD_TIMEUNIT filebuffersizetype);
    FMOD_RESULT getStreamBufferSize(unsigned int* filebuffersize, FMOD_TIMEUNIT* filebuffersizetype);

    // Opens the output and starts mixing. maxchannels (1..4095) bounds the channels that may
    // exist at once; extradriverdata, when given, is an FMOD_IPHONE_EXTRADRIVERDATA, kept as given.
    FMOD_RESULT init(int maxchannels, FMOD_INITFLAGS flags, void* extradriverdata);
    // Stops mixing, closes the output and releases every channel group, DSP unit and channel the
    // system made; the system itself may be configured and initialised again.
    FMOD_RESULT close();
    // Delivers ended channels' callbacks and device-list changes on the calling thread; with the
    // WAV writer, mixes the time one update stands for and returns when it is written.
    FMOD_RESULT update();

    // 3D: a 3D channel is attenuated by its distance to listener 0 (min / (min + rolloffscale x
    // (d - min)) past its minimum distance, the value at the maximum beyond it; linearly with
    // FMOD_3D_LINEARROLLOFF) and by its cone, and panned by its direction from the listener, all
    // weighed by its 3D pan level. With a rolloff callback, the callback's answer replaces the
    // distance attenuation: the kit calls it in update (and when a channel is unpaused) on the
    // calling thread for every 3D channel and mixes with the copy, so it never runs on the mixer
    // thread. The Doppler scale is kept; the kit shifts no pitch by velocity.
    FMOD_RESULT set3DSettings(float dopplerscale, float distancefactor, float rolloffscale);
    FMOD_RESULT get3DSettings(float* dopplerscale, float* distancefactor, float* rolloffscale);
    FMOD_RESULT set3DListenerAttributes(int listener, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                        const FMOD_VECTOR* forward, const FMOD_VECTOR* up);
    FMOD_RESULT get3DListenerAttributes(int listener, FMOD_VECTOR* pos, FMOD_VECTOR* vel, FMOD_VECTOR* forward,
                                        FMOD_VECTOR* up);
    FMOD_RESULT set3DRolloffCallback(FMOD_3D_ROLLOFFCALLBACK callback);

    FMOD_RESULT getVersion(unsigned int* version);
    // The number of output samples (frames) mixed since init, as its high and low 32 bits.
    FMOD_RESULT getDSPClock(unsigned int* hi, unsigned int* lo);

    // The master group exists from init to close.
    FMOD_RESULT getMasterChannelGroup(ChannelGroup** channelgroup);
    // A new group under the master group, at volume 1 and pitch 1; name is copied.
    FMOD_RESULT createChannelGroup(const char* name, ChannelGroup** channelgroup);
    // A unit from a description (copied). The unit starts inactive; ChannelGroup::addDSP and
    // playDSP make it active. The description's create callback runs before this returns; when it
    // fails, its result is answered and the unit is freed without its release callback.
    FMOD_RESULT createDSP(const FMOD_DSP_DESCRIPTION* description, DSP** dsp);
    // Built-in units; FMOD_DSP_TYPE_MIXER only so far, others answer FMOD_ERR_UNSUPPORTED.
    FMOD_RESULT createDSPByType(FMOD_DSP_TYPE type, DSP** dsp);
    // Plays a unit as the source of a channel on the master group: the channel resamples the unit
    // by its pitch and applies its volume. With FMOD_CHANNEL_REUSE, a live *channel ends (its end
    // callback comes with the next update) and a new channel plays dsp.
    FMOD_RESULT playDSP(FMOD_CHANNELINDEX channelid, DSP* dsp, bool paused, Channel** channel);
    // Opens a sound from the file name (FMODSound.h); any thread once the system runs. exinfo,
    // when given, must have cbsize sizeof(FMOD_CREATESOUNDEXINFO) (FMOD_ERR_INVALID_PARAM else).
    FMOD_RESULT createSound(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound);
    // Plays a sound on a new channel on the master group, at the sound's rate and loop mode,
    // priority 128, full volume, centre pan. A sound still opening answers FMOD_ERR_NOTREADY; a
    // container with sub-sounds FMOD_ERR_SUBSOUNDS (play one of them); past init's channel count
    // FMOD_ERR_CHANNEL_ALLOC. FMOD_CHANNEL_REUSE ends *channel first as playDSP does.
    FMOD_RESULT playSound(FMOD_CHANNELINDEX channelid, Sound* sound, bool paused, Channel** channel);

    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    System() = default;
    ~System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
};
} // namespace FMOD
