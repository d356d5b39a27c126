#pragma once
// Sounds: what System::createSound opens, and the clip container the kit reads.
//
// Every byte of a sound file is read through the file hooks of System::setFileSystem when they
// are installed (the C library's files otherwise), from the extended info's file offset on, for
// its length (the rest of the file when 0). A blocking open decodes the sound before createSound
// returns. FMOD_NONBLOCKING returns at once with a sound whose open state is LOADING; the
// system's loading thread opens it and the state becomes READY, or ERROR (the open's result is
// then kept for getOpenState's caller). With the WAV writer, an open asked for before an update
// has finished when that update returns, so a run mixes the same way every time. A stream
// (FMOD_CREATESTREAM) is playable once its first second is decoded; the loading thread decodes
// the rest while it plays, and a channel that reaches what is not decoded yet waits silently.
//
// Readable data:
// - the clip container (below), whose entries become sub-sounds;
// - plain RIFF WAVE files: PCM of 8, 16, 24 or 32 bits and 32-bit float, one sound.
// Tracker modules (MOD, S3M, XM, IT) and anything else are refused with FMOD_ERR_FORMAT; a
// container or WAV file that is cut short or inconsistent answers FMOD_ERR_FILE_BAD.
//
// The clip container, all values little-endian:
//   header, 12 bytes:   "VCLP", uint32 version (1), uint32 entry count (1..4096)
//   entries, 24 bytes each:
//     uint32 channels (1..8), uint32 rate in Hz (8000..192000), uint32 length in PCM frames,
//     uint32 codec (0: PCM16, 1: Ogg Vorbis), uint32 payload offset and uint32 payload size,
//     both counted from the container's first byte
//   payloads: PCM16 is interleaved signed 16-bit samples, exactly channels x frames of them;
//   Ogg Vorbis is one logical stream with the entry's channels and rate, whose decoding gives
//   the entry's frames (what it decodes beyond them is dropped, fewer is a bad file).

#include "Kits/FMOD/FMODCommon.h"

#include <cstdint>
#include <vector>

typedef unsigned int FMOD_MODE;
const FMOD_MODE FMOD_DEFAULT = 0x00000000;
const FMOD_MODE FMOD_LOOP_OFF = 0x00000001;
const FMOD_MODE FMOD_LOOP_NORMAL = 0x00000002;
const FMOD_MODE FMOD_2D = 0x00000008;
const FMOD_MODE FMOD_3D = 0x00000010;
const FMOD_MODE FMOD_HARDWARE = 0x00000020; // mixed in software all the same
const FMOD_MODE FMOD_SOFTWARE = 0x00000040;
const FMOD_MODE FMOD_CREATESTREAM = 0x00000080;
const FMOD_MODE FMOD_CREATESAMPLE = 0x00000100;
const FMOD_MODE FMOD_CREATECOMPRESSEDSAMPLE = 0x00000200; // decoded on open like a sample
const FMOD_MODE FMOD_ACCURATETIME = 0x00004000;
const FMOD_MODE FMOD_NONBLOCKING = 0x00010000;
// Positions are relative to the listener (x right, y up, z forward), not to the world.
const FMOD_MODE FMOD_3D_HEADRELATIVE = 0x00040000;
// Attenuation falls linearly from the minimum to the maximum distance instead of as min / d.
const FMOD_MODE FMOD_3D_LINEARROLLOFF = 0x00200000;

enum FMOD_SOUND_TYPE : int
{
    FMOD_SOUND_TYPE_UNKNOWN = 0,
    FMOD_SOUND_TYPE_WAV = 1,
    FMOD_SOUND_TYPE_CONTAINER = 8, // the clip container
    FMOD_SOUND_TYPE_MAX
};

enum FMOD_OPENSTATE : int
{
    FMOD_OPENSTATE_READY = 0,
    FMOD_OPENSTATE_LOADING = 1,
    FMOD_OPENSTATE_ERROR = 2,
    FMOD_OPENSTATE_MAX
};

// What createSound may be told beyond the name. cbsize must be sizeof(FMOD_CREATESOUNDEXINFO);
// zero fields are "not given". userdata becomes the new sound's user data.
struct FMOD_CREATESOUNDEXINFO
{
    int cbsize;
    unsigned int length;     // bytes to read from fileoffset on; 0: to the end of the file
    unsigned int fileoffset; // where the sound starts in the file
    int initialsubsound;
    FMOD_SOUND_TYPE suggestedsoundtype; // kept; every reader is tried by the data's own marks
    void* userdata;
    unsigned char reserved[184];
};
static_assert(sizeof(FMOD_CREATESOUNDEXINFO) == 216, "the extended info is 216 bytes");

// Puts a resource's 64-bit offset and size into the extended info's 32-bit fields. A resource
// that does not fit (either value, or where it ends, beyond 4 GiB - 1) is refused with
// FMOD_ERR_INVALID_PARAM and the record is left as it was, so a clip never reads another part
// of its file than its own.
FMOD_RESULT FMOD_CreateSoundExInfo_SetRange(FMOD_CREATESOUNDEXINFO* info, uint64_t offset, uint64_t size);

// A channel's reverb properties: the kit keeps them for getReverbProperties; it has no reverb.
struct FMOD_REVERB_CHANNELPROPERTIES
{
    int Direct;
    int Room;
    unsigned int Flags;
    FMOD_DSP* ConnectionPoint;
};

namespace FMOD
{
// A sound a system opened. A Sound pointer stays valid until release (or System::close). A
// container's sub-sounds belong to it: they are ready with it and freed with it. Calls come from
// the system's thread, except createSound itself and the reads of a sound's facts.
class Sound
{
public:
    // Ends the channels playing the sound (their end callbacks come with the next update), waits
    // for an open still running and frees the sound with its sub-sounds. Releasing a sub-sound
    // only ends its channels.
    FMOD_RESULT release();
    FMOD_RESULT getSystemObject(System** system);
    // openstate READY, LOADING or ERROR; result, when given, is the open's result (FMOD_OK
    // unless the state is ERROR). percentbuffered: how much of a stream is decoded.
    FMOD_RESULT getOpenState(FMOD_OPENSTATE* openstate, unsigned int* percentbuffered, bool* starving,
                             FMOD_RESULT* result = nullptr);
    // Sub-sound calls answer FMOD_ERR_NOTREADY while the sound opens.
    FMOD_RESULT getNumSubSounds(int* numsubsounds);
    FMOD_RESULT getSubSound(int index, Sound** subsound);
    FMOD_RESULT getLength(unsigned int* length, FMOD_TIMEUNIT lengthtype);
    FMOD_RESULT getFormat(FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits);
    FMOD_RESULT getDefaults(float* frequency, int* priority);
    FMOD_RESULT getMode(FMOD_MODE* mode);
    // The loop of a looping channel, both ends included, in FMOD_TIMEUNIT_PCM or _MS. An end
    // past the last frame is taken as the last frame; a start past the end is refused with
    // FMOD_ERR_INVALID_PARAM. Channels started later play the new loop.
    FMOD_RESULT setLoopPoints(unsigned int loopstart, FMOD_TIMEUNIT loopstarttype, unsigned int loopend,
                              FMOD_TIMEUNIT loopendtype);
    FMOD_RESULT getLoopPoints(unsigned int* loopstart, FMOD_TIMEUNIT loopstarttype, unsigned int* loopend,
                              FMOD_TIMEUNIT loopendtype);
    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    Sound() = default;
    ~Sound() = default;
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;
};

// One sub-sound to write into a clip container: interleaved 16-bit samples.
struct ClipEntry
{
    int channels = 1;
    int rate = 48000;
    int codec = 0;        // 0 PCM16, 1 Ogg Vorbis
    float quality = 0.4f; // Vorbis quality, -0.1..1
    std::vector<int16_t> samples;
};
// Writes a clip container with the entries (the data builder's and the tests' writer). Vorbis
// payloads are encoded with libvorbisenc, the same bytes for the same samples every time.
// FMOD_ERR_INVALID_PARAM for an entry outside the container's limits, FMOD_ERR_FORMAT when
// the encoder refuses one.
FMOD_RESULT ClipContainer_Write(const ClipEntry* entries, int count, std::vector<unsigned char>* out);
} // namespace FMOD
