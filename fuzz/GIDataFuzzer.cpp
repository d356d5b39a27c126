// Feeds arbitrary bytes to the baked GI data readers through the data store, as a scene's GI data
// folder would hand them over. The first byte picks the file's tag ("iws", "vis", "caw", "rsc",
// "rgb", "ecm", "rpc" or "pos"); the rest becomes that file of one system or probe set whose other
// files are valid. A load that fails must store nothing of the file, and whatever loads must hold
// exactly the texels and records it claims. Any break of that, or any crash, is a finding.
//
// Speed: 29 inputs a second before the folder moved to memory, 469 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Kits/Enlighten/GeoRGBXTexture.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/RealtimeGI/GIDataFiles.h"
#include "Runtime/RealtimeGI/GIDataWriter.h"
#include "Runtime/RealtimeGI/RadiosityDataStore.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
std::string s_Folder;
const Hash128 kSystem(0x5151, 0x7373);
const Hash128 kProbeSet(0x6161, 0x8383);

// Touches every texel, so a size that lies about its buffer is found by the sanitizer.
uint32_t SumTexels(const uint32_t* texels, int64_t count)
{
    uint32_t sum = 0;
    for (int64_t i = 0; i < count; ++i)
        sum += texels[i];
    return sum;
}

void CheckSystem(RadiosityData& system)
{
    if (system.m_RGBTexture != nullptr)
        SumTexels(system.m_RGBTexture->GetTexels(),
                  int64_t(system.m_RGBTexture->GetWidth()) * system.m_RGBTexture->GetHeight());
    if (system.m_ChartIds != nullptr)
        SumTexels(system.m_ChartIds->m_Texels, int64_t(system.m_ChartIds->m_Width) * system.m_ChartIds->m_Height);
    if (system.m_Core != nullptr && system.m_MaterialData != nullptr && system.m_InputWorkspace != nullptr)
    {
        int32_t width = 0, height = 0;
        FuzzCheck(system.GetOutputSize(width, height));
        uint8_t* albedo = system.GetAlbedoTextureData();
        if (albedo != nullptr && width > 0 && height > 0)
            albedo[size_t(width) * size_t(height) * 4 - 1] = 1;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    CreateFileSystem();
    s_Folder = MakeFuzzFolder("gidata");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const core::string folder(s_Folder.c_str());
    FuzzCheck(WriteGISampleSystem(folder, kSystem, GISampleSystem()));
    FuzzCheck(WriteGISampleProbeSet(folder, kProbeSet, 3));
    const GIDataTag tag = GIDataTag(data[0] % 8);
    const bool probeTag = tag == kGIDataProbeSetCore || tag == kGIDataProbePositions;
    const Hash128& hash = probeTag ? kProbeSet : kSystem;
    const core::string relative = GetGIDataFilePath(hash, GetGIDataFileExtension(tag, -1).c_str());
    FuzzCheck(WriteGIDataFileBytes(folder, relative, data + 1, size - 1));

    RadiosityDataStore store;
    if (probeTag)
    {
        const bool loaded = store.LoadProbeSet(folder, kProbeSet);
        ProbeSetData* probes = store.FindProbeSet(kProbeSet);
        FuzzCheck(loaded == (probes != nullptr));
        FuzzCheck(loaded == store.GetNewlyLoadedProbeSets().Contains(kProbeSet));
        if (probes != nullptr)
        {
            FuzzCheck(probes->m_Core != nullptr && probes->m_Positions != nullptr);
            float sum = 0.0f;
            for (const ProbeSetPositions::Position& position : probes->m_Positions->m_Positions)
                sum += position.x;
            (void)sum;
        }
        return 0;
    }
    const bool workspace = store.LoadInputWorkspace(folder, kSystem);
    const bool visibility = store.LoadVisibility(folder, kSystem);
    const bool core = store.LoadCore(folder, kSystem);
    const bool materials = store.LoadMaterialData(folder, kSystem);
    RadiosityData* system = store.FindSystem(kSystem);
    // Every blob but the mutated one is valid, so the store's record says which one failed.
    FuzzCheck(workspace || tag == kGIDataInputWorkspace || tag == kGIDataRGBTexture || tag == kGIDataChartIds);
    FuzzCheck(visibility || tag == kGIDataVisibility);
    FuzzCheck(materials || tag == kGIDataMaterialData);
    FuzzCheck(core == store.GetNewlyLoadedSystems().Contains(kSystem));
    if (!core && (tag == kGIDataRGBTexture || tag == kGIDataChartIds))
        FuzzCheck(system == nullptr || (system->m_InputWorkspace == nullptr && system->m_Core == nullptr));
    if (system != nullptr)
        CheckSystem(*system);
    return 0;
}
