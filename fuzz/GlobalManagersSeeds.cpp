// Writes the seed corpus of fuzz_globalmanagers: data folders as the build makes them, the
// managers file with each manager at local id slot + 1 (player settings, input, tags, time,
// build settings, resources, initialize-on-load) and the assets file with its preload data at
// local id 1 listing a texture; with and without type trees, and with the assets file missing.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Textures/Texture2D.h"
#include "fuzz/SeedPlayer.h"
#include "fuzz/SeedWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Builds both files in memory from freshly produced objects and joins them into one seed, once
// with type trees and once without. Each object is produced under the instance id the persistent
// manager gives for its path and local id, and its write entry must carry that same local id.
// WriteObjects deletes the objects after writing, so the second round produces its own. All of
// this runs between StartSeedPlayer and StopSeedPlayer.
const char kManagersPath[] = "globalgamemanagers";
const char kAssetsPath[] = "globalgamemanagers.assets";

int32_t IdOf(const char* path, int64_t localId)
{
    return GetPersistentManager().InstanceIdFromPathAndLocalId(path, localId);
}

// Takes over the objects in entries: they are deleted whether or not the write succeeded, so the
// caller's pointers are dead afterwards.
bool WriteObjects(const char* path, std::vector<ObjectWriteEntry>& entries, bool typeTrees,
                  dynamic_array<uint8_t>& bytes)
{
    ObjectWritingOptions options;
    options.typeTrees = typeTrees;
    const bool ok = WriteObjectsToSerializedFile(path, entries.data(), entries.size(), options, bytes);
    // Only after the write, which still needs the objects.
    for (const ObjectWriteEntry& entry : entries)
        Object::Delete(entry.object);
    return ok;
}

bool WriteManagers(bool typeTrees, dynamic_array<uint8_t>& bytes)
{
    // The manager table counts from 0 and the local ids from 1, so slot 0 is stored at local id 1.
    auto slot = [](int slotNumber) { return int64_t(slotNumber) + 1; };
    std::vector<ObjectWriteEntry> entries;
    entries.push_back({slot(ManagerContext::kPlayerSettings),
                       Object::Produce<PlayerSettings>(IdOf(kManagersPath, slot(ManagerContext::kPlayerSettings)))});
    entries.push_back({slot(ManagerContext::kInputManager),
                       Object::Produce<InputManager>(IdOf(kManagersPath, slot(ManagerContext::kInputManager)))});
    // Held in a variable so that the tag is registered before WriteObjects stores and deletes the
    // manager.
    TagManager* tags = Object::Produce<TagManager>(IdOf(kManagersPath, slot(ManagerContext::kTagManager)));
    tags->RegisterTag(20000, "Pin");
    entries.push_back({slot(ManagerContext::kTagManager), tags});
    entries.push_back({slot(ManagerContext::kTimeManager),
                       Object::Produce<TimeManager>(IdOf(kManagersPath, slot(ManagerContext::kTimeManager)))});
    BuildSettings* build = Object::Produce<BuildSettings>(IdOf(kManagersPath, slot(ManagerContext::kBuildSettings)));
    build->m_Version = "1.6.0";
    entries.push_back({slot(ManagerContext::kBuildSettings), build});
    entries.push_back({slot(ManagerContext::kResourceManager),
                       Object::Produce<ResourceManager>(IdOf(kManagersPath, slot(ManagerContext::kResourceManager)))});
    entries.push_back({slot(ManagerContext::kRuntimeInitializeOnLoadManager),
                       Object::Produce<RuntimeInitializeOnLoadManager>(
                           IdOf(kManagersPath, slot(ManagerContext::kRuntimeInitializeOnLoadManager)))});
    return WriteObjects(kManagersPath, entries, typeTrees, bytes);
}

bool WriteAssets(bool typeTrees, dynamic_array<uint8_t>& bytes)
{
    PreloadData* preload = Object::Produce<PreloadData>(IdOf(kAssetsPath, 1));
    Texture2D* texture = Object::Produce<Texture2D>(IdOf(kAssetsPath, 2));
    // One 2 by 2 image of four-byte texels is 16 bytes, so i * 13 runs from 0 to 195 and fits a
    // byte. If InitTexture fails, the texture is still written, just not filled here.
    if (texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1))
        for (size_t i = 0; i < texture->GetRawImageDataSize(); ++i)
            texture->GetRawImageDataForWrite()[i] = static_cast<uint8_t>(i * 13);
    // The reference holds the instance id made for local id 2 of this path, the id under which the
    // texture is written below.
    preload->m_Assets.push_back(PPtr<Object>(texture->GetInstanceID()));
    std::vector<ObjectWriteEntry> entries = {{1, preload}, {2, texture}};
    return WriteObjects(kAssetsPath, entries, typeTrees, bytes);
}

// The length of the managers file, then it, then the assets file.
std::vector<uint8_t> Folder(const dynamic_array<uint8_t>& managers, const dynamic_array<uint8_t>* assets)
{
    std::vector<uint8_t> seed;
    // Lowest byte first, as the fuzz target reads it: 300 bytes give 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        seed.push_back(static_cast<uint8_t>(managers.size() >> (8 * i)));
    seed.insert(seed.end(), managers.begin(), managers.end());
    // Without assets the seed ends with the managers file, and the target writes a second file of
    // no bytes.
    if (assets != nullptr)
        seed.insert(seed.end(), assets->begin(), assets->end());
    return seed;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    // Comes before any IdOf call, which needs the persistent manager.
    if (!StartSeedPlayer(argc, argv))
        return 1;
    bool ok = true;
    for (bool trees : {true, false})
    {
        // Declared inside the loop, so each round starts with empty arrays and they are gone
        // before StopSeedPlayer.
        dynamic_array<uint8_t> managers(kMemTempAlloc);
        dynamic_array<uint8_t> assets(kMemTempAlloc);
        ok = WriteManagers(trees, managers) && ok;
        ok = WriteAssets(trees, assets) && ok;
        const std::string suffix = trees ? "_trees" : "_plain";
        // The rounds give four seeds: complete and no-assets, each with _trees and _plain. The
        // managers' bytes are the same in both seeds of a round.
        ok = WriteSeed(folder, "complete" + suffix, Folder(managers, &assets)) && ok;
        ok = WriteSeed(folder, "no-assets" + suffix, Folder(managers, nullptr)) && ok;
    }
    StopSeedPlayer();
    return ok ? 0 : 1;
}
