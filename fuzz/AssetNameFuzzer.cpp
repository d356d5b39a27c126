// Feeds arbitrary bytes as a path given to the asset catalog ("res:"), whole and as a
// nul-terminated string. A name is taken only from a path under "res:" with at most one slash
// after it, and it is never empty, ".", "..", nor holds a slash or a nul; the file it names is
// the catalog folder's entry of that name, so nothing outside the folder is ever reached.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/iOS/AssetCatalogFileSystem.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
const char kFolder[] = "/catalog/folder";
// Lives until the process ends, as the mounted catalog does.
AssetCatalogFileSystemHandler* s_Handler = nullptr;

void Check(const char* path, size_t length)
{
    core::string name(kMemString);
    if (!GetAssetNameFromPath(path, length, name))
        return;
    FuzzCheck(!name.empty() && name != "." && name != "..");
    FuzzCheck(std::memchr(name.c_str(), '/', name.size()) == nullptr);
    FuzzCheck(std::memchr(name.c_str(), 0, name.size()) == nullptr);
    FuzzCheck(length >= 4 && std::memcmp(path, "res:", 4) == 0);
    const size_t slash = length > 4 && path[4] == '/' ? 1 : 0;
    FuzzCheck(name.size() == length - 4 - slash && std::memcmp(name.c_str(), path + 4 + slash, name.size()) == 0);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_Handler = VIREL_NEW(AssetCatalogFileSystemHandler, kMemFile)(kMemFile, core::string(kFolder, kMemString));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's length, so that a read past the path is caught.
    std::vector<char> path(data, data + size);
    Check(path.data(), path.size());
    path.push_back(0);
    Check(path.data(), std::strlen(path.data()));

    core::string name(kMemString);
    core::string filePath(kMemString);
    const bool named = GetAssetNameFromPath(path.data(), std::strlen(path.data()), name);
    FuzzCheck(s_Handler->GetFilePath(path.data(), filePath) == named);
    if (named)
        FuzzCheck(filePath == JoinPath(core::string(kFolder, kMemString), name));
    FuzzCheck(s_Handler->CanHandle(path.data()) == (std::strncmp(path.data(), "res:", 4) == 0));
    return 0;
}
