/*
 * Compiles Metal shader source into functions and, at draw time, writes a program's recorded
 * parameters into the constant block. A program blob is split into entry point and source, which
 * the program copies and compiles once without remapping to learn whether it works at all.
 * Variants for other remap keys are compiled when GetFunction first asks for them and kept in a
 * map that owns them. ApplyParameters then walks a packed stream whose sections follow the
 * layout's order, so the stream must have been recorded for that same layout.
 */
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"

#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLFunction.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/MetalClasses.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
// The function map marks its empty and deleted slots with these two values, so they cannot serve
// as keys of stored functions.
const uint64_t kEmptyKey = ~0ull;
const uint64_t kDeletedKey = ~0ull - 1;
// Read as a value header this is position 0xFFFF with count 0. The buffer section needs an end
// mark of its own because its entries use the whole word as position.
const uint32_t kSectionEnd = 0x0000FFFFu;
const uint32_t kBufferSectionEnd = 0xFFFFFFFFu;
const size_t kNameOffset = 4;
const int kStageBufferSlots = 31;

enum MetalParamBaseType
{
    kBaseFloat = 0,
    kBaseInt = 1,
    kBaseBool = 2,
    kBaseHalf = 3,
    kBaseShort = 4,
};

// Copied byte by byte because a word in a blob or stream need not be aligned for a direct uint32_t
// read.
uint32_t ReadWord(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

// Truncated toward zero; values a material may hold beyond the type's range saturate, and NaN
// is 0, where a plain cast would be undefined.
template <typename T> T TruncateSaturated(float value)
{
    if (std::isnan(value))
        return 0;
    if (value <= float(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // For int32_t the maximum 2147483647 rounds up to 2147483648 as a float, so the test has to be
    // >=: that very value would not fit the cast below.
    if (value >= float(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

size_t ComponentBytes(int32_t baseType)
{
    switch (baseType)
    {
    case kBaseBool:
        return 1;
    case kBaseHalf:
    case kBaseShort:
        return 2;
    default:
        return 4;
    }
}

// Stores count floats at destination in the parameter's base type.
void StoreComponents(uint8_t* destination, const uint8_t* floats, uint32_t count, int32_t baseType)
{
    // Float is the stream's own type, so these values need no conversion and go over in one copy.
    if (baseType == kBaseFloat)
    {
        std::memcpy(destination, floats, size_t(count) * sizeof(float));
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        float value;
        std::memcpy(&value, floats + i * sizeof(float), sizeof(value));
        switch (baseType)
        {
        case kBaseBool:
            // A bool takes one byte, and any value other than zero is true, so 0.25 stores 1 where
            // a truncating cast would give 0.
            destination[i] = value != 0.0f ? 1 : 0;
            break;
        case kBaseHalf:
        {
            const uint16_t half = FloatToHalf(value);
            std::memcpy(destination + i * 2, &half, sizeof(half));
            break;
        }
        case kBaseShort:
        {
            const int16_t value16 = TruncateSaturated<int16_t>(value);
            std::memcpy(destination + i * 2, &value16, sizeof(value16));
            break;
        }
        default:
        {
            const int32_t value32 = TruncateSaturated<int32_t>(value);
            std::memcpy(destination + i * 4, &value32, sizeof(value32));
            break;
        }
        }
    }
}

// Walks one value group; with a destination, each value is stored at its byte offset when it
// lies inside the buffer's size. Answers the position past the group and whether a value fell
// outside.
const uint8_t* ApplyValueGroup(const uint8_t* group, const GpuProgramValueList& list, uint8_t* destination,
                               size_t bufferSize, bool* outside)
{
    for (;;)
    {
        const uint32_t header = ReadWord(group);
        group += sizeof(uint32_t);
        if (header == kSectionEnd)
            return group;
        // The low half is the parameter's place in the layout's list, the high half its element
        // count: 0x00030002 means three elements for entry 2.
        const uint32_t position = header & 0xFFFFu;
        const uint32_t count = header >> 16;
        if (position >= list.values.size())
            continue; // no data follows an entry the layout does not have
        const GpuProgramValueParam& param = list.values[position];
        // Matrices and one-column values are packed in the stream as in the buffer. A vector
        // element takes 16 bytes of the stream; two-column ones are packed in pairs in the
        // buffer, so each element gives its first two components.
        const bool pairs = !param.IsMatrix() && param.columns == 2;
        // Three half2 elements take 48 bytes of the stream but 12 in the buffer, landing at
        // offsets 0, 4 and 8 from the parameter's index. Vectors with three or four columns both
        // store four components.
        const uint32_t elementComponents = param.IsMatrix() ? 16 : param.columns == 1 ? 1 : pairs ? 2 : 4;
        const size_t streamElementBytes = param.IsMatrix() ? 64 : param.columns == 1 ? 4 : 16;
        const size_t dataBytes = size_t(count) * streamElementBytes;
        if (destination != nullptr)
        {
            const size_t elementBytes = elementComponents * ComponentBytes(param.extra);
            const size_t bytes = size_t(count) * elementBytes;
            // The index is compared first so that the subtraction cannot wrap. In a 256-byte
            // buffer a float4 at 240 just fits, while a matrix there needs 64 bytes and is left
            // out whole.
            if (param.index < 0 || size_t(param.index) > bufferSize || bytes > bufferSize - size_t(param.index))
                *outside = true;
            else if (!pairs)
                StoreComponents(destination + param.index, group, count * elementComponents, param.extra);
            else
                for (uint32_t element = 0; element < count; ++element)
                    StoreComponents(destination + param.index + element * elementBytes,
                                    group + element * streamElementBytes, 2, param.extra);
        }
        // The stream moves on by its own size even when nothing was stored; otherwise the next
        // header would be read from the middle of this value.
        group += dataBytes;
    }
}
} // namespace

// The blob holds a 4-byte source offset, the entry-point name with its NUL, and then the source up
// to the end. The parts point into the blob and are not copies, so they are good only as long as
// it is. On failure parts is left unchanged.
bool ParseMetalProgramBlob(const uint8_t* blob, size_t size, MetalProgramBlob* parts)
{
    if (blob == nullptr || size < kNameOffset + 1)
        return false;
    const uint32_t sourceOffset = ReadWord(blob);
    // The name needs at least its NUL before the source.
    if (sourceOffset < kNameOffset + 1 || sourceOffset >= size)
        return false;
    // The search stops at the source, so a name without an end is refused rather than running on
    // into it. For "main" with the source at 9, the five bytes 4 to 8 are searched and the NUL is
    // found at 8.
    const void* nul = std::memchr(blob + kNameOffset, '\0', sourceOffset - kNameOffset);
    if (nul == nullptr)
        return false;
    parts->entryPoint = reinterpret_cast<const char*>(blob + kNameOffset);
    parts->source = reinterpret_cast<const char*>(blob + sourceOffset);
    parts->sourceLength = size - sourceOffset;
    return true;
}

// Each field is four bits, lowest first, with the low 32 bits for the first macro and the high 32
// for the second: key 0x21 starts the first list with 1,2 and leaves the rest 0.
core::string FormatMetalRemapDefinitions(uint64_t key)
{
    int fields[16];
    for (int i = 0; i < 8; ++i)
    {
        fields[i] = int((key >> (4 * i)) & 0xF);
        fields[8 + i] = int((key >> (32 + 4 * i)) & 0xF);
    }
    // The longest text, with sixteen two-digit fields, has 92 characters and fits.
    char text[160];
    std::snprintf(text, sizeof(text),
                  "#define XLT_REMAP_I {%d,%d,%d,%d,%d,%d,%d,%d}\n#define XLT_REMAP_O {%d,%d,%d,%d,%d,%d,%d,%d}\n",
                  fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7], fields[8],
                  fields[9], fields[10], fields[11], fields[12], fields[13], fields[14], fields[15]);
    return core::string(text);
}

// Answers a library the caller must release, or null. Without a remap key the source goes in at
// its full length; with one, the macro definitions are put in front of it.
MTLLibrary* CompileMetalLibrary(const char* source, size_t length, bool fastMath, uint64_t key)
{
    MTLDevice* device = GetMetalDevice();
    if (device == nullptr)
        return nullptr;
    MTLCompileOptions* options = NewMetalObject<MTLCompileOptions>(kMetalClassCompileOptions);
    if (options != nullptr)
        options->SetFastMathEnabled(fastMath);

    core::string text(kMemTempAlloc);
    if (key == kMetalNoRemap)
        text.assign(source, length);
    else
    {
        // The source goes in as a C string: it ends at its first NUL.
        const void* nul = std::memchr(source, '\0', length);
        text = FormatMetalRemapDefinitions(key);
        text.append(source, nul != nullptr ? size_t(static_cast<const char*>(nul) - source) : length);
    }

    MTLCompileError* error = nullptr;
    MTLLibrary* library = device->NewLibraryWithSource(text.c_str(), text.size(), options, &error);
    // Metal can give an error object along with a usable library, for example for warnings. So the
    // text is only printed here, and the library pointer alone tells whether compiling worked.
    if (error != nullptr)
    {
        PrintConsole("%s\n%s\n\n", error->localizedDescription.c_str(), error->localizedFailureReason.c_str());
        PrintConsoleLines(text.c_str(), 0);
        error->Release();
    }
    if (options != nullptr)
        options->Release();
    return library;
}

MTLFunction* GetMetalEntryPoint(MTLLibrary* library, const char* entryPoint)
{
    MTLFunction* function = library != nullptr ? library->NewFunctionWithName(entryPoint) : nullptr;
    if (function == nullptr)
        PrintConsole("Metal: Failed to get shader entry point '%s'\n", entryPoint);
    return function;
}

GpuProgramMetal::GpuProgramMetal()
    : m_Label(kMemString), m_Source(kMemString), m_EntryPoint(kMemString),
      m_Functions(kEmptyKey, kDeletedKey, kMemHashMap)
{
    m_Word = 2;
}

// The map holds the reference to each function, so functions obtained from GetFunction must not be
// used past the program's lifetime unless retained.
GpuProgramMetal::~GpuProgramMetal()
{
    m_Functions.ForEach([](uint64_t, MTLFunction* function) { function->Release(); });
}

void GpuProgramMetal::SetStage(uint32_t stage)
{
    m_Stage = stage;
    m_ProgramKind = int32_t(stage);
}

// A program is returned even for an unreadable blob, then marked as failed; callers have to look
// at that mark and not at the pointer.
GpuProgramMetal* GpuProgramMetal::CreateFromBlob(int programType, const core::string& blob,
                                                 const GpuProgramCreationOutput& output)
{
    GpuProgramMetal* program = new GpuProgramMetal();
    for (int i = 0; i < 8; ++i)
        program->m_BackendWords[i] = output.backendWords[i];
    MetalProgramBlob parts;
    if (ParseMetalProgramBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size(), &parts))
        program->CreateFromQuillformSource(programType, parts.entryPoint, parts.source, parts.sourceLength);
    else
    {
        // Nothing can ever be compiled for it: the shader system is to pick another variant.
        program->SetStage(programType == kGpuProgramMetalVS ? 1 : 2);
        program->m_Failed = true;
        ErrorStringMsg("Metal: the program blob of shader '%s' (%zu bytes) has no terminated entry-point name "
                       "before its source; the program has no source",
                       output.name != nullptr ? output.name : "<unknown>", blob.size());
    }
    return program;
}

// Compiles the unremapped function right away, so that a broken source is known at creation and
// not at the first draw. Program types other than kGpuProgramMetalVS become stage 2.
void GpuProgramMetal::CreateFromQuillformSource(int programType, const char* entryPoint, const char* source,
                                                size_t length)
{
    SetStage(programType == kGpuProgramMetalVS ? 1 : 2);
    m_Source.assign(source, length);
    m_EntryPoint.assign(entryPoint);
    if (GetFunction(kMetalNoRemap) == nullptr)
        m_Failed = true;
}

// Differs from the blob route in reporting a failed compile through its result, leaving m_Failed
// alone.
bool GpuProgramMetal::CreateFromMetalSource(int stage, const char* source, size_t length, const char* entryPoint)
{
    SetStage(stage == 1 ? 1 : 2);
    m_Source.assign(source, length);
    m_EntryPoint.assign(entryPoint);
    return GetFunction(kMetalNoRemap) != nullptr;
}

// Compiles on the first request for a key and answers from the map afterwards. Failures are not
// stored, so asking again for a key that failed compiles again.
MTLFunction* GpuProgramMetal::GetFunction(uint64_t key)
{
    if (MTLFunction** found = m_Functions.Find(key))
        return *found;
    MTLLibrary* library = CompileMetalLibrary(m_Source.data(), m_Source.size(), true, key);
    if (library == nullptr)
        return nullptr;
    MTLFunction* function = GetMetalEntryPoint(library, m_EntryPoint.c_str());
    // The function remains valid without the caller's reference to the library, so only the
    // function is kept.
    library->Release();
    if (function == nullptr)
        return nullptr;
    if (!m_Functions.Set(key, function))
    {
        // A key the map cannot hold is compiled at every request; the caller borrows this one
        // for as long as the library it came from would have lived.
        function->Release();
        return nullptr;
    }
    return function;
}

// Reads the sections in the order they were packed: global values, one group per constant buffer,
// textures, compute buffers, samplers. It returns the position just past the last one. A section
// must be walked even when its values are not wanted, as its length is known only from reading it.
const uint8_t* GpuProgramMetal::ApplyParameters(GfxDeviceMetal& device, const GpuProgramParamLayout& layout,
                                                const uint8_t* stream, uint8_t* constantBlock,
                                                const uint32_t* bufferOffsets)
{
    bool outside = false;
    // Walked without a destination: global values are passed over, only to reach the first
    // buffer's group.
    stream = ApplyValueGroup(stream, layout.GlobalValues(), nullptr, 0, &outside);
    for (const GpuProgramConstantBuffer& buffer : layout.ConstantBuffers())
    {
        uint8_t* destination = nullptr;
        // A buffer without a usable slot, or a call without a block, gets a null destination, and
        // its group is still read to its end.
        if (constantBlock != nullptr && bufferOffsets != nullptr && buffer.bindIndex >= 0 &&
            buffer.bindIndex < kStageBufferSlots)
            destination = constantBlock + bufferOffsets[buffer.bindIndex];
        stream = ApplyValueGroup(stream, buffer.list, destination, buffer.size > 0 ? size_t(buffer.size) : 0, &outside);
    }
    // Reported once per program, since the same values may come back with every draw.
    if (outside && !m_ReportedOutOfBlock)
    {
        ErrorStringMsg("Metal: a value of program '%s' lies outside its constant buffer; it is not written",
                       m_EntryPoint.c_str());
        m_ReportedOutOfBlock = true;
    }

    stream = ApplyTextureSection(stream, device, int(m_Stage));

    const dynamic_array<GpuProgramBufferParam>& buffers = layout.Buffers();
    for (;;)
    {
        // An entry is two words, position and buffer ID, while the end mark is a single word. The
        // ID is taken before either is checked so that a skipped entry does not shift the
        // following ones.
        const uint32_t position = ReadWord(stream);
        stream += sizeof(uint32_t);
        if (position == kBufferSectionEnd)
            break;
        const uint32_t id = ReadWord(stream);
        stream += sizeof(uint32_t);
        // An ID of 0 or a position the layout does not have binds nothing.
        if (id != 0 && position < buffers.size())
            device.BindComputeBuffer(int(m_Stage), buffers[position].index, ComputeBufferHandle(id));
    }
    // Samplers come with their textures on Metal: the sampler section is passed over.
    const uint32_t samplerCount = ReadWord(stream);
    // Skips the count itself and 8 bytes for each sampler: a count of 3 moves the position on by
    // 28 bytes.
    return stream + sizeof(uint32_t) + size_t(samplerCount) * sizeof(uint64_t);
}
