#pragma once
// Test support, shared with the scene-load benchmark and fuzz seeds: writes a scene file as the
// build makes one, game object i with its transform at local ids 2i+1 and 2i+2, through the
// running persistent manager (whose ids for the path it takes; restart it before loading the
// file, so that the load reads every object). Main thread.

#include <string>
#include <vector>

struct SceneFileObject
{
    std::string name;
    // The index of the parent in the list; -1 for a root.
    int parent;
};

// False when the file cannot be written.
bool WriteSceneFile(const std::string& path, const std::vector<SceneFileObject>& objects);
