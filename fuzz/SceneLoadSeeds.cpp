// Writes the seed corpus of fuzz_sceneload: scene files of game objects with transforms (one
// root, a root with children, two roots), as the build writes them.

#include "fuzz/SeedPlayer.h"
#include "fuzz/SeedWriter.h"
#include "Runtime/Player/Testing/SceneFileTestWriter.h"

#include <string>
#include <vector>

namespace
{
// parents[i]: the index of game object i's parent, -1 for a root.
bool WriteScene(const char* folder, const char* name, const std::vector<int>& parents)
{
    std::vector<SceneFileObject> objects;
    for (size_t i = 0; i < parents.size(); ++i)
        objects.push_back({"object" + std::to_string(i), parents[i]});
    return WriteSceneFile(std::string(folder) + "/" + name, objects);
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    if (!StartSeedPlayer(argc, argv))
        return 1;
    bool ok = WriteScene(folder, "one-root", {-1});
    ok = WriteScene(folder, "root-with-children", {-1, 0, 0, 1}) && ok;
    ok = WriteScene(folder, "two-roots", {-1, -1, 1}) && ok;
    StopSeedPlayer();
    return ok ? 0 : 1;
}
