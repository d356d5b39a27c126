// Feeds arbitrary bytes, as a serialized file would bring them, to the stored form of a Shader
// asset's own fields (the parsed shader, the blob arrays, the dependencies and the baked flag):
// through the streamed read in both byte orders and through the checked read, in both byte
// orders, against the type tree the running records generate. What must hold: nothing crashes,
// no read allocates what the bytes cannot hold, and a streamed read that succeeds gives a shader
// whose written form reads back and writes again to the same bytes. The property-name, keyword
// and tag registries start afresh for every input and are freed after it.

#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/ShaderAssetFields.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
const size_t kFuzzBlockSize = 64;

TypeTree* g_ShaderTree = nullptr;

// The input cut into blocks, so that values cross blocks as they do in a file.
class FuzzedShaderStream
{
public:
    FuzzedShaderStream(const uint8_t* data, size_t size) : m_Size(size)
    {
        for (size_t at = 0; at < size; at += kFuzzBlockSize)
            m_Blocks.emplace_back(data + at, data + (size - at < kFuzzBlockSize ? size : at + kFuzzBlockSize));
        if (m_Blocks.empty())
            m_Blocks.emplace_back();
        for (std::vector<uint8_t>& block : m_Blocks)
            m_Pointers.push_back(block.data());
        m_Reader = new MemoryCacherReadBlocks(m_Pointers.data(), size, kFuzzBlockSize);
    }
    ~FuzzedShaderStream() { delete m_Reader; }
    FuzzedShaderStream(const FuzzedShaderStream&) = delete;
    FuzzedShaderStream& operator=(const FuzzedShaderStream&) = delete;

    MemoryCacherReadBlocks& Reader() { return *m_Reader; }
    uint64_t Size() const { return m_Size; }

private:
    uint64_t m_Size;
    std::vector<std::vector<uint8_t>> m_Blocks;
    std::vector<const uint8_t*> m_Pointers;
    MemoryCacherReadBlocks* m_Reader;
};

// True when the read had no error and ended exactly at the end of the bytes.
template <typename Transfer> bool ReadFuzzedShaderStreamed(const uint8_t* data, size_t size, ShaderAssetFields& fields)
{
    FuzzedShaderStream stream(data, size);
    Transfer transfer(0);
    transfer.GetCursor().Open(stream.Reader(), 0, stream.Size());
    fields.Transfer(transfer);
    const bool ok = !transfer.HasError();
    return transfer.GetCursor().Close() == stream.Size() && ok;
}

void ReadFuzzedShaderChecked(const uint8_t* data, size_t size, bool otherByteOrder)
{
    FuzzedShaderStream stream(data, size);
    CheckedReadTransfer transfer(otherByteOrder ? kTransferOtherByteOrder : 0);
    transfer.SetupRead(stream.Reader(), 0, stream.Size(), *g_ShaderTree);
    ShaderAssetFields fields;
    transfer.TransferClass(fields, "Base", "Shader");
    transfer.EndRead();
}

std::vector<uint8_t> WriteFuzzedShader(ShaderAssetFields& fields)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    fields.Transfer(transfer);
    FuzzCheck(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

void StartShaderRegistries()
{
    InitializeFastPropertyNames();
    InitializeShaderKeywords();
    InitializeShaderTags();
}

void StopShaderRegistries()
{
    CleanupShaderTags();
    CleanupShaderKeywords();
    CleanupFastPropertyNames();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    StopShaderRegistries();
    StartShaderRegistries();
    g_ShaderTree = new TypeTree(kMemTypeTree);
    ShaderAssetFields shape;
    TypeTreeTransfer transfer(*g_ShaderTree, 0);
    transfer.TransferRoot(shape, "Shader");
    StopShaderRegistries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StartShaderRegistries();
    {
        ShaderAssetFields swapped;
        ReadFuzzedShaderStreamed<SwappedBinaryReadTransfer>(data, size, swapped);
        ReadFuzzedShaderChecked(data, size, false);
        ReadFuzzedShaderChecked(data, size, true);

        ShaderAssetFields read;
        if (ReadFuzzedShaderStreamed<BinaryReadTransfer>(data, size, read))
        {
            // Once read, the shader's stored form is stable: written, read and written again it
            // gives the same bytes.
            std::vector<uint8_t> written = WriteFuzzedShader(read);
            ShaderAssetFields again;
            FuzzCheck(ReadFuzzedShaderStreamed<BinaryReadTransfer>(written.data(), written.size(), again));
            FuzzCheck(WriteFuzzedShader(again) == written);
        }
    }
    StopShaderRegistries();
    ClearLogMessageOnceSet();
    return 0;
}
