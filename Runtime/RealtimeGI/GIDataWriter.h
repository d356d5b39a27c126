#pragma once
// Writes the GI data files of a sample system or probe set into a GI data folder, in the stored
// form the readers take, with the kit's writer: test scenes, fuzz seeds and benchmarks use it.
// Main thread; false (logged) when a folder or file cannot be written.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

struct Hash128;

struct GISampleSystem
{
    int32_t outputWidth = 8;
    int32_t outputHeight = 8;
    int32_t clusterCount = 4;
    int32_t materialCount = 2;
    // With a surface, the input workspace holds the solver's texels of a flat parallelogram
    // (Enlighten::CreateSamplePlane), one cluster per texel (clusterCount is then ignored), and
    // the RGB texture is white.
    bool hasSurface = false;
    float origin[3] = {-5.0f, 0.0f, -5.0f};
    float uEdge[3] = {10.0f, 0.0f, 0.0f};
    float vEdge[3] = {0.0f, 0.0f, 10.0f};
    float normal[3] = {0.0f, 1.0f, 0.0f};
};

// Every file of a system: "iws.neo", "vis", "caw", "rsc.neo", "rgb", "ecm". The system id is
// taken from the data hash's bytes reversed, so id and hash differ (GISampleSystemId gives it).
bool WriteGISampleSystem(const core::string& folder, const Hash128& hash, const GISampleSystem& system);
Hash128 GISampleSystemId(const Hash128& hash);
// "rpc.neo" and "pos" of a probe set of the given number of probes.
bool WriteGISampleProbeSet(const core::string& folder, const Hash128& hash, int32_t probeCount);
// Writes bytes as one GI data file of the folder (creating its hash folder); for corrupt files.
bool WriteGIDataFileBytes(const core::string& folder, const core::string& relativePath, const void* bytes, size_t size);
