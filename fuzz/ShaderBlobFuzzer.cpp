// Feeds arbitrary bytes, as a stored shader's program-blob fields would bring them, to the blob
// step and the entry reader. The first 12 bytes are a platform's decompressed length,
// compressed length and offset (little-endian), the rest its compressed bytes: they go through
// DecompressPlatformBlob, and whatever it produces, and the compressed bytes themselves read as a
// blob, go through the entry table and every entry through GetBinarySubProgramType and
// ReadBinarySubProgram. What must hold: a decompression either fills exactly its length or
// leaves the bytes empty; an invalid table has no entries; a read sub-program holds no more code
// than its entry and keeps the reader's fixed results (blob index -1, names as text). The
// keyword registry starts afresh for every input, so inputs cannot fill it for later ones.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/IDecompressor.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/ShaderProgramBlob.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

namespace
{
IDecompressor* s_FuzzedBlobDecompressor = nullptr;

uint32_t FuzzedWord(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void CheckFuzzedNames(const ShaderRecordArray<VectorParameter>& vectors,
                      const ShaderRecordArray<MatrixParameter>& matrices)
{
    for (const VectorParameter& parameter : vectors)
        FuzzCheck(parameter.m_NameIndex == -1);
    for (const MatrixParameter& parameter : matrices)
        FuzzCheck(parameter.m_NameIndex == -1);
}

void ReadFuzzedBlob(const uint8_t* blob, size_t size)
{
    ShaderProgramBlobTable table(blob, size, "fuzzed");
    if (!table.IsValid())
        FuzzCheck(table.GetEntryCount() == 0);
    for (uint32_t index = 0; index < table.GetEntryCount(); ++index)
    {
        const uint8_t* first = nullptr;
        const uint8_t* end = nullptr;
        FuzzCheck(table.GetEntry(index, first, end));
        FuzzCheck(first >= blob && end >= first && end <= blob + size);
        GetBinarySubProgramType(first, end);
        SerializedSubProgram* program = ReadBinarySubProgram(first, end);
        if (program == nullptr)
            continue;
        FuzzCheck(program->m_BlobIndex == 0xFFFFFFFFu);
        FuzzCheck(program->m_Code.size() <= static_cast<size_t>(end - first));
        FuzzCheck(program->m_GpuProgramType == GetBinarySubProgramType(first, end));
        CheckFuzzedNames(program->m_VectorParams, program->m_MatrixParams);
        for (const ConstantBuffer& buffer : program->m_ConstantBuffers)
        {
            FuzzCheck(buffer.m_NameIndex == -1);
            CheckFuzzedNames(buffer.m_VectorParams, buffer.m_MatrixParams);
        }
        for (const TextureParameter& texture : program->m_TextureParams)
            FuzzCheck(texture.m_SamplerIndex >= -1 && texture.m_SamplerIndex <= 0xFFFFFE && texture.m_Dim <= 0xFF);
        DeleteBinarySubProgram(program);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    CleanupShaderKeywords();
    s_FuzzedBlobDecompressor = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    FuzzCheck(s_FuzzedBlobDecompressor != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12)
        return 0;
    InitializeShaderKeywords();
    const uint32_t decompressedLength = FuzzedWord(data);
    const uint32_t compressedLength = FuzzedWord(data + 4);
    const uint32_t offset = FuzzedWord(data + 8);
    const uint8_t* compressed = data + 12;
    const size_t compressedSize = size - 12;

    ShaderProgramBlobBytes bytes;
    const bool decompressed = DecompressPlatformBlob(*s_FuzzedBlobDecompressor, compressed, compressedSize, bytes,
                                                     decompressedLength, compressedLength, offset);
    if (decompressed && compressedLength != 0 && decompressedLength != 0)
        FuzzCheck(bytes.size() == decompressedLength);
    else
        FuzzCheck(bytes.empty());
    ReadFuzzedBlob(bytes.data(), bytes.size());
    ReadFuzzedBlob(compressed, compressedSize);

    CleanupShaderKeywords();
    ClearLogMessageOnceSet();
    return 0;
}
