/*
 * Turns a shader's stored program data into SerializedSubProgram records.
 * SelectAndDecompressPlatformBlob finds the blob for the running renderer and unpacks it; a
 * ShaderProgramBlobTable over those bytes then gives the byte range of an entry, and
 * ReadBinarySubProgram parses that range. Sizes, counts and offsets from the data are compared
 * with the bytes at hand before they are used, in 64 bits where a sum or product could wrap.
 * Malformed input is logged and ends in false or null, with partial results thrown away.
 */
#include "Runtime/Shaders/ShaderProgramBlob.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/IDecompressor.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/SerializedShader.h"

#include <utility>

SerializedSubProgram::SerializedSubProgram()
{
    // Room for what a typical variant declares, so reading one rarely grows these.
    m_VectorParams.reserve(8);
    m_MatrixParams.reserve(4);
    m_TextureParams.reserve(4);
}

namespace
{
// Renderer type (index) to shader compiler platform; 20 is shared by every renderer type
// without a platform of its own.
const uint32_t kShaderPlatformOfRenderer[kShaderRendererPlatformTableSize] = {
    20, // 0
    1,  // 1
    4,  // 2
    20, // 3
    20, // 4, the null device (never looked up)
    20, // 5
    20, // 6
    20, // 7
    5,  // 8, OpenGL ES 2
    20, // 9
    20, // 10
    9,  // 11, OpenGL ES 3
    10, // 12
    11, // 13
    12, // 14
    20, // 15
    14, // 16, Metal
    15, // 17, desktop OpenGL core
    4,  // 18
    16, // 19
    17, // 20
    18, // 21
    19, // 22
};

// The null device draws nothing, so any platform's blob serves it and none is searched for.
const int kNullDeviceRendererType = 4;

// LZ4's format cannot expand one compressed byte into more than 255 bytes: a longer claim is
// corrupt data and is refused before anything that large is allocated.
const uint64_t kLz4MaxExpansion = 255;

// Built byte by byte, so the source needs no alignment and the host's byte order does not matter.
// The bytes 01 02 00 00 give 0x0201, which is 513. The caller makes sure that four bytes are
// there.
uint32_t ReadLittleEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// An entry string takes its length word, its bytes and the padding to a multiple of 4.
uint64_t PaddedLength(uint32_t length)
{
    // A length of 5 becomes 8, while 8 stays 8. The sum is made in 64 bits because a length near
    // the 32-bit maximum would otherwise wrap to a small number and pass the bounds checks.
    return (static_cast<uint64_t>(length) + 3u) & ~static_cast<uint64_t>(3u);
}

void EmptyProgramBlob(ShaderProgramBlobBytes& destination)
{
    destination.clear();
    // Clearing alone may keep the storage, so it is given back too and a failed load leaves no
    // large buffer behind.
    destination.shrink_to_fit();
}

// Reads one entry front to back; every read is checked against the entry's end.
class ProgramEntryReader
{
public:
    ProgramEntryReader(const uint8_t* first, const uint8_t* end) : m_First(first), m_Position(first), m_End(end) {}

    // The cast relies on the position never passing the end, which holds because every step
    // forward is measured against this value first.
    size_t Remaining() const { return static_cast<size_t>(m_End - m_Position); }
    size_t Offset() const { return static_cast<size_t>(m_Position - m_First); }
    size_t Size() const { return static_cast<size_t>(m_End - m_First); }

    bool ReadWord(uint32_t& value)
    {
        if (Remaining() < 4)
            return false;
        // A failed read returns before this point, leaving the value and the position as they
        // were, so the offset in the error message is where the missing word should have begun.
        value = ReadLittleEndian32(m_Position);
        m_Position += 4;
        return true;
    }
    bool ReadSignedWord(int32_t& value)
    {
        uint32_t word = 0;
        if (!ReadWord(word))
            return false;
        value = static_cast<int32_t>(word);
        return true;
    }
    bool ReadString(core::string& value) { return ReadBinaryString(m_Position, m_End, value); }
    bool Skip(uint64_t bytes)
    {
        if (bytes > Remaining())
            return false;
        m_Position += bytes;
        return true;
    }
    const uint8_t* Position() const { return m_Position; }

    // A count read from the entry, refused when its elements, each at least minimumBytes long,
    // cannot fit in what is left.
    bool ReadCount(uint32_t& count, uint64_t minimumBytes)
    {
        // The count word is consumed even when the count is then refused, so an error offset
        // points just behind it.
        if (!ReadWord(count))
            return false;
        // The product is made in 64 bits, so a huge count cannot wrap into range. With 40 bytes
        // left and elements of at least 16 bytes, a count of 2 passes (32) and 3 is refused (48).
        // Callers can then reserve room for the count without a corrupt word causing a giant
        // allocation.
        return static_cast<uint64_t>(count) * minimumBytes <= Remaining();
    }

private:
    const uint8_t* m_First;
    const uint8_t* m_Position;
    const uint8_t* m_End;
};

// Smallest encodings, used to refuse counts the rest of an entry cannot hold.
const uint64_t kMinStringBytes = 4;
// Two words, source and target. This size is exact and not just a minimum, so once the count has
// passed, the reads of the pairs cannot fail.
const uint64_t kChannelPairBytes = 8;
// An empty name's length word, the buffer size and the uniform count: 12 bytes.
const uint64_t kMinConstantBufferBytes = kMinStringBytes + 8;
// An empty name and the six words that ReadUniform takes after it: 28 bytes. A new field there has
// to be counted here as well.
const uint64_t kMinUniformBytes = kMinStringBytes + 24;
// An empty name, the kind and the two words a and b: 16 bytes.
const uint64_t kMinResourceBindingBytes = kMinStringBytes + 12;

// These values are compared with the kind word stored in the data, so they belong to the format
// and cannot be renumbered freely.
enum ResourceBindingKind
{
    kResourceBindingTexture = 0,
    kResourceBindingConstantBuffer = 1,
    kResourceBindingBuffer = 2,
    kResourceBindingUAV = 3,
    kResourceBindingSampler = 4
};

// A b word of a texture binding from here up names no sampler.
const uint32_t kTextureBindingNoSampler = 0xFFFFFF00u;

// Keeps at most one channel per target, with the latest source winning, while the source map
// collects every source named. The pairs (0, 2) and (3, 2) leave one channel from source 3 to
// target 2, and a map with bits 0 and 3 set, 0x9. A target of -1 adds no channel and only marks
// its source.
void AddChannelBinding(ParserBindChannels& channels, uint32_t sourceWord, uint32_t targetWord)
{
    const int32_t source = static_cast<int32_t>(sourceWord);
    const int32_t target = static_cast<int32_t>(targetWord);
    if (target != -1)
    {
        bool rebound = false;
        for (ShaderBindChannel& channel : channels.m_Channels)
        {
            if (channel.target == target)
            {
                channel.source = source;
                rebound = true;
                break;
            }
        }
        if (!rebound)
        {
            ShaderBindChannel channel;
            channel.source = source;
            channel.target = target;
            channels.m_Channels.push_back(channel);
        }
    }
    // The channel's bit in every case; taken from the word's low five bits, so a source of -1
    // gives bit 31 like any other value modulo 32.
    channels.m_SourceMap =
        static_cast<int32_t>(static_cast<uint32_t>(channels.m_SourceMap) | (1u << (sourceWord & 31u)));
}

// One uniform of a constant-buffer block into the lists it belongs to.
bool ReadUniform(ProgramEntryReader& reader, ShaderRecordArray<VectorParameter>& vectors,
                 ShaderRecordArray<MatrixParameter>& matrices)
{
    core::string name(kMemShader);
    int32_t type = 0, rows = 0, columns = 0, matrixFlag = 0, arraySize = 0, index = 0;
    // The whole uniform is read before a list is touched, so one that is cut short adds no
    // half-filled parameter. The order of the reads is the stored order.
    if (!reader.ReadString(name) || !reader.ReadSignedWord(type) || !reader.ReadSignedWord(rows) ||
        !reader.ReadSignedWord(columns) || !reader.ReadSignedWord(matrixFlag) || !reader.ReadSignedWord(arraySize) ||
        !reader.ReadSignedWord(index))
        return false;
    // The flag decides the list and which dimension survives: a matrix keeps its row count, a
    // vector its column count as m_Dim. The other dimension is read only to move past it.
    if (matrixFlag != 0)
    {
        matrices.emplace_back();
        MatrixParameter& parameter = matrices.back();
        parameter.m_Name = std::move(name);
        parameter.m_Index = index;
        parameter.m_ArraySize = arraySize;
        parameter.m_Type = type;
        parameter.m_RowCount = rows;
    }
    else
    {
        vectors.emplace_back();
        VectorParameter& parameter = vectors.back();
        parameter.m_Name = std::move(name);
        parameter.m_Index = index;
        parameter.m_ArraySize = arraySize;
        parameter.m_Type = type;
        parameter.m_Dim = columns;
    }
    return true;
}

bool ReadResourceBinding(ProgramEntryReader& reader, SerializedSubProgram& program)
{
    core::string name(kMemShader);
    uint32_t kind = 0, a = 0, b = 0;
    // All kinds share one layout, so the binding is consumed in full before its kind is looked at,
    // and the next binding starts at the right place whatever this one was.
    if (!reader.ReadString(name) || !reader.ReadWord(kind) || !reader.ReadWord(a) || !reader.ReadWord(b))
        return false;
    switch (kind)
    {
    case kResourceBindingTexture:
    {
        program.m_TextureParams.emplace_back();
        TextureParameter& texture = program.m_TextureParams.back();
        texture.m_Name = std::move(name);
        texture.m_Index = static_cast<int32_t>(a);
        // The low byte of b is the dimension and the upper 24 bits are the sampler index.
        // 0x00000302 gives sampler 3 and dimension 2; 0xFFFFFF02 gives sampler -1 and the same
        // dimension.
        texture.m_SamplerIndex = b >= kTextureBindingNoSampler ? -1 : static_cast<int32_t>(b >> 8);
        texture.m_Dim = static_cast<int32_t>(b & 0xFFu);
        break;
    }
    case kResourceBindingConstantBuffer:
    case kResourceBindingBuffer:
    {
        // Both kinds store the same record and differ only in the list they go to; b is not used
        // for either.
        ShaderRecordArray<BufferBinding>& list =
            kind == kResourceBindingConstantBuffer ? program.m_ConstantBufferBindings : program.m_BufferParams;
        list.emplace_back();
        list.back().m_Name = std::move(name);
        list.back().m_Index = static_cast<int32_t>(a);
        break;
    }
    case kResourceBindingUAV:
    {
        program.m_UAVParams.emplace_back();
        UAVParameter& uav = program.m_UAVParams.back();
        uav.m_Name = std::move(name);
        uav.m_Index = static_cast<int32_t>(a);
        uav.m_OriginalIndex = static_cast<int32_t>(b);
        break;
    }
    case kResourceBindingSampler:
    {
        // A sampler is stored by its bind point and the whole word b; its name is read but not
        // kept.
        SamplerParameter sampler;
        sampler.bindPoint = static_cast<int32_t>(a);
        sampler.sampler = b;
        program.m_Samplers.push_back(sampler);
        break;
    }
    default:
        break; // a kind this reader does not know is consumed and ignored
    }
    return true;
}

// Fills program from the entry; what is wrong with it, or null when it reads whole.
const char* ReadProgramEntry(ProgramEntryReader& reader, SerializedSubProgram& program)
{
    uint32_t word = 0;
    if (!reader.ReadWord(word))
        return "it ends before the magic";
    // Checked before anything else is interpreted, so a range that is not a program entry is
    // refused at its first word.
    if (word != static_cast<uint32_t>(kShaderProgramEntryMagic))
        return "the magic is wrong";
    if (!reader.ReadWord(word))
        return "it ends inside the program type";
    program.m_GpuProgramType = static_cast<int32_t>(word);
    if (!reader.Skip(16))
        return "it ends inside the reserved words";

    uint32_t count = 0;
    if (!reader.ReadCount(count, kMinStringBytes))
        return "the keyword count is missing or larger than the rest holds";
    // One string serves all keywords, since each read assigns it anew.
    core::string keyword(kMemShader);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!reader.ReadString(keyword))
            return "a keyword name runs past its end";
        program.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword.c_str()));
    }

    uint32_t codeLength = 0;
    if (!reader.ReadWord(codeLength))
        return "it ends before the code length";
    // The padded length is tested, not the plain one, which covers both the copy of the code and
    // the skip behind it. Code of 10 bytes needs 12 left in the entry. The skip's result can
    // therefore be ignored.
    if (PaddedLength(codeLength) > reader.Remaining())
        return "the code runs past its end";
    program.m_Code.assign(reader.Position(), reader.Position() + codeLength);
    reader.Skip(PaddedLength(codeLength));

    uint32_t sourceMap = 0;
    if (!reader.ReadWord(sourceMap))
        return "it ends before the source map";
    if (!reader.ReadCount(count, kChannelPairBytes))
        return "the vertex binding count is missing or larger than the rest holds";
    program.m_Channels.m_Channels.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t source = 0, target = 0;
        // The results need no check: ReadCount has confirmed that 8 bytes are left for each of the
        // pairs.
        reader.ReadWord(source);
        reader.ReadWord(target);
        AddChannelBinding(program.m_Channels, source, target);
    }
    // The stored map is merged into the bits that the bindings set, so a source named in either
    // place is marked.
    program.m_Channels.m_SourceMap =
        static_cast<int32_t>(static_cast<uint32_t>(program.m_Channels.m_SourceMap) | sourceMap);

    if (!reader.ReadCount(count, kMinConstantBufferBytes))
        return "the constant buffer count is missing or larger than the rest holds";
    // The first block gets no ConstantBuffer, so one fewer is needed. The test also keeps a count
    // of 0 from wrapping in the subtraction.
    if (count > 1)
        program.m_ConstantBuffers.reserve(count - 1);
    core::string blockName(kMemShader);
    for (uint32_t block = 0; block < count; ++block)
    {
        int32_t size = 0;
        uint32_t uniformCount = 0;
        if (!reader.ReadString(blockName) || !reader.ReadSignedWord(size))
            return "a constant buffer runs past its end";
        if (!reader.ReadCount(uniformCount, kMinUniformBytes))
            return "a uniform count is missing or larger than the rest holds";
        // The first block is the program's global uniforms; the others are buffers of their own.
        ShaderRecordArray<VectorParameter>* vectors = &program.m_VectorParams;
        // Both pointers are chosen again for each block. For a later block they point into the
        // newest ConstantBuffer and are used only until the next one is appended, so growth of the
        // array cannot leave them dangling.
        ShaderRecordArray<MatrixParameter>* matrices = &program.m_MatrixParams;
        if (block > 0)
        {
            program.m_ConstantBuffers.emplace_back();
            ConstantBuffer& buffer = program.m_ConstantBuffers.back();
            // The name is moved out, which is fine because the next block's read assigns the
            // string again. The name and size of the first block are read but not stored.
            buffer.m_Name = std::move(blockName);
            buffer.m_Size = size;
            vectors = &buffer.m_VectorParams;
            vectors->reserve(uniformCount);
            matrices = &buffer.m_MatrixParams;
        }
        for (uint32_t i = 0; i < uniformCount; ++i)
            if (!ReadUniform(reader, *vectors, *matrices))
                return "a uniform runs past its end";
    }

    if (!reader.ReadCount(count, kMinResourceBindingBytes))
        return "the resource binding count is missing or larger than the rest holds";
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadResourceBinding(reader, program))
            return "a resource binding runs past its end";
    // Null means success here. Bytes behind the last binding are not examined.
    return nullptr;
}
} // namespace

uint32_t GetShaderCompilerPlatformForRenderer(int rendererType)
{
    // The range test protects the table index. Inside the table several renderers can share a
    // platform: types 2 and 18 both give 4.
    if (rendererType < 0 || rendererType >= kShaderRendererPlatformTableSize)
        return kShaderCompilerPlatformForNullDevice;
    return kShaderPlatformOfRenderer[rendererType];
}

// Gives the position of the renderer's platform in the list, which is also the index into the
// offset and length arrays. For renderer 11 the platform is 9, so the list {4, 9, 15} gives 1. A
// platform that is not listed is logged and answered with 0, the same value as a match in first
// place, so the result alone does not tell the two apart.
size_t FindPlatformBlobIndex(const uint32_t* platforms, size_t count, int rendererType)
{
    if (rendererType == kNullDeviceRendererType)
        return 0;
    const uint32_t platform = GetShaderCompilerPlatformForRenderer(rendererType);
    if (platforms != nullptr)
    {
        for (size_t i = 0; i < count; ++i)
            if (platforms[i] == platform)
                return i;
    }
    ErrorStringMsg("Desired shader compiler platform %u is not available in shader blob", platform);
    return 0;
}

bool DecompressPlatformBlob(IDecompressor& decompressor, const uint8_t* compressedBlob, size_t compressedBlobSize,
                            ShaderProgramBlobBytes& destination, uint32_t decompressedLength, uint32_t compressedLength,
                            uint32_t offset)
{
    // A length of zero on either side means there is nothing to unpack. That counts as success and
    // leaves the destination as the caller passed it.
    if (compressedLength == 0 || decompressedLength == 0)
        return true;
    // The sum is made in 64 bits so that a large offset cannot wrap past the check. A range that
    // ends exactly at the end of the data is accepted.
    if (compressedBlob == nullptr || static_cast<uint64_t>(offset) + compressedLength > compressedBlobSize)
    {
        ErrorStringMsg("The shader program blob at offset %u (%u compressed bytes) reaches past the end of the "
                       "%zu bytes of compressed data.",
                       offset, compressedLength, compressedBlob != nullptr ? compressedBlobSize : 0);
        EmptyProgramBlob(destination);
        return false;
    }
    // Two limits apply before the buffer is sized: the largest block allowed and the most the
    // input could expand to. Ten compressed bytes can claim at most 2550.
    if (decompressedLength > kMaxCompressionBlockSize ||
        decompressedLength > static_cast<uint64_t>(compressedLength) * kLz4MaxExpansion)
    {
        ErrorStringMsg("The shader program blob claims %u bytes from %u compressed bytes, more than LZ4 data can "
                       "hold.",
                       decompressedLength, compressedLength);
        EmptyProgramBlob(destination);
        return false;
    }

    destination.resize(decompressedLength);
    size_t sourceSize = compressedLength;
    // Goes in as the room available and is compared afterwards as the amount written. A decode
    // that succeeds but comes out short is refused as well, since the rest of the buffer would not
    // be program data.
    size_t producedSize = decompressedLength;
    const bool decoded =
        decompressor.Decompress(compressedBlob + offset, &sourceSize, destination.data(), &producedSize);
    if (!decoded || producedSize != decompressedLength)
    {
        if (decoded)
            ErrorStringMsg("The shader program blob decompressed to %zu bytes instead of its %u bytes.", producedSize,
                           decompressedLength);
        else
            ErrorStringMsg("The shader program blob (%u compressed bytes) could not be decompressed to its %u bytes.",
                           compressedLength, decompressedLength);
        EmptyProgramBlob(destination);
        return false;
    }
    return true;
}

bool SelectAndDecompressPlatformBlob(const ShaderPlatformBlobs& blobs, int rendererType,
                                     ShaderProgramBlobBytes& destination)
{
    // A shader without platforms has no programs to load, which is success with the destination
    // untouched.
    if (blobs.platformCount == 0)
        return true;
    const size_t index = FindPlatformBlobIndex(blobs.platforms, blobs.platformCount, rendererType);
    // The three arrays carry their own counts, so the index found in the platform list is checked
    // against each one before it is used.
    if (blobs.offsets == nullptr || blobs.compressedLengths == nullptr || blobs.decompressedLengths == nullptr ||
        index >= blobs.offsetCount || index >= blobs.compressedLengthCount || index >= blobs.decompressedLengthCount)
    {
        ErrorStringMsg("The shader's program blob arrays hold no offset and lengths for platform entry %zu (%zu "
                       "offsets, %zu compressed and %zu decompressed lengths).",
                       index, blobs.offsets != nullptr ? blobs.offsetCount : 0,
                       blobs.compressedLengths != nullptr ? blobs.compressedLengthCount : 0,
                       blobs.decompressedLengths != nullptr ? blobs.decompressedLengthCount : 0);
        EmptyProgramBlob(destination);
        return false;
    }

    // Compression type 3: LZ4 block data, LZ4HC-encoded or not.
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    if (decompressor == nullptr)
    {
        EmptyProgramBlob(destination);
        return false;
    }
    const bool decompressed =
        DecompressPlatformBlob(*decompressor, blobs.compressedBlob, blobs.compressedBlobSize, destination,
                               blobs.decompressedLengths[index], blobs.compressedLengths[index], blobs.offsets[index]);
    // Deleted under the label it was created with, on success and failure alike, which is why the
    // result is held in a variable first.
    VIREL_DELETE(decompressor, kMemTempAlloc);
    return decompressed;
}

// Checks the whole table once so that GetEntry can trust it later. The blob starts with a count
// word, followed by an offset and a length word per entry; offsets are measured from the start of
// the blob. Only the pointer is kept, so the bytes have to stay in place as long as the table is
// used. An empty blob is valid and has no entries.
ShaderProgramBlobTable::ShaderProgramBlobTable(const uint8_t* blob, size_t size, const char* shaderName, int instanceId)
    : m_Blob(blob), m_Count(0), m_Valid(true)
{
    if (size == 0)
        return;
    bool wellFormed = blob != nullptr && size >= 4;
    if (wellFormed)
    {
        m_Count = ReadLittleEndian32(blob);
        // Confirms that the table itself fits before its slots are read. Two entries need 4 + 2 *
        // 8 = 20 bytes.
        wellFormed = 4 + static_cast<uint64_t>(m_Count) * 8 <= size;
    }
    // The flag in the loop condition skips the loop when the table does not fit and stops it at
    // the first entry that reaches past the blob.
    for (uint32_t k = 0; wellFormed && k < m_Count; ++k)
    {
        const uint64_t offset = ReadLittleEndian32(blob + 4 + 8 * static_cast<size_t>(k));
        const uint64_t length = ReadLittleEndian32(blob + 8 + 8 * static_cast<size_t>(k));
        wellFormed = offset + length <= size;
    }
    if (!wellFormed)
    {
        // One bad entry rejects the whole table, so no entry of a damaged blob is handed out.
        m_Count = 0;
        m_Valid = false;
        LogMessageFormat(kLogModeWarning, instanceId, __FILE__, __LINE__,
                         "Failed to find expected binary shader data in '%s'.",
                         shaderName != nullptr ? shaderName : "<unknown shader>");
    }
}

bool ShaderProgramBlobTable::GetEntry(uint32_t index, const uint8_t*& first, const uint8_t*& end) const
{
    if (!m_Valid || index >= m_Count)
        return false;
    // The slot of index 2 is at byte 4 + 8 * 2 = 20. The constructor has already checked its
    // range, so the entry's bounds need no second test. When the index is refused, first and end
    // are left unset.
    const uint8_t* slot = m_Blob + 4 + 8 * static_cast<size_t>(index);
    first = m_Blob + ReadLittleEndian32(slot);
    end = first + ReadLittleEndian32(slot + 4);
    return true;
}

// Looks only at the first two words, so the type can be learned without building a
// SerializedSubProgram. The answer is 0 for a range that is too short or lacks the magic.
int GetBinarySubProgramType(const uint8_t* first, const uint8_t* end)
{
    if (first == nullptr || end < first || end - first < 8)
        return 0;
    if (ReadLittleEndian32(first) != static_cast<uint32_t>(kShaderProgramEntryMagic))
        return 0;
    return static_cast<int>(ReadLittleEndian32(first + 4));
}

// The caller owns the result and gives it back through DeleteBinarySubProgram, which uses the same
// memory label. Null means that the entry was malformed and the reason has been logged.
SerializedSubProgram* ReadBinarySubProgram(const uint8_t* first, const uint8_t* end)
{
    if (first == nullptr || end < first)
    {
        ErrorString("The shader program entry is malformed: it has no bytes.");
        return nullptr;
    }
    SerializedSubProgram* program = VIREL_NEW(SerializedSubProgram, kMemShader)();
    ProgramEntryReader reader(first, end);
    const char* failed = ReadProgramEntry(reader, *program);
    if (failed != nullptr)
    {
        ErrorStringMsg("The shader program entry is malformed: %s (at byte %zu of %zu).", failed, reader.Offset(),
                       reader.Size());
        // The program may be partly filled at this point; it is dropped whole, so callers never
        // see an incomplete one.
        VIREL_DELETE(program, kMemShader);
        return nullptr;
    }
    return program;
}

void DeleteBinarySubProgram(SerializedSubProgram* subProgram)
{
    VIREL_DELETE(subProgram, kMemShader);
}

// Reads a length word, that many bytes and the padding, then moves the position past all of it. A
// string of 5 bytes takes 4 + 8 = 12. On failure neither the position nor the value changes.
bool ReadBinaryString(const uint8_t*& position, const uint8_t* end, core::string& value)
{
    if (position == nullptr || end < position || end - position < 4)
        return false;
    const uint32_t length = ReadLittleEndian32(position);
    // Taking 4 from the distance cannot go negative, because the first check has made sure that
    // the length word is there. The padding has to fit as well, even behind the last string.
    if (PaddedLength(length) > static_cast<uint64_t>(end - position - 4))
        return false;
    value.assign(reinterpret_cast<const char*>(position + 4), length);
    position += 4 + PaddedLength(length);
    return true;
}
