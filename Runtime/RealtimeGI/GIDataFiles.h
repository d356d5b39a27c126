#pragma once
// The baked GI data files that come with a scene, and the readers of the kit objects they hold.
//
// A file is named by the data hash of its system or probe set and a tag: "ab/ab12...ef.iws.neo"
// (the first two hex digits, "/", all 32, "." and the tag). Files are opened inside the scene's
// GI data folder only: a folder or name with a ".." component, or an absolute name, is refused.
//
// Readers take the stream over an open file (VirelGeoStream) and return the loaded kit object
// or null. Every length, count and size taken from a file is checked before anything is sized
// from it: negative values and values beyond what the stream has left are refused, and products
// are computed in 64 bits. Wrong magic and corrupt data are reported through the kit's error
// report; a wrong version returns null quietly. Main thread or the loading thread, one file at a
// time; the objects come from the kit allocator and are freed with Enlighten::FreeDataObject.

#include "Kits/Enlighten/EnlightenData.h"
#include "Runtime/Core/Containers/String.h"

#include <cstdint>

class FileAccessor;
struct Hash128;
namespace Geo
{
class IGeoStream;
}

// "ref", "sse", "nil", "nil", "nil", "neo" for 0..5; -1 gives "neo", anything else "nil".
const char* GetGIDataPlatformName(int index);
// The platform of a loaded object's first block; "ref" for no object.
const char* GetGIDataPlatformName(const Enlighten::InputWorkspace* workspace);
const char* GetGIDataPlatformName(const Enlighten::RadSystemCore* core);
const char* GetGIDataPlatformName(const Enlighten::RadProbeSetCore* core);

core::string GetGIDataFilePath(const Hash128& hash, const char* extension);
// The directory joined with the relative path, made absolute unless the directory already is.
core::string ResolveGIDataPath(const core::string& directory, const core::string& relativePath);
// Opens the file for reading; for an "archive:/" directory a missing file is looked for once more
// in the "Lightmaps" folder of the directory's grandparent. Logs "Failed opening GI file at
// relative path: ..." unless silent.
bool OpenGIDataFile(FileAccessor& file, const core::string& directory, const core::string& relativePath, bool silent);

// Reads one stored block into the block when mask & bit (or bit is 0: always), else skips it;
// false when the block's length is refused or the stream fails.
bool ReadDataBlock(Enlighten::DataBlock& block, Geo::IGeoStream& stream, uint32_t mask, uint32_t bit);

Enlighten::VisibilityData* ReadVisibilityData(Geo::IGeoStream& stream);
Enlighten::ClusterAlbedoWorkspaceMaterialData* ReadClusterAlbedoWorkspaceMaterialData(Geo::IGeoStream& stream);
Enlighten::InputWorkspace* ReadInputWorkspace(Geo::IGeoStream& stream, uint32_t blockMask);
Enlighten::RadSystemCore* ReadRadSystemCore(Geo::IGeoStream& stream, uint32_t blockMask);
Enlighten::RadProbeSetCore* ReadRadProbeSetCore(Geo::IGeoStream& stream, uint32_t blockMask);

// A plain image of width x height 32-bit values (label GI). Stored form: int32 width, int32
// height, then the values. Sides above kMaxSize are refused.
struct GIRawImage
{
    static constexpr int32_t kMaxSize = 16384;

    uint32_t* m_Texels = nullptr;
    int32_t m_Width = 0;
    int32_t m_Height = 0;

    static GIRawImage* Create(int32_t width, int32_t height);
    static void Destroy(GIRawImage* image);
    // False for a negative or oversized side, more values than the stream has left, or a short
    // read; an image of no texels reads successfully.
    bool Read(Geo::IGeoStream& stream);
    bool Write(Geo::IGeoStream& stream) const;
};

// Tells the optional output-changed interface that GI output textures or probes changed; no
// module provides it here, so nothing happens.
void NotifyGIOutputChanged();
