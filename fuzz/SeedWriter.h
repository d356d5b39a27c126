#pragma once

// What every seed tool does around its seeds: reads the corpus folder from the command line
// and writes each seed as one file in it. Called from a tool's main; failures are printed to
// stderr and returned, the tool decides its exit code.

#include "Runtime/Objects/Object.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// The corpus folder named by the only argument, or null after printing the usage.
inline const char* SeedFolderFromArguments(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return nullptr;
    }
    return argv[1];
}

// Writes `bytes` (any container of bytes with data() and size()) to folder/name; false when
// the file cannot be made or written in full.
template <typename Bytes> bool WriteSeed(const std::string& folder, const std::string& name, const Bytes& bytes)
{
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// An object's stored form as the object-read fuzz targets take it: `mode` (which read the
// target makes) as the first byte, then what the object's write transfer writes.
template <typename T> std::vector<uint8_t> StoredObjectSeed(T& object, uint8_t mode)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    object.VirtualTransferWrite(transfer);
    transfer.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()) + 1);
    bytes[0] = mode;
    if (bytes.size() > 1)
        writer.CopyTo(bytes.data() + 1);
    return bytes;
}

// Writes an object reader's seeds: a `T` as produced ("plain-<mode>") and one set up by
// `fill` ("full-<mode>"), each stored by `store(object, mode)` for every mode. The types
// must be registered already; both objects are deleted again.
template <typename T, typename Fill, typename Store>
bool WritePlainAndFullObjectSeeds(const std::string& folder, std::initializer_list<uint8_t> modes, Fill fill,
                                  Store store)
{
    T* plain = Object::Produce<T>();
    T* full = Object::Produce<T>();
    fill(*full);
    bool ok = true;
    for (uint8_t mode : modes)
    {
        ok = WriteSeed(folder, "plain-" + std::to_string(mode), store(*plain, mode)) && ok;
        ok = WriteSeed(folder, "full-" + std::to_string(mode), store(*full, mode)) && ok;
    }
    Object::Delete(plain);
    Object::Delete(full);
    return ok;
}

template <typename T, typename Fill>
bool WritePlainAndFullObjectSeeds(const std::string& folder, std::initializer_list<uint8_t> modes, Fill fill)
{
    return WritePlainAndFullObjectSeeds<T>(folder, modes, fill, &StoredObjectSeed<T>);
}
