#pragma once
// The procedural-texture kit: a small CPU implementation of a linker that joins compiled
// assemblies into one linked block, and of an engine that computes output images from it.
// Every call returns 0 or a non-zero error code (SubstanceError); nothing throws and nothing
// here starts a thread: a computation runs on the thread that starts it.
//
// Assembly format (little-endian 32-bit words):
//   magic kSubstanceAssemblyMagic, input count, then per input: UID, type (0-10, the input
//   types below), four default words (floats for types 0-3, integers for 4 and 8-10, unused for
//   5 and 6); output count, then per output: UID, pattern, width, height, argument input A,
//   argument input B, size input (0 none: an integer pair input giving log2 width and height).
// Patterns (what each output computes, in RGBA with components 0..1):
//   0 solid: the float colour of input A (magenta without one);
//   1 gradient: from the colour of input A at the left column to input B's at the right;
//   2 noise: a grey value hashed from the pixel and the integer seed of input A, alpha 1;
//   3 checker: 8-pixel squares of input A's colour and input B's.
// The linked block is the kit's own: assemblies joined, UIDs made unique, formatted outputs
// added with their shuffle records, constant inputs fixed and the selection recorded. Only the
// selected outputs are exposed by an engine handle; constant inputs are not exposed.
//
// Ownership: a handle's linked bytes belong to the linker handle until it is released; the
// engine handle copies what it needs. Output buffers are allocated through the engine context's
// malloc callback and handed to its output callback, which owns them from then on.
//
// Threads: contexts and handles are not locked; one thread uses one at a time.

#include <cstddef>
#include <cstdint>

enum SubstanceError : uint32_t
{
    kSubstanceOK = 0,
    kSubstanceErrorArgument = 1,
    kSubstanceErrorCorruptData = 2,
    kSubstanceErrorUnknownUID = 3,
    kSubstanceErrorIndexOutOfRange = 4,
    kSubstanceErrorTypeMismatch = 5,
    kSubstanceErrorFormatUnsupported = 6,
    kSubstanceErrorNotSelected = 7,
    kSubstanceErrorOutOfMemory = 8,
    kSubstanceErrorNothingToLink = 9,
};

enum
{
    kSubstanceAssemblyMagic = 0x31415356, // "VSA1"
    kSubstanceLinkedMagic = 0x314C5356,   // "VSL1"
    kSubstanceLinkerVersion = 65537,
    kSubstanceLinkerMode = 27,
    kSubstanceLinkerCallbackUIDCollision = 4,
    kSubstanceSelectOne = 1,
    kSubstanceSelectClear = 2,
    kSubstanceSetInputHint = 2048,
    kSubstancePushOutputs = 2,
    kSubstancePushOutputsHints = 2050,
    kSubstanceMemoryBudgetRecordSize = 112,
};

// Input types.
enum SubstanceInputType : uint32_t
{
    kSubstanceInputFloat = 0,
    kSubstanceInputFloat2 = 1,
    kSubstanceInputFloat3 = 2,
    kSubstanceInputFloat4 = 3,
    kSubstanceInputInteger = 4,
    kSubstanceInputImage = 5,
    kSubstanceInputString = 6,
    kSubstanceInputInteger2 = 8,
    kSubstanceInputInteger3 = 9,
    kSubstanceInputInteger4 = 10,
};

// Pixel formats the engine computes: 8-bit RGBA and 32-bit float RGBA. The other codes the
// linker accepts are refused when computing (kSubstanceErrorFormatUnsupported).
enum
{
    kSubstancePixelFormatRGBA8 = 0,
    kSubstancePixelFormatRGBAFloat = 64,
};

enum SubstancePattern : uint32_t
{
    kSubstancePatternSolid = 0,
    kSubstancePatternGradient = 1,
    kSubstancePatternNoise = 2,
    kSubstancePatternChecker = 3,
    kSubstancePatternCount = 4,
};

// One computed output: buffer, mip-0 size, kit pixel format, channel order (0: RGBA), mip count
// (0: the full chain) and a pad byte.
struct GeneratedOutput
{
    void* buffer = nullptr;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelFormat = 0;
    uint8_t channelOrder = 0;
    uint8_t mipCount = 0;
    uint8_t pad = 0;
};
static_assert(sizeof(GeneratedOutput) == 16, "16-byte output record");

// The value of an image input: a CPU image in 8-bit RGBA, borrowed for the call.
struct SubstanceImageValue
{
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* pixels = nullptr;
};

// One channel of a shuffle record: the source output, its channel, and the two values its 0 and
// 1 map to (used only when the record's remap flag is 1).
struct SubstanceShuffleChannel
{
    uint32_t sourceUID = 0;
    uint32_t sourceChannel = 0;
    float value0 = 0.0f;
    float value1 = 1.0f;
};
struct SubstanceShuffle
{
    SubstanceShuffleChannel channels[4];
    uint32_t remap = 0;
};
static_assert(sizeof(SubstanceShuffle) == 68, "68-byte shuffle record");

struct SubstanceLinkerContext;
struct SubstanceLinkerHandle;
struct SubstanceContext;
struct SubstanceHandle;

// kind 0 output, 1 input.
typedef void (*SubstanceUIDCollisionCallback)(void* userData, uint32_t kind, uint32_t oldUID, uint32_t newUID);

struct SubstanceContextCallbacks
{
    void* (*malloc)(size_t size, size_t alignment) = nullptr;
    void (*free)(void* pointer) = nullptr;
    // An output computed by substanceHandleStart; the record's buffer is the receiver's.
    void (*outputCompleted)(SubstanceHandle* handle, void* handleUserData, uint32_t outputUID,
                            const GeneratedOutput& output) = nullptr;
};

// What a handle did, for its owner's checks.
struct SubstanceHandleStats
{
    uint32_t computedOutputs = 0;
    uint32_t valuesSet = 0;
    uint32_t hintsSet = 0;
    uint32_t budgetsSet = 0;
    uint32_t starts = 0;
    uint8_t budget[kSubstanceMemoryBudgetRecordSize] = {};
};

// ---- Linker

uint32_t substanceLinkerContextInit(SubstanceLinkerContext** context, uint32_t version, uint32_t mode);
uint32_t substanceLinkerContextSetCallback(SubstanceLinkerContext* context, uint32_t slot,
                                           SubstanceUIDCollisionCallback callback, void* userData);
uint32_t substanceLinkerContextRelease(SubstanceLinkerContext* context);
uint32_t substanceLinkerHandleInit(SubstanceLinkerHandle** handle, SubstanceLinkerContext* context);
uint32_t substanceLinkerHandleRelease(SubstanceLinkerHandle* handle);
uint32_t substanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* bytes, size_t size);
// A formatted copy of an output; newUID receives its UID. mode must be 2.
uint32_t substanceLinkerHandleSetOutputFormat(SubstanceLinkerHandle* handle, uint32_t* newUID, uint32_t pixelFormat,
                                              uint32_t mipCount, uint32_t mode, const SubstanceShuffle* shuffle);
uint32_t substanceLinkerHandleSetConstInput(SubstanceLinkerHandle* handle, uint32_t inputUID, const int32_t value[4]);
// kSubstanceSelectClear with 0, or kSubstanceSelectOne with an output UID (which selects the
// output and every formatted copy of it).
uint32_t substanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, uint32_t mode, uint32_t uid);
uint32_t substanceLinkerHandleLink(SubstanceLinkerHandle* handle, const uint8_t** bytes, size_t* size);

// ---- Engine

uint32_t substanceContextInit(SubstanceContext** context, const SubstanceContextCallbacks& callbacks);
uint32_t substanceContextRelease(SubstanceContext* context);
uint32_t substanceHandleInit(SubstanceHandle** handle, SubstanceContext* context, const void* linkedBytes, size_t size,
                             void* userData);
uint32_t substanceHandleRelease(SubstanceHandle* handle);
uint32_t substanceHandleGetInputDesc(SubstanceHandle* handle, uint32_t index, uint32_t* uid, uint32_t* type,
                                     const void** value);
uint32_t substanceHandleSetInput(SubstanceHandle* handle, uint32_t flags, uint32_t index, uint32_t type,
                                 const void* value, uint32_t reserved);
uint32_t substanceHandlePushOutputs(SubstanceHandle* handle, uint32_t flags, const uint32_t* uids, uint32_t count,
                                    uint32_t reserved);
uint32_t substanceHandleStart(SubstanceHandle* handle, uint32_t flags);
uint32_t substanceHandleFlush(SubstanceHandle* handle);
uint32_t substanceHandleSetMemoryBudget(SubstanceHandle* handle, uint32_t flags, const void* record, void* reserved,
                                        uint32_t reserved2);
uint32_t substanceHandleGetStats(const SubstanceHandle* handle, SubstanceHandleStats* stats);
// The UIDs of the outputs the handle exposes, in block order; count receives how many.
uint32_t substanceHandleGetOutputUIDs(const SubstanceHandle* handle, uint32_t* uids, uint32_t capacity,
                                      uint32_t* count);
