/*
 * Supplies the lightmap tests with input data, objects and a controlled set of global slots. The
 * free functions build lightmap lists and scene mappings whose values a test can recognise again.
 * The fixture registers each object it makes by instance id and deletes the registered ones in
 * TearDown, after the globals are back in place. A test that deletes a registered object itself
 * can take it off the list with Forget.
 */
#pragma once
// The lightmap tests' fixture: makes lightmap settings, textures and renderers that it deletes
// again, holds manager-table slot 26 empty (or the object a test installs) and restores it, the
// colour space and the realtime-GI slot afterwards. A recording realtime-GI runtime stands in for
// the module. Main thread.

#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LightmapTest
{
inline Hash128 HashOf(uint64_t value)
{
    return Hash128(value, 0);
}

inline dynamic_array<LightmapData> Lightmaps(size_t count)
{
    dynamic_array<LightmapData> lightmaps(kMemTempAlloc);
    lightmaps.resize_initialized(count, LightmapData());
    return lightmaps;
}

// One renderer in one system of one atlas, one probe set and a 2 x 1 terrain of that system.
inline void FillMapping(EnlightenSceneMapping& mapping, int32_t rendererId)
{
    EnlightenRendererInformation renderer;
    renderer.renderer = PPtr<Object>(rendererId);
    renderer.dynamicLightmapSTInSystem = Vector4f(0.5f, 0.5f, 0.25f, 0.0f);
    mapping.GetRenderers().push_back(renderer);
    EnlightenSystemInformation system;
    system.rendererSize = 1;
    system.atlasOffsetY = 3;
    system.inputSystemHash = HashOf(7);
    mapping.GetSystems().push_back(system);
    mapping.GetProbesets().push_back(HashOf(9));
    EnlightenSystemAtlasInformation atlas;
    atlas.atlasSize = 128;
    mapping.GetSystemAtlases().push_back(atlas);
    EnlightenTerrainChunksInformation terrain;
    terrain.numChunksInX = 2;
    terrain.numChunksInY = 1;
    mapping.GetTerrainChunks().push_back(terrain);
    // The renderer was pushed straight into the array, which does not update the lookup. Without
    // this call GetRendererInformation would not find the id.
    mapping.RebuildRendererLookup();
}

// Gives systems of `atlases` atlases (one system each) to a mapping.
inline void AddSystems(EnlightenSceneMapping& mapping, int atlases)
{
    for (int a = 0; a < atlases; ++a)
    {
        EnlightenSystemInformation system;
        // No renderers are added, so the index is the end of the renderer list.
        system.rendererIndex = static_cast<uint32_t>(mapping.GetRenderers().size());
        // Read before the atlas is pushed, so this is the index the new atlas will get. With one
        // system and one atlas present, the first added system gets atlas 1, and that atlas gets 1
        // as its first system.
        system.atlasIndex = static_cast<int32_t>(mapping.GetSystemAtlases().size());
        system.inputSystemHash = HashOf(1000 + mapping.GetSystems().size());
        mapping.GetSystems().push_back(system);
        EnlightenSystemAtlasInformation atlas;
        atlas.firstSystemId = static_cast<int32_t>(mapping.GetSystems().size() - 1);
        mapping.GetSystemAtlases().push_back(atlas);
    }
    mapping.RebuildRendererLookup();
}

// Keeps the calls as text in the order they arrive, so a test can compare a whole sequence at
// once. An additive update of scene 4 from folder d that keeps the probe sets reads: update 4
// additive 'd' keep.
struct RecordingEnlighten : IEnlighten
{
    std::vector<std::string> calls;
    bool rgb9e5 = false;

    void OnSceneLoaded(int32_t sceneHandle, int32_t loadMode) override
    {
        calls.push_back("loaded " + std::to_string(sceneHandle) + " " + std::to_string(loadMode));
    }
    void UpdateSceneSystems(int32_t sceneHandle, bool additive, const core::string& dataFolder,
                            bool dropProbeSets) override
    {
        calls.push_back("update " + std::to_string(sceneHandle) + (additive ? " additive" : " single") + " '" +
                        dataFolder.c_str() + "'" + (dropProbeSets ? " drop" : " keep"));
    }
    bool IsRealtimeLightmapFormatRGB9e5() const override { return rgb9e5; }
};

class LightmapSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedSlot = GetManagerFromTableUnchecked(ManagerContext::kLightmapSettings);
        SetManagerInTable(ManagerContext::kLightmapSettings, nullptr);
        m_SavedColorSpace = GetActiveColorSpace();
        m_SavedGI = GetEnlightenInterface();
        SetEnlightenInterface(nullptr);
    }
    void TearDown() override
    {
        SetEnlightenInterface(m_SavedGI);
        SetActiveColorSpace(m_SavedColorSpace);
        // The slot is restored before the objects are deleted, so the manager table does not point
        // to deleted settings in between.
        SetManagerInTable(ManagerContext::kLightmapSettings, m_SavedSlot);
        // Deletes in reverse order of creation. Ids are looked up again instead of keeping
        // pointers, so an object that the test has already deleted is skipped.
        for (size_t i = m_Objects.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Objects[i]))
                Object::Delete(object);
    }

    LightmapSettings& Make()
    {
        LightmapSettings* settings = Object::Produce<LightmapSettings>();
        settings->Reset();
        m_Objects.push_back(settings->GetInstanceID());
        return *settings;
    }
    Texture2D& MakeTexture()
    {
        Texture2D* texture = Object::Produce<Texture2D>();
        texture->Reset();
        m_Objects.push_back(texture->GetInstanceID());
        return *texture;
    }
    // A scene renderer (not persistent) with its lightmap index word.
    MeshRenderer& MakeRenderer(uint16_t baked, uint16_t realtime)
    {
        MeshRenderer* renderer = Object::Produce<MeshRenderer>();
        renderer->Reset();
        // The baked index goes into the low half and the realtime index into the high half: 5 and
        // 2 give 0x00020005. The widening before the shift keeps 0xFFFF << 16 out of the sign bit
        // of an int.
        renderer->SetLightmapIndexWord(uint32_t(baked) | (uint32_t(realtime) << 16));
        m_Objects.push_back(renderer->GetInstanceID());
        return *renderer;
    }
    void InstallActive(LightmapSettings& settings) { SetManagerInTable(ManagerContext::kLightmapSettings, &settings); }
    // Clears the entry to 0 and leaves the list's length alone. No object has id 0, so TearDown
    // passes over it and deleting the object is up to the caller.
    void Forget(Object& object)
    {
        for (int32_t& id : m_Objects)
            if (id == object.GetInstanceID())
                id = 0;
    }

    std::vector<int32_t> m_Objects;
    GameManager* m_SavedSlot = nullptr;
    int m_SavedColorSpace = 0;
    IEnlighten* m_SavedGI = nullptr;
};

inline uint16_t BakedIndex(const BaseRenderer& renderer)
{
    return uint16_t(renderer.GetLightmapIndexWord() & 0xFFFFu);
}
inline uint16_t RealtimeIndex(const BaseRenderer& renderer)
{
    return uint16_t(renderer.GetLightmapIndexWord() >> 16);
}
} // namespace LightmapTest

using LightmapTest::LightmapSettingsTest;
