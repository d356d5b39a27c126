#pragma once
// The fixed layouts through which native code provides audio effects: the effect definition
// (136 bytes), its parameter definitions (64 bytes each), the effect state handed to every
// callback (its first 80 bytes) and the process-wide timing block the master DSP advances.
// These layouts are the plugin interface: fields keep their offsets, the static_asserts below
// hold them there.
//
// Definitions are filled by a plugin (or, for the master DSP, by the engine) and stay the
// plugin's for as long as it is registered; the engine reads them on the main thread when it
// wraps them and calls their callbacks on the audio kit's mixer thread. Every callback answers 0
// for success.

#include <cstddef>
#include <cstdint>

struct AudioEffectState;

// The audio clock that the master DSP advances once per mixed block and native effects read.
struct PluginSharedTiming
{
    enum StatusFlags : uint32_t
    {
        kAudioUpdated = 1u << 0,
        kPlayerPaused = 1u << 1,
    };
    uint64_t dspTick;
    uint32_t status;
    uint32_t sampleRate;
    uint32_t blockLength;
};

// The one block of the process.
PluginSharedTiming& GetPluginSharedTiming();

// The main thread writes the rate, the block length and the status, the master DSP advances the
// tick on the mixer thread, and the effects read all of them there: the engine reads and writes
// each field whole, as an atomic word, through these (the layout stays the plugins' own).
template <typename T> inline T LoadTimingField(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T> inline void StoreTimingField(T& field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

typedef int32_t (*AudioEffectCallback)(AudioEffectState* state);
typedef int32_t (*AudioEffectProcessCallback)(AudioEffectState* state, float* input, float* output, uint32_t length,
                                              int32_t inputChannels, int32_t outputChannels);
typedef int32_t (*AudioEffectSetPositionCallback)(AudioEffectState* state, uint32_t position);
typedef int32_t (*AudioEffectSetFloatCallback)(AudioEffectState* state, int32_t index, float value);
typedef int32_t (*AudioEffectGetFloatCallback)(AudioEffectState* state, int32_t index, float* value, char* text);
typedef int32_t (*AudioEffectGetFloatBufferCallback)(AudioEffectState* state, const char* name, float* buffer,
                                                     int32_t count);

struct AudioEffectParameterDefinition
{
    static constexpr uint32_t kSize = 64;
    char name[16];
    char unit[16];
    const char* description;
    float minimum;
    float maximum;
    float defaultValue;
    uint8_t unread[12];
};

struct AudioEffectDefinition
{
    static constexpr uint32_t kSize = 136;
    enum Flags : uint64_t
    {
        kSideChainTarget = 1u << 0,
        kSpatializer = 1u << 1,
        kAmbisonicDecoder = 1u << 2,
    };

    uint32_t structSize;
    uint32_t parameterStructSize;
    uint8_t unread[8];
    uint32_t channels;
    uint32_t parameterCount;
    uint64_t flags;
    char name[32];
    AudioEffectCallback create;
    AudioEffectCallback release;
    AudioEffectCallback reset;
    AudioEffectProcessCallback process;
    AudioEffectSetPositionCallback setPosition;
    AudioEffectParameterDefinition* parameters;
    AudioEffectSetFloatCallback setFloatParameter;
    AudioEffectGetFloatCallback getFloatParameter;
    AudioEffectGetFloatBufferCallback getFloatBuffer;
};

// What every callback receives. The engine keeps its own fields after these.
struct AudioEffectState
{
    static constexpr uint32_t kSize = 80;
    static constexpr uint32_t kHostVersion = 0x10400;
    enum Flags : uint32_t
    {
        kTimingStatusMask = 0x3,
        kIsSideChainTarget = 1u << 3,
    };

    uint32_t structSize;
    uint32_t sampleRate;
    uint64_t currentTick;
    uint64_t previousTick;
    float* sideChainBuffer;
    void* effectData;
    uint32_t flags;
    PluginSharedTiming* timing;
    void* spatializerData;
    uint32_t blockLength;
    uint32_t hostVersion;
    void* extraData;
};

// What a spatializer effect gets in its state: two 4x4 matrices (identity at creation) and the
// rest zeroed; the audio source fills it.
struct AudioSpatializerData
{
    static constexpr size_t kSize = 152;
    float listenerMatrix[16];
    float sourceMatrix[16];
    uint8_t rest[kSize - 2 * 16 * sizeof(float)];
};

static_assert(sizeof(AudioEffectParameterDefinition) == AudioEffectParameterDefinition::kSize, "parameter layout");
static_assert(offsetof(AudioEffectParameterDefinition, description) == 32, "parameter layout");
static_assert(offsetof(AudioEffectParameterDefinition, minimum) == 40, "parameter layout");
static_assert(offsetof(AudioEffectParameterDefinition, defaultValue) == 48, "parameter layout");
static_assert(sizeof(AudioEffectDefinition) == AudioEffectDefinition::kSize, "definition layout");
static_assert(offsetof(AudioEffectDefinition, channels) == 16, "definition layout");
static_assert(offsetof(AudioEffectDefinition, flags) == 24, "definition layout");
static_assert(offsetof(AudioEffectDefinition, name) == 32, "definition layout");
static_assert(offsetof(AudioEffectDefinition, create) == 64, "definition layout");
static_assert(offsetof(AudioEffectDefinition, process) == 88, "definition layout");
static_assert(offsetof(AudioEffectDefinition, parameters) == 104, "definition layout");
static_assert(offsetof(AudioEffectDefinition, getFloatBuffer) == 128, "definition layout");
static_assert(sizeof(AudioEffectState) == AudioEffectState::kSize, "state layout");
static_assert(offsetof(AudioEffectState, sideChainBuffer) == 24, "state layout");
static_assert(offsetof(AudioEffectState, flags) == 40, "state layout");
static_assert(offsetof(AudioEffectState, timing) == 48, "state layout");
static_assert(offsetof(AudioEffectState, blockLength) == 64, "state layout");
static_assert(offsetof(AudioEffectState, extraData) == 72, "state layout");
static_assert(sizeof(AudioSpatializerData) == AudioSpatializerData::kSize, "spatializer data layout");
