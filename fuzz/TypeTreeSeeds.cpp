// Writes the seed corpus of fuzz_typetree: the tests' trees in every stored form and both byte
// orders, each followed by a few bytes of stored value for the skip. An input is the format
// version byte, the byte-order byte, then the metadata.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Serialize/Testing/TypeTreeTestTrees.h"
#include "Runtime/Serialize/TypeTree.h"
#include "fuzz/SeedWriter.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    RegisterLinkedLibraries();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));

    TypeTree trees[3];
    BuildTestBehaviourTree(trees[0]);
    BuildTestGameObjectTree(trees[1]);
    AddTestField(trees[2], trees[2].Root(), "SInt32", "m_Value", 4);
    const char* const names[] = {"behaviour", "gameobject", "single"};

    const int versions[] = {0, 2, 3, 5, 9, 10, 11, 15, 17};
    int written = 0;
    bool ok = true;
    for (int t = 0; t < 3; ++t)
    {
        for (int version : versions)
        {
            for (int swap = 0; swap < 2; ++swap)
            {
                dynamic_array<uint8_t> bytes;
                bytes.push_back(static_cast<uint8_t>(version));
                bytes.push_back(static_cast<uint8_t>(swap));
                ok = trees[t].WriteToMetadata(bytes, version, swap != 0) && ok;
                // A stored value: a short count in the first array, zeros elsewhere.
                for (int i = 0; i < 32; ++i)
                    bytes.push_back(i == (swap ? 3 : 0) ? 2 : 0);
                const std::string name =
                    std::string(names[t]) + "_v" + std::to_string(version) + (swap ? "_be" : "_le");
                ok = WriteSeed(folder, name, bytes) && ok;
                ++written;
            }
        }
    }
    std::printf("%d type-tree seeds written\n", written);
    ShutdownCoreRuntime();
    return ok ? 0 : 1;
}
