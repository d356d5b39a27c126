#pragma once
// The audio kit's plain types: result codes and their texts, the enumerations and records the
// system, channel groups and DSP units take, and the callback types. Every kit call answers an
// FMOD_RESULT; FMOD_OK (0) is success and nothing throws. Callbacks are plain functions: the
// memory hooks may run on any kit thread, file hooks on the caller's and the loading thread, DSP
// callbacks on the mixer thread, end callbacks only inside Channel::stop and System::update on
// the thread that calls them.

#include <cstdint>

namespace FMOD
{
class System;
class ChannelGroup;
class Channel;
class DSP;
class DSPConnection;
class Sound;
} // namespace FMOD

// The handles the C-style callbacks receive are the kit's objects themselves.
typedef FMOD::System FMOD_SYSTEM;
typedef FMOD::Channel FMOD_CHANNEL;
typedef FMOD::ChannelGroup FMOD_CHANNELGROUP;
typedef FMOD::DSP FMOD_DSP;
typedef FMOD::DSPConnection FMOD_DSPCONNECTION;
typedef FMOD::Sound FMOD_SOUND;

// The kit's version as getVersion answers it (major.minor.patch in 16.8.8 bits).
const unsigned int FMOD_VERSION = 0x00044400;

enum FMOD_RESULT : int
{
    FMOD_OK = 0,
    FMOD_ERR_ALREADYLOCKED = 1,
    FMOD_ERR_BADCOMMAND = 2,
    FMOD_ERR_CDDA_DRIVERS = 3,
    FMOD_ERR_CDDA_INIT = 4,
    FMOD_ERR_CDDA_INVALID_DEVICE = 5,
    FMOD_ERR_CDDA_NOAUDIO = 6,
    FMOD_ERR_CDDA_NODEVICES = 7,
    FMOD_ERR_CDDA_NODISC = 8,
    FMOD_ERR_CDDA_READ = 9,
    FMOD_ERR_CHANNEL_ALLOC = 10,
    FMOD_ERR_CHANNEL_STOLEN = 11,
    FMOD_ERR_COM = 12,
    FMOD_ERR_DMA = 13,
    FMOD_ERR_DSP_CONNECTION = 14,
    FMOD_ERR_DSP_FORMAT = 15,
    FMOD_ERR_DSP_NOTFOUND = 16,
    FMOD_ERR_DSP_RUNNING = 17,
    FMOD_ERR_DSP_TOOMANYCONNECTIONS = 18,
    FMOD_ERR_FILE_BAD = 19,
    FMOD_ERR_FILE_COULDNOTSEEK = 20,
    FMOD_ERR_FILE_DISKEJECTED = 21,
    FMOD_ERR_FILE_EOF = 22,
    FMOD_ERR_FILE_NOTFOUND = 23,
    FMOD_ERR_FILE_UNWANTED = 24,
    FMOD_ERR_FORMAT = 25,
    FMOD_ERR_HTTP = 26,
    FMOD_ERR_HTTP_ACCESS = 27,
    FMOD_ERR_HTTP_PROXY_AUTH = 28,
    FMOD_ERR_HTTP_SERVER_ERROR = 29,
    FMOD_ERR_HTTP_TIMEOUT = 30,
    FMOD_ERR_INITIALIZATION = 31,
    FMOD_ERR_INITIALIZED = 32,
    FMOD_ERR_INTERNAL = 33,
    FMOD_ERR_INVALID_ADDRESS = 34,
    FMOD_ERR_INVALID_FLOAT = 35,
    FMOD_ERR_INVALID_HANDLE = 36,
    FMOD_ERR_INVALID_PARAM = 37,
    FMOD_ERR_INVALID_POSITION = 38,
    FMOD_ERR_INVALID_SPEAKER = 39,
    FMOD_ERR_INVALID_SYNCPOINT = 40,
    FMOD_ERR_INVALID_VECTOR = 41,
    FMOD_ERR_MAXAUDIBLE = 42,
    FMOD_ERR_MEMORY = 43,
    FMOD_ERR_MEMORY_CANTPOINT = 44,
    FMOD_ERR_MEMORY_SRAM = 45,
    FMOD_ERR_NEEDS2D = 46,
    FMOD_ERR_NEEDS3D = 47,
    FMOD_ERR_NEEDSHARDWARE = 48,
    FMOD_ERR_NEEDSSOFTWARE = 49,
    FMOD_ERR_NET_CONNECT = 50,
    FMOD_ERR_NET_SOCKET_ERROR = 51,
    FMOD_ERR_NET_URL = 52,
    FMOD_ERR_NET_WOULD_BLOCK = 53,
    FMOD_ERR_NOTREADY = 54,
    FMOD_ERR_OUTPUT_ALLOCATED = 55,
    FMOD_ERR_OUTPUT_CREATEBUFFER = 56,
    FMOD_ERR_OUTPUT_DRIVERCALL = 57,
    FMOD_ERR_OUTPUT_ENUMERATION = 58,
    FMOD_ERR_OUTPUT_FORMAT = 59,
    FMOD_ERR_OUTPUT_INIT = 60,
    FMOD_ERR_OUTPUT_NOHARDWARE = 61,
    FMOD_ERR_OUTPUT_NOSOFTWARE = 62,
    FMOD_ERR_PAN = 63,
    FMOD_ERR_PLUGIN = 64,
    FMOD_ERR_PLUGIN_INSTANCES = 65,
    FMOD_ERR_PLUGIN_MISSING = 66,
    FMOD_ERR_PLUGIN_RESOURCE = 67,
    FMOD_ERR_PRELOADED = 68,
    FMOD_ERR_PROGRAMMERSOUND = 69,
    FMOD_ERR_RECORD = 70,
    FMOD_ERR_REVERB_INSTANCE = 71,
    FMOD_ERR_SUBSOUND_ALLOCATED = 72,
    FMOD_ERR_SUBSOUND_CANTMOVE = 73,
    FMOD_ERR_SUBSOUND_MODE = 74,
    FMOD_ERR_SUBSOUNDS = 75,
    FMOD_ERR_TAGNOTFOUND = 76,
    FMOD_ERR_TOOMANYCHANNELS = 77,
    FMOD_ERR_UNIMPLEMENTED = 78,
    FMOD_ERR_UNINITIALIZED = 79,
    FMOD_ERR_UNSUPPORTED = 80,
    FMOD_ERR_UPDATE = 81,
    FMOD_ERR_VERSION = 82,
    FMOD_ERR_EVENT_FAILED = 83,
    FMOD_ERR_EVENT_INFOONLY = 84,
    FMOD_ERR_EVENT_INTERNAL = 85,
    FMOD_ERR_EVENT_MAXSTREAMS = 86,
    FMOD_ERR_EVENT_MISMATCH = 87,
    FMOD_ERR_EVENT_NAMECONFLICT = 88,
    FMOD_ERR_EVENT_NOTFOUND = 89,
    FMOD_ERR_EVENT_NEEDSSIMPLE = 90,
    FMOD_ERR_EVENT_GUIDCONFLICT = 91,
    FMOD_ERR_EVENT_ALREADY_LOADED = 92,
    FMOD_ERR_MUSIC_UNINITIALIZED = 93,
    FMOD_ERR_MUSIC_NOTFOUND = 94,
    FMOD_ERR_MUSIC_NOCALLBACK = 95,
};

// The text of a result code; codes above 95 (and negative ones) answer "Unknown error.".
const char* FMOD_ErrorString(FMOD_RESULT result);

// Where the mixed sound goes. AUTODETECT takes the platform's choice (FMODPlatform.h), which is
// the no-sound output when nothing was chosen. The no-sound output is always available.
enum FMOD_OUTPUTTYPE : int
{
    FMOD_OUTPUTTYPE_AUTODETECT = 0,
    FMOD_OUTPUTTYPE_UNKNOWN = 1,
    FMOD_OUTPUTTYPE_NOSOUND = 2,   // a real-time mixer thread without a device
    FMOD_OUTPUTTYPE_WAVWRITER = 3, // 32-bit float RIFF file, mixed in step with System::update
    FMOD_OUTPUTTYPE_SDL = 4,       // an SDL2 audio device; its callback thread is the mixer thread
    FMOD_OUTPUTTYPE_MAX
};

// Speaker modes and their output channel counts: RAW takes the software format's channel count.
enum FMOD_SPEAKERMODE : int
{
    FMOD_SPEAKERMODE_RAW = 0,
    FMOD_SPEAKERMODE_MONO = 1,
    FMOD_SPEAKERMODE_STEREO = 2,
    FMOD_SPEAKERMODE_QUAD = 3,
    FMOD_SPEAKERMODE_SURROUND = 4,
    FMOD_SPEAKERMODE_5POINT1 = 5,
    FMOD_SPEAKERMODE_7POINT1 = 6,
    FMOD_SPEAKERMODE_SRS5_1_MATRIX = 7, // matrix-encoded surround carried on two channels
    FMOD_SPEAKERMODE_MAX
};

typedef unsigned int FMOD_INITFLAGS;
const FMOD_INITFLAGS FMOD_INIT_NORMAL = 0x00000000;
const FMOD_INITFLAGS FMOD_INIT_STREAM_FROM_UPDATE = 0x00000001;
const FMOD_INITFLAGS FMOD_INIT_3D_RIGHTHANDED = 0x00000002;

typedef unsigned int FMOD_CAPS;
const FMOD_CAPS FMOD_CAPS_NONE = 0x00000000;
const FMOD_CAPS FMOD_CAPS_OUTPUT_MULTICHANNEL = 0x00000004;
const FMOD_CAPS FMOD_CAPS_OUTPUT_FORMAT_PCMFLOAT = 0x00000080;

typedef unsigned int FMOD_DEBUGLEVEL;
const FMOD_DEBUGLEVEL FMOD_DEBUG_LEVEL_NONE = 0x00000000;
const FMOD_DEBUGLEVEL FMOD_DEBUG_LEVEL_LOG = 0x00000001;
const FMOD_DEBUGLEVEL FMOD_DEBUG_LEVEL_ERROR = 0x00000002;
const FMOD_DEBUGLEVEL FMOD_DEBUG_LEVEL_WARNING = 0x00000004;
const FMOD_DEBUGLEVEL FMOD_DEBUG_DISPLAY_TIMESTAMPS = 0x01000000;
const FMOD_DEBUGLEVEL FMOD_DEBUG_DISPLAY_LINENUMBERS = 0x02000000;
const FMOD_DEBUGLEVEL FMOD_DEBUG_DISPLAY_THREAD = 0x08000000;

// What a kit allocation is for (low 16 bits), handed to the memory hooks.
typedef unsigned int FMOD_MEMORY_TYPE;
const FMOD_MEMORY_TYPE FMOD_MEMORY_NORMAL = 0x00000000;
const FMOD_MEMORY_TYPE FMOD_MEMORY_STREAM_FILE = 0x00000001;
const FMOD_MEMORY_TYPE FMOD_MEMORY_STREAM_DECODE = 0x00000002;
const FMOD_MEMORY_TYPE FMOD_MEMORY_SAMPLEDATA = 0x00000004;
const FMOD_MEMORY_TYPE FMOD_MEMORY_DSP_OUTPUTBUFFER = 0x00000008;
const FMOD_MEMORY_TYPE FMOD_MEMORY_PERSISTENT = 0x00200000;
const FMOD_MEMORY_TYPE FMOD_MEMORY_ALL = 0xFFFFFFFF;

typedef void* (*FMOD_MEMORY_ALLOCCALLBACK)(unsigned int size, FMOD_MEMORY_TYPE type, const char* sourcestr);
typedef void* (*FMOD_MEMORY_REALLOCCALLBACK)(void* ptr, unsigned int size, FMOD_MEMORY_TYPE type,
                                             const char* sourcestr);
typedef void (*FMOD_MEMORY_FREECALLBACK)(void* ptr, FMOD_MEMORY_TYPE type, const char* sourcestr);

enum FMOD_SOUND_FORMAT : int
{
    FMOD_SOUND_FORMAT_NONE = 0,
    FMOD_SOUND_FORMAT_PCM8 = 1,
    FMOD_SOUND_FORMAT_PCM16 = 2,
    FMOD_SOUND_FORMAT_PCM24 = 3,
    FMOD_SOUND_FORMAT_PCM32 = 4,
    FMOD_SOUND_FORMAT_PCMFLOAT = 5,
    FMOD_SOUND_FORMAT_MAX
};

enum FMOD_DSP_RESAMPLER : int
{
    FMOD_DSP_RESAMPLER_NOINTERP = 0,
    FMOD_DSP_RESAMPLER_LINEAR = 1,
    FMOD_DSP_RESAMPLER_CUBIC = 2,
    FMOD_DSP_RESAMPLER_SPLINE = 3,
    FMOD_DSP_RESAMPLER_MAX
};

typedef unsigned int FMOD_TIMEUNIT;
const FMOD_TIMEUNIT FMOD_TIMEUNIT_MS = 0x00000001;
const FMOD_TIMEUNIT FMOD_TIMEUNIT_PCM = 0x00000002;
const FMOD_TIMEUNIT FMOD_TIMEUNIT_PCMBYTES = 0x00000004;
const FMOD_TIMEUNIT FMOD_TIMEUNIT_RAWBYTES = 0x00000008;

// A driver's identifier: 16 bytes, stable for one device name.
struct FMOD_GUID
{
    unsigned int Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
};

struct FMOD_VECTOR
{
    float x;
    float y;
    float z;
};

// The audio-session part of the init record on the phone; the kit keeps a copy of what init got.
enum FMOD_IPHONE_SESSIONCATEGORY : int
{
    FMOD_IPHONE_SESSIONCATEGORY_DEFAULT = 0,
    FMOD_IPHONE_SESSIONCATEGORY_AMBIENTSOUND = 1,
    FMOD_IPHONE_SESSIONCATEGORY_SOLOAMBIENTSOUND = 2,
    FMOD_IPHONE_SESSIONCATEGORY_MEDIAPLAYBACK = 3,
    FMOD_IPHONE_SESSIONCATEGORY_PLAYANDRECORD = 4,
};

struct FMOD_IPHONE_EXTRADRIVERDATA
{
    FMOD_IPHONE_SESSIONCATEGORY sessionCategory;
    bool forceSpeakerOutput;
    bool forceMixWithOthers;
};

// File hooks: the kit reads sound files only through them once they are installed. They may run
// on the kit's loading and streaming threads.
typedef FMOD_RESULT (*FMOD_FILE_OPENCALLBACK)(const char* name, int unicode, unsigned int* filesize, void** handle,
                                              void** userdata);
typedef FMOD_RESULT (*FMOD_FILE_CLOSECALLBACK)(void* handle, void* userdata);
typedef FMOD_RESULT (*FMOD_FILE_READCALLBACK)(void* handle, void* buffer, unsigned int sizebytes,
                                              unsigned int* bytesread, void* userdata);
typedef FMOD_RESULT (*FMOD_FILE_SEEKCALLBACK)(void* handle, unsigned int pos, void* userdata);
struct FMOD_ASYNCREADINFO;
typedef FMOD_RESULT (*FMOD_FILE_ASYNCREADCALLBACK)(FMOD_ASYNCREADINFO* info, void* userdata);
typedef FMOD_RESULT (*FMOD_FILE_ASYNCCANCELCALLBACK)(void* handle, void* userdata);

// System events. The device-list change is reported from System::update on its thread, when the
// output's list of drivers differs from the one seen before.
enum FMOD_SYSTEM_CALLBACKTYPE : int
{
    FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED = 0,
    FMOD_SYSTEM_CALLBACKTYPE_DEVICELOST = 1,
    FMOD_SYSTEM_CALLBACKTYPE_MEMORYALLOCATIONFAILED = 2,
    FMOD_SYSTEM_CALLBACKTYPE_THREADCREATED = 3,
    FMOD_SYSTEM_CALLBACKTYPE_BADDSPCONNECTION = 4,
    FMOD_SYSTEM_CALLBACKTYPE_BADDSPLEVEL = 5,
    FMOD_SYSTEM_CALLBACKTYPE_THREADDESTROYED = 6,
    FMOD_SYSTEM_CALLBACKTYPE_MAX
};
typedef FMOD_RESULT (*FMOD_SYSTEM_CALLBACK)(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type, void* commanddata1,
                                            void* commanddata2);

// Answers a channel's distance attenuation (1 is full volume); the kit calls it from
// System::update and Channel::setPaused on their caller's thread, never from the mixer.
typedef float (*FMOD_3D_ROLLOFFCALLBACK)(FMOD_CHANNEL* channel, float distance);

enum FMOD_CHANNEL_CALLBACKTYPE : int
{
    FMOD_CHANNEL_CALLBACKTYPE_END = 0,
    FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE = 1,
    FMOD_CHANNEL_CALLBACKTYPE_SYNCPOINT = 2,
    FMOD_CHANNEL_CALLBACKTYPE_OCCLUSION = 3,
    FMOD_CHANNEL_CALLBACKTYPE_MAX
};
typedef FMOD_RESULT (*FMOD_CHANNEL_CALLBACK)(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type, void* commanddata1,
                                             void* commanddata2);

enum FMOD_CHANNELINDEX : int
{
    FMOD_CHANNEL_FREE = -1,  // take any free channel
    FMOD_CHANNEL_REUSE = -2, // reuse the channel the caller passes in
};

// Delays on the DSP clock (output samples, 64 bits as two halves).
enum FMOD_DELAYTYPE : int
{
    FMOD_DELAYTYPE_END_MS = 0,
    FMOD_DELAYTYPE_DSPCLOCK_START = 1,
    FMOD_DELAYTYPE_DSPCLOCK_END = 2,
    FMOD_DELAYTYPE_DSPCLOCK_PAUSE = 3,
    FMOD_DELAYTYPE_MAX
};

// Built-in units for System::createDSPByType.
enum FMOD_DSP_TYPE : int
{
    FMOD_DSP_TYPE_UNKNOWN = 0,
    FMOD_DSP_TYPE_MIXER = 1, // passes the sum of its inputs through
    FMOD_DSP_TYPE_OSCILLATOR = 2,
    FMOD_DSP_TYPE_LOWPASS = 3,
    FMOD_DSP_TYPE_ITLOWPASS = 4,
    FMOD_DSP_TYPE_HIGHPASS = 5,
    FMOD_DSP_TYPE_ECHO = 6,
    FMOD_DSP_TYPE_FLANGE = 7,
    FMOD_DSP_TYPE_DISTORTION = 8,
    FMOD_DSP_TYPE_NORMALIZE = 9,
    FMOD_DSP_TYPE_PARAMEQ = 10,
    FMOD_DSP_TYPE_PITCHSHIFT = 11,
    FMOD_DSP_TYPE_CHORUS = 12,
    FMOD_DSP_TYPE_ITECHO = 13,
    FMOD_DSP_TYPE_COMPRESSOR = 14,
    FMOD_DSP_TYPE_SFXREVERB = 15,
    FMOD_DSP_TYPE_LOWPASS_SIMPLE = 16,
    FMOD_DSP_TYPE_DELAY = 17,
    FMOD_DSP_TYPE_TREMOLO = 18,
    FMOD_DSP_TYPE_HIGHPASS_SIMPLE = 19,
    FMOD_DSP_TYPE_MAX
};

// What a DSP callback receives. instance is the unit itself; plugindata is free for the
// description's owner (set it in create).
struct FMOD_DSP_STATE
{
    FMOD_DSP* instance;
    void* plugindata;
    unsigned short speakermask;
};

typedef FMOD_RESULT (*FMOD_DSP_CREATECALLBACK)(FMOD_DSP_STATE* dsp_state);
typedef FMOD_RESULT (*FMOD_DSP_RELEASECALLBACK)(FMOD_DSP_STATE* dsp_state);
typedef FMOD_RESULT (*FMOD_DSP_RESETCALLBACK)(FMOD_DSP_STATE* dsp_state);
// Reads length frames of interleaved floats: inbuffer holds the sum of the unit's inputs with
// inchannels channels, outbuffer takes length x outchannels floats. Runs on the mixer thread.
typedef FMOD_RESULT (*FMOD_DSP_READCALLBACK)(FMOD_DSP_STATE* dsp_state, float* inbuffer, float* outbuffer,
                                             unsigned int length, int inchannels, int outchannels);
typedef FMOD_RESULT (*FMOD_DSP_SETPOSITIONCALLBACK)(FMOD_DSP_STATE* dsp_state, unsigned int pos);
typedef FMOD_RESULT (*FMOD_DSP_SETPARAMCALLBACK)(FMOD_DSP_STATE* dsp_state, int index, float value);
// valuestr, when not null, has room for 16 characters.
typedef FMOD_RESULT (*FMOD_DSP_GETPARAMCALLBACK)(FMOD_DSP_STATE* dsp_state, int index, float* value, char* valuestr);

struct FMOD_DSP_PARAMETERDESC
{
    float min;
    float max;
    float defaultval;
    char name[16];
    char label[16];
    const char* description;
};

// A unit's description. The kit copies it (and the parameter descriptions) at createDSP; userdata
// becomes the new unit's user data. channels 0 follows the mix's channel count.
struct FMOD_DSP_DESCRIPTION
{
    char name[32];
    unsigned int version;
    int channels;
    FMOD_DSP_CREATECALLBACK create;
    FMOD_DSP_RELEASECALLBACK release;
    FMOD_DSP_RESETCALLBACK reset;
    FMOD_DSP_READCALLBACK read;
    FMOD_DSP_SETPOSITIONCALLBACK setposition;
    int numparameters;
    FMOD_DSP_PARAMETERDESC* paramdesc;
    FMOD_DSP_SETPARAMCALLBACK setparameter;
    FMOD_DSP_GETPARAMCALLBACK getparameter;
    int configwidth;
    int configheight;
    void* userdata;
};
