// Writes the seed corpus of fuzz_serializedfile: files of the newest version from the writer,
// with and without type trees, with script references and externals. An input is a whole file.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Serialize/SerializedFileWriter.h"
#include "Runtime/Serialize/Tests/TypeTreeTestTrees.h"
#include "Runtime/Serialize/TypeTree.h"

#include <cstdio>
#include <string>

namespace
{
bool WriteSeed(const std::string& path, const dynamic_array<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));

    TypeTree behaviourTree;
    BuildTestBehaviourTree(behaviourTree);
    TypeTree gameObjectTree;
    BuildTestGameObjectTree(gameObjectTree);

    bool ok = true;
    int written = 0;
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
            for (int i = 0; i < objects; ++i)
                writer.AddObject(i + 1, static_cast<uint32_t>(i % 2), payload, 4 + 4 * i);
            dynamic_array<uint8_t> bytes;
            ok = writer.Write(bytes) && ok;
            const std::string path =
                std::string(argv[1]) + "/newest_" + (trees ? "trees_" : "plain_") + std::to_string(objects);
            ok = WriteSeed(path, bytes) && ok;
            ++written;
        }
    }
    std::printf("%d serialized-file seeds written\n", written);
    ShutdownCoreRuntime();
    return ok ? 0 : 1;
}
