/*
 * Links word-based assemblies into one block and renders small procedural images from it. The
 * linker half merges pushed assemblies, renames colliding UIDs, adds formatted copies and fixed
 * inputs, and serialises the result with WriteLinked. The engine half parses such a block with
 * ReadLinked, lets the caller set exposed inputs and queue outputs by UID, and renders the queue
 * through Compute when started. Both halves share the KitInput and KitOutput records, so the
 * linked writer and reader must change together. Handles keep a raw pointer to their context,
 * which has to outlive their use.
 */
#include "Kits/Substance/Substance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace
{
struct KitInput
{
    uint32_t uid = 0;
    uint32_t type = 0;
    // Raw words: types up to kSubstanceInputFloat4 keep the bit patterns of floats here, the
    // numeric types above it keep integers.
    uint32_t value[4] = {};
    // Nonzero once the linker has fixed the value. The engine then leaves the input out of its
    // exposed list, but patterns still read it.
    uint32_t constant = 0;
};

struct KitOutput
{
    uint32_t uid = 0;
    uint32_t pattern = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // UIDs of the inputs the pattern reads. 0 means no input, and rendering then falls back to a
    // built-in colour or number.
    uint32_t inputA = 0;
    uint32_t inputB = 0;
    // UID of an input whose first two words are the log2 of width and height; 0 keeps the size
    // stored above.
    uint32_t sizeInput = 0;
    // Linked block only: the output a formatted copy converts (0 for a pattern output), its
    // format, mips and shuffle, and whether the block exposes it.
    uint32_t source = 0;
    uint32_t pixelFormat = 0;
    uint32_t mipCount = 1;
    SubstanceShuffle shuffle;
    uint32_t exposed = 0;
};

// Record sizes in 32-bit words, which ReadCount uses to prove that the records fit. An assembly
// input is uid, type and four value words, hence 6. The record loops ignore the result of Read and
// rely on these sizes, so a field added to a record must be added here too.
constexpr size_t kAssemblyInputWords = 6;
constexpr size_t kAssemblyOutputWords = 7;
constexpr size_t kLinkedInputWords = 7;
// Eleven plain fields, then the shuffle copied as raw words. This relies on SubstanceShuffle being
// trivially copyable and a whole number of words long.
constexpr size_t kLinkedOutputWords = 11 + sizeof(SubstanceShuffle) / 4;

// Bounds-checked cursor over a byte buffer it does not own. Words are copied out with memcpy, so
// the bytes may have any alignment, and they are taken in the machine's own byte order. A failed
// Read leaves both the position and the target word as they were.
class WordReader
{
public:
    WordReader(const void* bytes, size_t size) : m_Bytes(static_cast<const uint8_t*>(bytes)), m_Size(size) {}
    bool Read(uint32_t& word)
    {
        // The position is compared with the size before the subtraction, which is unsigned and
        // would otherwise wrap to a huge remainder.
        if (m_Bytes == nullptr || m_Position > m_Size || m_Size - m_Position < 4)
            return false;
        std::memcpy(&word, m_Bytes + m_Position, 4);
        m_Position += 4;
        return true;
    }
    // A count whose records of `words` words each fit in what is left.
    bool ReadCount(uint32_t& count, size_t words)
    {
        // The product is formed in 64 bits because 32 would wrap: 0x20000000 records of 6 words
        // need 0x300000000 bytes, whose low 32 bits are 0 and would pass. With 48 bytes left, 2
        // such records are accepted and 3 are refused.
        return Read(count) && uint64_t(count) * words * 4 <= m_Size - m_Position;
    }
    bool AtEnd() const { return m_Position == m_Size; }

private:
    const uint8_t* m_Bytes;
    size_t m_Size;
    size_t m_Position = 0;
};

// Appends the word in the machine's byte order, the same order WordReader reads.
void PutWord(std::vector<uint8_t>& out, uint32_t word)
{
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &word, 4);
}
// Copies the bits instead of converting the number, so 1.0f becomes 0x3F800000. Going through
// memcpy avoids reading a float through an integer pointer, which the language does not allow.
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}
float BitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Accepts two ranges of type numbers; a type outside both makes either reader reject the whole
// block.
bool IsKnownInputType(uint32_t type)
{
    return type <= kSubstanceInputString || (type >= kSubstanceInputInteger2 && type <= kSubstanceInputInteger4);
}

// Expects the magic, an input count and its records, then an output count and its records, with
// nothing after them. Records are appended as they are parsed, so after a false return the vectors
// can hold part of the data and should be dropped.
bool ReadAssembly(const void* bytes, size_t size, std::vector<KitInput>& inputs, std::vector<KitOutput>& outputs)
{
    WordReader reader(bytes, size);
    uint32_t magic = 0, inputCount = 0, outputCount = 0;
    if (!reader.Read(magic) || magic != kSubstanceAssemblyMagic || !reader.ReadCount(inputCount, kAssemblyInputWords))
        return false;
    for (uint32_t i = 0; i < inputCount; ++i)
    {
        KitInput input;
        // The results of these reads can be ignored because ReadCount has already shown that all
        // the input records fit.
        reader.Read(input.uid);
        reader.Read(input.type);
        for (uint32_t& word : input.value)
            reader.Read(word);
        if (!IsKnownInputType(input.type))
            return false;
        inputs.push_back(input);
    }
    if (!reader.ReadCount(outputCount, kAssemblyOutputWords))
        return false;
    for (uint32_t i = 0; i < outputCount; ++i)
    {
        KitOutput output;
        for (uint32_t* word : {&output.uid, &output.pattern, &output.width, &output.height, &output.inputA,
                               &output.inputB, &output.sizeInput})
            reader.Read(*word);
        // Nonzero sides matter later, since Compute divides by the image's width and height. The
        // cap of 4096 is also the largest side a size input can ask for, 1 << 12.
        if (output.pattern >= kSubstancePatternCount || output.width == 0 || output.height == 0 ||
            output.width > 4096 || output.height > 4096)
            return false;
        outputs.push_back(output);
    }
    // Bytes left over after the last record make the assembly invalid.
    return reader.AtEnd();
}

// Writes the fields in exactly the order ReadLinked takes them, replacing whatever out held
// before.
void WriteLinked(const std::vector<KitInput>& inputs, const std::vector<KitOutput>& outputs, std::vector<uint8_t>& out)
{
    out.clear();
    PutWord(out, kSubstanceLinkedMagic);
    PutWord(out, uint32_t(inputs.size()));
    for (const KitInput& input : inputs)
    {
        PutWord(out, input.uid);
        PutWord(out, input.type);
        for (uint32_t word : input.value)
            PutWord(out, word);
        PutWord(out, input.constant);
    }
    PutWord(out, uint32_t(outputs.size()));
    for (const KitOutput& output : outputs)
    {
        for (uint32_t word : {output.uid, output.pattern, output.width, output.height, output.inputA, output.inputB,
                              output.sizeInput, output.source, output.pixelFormat, output.mipCount, output.exposed})
            PutWord(out, word);
        // The shuffle travels as an image of the struct's memory, so a change to its layout also
        // changes the block format.
        uint32_t shuffle[sizeof(SubstanceShuffle) / 4];
        std::memcpy(shuffle, &output.shuffle, sizeof(shuffle));
        for (uint32_t word : shuffle)
            PutWord(out, word);
    }
}

bool ReadLinked(const void* bytes, size_t size, std::vector<KitInput>& inputs, std::vector<KitOutput>& outputs)
{
    WordReader reader(bytes, size);
    uint32_t magic = 0, inputCount = 0, outputCount = 0;
    if (!reader.Read(magic) || magic != kSubstanceLinkedMagic || !reader.ReadCount(inputCount, kLinkedInputWords))
        return false;
    // Resizing before reading is bounded by the block itself, because ReadCount refuses a count
    // whose records would not fit in the remaining bytes.
    inputs.resize(inputCount);
    for (KitInput& input : inputs)
    {
        reader.Read(input.uid);
        reader.Read(input.type);
        for (uint32_t& word : input.value)
            reader.Read(word);
        reader.Read(input.constant);
        if (!IsKnownInputType(input.type))
            return false;
    }
    if (!reader.ReadCount(outputCount, kLinkedOutputWords))
        return false;
    outputs.resize(outputCount);
    for (KitOutput& output : outputs)
    {
        for (uint32_t* word :
             {&output.uid, &output.pattern, &output.width, &output.height, &output.inputA, &output.inputB,
              &output.sizeInput, &output.source, &output.pixelFormat, &output.mipCount, &output.exposed})
            reader.Read(*word);
        uint32_t shuffle[sizeof(SubstanceShuffle) / 4] = {};
        for (uint32_t& word : shuffle)
            reader.Read(word);
        std::memcpy(&output.shuffle, shuffle, sizeof(shuffle));
        // The limits are checked again here because the engine is given plain bytes and cannot
        // assume that ReadAssembly ever saw them.
        if (output.pattern >= kSubstancePatternCount || output.width == 0 || output.height == 0 ||
            output.width > 4096 || output.height > 4096)
            return false;
    }
    return reader.AtEnd();
}
} // namespace

struct SubstanceLinkerContext
{
    // May stay null, in which case colliding UIDs are still renamed but nobody is told.
    SubstanceUIDCollisionCallback collision = nullptr;
    void* collisionUserData = nullptr;
};

// Collects the graph to be linked. It owns its records and the linked bytes, but not the context.
struct SubstanceLinkerHandle
{
    SubstanceLinkerContext* context = nullptr;
    std::vector<KitInput> inputs;
    std::vector<KitOutput> outputs;
    std::set<uint32_t> selected;
    // Tells an empty selection from no selection at all: after a clear with nothing selected no
    // output is exposed, while an untouched handle exposes every output.
    bool selectionSet = false;
    // Backs the pointer given out by substanceLinkerHandleLink, which therefore lasts only until
    // the next link or the release of the handle.
    std::vector<uint8_t> linked;

    // Inputs and outputs share one range of UIDs, so both lists are scanned. Inputs 3 and 7 with
    // output 5 give 8. An empty handle gives 1, as 0 is kept to mean no reference.
    uint32_t NextUID() const
    {
        uint32_t next = 1;
        for (const KitInput& input : inputs)
            next = std::max(next, input.uid + 1);
        for (const KitOutput& output : outputs)
            next = std::max(next, output.uid + 1);
        return next;
    }
    // The pointer goes straight into the vector, so adding an output can invalidate it.
    KitOutput* FindOutput(uint32_t uid)
    {
        for (KitOutput& output : outputs)
            if (output.uid == uid)
                return &output;
        return nullptr;
    }
};

uint32_t substanceLinkerContextInit(SubstanceLinkerContext** context, uint32_t version, uint32_t mode)
{
    // Version and mode must match exactly. On a mismatch nothing is allocated and the caller's
    // pointer is left untouched.
    if (context == nullptr || version != kSubstanceLinkerVersion || mode != kSubstanceLinkerMode)
        return kSubstanceErrorArgument;
    *context = new (std::nothrow) SubstanceLinkerContext();
    return *context != nullptr ? kSubstanceOK : kSubstanceErrorOutOfMemory;
}

uint32_t substanceLinkerContextSetCallback(SubstanceLinkerContext* context, uint32_t slot,
                                           SubstanceUIDCollisionCallback callback, void* userData)
{
    if (context == nullptr || slot != kSubstanceLinkerCallbackUIDCollision)
        return kSubstanceErrorArgument;
    // Passing a null callback turns collision reports off again.
    context->collision = callback;
    context->collisionUserData = userData;
    return kSubstanceOK;
}

uint32_t substanceLinkerContextRelease(SubstanceLinkerContext* context)
{
    if (context == nullptr)
        return kSubstanceErrorArgument;
    delete context;
    return kSubstanceOK;
}

uint32_t substanceLinkerHandleInit(SubstanceLinkerHandle** handle, SubstanceLinkerContext* context)
{
    if (handle == nullptr || context == nullptr)
        return kSubstanceErrorArgument;
    *handle = new (std::nothrow) SubstanceLinkerHandle();
    if (*handle == nullptr)
        return kSubstanceErrorOutOfMemory;
    (*handle)->context = context;
    return kSubstanceOK;
}

uint32_t substanceLinkerHandleRelease(SubstanceLinkerHandle* handle)
{
    if (handle == nullptr)
        return kSubstanceErrorArgument;
    delete handle;
    return kSubstanceOK;
}

uint32_t substanceLinkerHandlePushAssemblyMemory(SubstanceLinkerHandle* handle, const void* bytes, size_t size)
{
    if (handle == nullptr)
        return kSubstanceErrorArgument;
    // Parsing goes into local vectors, so corrupt data is refused before anything in the handle
    // has changed.
    std::vector<KitInput> inputs;
    std::vector<KitOutput> outputs;
    if (!ReadAssembly(bytes, size, inputs, outputs))
        return kSubstanceErrorCorruptData;

    // UIDs already in the block keep theirs; a pushed one that collides takes the next free UID,
    // and the references of its own assembly follow it.
    std::set<uint32_t> used;
    for (const KitInput& input : handle->inputs)
        used.insert(input.uid);
    for (const KitOutput& output : handle->outputs)
        used.insert(output.uid);
    uint32_t next = handle->NextUID();
    // The counter starts above the handle's own UIDs, but UIDs accepted from this assembly join
    // the used set as well and have to be skipped. If the block holds 1 and 2 and the assembly
    // brings 3 and then 1, the 3 is kept, and the 1 collides, passes over 3 and becomes 4.
    auto fresh = [&]()
    {
        while (used.count(next) != 0)
            ++next;
        used.insert(next);
        return next++;
    };
    std::vector<std::pair<uint32_t, uint32_t>> renamedInputs;
    for (KitInput& input : inputs)
        if (used.count(input.uid) != 0)
        {
            const uint32_t renamed = fresh();
            renamedInputs.emplace_back(input.uid, renamed);
            // The second argument tells the kinds apart: 1 for an input here, 0 for an output
            // below. The old UID comes before the new one, and the call is made before the pushed
            // records reach the handle.
            if (handle->context->collision != nullptr)
                handle->context->collision(handle->context->collisionUserData, 1, input.uid, renamed);
            input.uid = renamed;
        }
        else
            used.insert(input.uid);
    for (KitOutput& output : outputs)
    {
        for (const auto& renamed : renamedInputs)
            for (uint32_t* reference : {&output.inputA, &output.inputB, &output.sizeInput})
                if (*reference == renamed.first)
                    *reference = renamed.second;
        if (used.count(output.uid) != 0)
        {
            const uint32_t renamed = fresh();
            if (handle->context->collision != nullptr)
                handle->context->collision(handle->context->collisionUserData, 0, output.uid, renamed);
            output.uid = renamed;
        }
        else
            used.insert(output.uid);
    }
    // The handle's lists grow only now, with the renaming finished. Appending keeps the earlier
    // records in their places.
    handle->inputs.insert(handle->inputs.end(), inputs.begin(), inputs.end());
    handle->outputs.insert(handle->outputs.end(), outputs.begin(), outputs.end());
    return kSubstanceOK;
}

// Adds a new output next to the source instead of changing it. The copy inherits the source's
// pattern, size and inputs, and gets its own UID, format, mips and shuffle. Only mode 2 is
// accepted.
uint32_t substanceLinkerHandleSetOutputFormat(SubstanceLinkerHandle* handle, uint32_t* newUID, uint32_t pixelFormat,
                                              uint32_t mipCount, uint32_t mode, const SubstanceShuffle* shuffle)
{
    if (handle == nullptr || newUID == nullptr || shuffle == nullptr || mode != 2)
        return kSubstanceErrorArgument;
    // The copy converts the output its red channel reads.
    const KitOutput* source = handle->FindOutput(shuffle->channels[0].sourceUID);
    // A formatted copy cannot be the source of another one. That keeps every copy one step away
    // from a pattern, which is what Compute needs in order to sample it directly.
    if (source == nullptr || source->source != 0)
        return kSubstanceErrorUnknownUID;
    // Channels may read different outputs, but each of them must name an existing pattern output,
    // even when the others already do.
    for (const SubstanceShuffleChannel& channel : shuffle->channels)
    {
        const KitOutput* from = handle->FindOutput(channel.sourceUID);
        if (from == nullptr || from->source != 0)
            return kSubstanceErrorUnknownUID;
        if (channel.sourceChannel > 3)
            return kSubstanceErrorArgument;
    }
    // Taken by value, and finished before the push below, because growing the vector can move its
    // elements and leave source pointing at freed memory.
    KitOutput formatted = *source;
    formatted.uid = handle->NextUID();
    formatted.source = source->uid;
    formatted.pixelFormat = pixelFormat;
    formatted.mipCount = mipCount;
    formatted.shuffle = *shuffle;
    handle->outputs.push_back(formatted);
    *newUID = formatted.uid;
    return kSubstanceOK;
}

uint32_t substanceLinkerHandleSetConstInput(SubstanceLinkerHandle* handle, uint32_t inputUID, const int32_t value[4])
{
    if (handle == nullptr || value == nullptr)
        return kSubstanceErrorArgument;
    for (KitInput& input : handle->inputs)
        if (input.uid == inputUID)
        {
            // Values arrive as integers and are converted to suit the input: 1 is stored as
            // 0x3F800000 for a float type and as plain 1 for the others. All four words are
            // written, however many components the type has.
            const bool floats = input.type <= kSubstanceInputFloat4;
            for (int i = 0; i < 4; ++i)
                input.value[i] = floats ? FloatBits(float(value[i])) : uint32_t(value[i]);
            input.constant = 1;
            return kSubstanceOK;
        }
    return kSubstanceErrorUnknownUID;
}

// Clearing starts an explicit, empty selection, and each later call adds one output to it.
// Selecting the same UID twice has no further effect because the selection is a set.
uint32_t substanceLinkerHandleSelectOutputs(SubstanceLinkerHandle* handle, uint32_t mode, uint32_t uid)
{
    if (handle == nullptr)
        return kSubstanceErrorArgument;
    if (mode == kSubstanceSelectClear)
    {
        handle->selected.clear();
        handle->selectionSet = true;
        return kSubstanceOK;
    }
    if (mode != kSubstanceSelectOne)
        return kSubstanceErrorArgument;
    // The output must already be in the handle, so assemblies are pushed and copies are made
    // before they are selected.
    if (handle->FindOutput(uid) == nullptr)
        return kSubstanceErrorUnknownUID;
    handle->selected.insert(uid);
    handle->selectionSet = true;
    return kSubstanceOK;
}

uint32_t substanceLinkerHandleLink(SubstanceLinkerHandle* handle, const uint8_t** bytes, size_t* size)
{
    if (handle == nullptr || bytes == nullptr || size == nullptr)
        return kSubstanceErrorArgument;
    if (handle->outputs.empty())
        return kSubstanceErrorNothingToLink;
    // Without a selection every output is exposed; with one, the selected outputs and the
    // formatted copies of selected outputs.
    std::vector<KitOutput> outputs = handle->outputs;
    // If copy 9 was made from output 5, selecting 5 exposes both, while selecting 9 exposes 9
    // alone. The flags are set on a local copy of the list, so the selection can change and the
    // handle can be linked again.
    for (KitOutput& output : outputs)
        output.exposed = !handle->selectionSet || handle->selected.count(output.uid) != 0 ||
                         (output.source != 0 && handle->selected.count(output.source) != 0);
    // Outputs that are not exposed are written as well, since a formatted copy samples its source
    // outputs at render time.
    WriteLinked(handle->inputs, outputs, handle->linked);
    *bytes = handle->linked.data();
    *size = handle->linked.size();
    return kSubstanceOK;
}

// ---- Engine

struct SubstanceContext
{
    // A copy of the caller's table. Only malloc is required at init; outputCompleted and free are
    // tested for null before use.
    SubstanceContextCallbacks callbacks;
};

// One rendering instance. It parses the block into its own records, so the linked bytes are no
// longer needed after init, and setting an input here does not reach other handles made from the
// same block.
struct SubstanceHandle
{
    SubstanceContext* context = nullptr;
    void* userData = nullptr;
    std::vector<KitInput> inputs;
    std::vector<KitOutput> outputs;
    // Indices into inputs of the inputs the handle exposes.
    std::vector<uint32_t> exposedInputs;
    // UIDs waiting for the next start, in the order they were pushed and without duplicates.
    std::vector<uint32_t> pushed;
    SubstanceHandleStats stats;

    const KitInput* FindInput(uint32_t uid) const
    {
        for (const KitInput& input : inputs)
            if (input.uid == uid)
                return &input;
        return nullptr;
    }
    const KitOutput* FindOutput(uint32_t uid) const
    {
        for (const KitOutput& output : outputs)
            if (output.uid == uid)
                return &output;
        return nullptr;
    }
    // Float types fill the components they lack with 0, and alpha with 1. Type number 1 supplies
    // components 0 and 1, so (0.2, 0.5) becomes (0.2, 0.5, 0, 1). Other types have all four words
    // converted as signed integers, with no filling. A UID that is 0 or unknown gives the
    // fallback.
    void Colour(uint32_t uid, float rgba[4], const float fallback[4]) const
    {
        const KitInput* input = uid != 0 ? FindInput(uid) : nullptr;
        for (int i = 0; i < 4; ++i)
        {
            if (input == nullptr)
                rgba[i] = fallback[i];
            else if (input->type <= kSubstanceInputFloat4)
                rgba[i] = i <= int(input->type) ? BitsFloat(input->value[i]) : (i == 3 ? 1.0f : 0.0f);
            else
                rgba[i] = float(int32_t(input->value[i]));
        }
    }
    // Reads only the first word. A float value is cut toward zero, so 2.9 gives 2.
    int32_t Integer(uint32_t uid, int32_t fallback) const
    {
        const KitInput* input = uid != 0 ? FindInput(uid) : nullptr;
        if (input == nullptr)
            return fallback;
        return input->type <= kSubstanceInputFloat4 ? int32_t(BitsFloat(input->value[0])) : int32_t(input->value[0]);
    }
    // Words 3 and 5 in the size input give an image of 8 x 32. If either is outside 0 to 12, both
    // are ignored and the output keeps its stored size, so the two sides never come from different
    // places.
    void Size(const KitOutput& output, uint32_t& width, uint32_t& height) const
    {
        width = output.width;
        height = output.height;
        if (const KitInput* size = output.sizeInput != 0 ? FindInput(output.sizeInput) : nullptr)
        {
            const int32_t log2w = int32_t(size->value[0]), log2h = int32_t(size->value[1]);
            if (log2w >= 0 && log2w <= 12 && log2h >= 0 && log2h <= 12)
            {
                width = 1u << log2w;
                height = 1u << log2h;
            }
        }
    }
    // The RGBA value of a pattern output at a pixel of a width x height image.
    void Sample(const KitOutput& output, uint32_t x, uint32_t y, uint32_t width, float rgba[4]) const
    {
        // Fallbacks for references that find no input: magenta for a solid, and black and white
        // for the two ends of a gradient or the two cells of the last pattern.
        static const float kMagenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
        static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        switch (output.pattern)
        {
        case kSubstancePatternSolid:
            Colour(output.inputA, rgba, kMagenta);
            break;
        case kSubstancePatternGradient:
        {
            float a[4], b[4];
            Colour(output.inputA, a, kBlack);
            Colour(output.inputB, b, kWhite);
            // Dividing by width - 1 makes the last column reach the second colour exactly: at
            // width 5, x = 2 gives 0.5 and x = 4 gives 1. A single column takes the first colour,
            // which also avoids dividing by zero.
            const float t = width > 1 ? float(x) / float(width - 1) : 0.0f;
            for (int i = 0; i < 4; ++i)
                rgba[i] = a[i] + (b[i] - a[i]) * t;
            break;
        }
        case kSubstancePatternNoise:
        {
            // The value depends only on the position and the seed, so pixels can be computed in
            // any order and repeat from run to run. Unsigned arithmetic wraps by definition, which
            // the mixing relies on. Without an input the seed is 0.
            uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ uint32_t(Integer(output.inputA, 0)) * 0xCB1AB31Fu;
            h ^= h >> 13;
            h *= 0x5BD1E995u;
            h ^= h >> 15;
            // The low eight bits become one of 256 greys from 0 to 1.
            const float grey = float(h & 0xFF) / 255.0f;
            rgba[0] = rgba[1] = rgba[2] = grey;
            rgba[3] = 1.0f;
            break;
        }
        default:
        {
            float a[4], b[4];
            Colour(output.inputA, a, kBlack);
            Colour(output.inputB, b, kWhite);
            // Cells are 8 pixels wide and high, and the parity of the cell sum picks the colour.
            // Pixel (8, 0) has sum 1 and takes b, while (8, 8) has sum 2 and takes a.
            const float* cell = ((x / 8 + y / 8) & 1) == 0 ? a : b;
            std::memcpy(rgba, cell, sizeof(a));
            break;
        }
        }
    }
};

namespace
{
// Applied before a float is turned into a byte, because converting a number outside the byte's
// range is undefined.
float Clamp01(float value)
{
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

// Counts halvings of the longer side down to 1, so 8 x 2 has levels 8, 4, 2 and 1 wide and the
// result is 4.
int FullChain(uint32_t width, uint32_t height)
{
    int levels = 1;
    for (uint32_t side = std::max(width, height); side > 1; side >>= 1)
        ++levels;
    return levels;
}

// Renders one output with the handle's current input values into a buffer from the caller's
// malloc, with the mip levels packed one after another from the largest down, then hands the
// buffer to outputCompleted.
uint32_t Compute(SubstanceHandle& handle, const KitOutput& output)
{
    // A pattern output is its own source. A copy takes its size from the source, so a size input
    // set on the handle affects both alike.
    const KitOutput* source = output.source != 0 ? handle.FindOutput(output.source) : &output;
    if (source == nullptr)
        return kSubstanceErrorCorruptData;
    const uint32_t format = output.source != 0 ? output.pixelFormat : uint32_t(kSubstancePixelFormatRGBA8);
    if (format != kSubstancePixelFormatRGBA8 && format != kSubstancePixelFormatRGBAFloat)
        return kSubstanceErrorFormatUnsupported;
    uint32_t width, height;
    handle.Size(*source, width, height);
    const int fullChain = FullChain(width, height);
    // A pattern output has a single level. For an 8 x 8 copy, a mip count of 0 gives the full 4
    // levels, 2 gives 2, and 20 is cut to 4.
    const int mips =
        output.source == 0 ? 1 : (output.mipCount == 0 ? fullChain : std::min<int>(output.mipCount, fullChain));
    const size_t texel = format == kSubstancePixelFormatRGBA8 ? 4 : 16;

    // Level 0 in floats, then each level box-filtered from the one above.
    std::vector<float> level(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            float* pixel = &level[(size_t(y) * width + x) * 4];
            if (output.source == 0)
            {
                handle.Sample(output, x, y, width, pixel);
                continue;
            }
            for (int c = 0; c < 4; ++c)
            {
                const SubstanceShuffleChannel& channel = output.shuffle.channels[c];
                const KitOutput* from = handle.FindOutput(channel.sourceUID);
                // Opaque black stands in when the channel's output cannot be found.
                float rgba[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                if (from != nullptr && from->source == 0)
                {
                    uint32_t fw, fh;
                    handle.Size(*from, fw, fh);
                    // The output being read may have another size, so the position is scaled to
                    // its nearest lower pixel: x = 40 in a 64-wide image reads column 40 * 16 / 64
                    // = 10 of a 16-wide one. With sides up to 4096 the products fit in 32 bits.
                    handle.Sample(*from, x * fw / width, y * fh / height, fw, rgba);
                }
                // The mask keeps the index inside rgba, because ReadLinked does not check the
                // channel number.
                const float value = rgba[channel.sourceChannel & 3];
                // With remap on, 0 maps to value0 and 1 to value1, so value0 = 1 and value1 = 0
                // invert the channel and turn 0.25 into 0.75.
                pixel[c] =
                    output.shuffle.remap == 1 ? channel.value0 + (channel.value1 - channel.value0) * value : value;
            }
        }

    // Sums every level before allocating, as one buffer holds them all. An 8 x 8 RGBA8 chain of 4
    // levels takes (64 + 16 + 4 + 1) * 4 = 340 bytes.
    size_t total = 0;
    for (int m = 0; m < mips; ++m)
        total += size_t(std::max(1u, width >> m)) * std::max(1u, height >> m) * texel;
    uint8_t* buffer = static_cast<uint8_t*>(handle.context->callbacks.malloc(total, 16));
    if (buffer == nullptr)
        return kSubstanceErrorOutOfMemory;
    uint8_t* at = buffer;
    uint32_t w = width, h = height;
    for (int m = 0; m < mips; ++m)
    {
        for (size_t i = 0; i < size_t(w) * h * 4; ++i)
        {
            // Adding 0.5 rounds to the nearest byte, so 0.5 becomes 128. The index i counts
            // components, which take one byte each in RGBA8 and four in the float format.
            if (format == kSubstancePixelFormatRGBA8)
                at[i] = uint8_t(Clamp01(level[i]) * 255.0f + 0.5f);
            else
                std::memcpy(at + i * 4, &level[i], 4);
        }
        at += size_t(w) * h * texel;
        const uint32_t nw = std::max(1u, w >> 1), nh = std::max(1u, h >> 1);
        std::vector<float> next(size_t(nw) * nh * 4);
        for (uint32_t y = 0; y < nh; ++y)
            for (uint32_t x = 0; x < nw; ++x)
                for (int c = 0; c < 4; ++c)
                {
                    float sum = 0.0f;
                    int count = 0;
                    for (uint32_t dy = 0; dy < 2; ++dy)
                        for (uint32_t dx = 0; dx < 2; ++dx)
                        {
                            // The clamp matters once a side is down to 1: the single row or column
                            // is then read twice, and dividing by the count still gives the right
                            // average.
                            const uint32_t sx = std::min(w - 1, x * 2 + dx), sy = std::min(h - 1, y * 2 + dy);
                            sum += level[(size_t(sy) * w + sx) * 4 + c];
                            ++count;
                        }
                    next[(size_t(y) * nw + x) * 4 + c] = sum / float(count);
                }
        // The next level is filtered from these floats and not from the stored bytes, so rounding
        // does not build up along the chain.
        level.swap(next);
        w = nw;
        h = nh;
    }

    GeneratedOutput generated;
    generated.buffer = buffer;
    // Sides are at most 4096, so they fit in 16 bits.
    generated.width = uint16_t(width);
    generated.height = uint16_t(height);
    generated.pixelFormat = uint8_t(format);
    generated.channelOrder = 0;
    // A copy that asked for the full chain reports 0, the same value it was given, although the
    // buffer holds every level.
    generated.mipCount = uint8_t(output.source != 0 && output.mipCount == 0 ? 0 : mips);
    ++handle.stats.computedOutputs;
    // With a completion callback, the buffer passes to its receiver and is not freed here. Without
    // one nobody would take it, so it goes back through free.
    if (handle.context->callbacks.outputCompleted != nullptr)
        handle.context->callbacks.outputCompleted(&handle, handle.userData, output.uid, generated);
    else if (handle.context->callbacks.free != nullptr)
        handle.context->callbacks.free(buffer);
    return kSubstanceOK;
}
} // namespace

uint32_t substanceContextInit(SubstanceContext** context, const SubstanceContextCallbacks& callbacks)
{
    // malloc is mandatory because Compute calls it without testing it.
    if (context == nullptr || callbacks.malloc == nullptr)
        return kSubstanceErrorArgument;
    *context = new (std::nothrow) SubstanceContext();
    if (*context == nullptr)
        return kSubstanceErrorOutOfMemory;
    (*context)->callbacks = callbacks;
    return kSubstanceOK;
}

uint32_t substanceContextRelease(SubstanceContext* context)
{
    if (context == nullptr)
        return kSubstanceErrorArgument;
    delete context;
    return kSubstanceOK;
}

uint32_t substanceHandleInit(SubstanceHandle** handle, SubstanceContext* context, const void* linkedBytes, size_t size,
                             void* userData)
{
    // The block must start on a 16-byte boundary. A null pointer passes this test but is then
    // refused as corrupt data, since WordReader cannot read from it.
    if (handle == nullptr || context == nullptr || (reinterpret_cast<uintptr_t>(linkedBytes) & 15) != 0)
        return kSubstanceErrorArgument;
    SubstanceHandle* made = new (std::nothrow) SubstanceHandle();
    if (made == nullptr)
        return kSubstanceErrorOutOfMemory;
    // On corrupt data the half-built handle is deleted and the caller's pointer is not written.
    if (!ReadLinked(linkedBytes, size, made->inputs, made->outputs))
    {
        delete made;
        return kSubstanceErrorCorruptData;
    }
    made->context = context;
    made->userData = userData;
    // Fixed inputs are skipped, so exposed indices have no gaps: if the second of three inputs is
    // fixed, the list holds 0 and 2, and exposed index 1 means the third input.
    for (uint32_t i = 0; i < made->inputs.size(); ++i)
        if (made->inputs[i].constant == 0)
            made->exposedInputs.push_back(i);
    *handle = made;
    return kSubstanceOK;
}

uint32_t substanceHandleRelease(SubstanceHandle* handle)
{
    if (handle == nullptr)
        return kSubstanceErrorArgument;
    delete handle;
    return kSubstanceOK;
}

// Each result pointer may be null if that value is not wanted. The value pointer leads into the
// handle's own storage, so it shows later changes made by substanceHandleSetInput and ends with
// the handle.
uint32_t substanceHandleGetInputDesc(SubstanceHandle* handle, uint32_t index, uint32_t* uid, uint32_t* type,
                                     const void** value)
{
    if (handle == nullptr)
        return kSubstanceErrorArgument;
    if (index >= handle->exposedInputs.size())
        return kSubstanceErrorIndexOutOfRange;
    const KitInput& input = handle->inputs[handle->exposedInputs[index]];
    if (uid != nullptr)
        *uid = input.uid;
    if (type != nullptr)
        *type = input.type;
    if (value != nullptr)
        *value = input.value;
    return kSubstanceOK;
}

uint32_t substanceHandleSetInput(SubstanceHandle* handle, uint32_t flags, uint32_t index, uint32_t type,
                                 const void* value, uint32_t)
{
    if (handle == nullptr)
        return kSubstanceErrorArgument;
    if (index >= handle->exposedInputs.size())
        return kSubstanceErrorIndexOutOfRange;
    KitInput& input = handle->inputs[handle->exposedInputs[index]];
    if (input.type != type)
        return kSubstanceErrorTypeMismatch;
    // A hint is only counted. The value is not read and may be null, but the index and type must
    // still be right.
    if ((flags & kSubstanceSetInputHint) != 0)
    {
        ++handle->stats.hintsSet;
        return kSubstanceOK;
    }
    // A numeric value must point to 16 readable bytes even for a one-component type, because all
    // four words are copied.
    if (value == nullptr)
        return kSubstanceErrorArgument;
    // Numeric values are kept; an image or a string is only checked, no pattern reads them.
    if (type == kSubstanceInputImage)
    {
        const SubstanceImageValue* image = static_cast<const SubstanceImageValue*>(value);
        // An image of zero width is accepted without pixels.
        if (image->width != 0 && image->pixels == nullptr)
            return kSubstanceErrorArgument;
    }
    else if (type != kSubstanceInputString)
        std::memcpy(input.value, value, sizeof(input.value));
    ++handle->stats.valuesSet;
    return kSubstanceOK;
}

uint32_t substanceHandlePushOutputs(SubstanceHandle* handle, uint32_t flags, const uint32_t* uids, uint32_t count,
                                    uint32_t)
{
    if (handle == nullptr || (count != 0 && uids == nullptr) ||
        (flags != kSubstancePushOutputs && flags != kSubstancePushOutputsHints))
        return kSubstanceErrorArgument;
    // All the UIDs are checked before the first one is queued, so an error leaves the queue as it
    // was.
    for (uint32_t i = 0; i < count; ++i)
    {
        const KitOutput* output = handle->FindOutput(uids[i]);
        if (output == nullptr)
            return kSubstanceErrorUnknownUID;
        if (output->exposed == 0)
            return kSubstanceErrorNotSelected;
    }
    // Hints only announce what is coming; the values pass queues the outputs.
    if (flags == kSubstancePushOutputs)
        for (uint32_t i = 0; i < count; ++i)
            if (std::find(handle->pushed.begin(), handle->pushed.end(), uids[i]) == handle->pushed.end())
                handle->pushed.push_back(uids[i]);
    return kSubstanceOK;
}

uint32_t substanceHandleStart(SubstanceHandle* handle, uint32_t flags)
{
    if (handle == nullptr || flags != 0)
        return kSubstanceErrorArgument;
    ++handle->stats.starts;
    std::vector<uint32_t> pushed;
    // The queue is emptied before rendering. Outputs pushed from inside outputCompleted therefore
    // do not disturb this loop and wait for the next start.
    pushed.swap(handle->pushed);
    uint32_t result = kSubstanceOK;
    for (uint32_t uid : pushed)
        if (const KitOutput* output = handle->FindOutput(uid))
        {
            const uint32_t code = Compute(*handle, *output);
            // The first error is kept and returned, while the remaining outputs are still
            // rendered.
            if (code != kSubstanceOK && result == kSubstanceOK)
                result = code;
        }
    return result;
}

uint32_t substanceHandleFlush(SubstanceHandle* handle)
{
    if (handle == nullptr)
        return kSubstanceErrorArgument;
    // Queued outputs are dropped without being rendered; input values and statistics stay.
    handle->pushed.clear();
    return kSubstanceOK;
}

uint32_t substanceHandleSetMemoryBudget(SubstanceHandle* handle, uint32_t flags, const void* record, void*, uint32_t)
{
    if (handle == nullptr || record == nullptr || flags != 0)
        return kSubstanceErrorArgument;
    // The budget is only recorded in the statistics and does not limit rendering. The record must
    // supply kSubstanceMemoryBudgetRecordSize readable bytes.
    std::memcpy(handle->stats.budget, record, kSubstanceMemoryBudgetRecordSize);
    ++handle->stats.budgetsSet;
    return kSubstanceOK;
}

uint32_t substanceHandleGetStats(const SubstanceHandle* handle, SubstanceHandleStats* stats)
{
    if (handle == nullptr || stats == nullptr)
        return kSubstanceErrorArgument;
    *stats = handle->stats;
    return kSubstanceOK;
}

// Lists the exposed outputs in block order. The count is the full number even when the array is
// too small: with 5 exposed and a capacity of 3, three UIDs are written and the count is 5. A call
// with null uids therefore gives the size to allocate.
uint32_t substanceHandleGetOutputUIDs(const SubstanceHandle* handle, uint32_t* uids, uint32_t capacity, uint32_t* count)
{
    if (handle == nullptr || count == nullptr)
        return kSubstanceErrorArgument;
    uint32_t n = 0;
    for (const KitOutput& output : handle->outputs)
        if (output.exposed != 0)
        {
            if (uids != nullptr && n < capacity)
                uids[n] = output.uid;
            ++n;
        }
    *count = n;
    return kSubstanceOK;
}
