// The output cache: the generated outputs of a caching material, one LZ4 file per output in a
// folder of the download cache named after the material's hash, so that a later run shows them
// without computing. Worker thread. A cache file is outside input: its header must describe
// exactly the bytes it holds before anything is allocated for it, and a file that fails any
// check is deleted and its output generated. The folder's "__info" names are outside input too:
// only "<digits>.cache" names are taken from it, and deletions build their path from the
// output, never from the list.
//
// File layout, little-endian: magic 0xF0000D01, width and height (16 bits each), kit pixel
// format, channel order, mip count, a pad byte, compressed size C, raw size R, then one LZ4 block
// of C bytes holding R bytes of pixels (every mip level in order); the file is C + 20 bytes.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Compression/Lz4Compressor.h"
#include "Runtime/Core/Compression/Lz4Decompressor.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Player/CachingManager.h"
#include "Runtime/ProceduralMaterials/SubstanceSystem.h"

#include <algorithm>
#include <cstring>

namespace
{
const uint32_t kCacheMagic = 0xF0000D01u;
const size_t kHeaderSize = 20;
const uint64_t kLargestBlock = 2147483646u;

bool UsesCache(const SubstanceState& state)
{
    return (state.m_LoadingBehavior == kLoadingGenerateAndCache || state.m_LoadingBehavior == kLoadingNoneCached) &&
           (state.m_Flags & kSubstanceInputsChanged) == 0;
}

Cache* CurrentCache()
{
    return GetCachingManager().GetCurrentCache();
}

core::string FolderPath(const core::string& name, bool create)
{
    Cache* cache = CurrentCache();
    return cache != nullptr ? cache->GetItemFolder(name, create) : core::string();
}

bool IsCacheFileName(const core::string& name)
{
    static const char kSuffix[] = ".cache";
    const size_t suffix = sizeof(kSuffix) - 1;
    if (name.size() <= suffix || name.size() > suffix + 10 ||
        std::strcmp(name.c_str() + name.size() - suffix, kSuffix) != 0)
        return false;
    for (size_t i = 0; i + suffix < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

void RemoveName(dynamic_array<core::string>& files, const core::string& name)
{
    for (size_t i = 0; i < files.size();)
        if (files[i] == name)
            files.erase(files.begin() + i);
        else
            ++i;
}

uint32_t ReadWord(const uint8_t* bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// The bytes of the pixels a header describes; 0 when the kit format is unknown.
size_t RawSize(uint16_t width, uint16_t height, uint8_t kitFormat, uint8_t mipCount)
{
    const int format = ProceduralEngineFormatForKitFormat(kitFormat);
    if (format < 0 || width == 0 || height == 0)
        return 0;
    const int full = MipLevelCountForSize(width, height, 1);
    const int mips = mipCount == 0 ? full : mipCount;
    if (mips > full)
        return 0;
    return TotalMipLevelsByteSize(width, height, TextureFormat(format), mips);
}
} // namespace

core::string GetCacheFolderName(const Hash128& hash)
{
    core::string name;
    for (uint8_t byte : hash.bytes)
        name += FormatString("%02x", unsigned(byte));
    return name;
}

core::string GetCacheFileName(const ProceduralOutputDesc& output)
{
    return FormatString("%u.cache", output.AssemblyUID());
}

bool ReadCacheFolderInfo(const core::string& folder, dynamic_array<core::string>& files)
{
    int64_t time = 0;
    dynamic_array<core::string> listed(kMemTempAlloc);
    if (!ReadItemInfo(folder, time, &listed))
        return false;
    files.clear();
    for (const core::string& name : listed)
    {
        if (IsCacheFileName(name))
            files.push_back(name);
        else
            WarningStringMsg("The output cache folder '%s' lists '%s', which is not one of its files.", folder.c_str(),
                             name.c_str());
    }
    return true;
}

bool ReadCachedOutput(SubstanceState&, core::string& path, GeneratedOutputMap& outputs, const core::string& folder,
                      const ProceduralOutputDesc& output)
{
    path = JoinPath(folder, GetCacheFileName(output));
    File file;
    if (!file.Open(path.c_str(), FileRead))
        return false;
    uint8_t header[kHeaderSize];
    if (file.Read(0, header, kHeaderSize) != kHeaderSize || ReadWord(header) != kCacheMagic)
        return false;
    const uint32_t compressed = ReadWord(header + 12);
    const uint32_t raw = ReadWord(header + 16);
    if (file.GetFileLength() != uint64_t(compressed) + kHeaderSize || compressed == 0 || raw == 0 ||
        raw > kLargestBlock || compressed > kLargestBlock)
        return false;
    GeneratedOutput entry;
    std::memcpy(&entry.width, header + 4, 2);
    std::memcpy(&entry.height, header + 6, 2);
    entry.pixelFormat = header[8];
    entry.channelOrder = header[9];
    entry.mipCount = header[10];
    // The header must describe exactly the pixels it claims to hold, and the block must be one
    // the compressor could have written for them.
    Lz4Compressor compressor;
    if (raw != RawSize(entry.width, entry.height, entry.pixelFormat, entry.mipCount) ||
        compressed > compressor.GetCompressBound(raw))
        return false;

    bool decoded = false;
    if (compressed < raw)
    {
        // The block is read into the tail of the output's own buffer and decoded in place, from
        // the front: a separate buffer for the block costs more than the decode, as a fresh
        // megabyte is written once and read once. The margin keeps the decoder's writes behind
        // its reads; a corrupt block stays inside the buffer and fails the checks below.
        const size_t size = size_t(raw) + (size_t(raw) >> 8) + 32;
        entry.buffer = SubstanceSystem::OnMalloc(size, 16);
        if (entry.buffer == nullptr)
            return false;
        uint8_t* block = static_cast<uint8_t*>(entry.buffer) + (size - compressed);
        if (file.Read(kHeaderSize, block, compressed) == compressed)
        {
            Lz4Decompressor decompressor;
            size_t sourceSize = compressed, destinationSize = raw;
            decoded =
                decompressor.Decompress(block, &sourceSize, entry.buffer, &destinationSize) && destinationSize == raw;
        }
    }
    else
    {
        // A block no smaller than its pixels cannot be decoded in place.
        uint8_t* block = static_cast<uint8_t*>(
            AllocateWithLabel(compressed, 16, kMemTempAlloc, kAllocateOptionMayFail, __FILE__, __LINE__));
        if (block == nullptr)
            return false;
        decoded = file.Read(kHeaderSize, block, compressed) == compressed;
        if (decoded)
            entry.buffer = SubstanceSystem::OnMalloc(raw, 16);
        if (decoded && entry.buffer != nullptr)
        {
            Lz4Decompressor decompressor;
            size_t sourceSize = compressed, destinationSize = raw;
            decoded =
                decompressor.Decompress(block, &sourceSize, entry.buffer, &destinationSize) && destinationSize == raw;
        }
        else
            decoded = false;
        VIREL_FREE(kMemTempAlloc, block);
    }
    GeneratedOutput& slot = outputs[output.textureID];
    if (slot.buffer != nullptr)
        SubstanceSystem::FreeOutput(slot);
    if (!decoded)
    {
        SubstanceSystem::FreeOutput(entry);
        outputs.erase(output.textureID);
        return false;
    }
    slot = entry;
    return true;
}

bool LoadOutputsFromCache(SubstanceState& state, std::set<uint32_t>& loaded)
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr || !UsesCache(state))
        return false;
    const core::string folder = FolderPath(GetCacheFolderName(state.m_Hash), false);
    dynamic_array<core::string> files(kMemTempAlloc);
    if (folder.empty() || !ReadCacheFolderInfo(folder, files) || files.empty())
        return false;
    GeneratedOutputMap& outputs = system->GetGeneratedOutputs();
    bool all = true;
    for (const ProceduralOutputDesc& output : state.outputs)
    {
        if (output.textureID == 0)
            continue;
        core::string path;
        if (ReadCachedOutput(state, path, outputs, folder, output))
        {
            loaded.insert(output.AssemblyUID());
            continue;
        }
        // A file that failed any check is gone; its output is generated instead.
        if (FileExists(path.c_str()))
            DeletePath(path.c_str());
        RemoveName(files, GetCacheFileName(output));
        all = false;
    }
    if (files.empty())
    {
        DeletePath(folder.c_str());
        return false;
    }
    const int64_t now = GetCacheTimeNow();
    WriteItemInfo(folder, files, now);
    if (Cache* cache = CurrentCache())
        cache->TouchItem(folder, now);
    return all;
}

bool WriteCachedOutput(SubstanceState& state, core::string& path, const core::string& folder,
                       const ProceduralOutputDesc& output, const GeneratedOutput& generated)
{
    path = JoinPath(folder, GetCacheFileName(output));
    if (FileExists(path.c_str()) &&
        (output.uploadState == kProceduralUploadBaked || output.uploadState == kProceduralUploadGenerated))
        return true;
    (void)state;
    // The size of the pixels the kit delivered, as the reader checks it.
    const size_t raw = RawSize(generated.width, generated.height, generated.pixelFormat, generated.mipCount);
    File file;
    if (!file.Open(path.c_str(), FileWrite))
        return false;
    bool ok = false;
    Lz4Compressor compressor;
    const size_t bound = raw != 0 && raw <= kLargestBlock ? compressor.GetCompressBound(raw) : 0;
    uint8_t* block = bound != 0 ? static_cast<uint8_t*>(AllocateWithLabel(bound, 16, kMemTempAlloc,
                                                                          kAllocateOptionMayFail, __FILE__, __LINE__))
                                : nullptr;
    size_t compressed = bound;
    if (raw == 0 || generated.buffer == nullptr)
        ErrorString("Error while writing compressed cache data");
    else if (block == nullptr)
        ErrorString(FormatString("Could not allocate %d bytes for cache data compression", int(bound)).c_str());
    else if (!compressor.Compress(generated.buffer, raw, block, &compressed))
        ErrorString("LZ4 compression failure during cache data compression");
    else if (Cache* cache = CurrentCache(); cache != nullptr && cache->EnsureSpace(int64_t(compressed + kHeaderSize)))
    {
        uint8_t header[kHeaderSize] = {};
        const uint32_t magic = kCacheMagic, c = uint32_t(compressed), r = uint32_t(raw);
        std::memcpy(header, &magic, 4);
        std::memcpy(header + 4, &generated.width, 2);
        std::memcpy(header + 6, &generated.height, 2);
        header[8] = generated.pixelFormat;
        header[9] = generated.channelOrder;
        header[10] = generated.mipCount;
        std::memcpy(header + 12, &c, 4);
        std::memcpy(header + 16, &r, 4);
        ok = c != 0 && file.Write(header, kHeaderSize) && file.Write(block, compressed);
        if (!ok)
            ErrorString("Error while writing compressed cache data");
    }
    VIREL_FREE(kMemTempAlloc, block);
    file.Close();
    ExcludeCacheFileFromBackup(path);
    return ok;
}

void WriteOutputsToCache(SubstanceState& state, const GeneratedOutputMap& generated, const std::set<uint32_t>& loaded)
{
    if (!UsesCache(state) || (state.m_Flags & kSubstanceCacheWritten) != 0)
        return;
    const core::string folder = FolderPath(GetCacheFolderName(state.m_Hash), true);
    if (folder.empty())
        return;
    dynamic_array<core::string> files(kMemTempAlloc);
    if (!ReadCacheFolderInfo(folder, files))
        files.clear();
    for (const auto& entry : generated)
    {
        const ProceduralOutputDesc* output = nullptr;
        for (const ProceduralOutputDesc& candidate : state.outputs)
            if (candidate.textureID == entry.first)
                output = &candidate;
        if (output == nullptr || loaded.count(output->AssemblyUID()) != 0)
            continue;
        core::string path;
        const core::string name = GetCacheFileName(*output);
        if (WriteCachedOutput(state, path, folder, *output, entry.second))
        {
            if (std::find(files.begin(), files.end(), name) == files.end())
                files.push_back(name);
        }
        else
        {
            DeletePath(path.c_str());
            RemoveName(files, name);
        }
    }
    if (files.empty())
    {
        DeletePath(folder.c_str());
        return;
    }
    if (Cache* cache = CurrentCache())
        for (const core::string& name : files)
        {
            const core::string path = JoinPath(folder, name);
            cache->AddItem(path, int64_t(GetFileLength(path.c_str())));
        }
    WriteItemInfo(folder, files, GetCacheTimeNow());
    state.m_Flags |= kSubstanceCacheWritten;
}
