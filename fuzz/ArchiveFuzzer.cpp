// Feeds arbitrary bytes to the archive table parsers and, through an in-memory file, to a
// mount and reads of every node it publishes.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/ArchiveFileSystem.h"
#include "Runtime/Files/ArchiveFormat.h"
#include "Runtime/Files/ArchiveStorageReader.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/MemoryFileSystem.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
const char* const kArchivePath = "mem:/fuzz.virel3d";
constexpr size_t kMaxNodesRead = 32;
constexpr uint64_t kReadChunk = 16 * 1024;
// Reads are tried only when every block is small and every LZMA block asks for a small
// dictionary: a whole-block decode allocates the block's claimed size and the LZMA decoder
// its dictionary, and hundreds of megabytes per input (with their sanitizer shadow) would
// slow the search to a crawl. The parsers see every input.
constexpr uint32_t kMaxBlockSizeRead = 1u << 20;

constexpr uint32_t kMaxDictionaryRead = 1u << 20;

bool BlocksAreSmall(const ArchiveStorageReader& reader, const uint8_t* data, size_t size)
{
    uint64_t stored = reader.GetDataStart();
    for (const ArchiveBlock& block : reader.GetBlocks())
    {
        if (block.uncompressedSize > kMaxBlockSizeRead)
            return false;
        if ((block.flags & kArchiveBlockCompressionTypeMask) == 1 && stored + 5 <= size)
        {
            const uint8_t* props = data + stored;
            const uint32_t dictionary = props[1] | (props[2] << 8) | (props[3] << 16) | (uint32_t(props[4]) << 24);
            if (dictionary > kMaxDictionaryRead)
                return false;
        }
        stored += block.compressedSize;
    }
    return true;
}

bool DropConsoleOutput(int, const char*, va_list)
{
    return false;
}

void ReadNode(ArchiveFileSystem& archives, const ArchiveNode& node)
{
    core::string path("archive:/");
    path += node.path;
    FileSystemEntry entry(path.c_str(), archives);
    if (!archives.Open(entry, FileRead, 0))
        return;
    static std::vector<uint8_t> buffer(kReadChunk);
    const uint64_t size = archives.Size(entry);
    uint64_t count = 0;
    archives.ReadAt(entry, 0, buffer.size(), buffer.data(), &count);
    if (size > 2)
        archives.ReadAt(entry, size / 2, buffer.size(), buffer.data(), &count);
    archives.ReadAt(entry, size, 1, buffer.data(), &count);
    archives.Close(entry);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    RegisterLinkedLibraries();
    InitializeCoreRuntime(*argc, const_cast<const char**>(*argv));
    SetConsoleHook(&DropConsoleOutput);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        ByteReader reader(data, size, kArchiveByteOrder);
        ArchiveTables tables;
        ParseArchiveBlocksInfo(reader, true, tables);
        ByteReader legacy(data, size, kArchiveByteOrder);
        dynamic_array<ArchiveNode> nodes(kMemFile);
        ParseLegacyArchiveDirectory(legacy, UINT32_MAX, nodes);
    }

    MemoryFileSystem* memory = VIREL_NEW(MemoryFileSystem, kMemFile)(kMemFile);
    {
        FileSystemEntry file(kArchivePath, *memory);
        FileAccessor writer;
        if (writer.Open(file, FileWrite) && size > 0)
            writer.Write(size, data);
        writer.Close();
    }

    ArchiveFileSystem* archives = VIREL_NEW(ArchiveFileSystem, kMemFile)(kMemFile, "archive:/");
    FileSystemEntry archive(kArchivePath, *memory);
    if (archives->MountArchive(archive, nullptr))
    {
        ArchiveStorageReader* reader = archives->FindReader(kArchivePath);
        const dynamic_array<ArchiveNode>& nodes = reader->GetNodes();
        const size_t readable = BlocksAreSmall(*reader, data, size) ? nodes.size() : 0;
        for (size_t i = 0; i < readable && i < kMaxNodesRead; ++i)
            ReadNode(*archives, nodes[i]);
        // The raw stream, whatever the directory says.
        if (readable > 0 && reader->GetStreamSize() > 0)
        {
            static std::vector<uint8_t> buffer(kReadChunk);
            uint64_t count = 0;
            reader->OpenArchiveFile();
            reader->Read(0, buffer.size(), buffer.data(), &count);
            reader->Read(reader->GetStreamSize() - 1, buffer.size(), buffer.data(), &count);
            reader->CloseIfIdle();
        }
    }
    archives->Release();
    memory->Release();
    return 0;
}
