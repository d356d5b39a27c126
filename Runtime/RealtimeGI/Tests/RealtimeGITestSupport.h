#pragma once
// Test support for the realtime-GI runtime: the GI data folder and counted kit memory of
// GIDataTest, lightmap settings installed in manager-table slot 26 with a scene mapping the
// test fills, lights, and a runtime manager of the test's own (the engine's stays as it is),
// destroyed before the kit memory is checked.

#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/GI/EnlightenSceneMapping.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RealtimeGI/EnlightenRuntimeManager.h"
#include "Runtime/RealtimeGI/GIDataWriter.h"
#include "Runtime/RealtimeGI/HLRTManager.h"
#include "Runtime/RealtimeGI/Tests/GIDataTestSupport.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <memory>
#include <vector>

class RealtimeGIRuntimeTest : public GIDataTest
{
protected:
    void SetUp() override
    {
        GIDataTest::SetUp();
        m_SavedSlot = GetManagerFromTableUnchecked(ManagerContext::kLightmapSettings);
        m_Settings = Object::Produce<LightmapSettings>();
        m_Settings->Reset();
        SetManagerInTable(ManagerContext::kLightmapSettings, m_Settings);
    }
    void TearDown() override
    {
        m_Runtime.reset();
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        SetManagerInTable(ManagerContext::kLightmapSettings, m_SavedSlot);
        DestroyObjectImmediate(m_Settings);
        GIDataTest::TearDown();
    }

    EnlightenRuntimeManager& Runtime()
    {
        if (m_Runtime == nullptr)
        {
            m_Runtime.reset(new EnlightenRuntimeManager());
            m_Runtime->SetProcessorCount(2);
        }
        return *m_Runtime;
    }
    EnlightenSceneMapping& Mapping() { return m_Settings->GetEnlightenSceneMapping(); }

    // Writes a floor system's files (size x size texels over -5..5 in x and z) and lists it in
    // the mapping in the atlas of that hash at the offset, adding the atlas when it is new.
    Hash128 AddFloorSystem(uint64_t seed, int32_t size = 8, uint64_t atlasSeed = 500, int32_t atlasSize = 8,
                           int32_t offsetX = 0, int32_t offsetY = 0, bool writeFiles = true)
    {
        const Hash128 dataHash(seed, seed * 3 + 1);
        GISampleSystem system;
        system.outputWidth = system.outputHeight = size;
        system.hasSurface = true;
        if (writeFiles)
        {
            EXPECT_TRUE(WriteGISampleSystem(Folder(), dataHash, system));
        }
        EnlightenSceneMapping& mapping = Mapping();
        int32_t atlasIndex = -1;
        for (size_t i = 0; i < mapping.GetSystemAtlases().size(); ++i)
            if (mapping.GetSystemAtlases()[i].atlasHash == Hash128(atlasSeed, 0))
                atlasIndex = int32_t(i);
        if (atlasIndex < 0)
        {
            EnlightenSystemAtlasInformation atlas;
            atlas.atlasSize = atlasSize;
            atlas.atlasHash = Hash128(atlasSeed, 0);
            atlas.firstSystemId = int32_t(mapping.GetSystems().size());
            atlasIndex = int32_t(mapping.GetSystemAtlases().size());
            mapping.GetSystemAtlases().push_back(atlas);
        }
        EnlightenSystemInformation info;
        info.rendererIndex = uint32_t(mapping.GetRenderers().size());
        info.atlasIndex = atlasIndex;
        info.atlasOffsetX = offsetX;
        info.atlasOffsetY = offsetY;
        info.inputSystemHash = GISampleSystemId(dataHash);
        info.radiositySystemHash = dataHash;
        mapping.GetSystems().push_back(info);
        mapping.RebuildRendererLookup();
        return dataHash;
    }

    // The floor's albedo set to white and sent to the solver, as a recomputed albedo would be.
    void WhiteAlbedo(const Hash128& dataHash)
    {
        RadiosityData* data = Runtime().GetDataStore().FindSystem(dataHash);
        ASSERT_NE(data, nullptr);
        Enlighten::AlbedoBuffer* buffer = data->GetAlbedoBuffer();
        ASSERT_NE(buffer, nullptr);
        memset(buffer + 1, 0xFF, size_t(buffer->m_ClusterCount) * 4);
        EXPECT_TRUE(Runtime().ApplyAlbedo(GISampleSystemId(dataHash)));
    }

    Light& MakePointLight(const Vector3f& position, float range)
    {
        GameObject* go = CreateGameObject("GI Light", {"Transform", "Light"});
        m_Made.push_back(go);
        Light& light = *go->QueryComponent<Light>();
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = kLightPoint;
        data.m_Intensity = 1.0f;
        data.m_Range = range;
        data.m_Lightmapping = kLightmappingRealtime;
        go->QueryComponent<Transform>()->SetPosition(position);
        return light;
    }

    // One frame of the runtime, waiting for the pass it starts.
    void Frame()
    {
        Runtime().Update();
        if (HLRTManager* manager = Runtime().GetUpdateManager())
            manager->FlushCommands();
    }

    // The irradiance texel (x, y) of the atlas of the system's data hash, decoded.
    float IrradianceRed(const Hash128& dataHash, int x, int y);

    LightmapSettings* m_Settings = nullptr;
    GameManager* m_SavedSlot = nullptr;
    std::unique_ptr<EnlightenRuntimeManager> m_Runtime;
    std::vector<GameObject*> m_Made;
};
