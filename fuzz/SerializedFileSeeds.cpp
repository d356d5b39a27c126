// Writes the seed corpus of fuzz_serializedfile: files of the newest version from the writer,
// with and without type trees, with script references and externals. An input is a whole file.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Serialize/SerializedFileWriter.h"
#include "Runtime/Serialize/Testing/TypeTreeTestTrees.h"
#include "Runtime/Serialize/TypeTree.h"
#include "fuzz/SeedWriter.h"

#include <cstdio>
#include <string>

// Returns 2 without a folder argument, 1 when a seed could not be built or stored, and 0
// otherwise.
int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    RegisterLinkedLibraries();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));

    // Both trees are built once and lent by address to the types of every file, so they must
    // outlive the loops.
    TypeTree behaviourTree;
    BuildTestBehaviourTree(behaviourTree);
    TypeTree gameObjectTree;
    BuildTestGameObjectTree(gameObjectTree);

    bool ok = true;
    int written = 0;
    // Two tree settings times three object counts give six files, from newest_plain_0 to
    // newest_trees_2.
    for (int trees = 0; trees < 2; ++trees)
    {
        for (int objects = 0; objects < 3; ++objects)
        {
            SerializedFileWriter writer;
            writer.SetTypeTreesEnabled(trees != 0);
            SerializedType gameObject;
            gameObject.m_ClassID = 1;
            gameObject.m_TypeTree = &gameObjectTree;
            SerializedType behaviour;
            behaviour.m_ClassID = 114;
            // Index 0 names the single script reference added below. The fuzzer traps on an opened
            // file whose script index is not below the number of script types.
            behaviour.m_ScriptTypeIndex = 0;
            behaviour.m_TypeTree = &behaviourTree;
            writer.AddType(gameObject);
            writer.AddType(behaviour);
            LocalSerializedObjectIdentifier script;
            script.localSerializedFileIndex = 1;
            script.localIdentifierInFile = 12000;
            writer.AddScriptType(script);
            FileIdentifier external;
            external.pathName = "library/virel default resources";
            writer.AddExternal(external);
            const uint8_t payload[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
            // Ids start at 1, types alternate and sizes grow by 4: with two objects, id 1 has type
            // 0 and 4 bytes, id 2 has type 1 and 8 bytes. The 16-byte payload would cover at most
            // four objects.
            for (int i = 0; i < objects; ++i)
                writer.AddObject(i + 1, static_cast<uint32_t>(i % 2), payload, 4 + 4 * i);
            dynamic_array<uint8_t> bytes;
            // The call stands before ok, so an earlier failure does not keep later seeds from
            // being written.
            ok = writer.Write(bytes) && ok;
            const std::string name = std::string("newest_") + (trees ? "trees_" : "plain_") + std::to_string(objects);
            ok = WriteSeed(folder, name, bytes) && ok;
            ++written;
        }
    }
    std::printf("%d serialized-file seeds written\n", written);
    ShutdownCoreRuntime();
    return ok ? 0 : 1;
}
