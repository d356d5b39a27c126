/*
 * Turns the realtime-GI data files into kit objects and raw images. A caller builds a relative
 * path from a hash, opens it below a data folder, and passes a stream to the reader for the kind
 * of object it expects. The framed readers share one template that checks magic and version, reads
 * the header over the object, then reads its data blocks in file order, some of them selected by a
 * mask. A reader returns either a complete object, which the caller then owns, or null with
 * everything it allocated released.
 */
#include "Runtime/RealtimeGI/GIDataFiles.h"

#include "Kits/Enlighten/GeoStream.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileUtilities.h"

#include <cstdio>
#include <cstring>

namespace
{
const char* const kPlatformNames[6] = {"ref", "sse", "nil", "nil", "nil", "neo"};

template <typename Object> const char* PlatformNameOf(const Object* object)
{
    // A null object gets the same name as platform index 0, so the result alone does not tell the
    // two apart.
    if (object == nullptr)
        return "ref";
    const int index = Enlighten::GetDataPlatform(*object);
    return index >= 0 && index < 6 ? kPlatformNames[index] : "nil";
}

// Whether length more bytes may be taken from the stream: not negative, not beyond the kit's
// block limit and not beyond what the stream has left (when it can tell).
bool LengthFits(Geo::IGeoStream& stream, int64_t length, int64_t limit)
{
    if (length < 0 || length > limit)
        return false;
    // A negative count means the stream cannot tell what is left. Only the limit applies then, and
    // a stream that is too short shows up when the read itself fails.
    const int64_t remaining = stream.GetRemaining();
    return remaining < 0 || length <= remaining;
}

// The path with empty and "." components dropped; a leading '/' or URL scheme is kept.
core::string NormalisePath(const core::string& path)
{
    // For "archive:/a/./b" the prefix is "archive:/" and the result "archive:/a/b". A ".."
    // component is kept as it is, so a caller that must stay inside a folder has to refuse it
    // beforehand.
    core::string prefix;
    const char* rest = path.c_str();
    const char* scheme = strstr(rest, ":/");
    if (HasURLScheme(rest) && scheme != nullptr)
    {
        prefix.assign(rest, size_t(scheme - rest) + 2);
        rest = scheme + 2;
    }
    else if (rest[0] == '/')
    {
        prefix = "/";
        ++rest;
    }
    core::string normalised = prefix;
    bool first = true;
    for (const core::string& component : SplitString(rest, strlen(rest), '/'))
    {
        if (component == ".")
            continue;
        if (!first)
            normalised += "/";
        normalised += component;
        first = false;
    }
    return normalised;
}

// What differs between the framed readers. The name serves both as allocation tag and as the start
// of error messages, the version must match exactly, and checksStream adds a test of the stream's
// state after the last block.
struct ReaderInfo
{
    const char* name;
    uint32_t version;
    size_t alignment;
    bool checksStream;
};

void Report(const ReaderInfo& info, const char* what)
{
    char message[160];
    snprintf(message, sizeof(message), "%s failed : %s", info.name, what);
    Geo::GeoReportError(Geo::kGeoErrorSeverityError, message);
}

// The shared steps of the framed readers: the header comes first in every object, blocks before
// firstOptional are always loaded and optionalBits[i] selects block firstOptional + i.
template <typename Object, typename PrepareFunction, typename InitialiseFunction, typename FinishFunction>
Object* ReadFramedObject(Geo::IGeoStream& stream, const ReaderInfo& info, size_t headerSize, int firstOptional,
                         const uint32_t* optionalBits, uint32_t mask, PrepareFunction prepare,
                         InitialiseFunction initialise, FinishFunction finish)
{
    uint32_t magic = 0;
    uint32_t version = 0;
    if (!Geo::ReadValue(stream, magic) || magic != Enlighten::kDataObjectMagic)
    {
        Report(info, "invalid data format");
        return nullptr;
    }
    // Unlike a wrong magic, a version mismatch returns null without a report. Nothing has been
    // allocated at this point.
    if (!Geo::ReadValue(stream, version) || version != info.version)
        return nullptr;
    Object* object = static_cast<Object*>(Geo::GeoAlignedMalloc(sizeof(Object), info.alignment, info.name));
    if (object == nullptr)
        return nullptr;
    // A failure part way hands the object to FreeDataObject, so blocks that were never reached
    // must hold null pointers. prepare has to come after the clearing, which would otherwise wipe
    // what it sets.
    memset(object, 0, sizeof(Object));
    prepare(*object);
    // The header is copied straight over the start of the object, replacing prepared values in
    // that range. initialise sees the header but no blocks yet, and its failure stops the blocks
    // from being read.
    bool ok = stream.Read(object, headerSize, 1) == 1 && initialise(*object);
    const int blockCount = int(sizeof(object->m_Blocks) / sizeof(object->m_Blocks[0]));
    // Bit 0 means the block is loaded whatever the mask. With firstOptional 1, block 0 passes 0
    // and block 1 passes optionalBits[0]. Skipped blocks must go through this call too, since it
    // moves the stream past them.
    for (int i = 0; i < blockCount && ok; ++i)
        ok = ReadDataBlock(object->m_Blocks[i], stream, mask, i < firstOptional ? 0 : optionalBits[i - firstOptional]);
    if (ok && info.checksStream)
        ok = stream.IsOk();
    if (ok)
        ok = finish(*object);
    if (!ok)
    {
        Report(info, "corrupt data");
        Enlighten::FreeDataObject(object);
        return nullptr;
    }
    return object;
}

template <typename Object> void NoPreparation(Object&) {}
template <typename Object> bool NoInitialise(Object&)
{
    return true;
}
} // namespace

const char* GetGIDataPlatformName(int index)
{
    // -1 is accepted as a second way to ask for the name at index 5; other values outside 0 to 5
    // give "nil".
    if (index == -1)
        return "neo";
    return index >= 0 && index < 6 ? kPlatformNames[index] : "nil";
}

const char* GetGIDataPlatformName(const Enlighten::InputWorkspace* workspace)
{
    return PlatformNameOf(workspace);
}

const char* GetGIDataPlatformName(const Enlighten::RadSystemCore* core)
{
    return PlatformNameOf(core);
}

const char* GetGIDataPlatformName(const Enlighten::RadProbeSetCore* core)
{
    return PlatformNameOf(core);
}

// Files are spread over subfolders named by the first two digits: a hash whose digits start with
// 0f gives "0f/0f....extension", with the full digits repeated in the file name.
core::string GetGIDataFilePath(const Hash128& hash, const char* extension)
{
    const core::string digits = Hash128ToString(hash);
    core::string path = digits.substr(0, 2);
    path += "/";
    path += digits;
    path += ".";
    path += extension;
    return path;
}

core::string ResolveGIDataPath(const core::string& directory, const core::string& relativePath)
{
    const core::string joined = NormalisePath(JoinPath(directory, relativePath));
    // The test is on the directory as given. Only a relative one goes through ResolveAbsolutePath,
    // after the joined path has been normalised.
    if (IsAbsolutePath(directory.c_str()))
        return joined;
    return ResolveAbsolutePath(joined.c_str());
}

bool OpenGIDataFile(FileAccessor& file, const core::string& directory, const core::string& relativePath, bool silent)
{
    // The folder comes from a scene's path and the name from its data: neither may lead out of
    // the data folder.
    if (HasDotDotComponent(directory.c_str()) || HasDotDotComponent(relativePath.c_str()) ||
        relativePath.c_str()[0] == '/' || HasURLScheme(relativePath.c_str()))
    {
        // This refusal is logged even when silent is set; silent only quiets a file that fails to
        // open.
        ErrorStringMsg("Refused GI file path outside the data folder: '%s' in '%s'.\n", relativePath.c_str(),
                       directory.c_str());
        return false;
    }
    core::string path = ResolveGIDataPath(directory, relativePath);
    if (file.Open(path.c_str(), FileRead))
        return true;
    // Second try for archives: the folder two levels up, then "Lightmaps". "archive:/A/GI/Alley"
    // leads to "archive:/A/Lightmaps". path is overwritten, so the error below names the last
    // location tried.
    if (strncmp(directory.c_str(), "archive:/", 9) == 0)
    {
        path = ResolveGIDataPath(JoinPath(ParentPath(ParentPath(directory)), "Lightmaps"), relativePath);
        if (file.Open(path.c_str(), FileRead))
            return true;
    }
    if (!silent)
        ErrorStringMsg("Failed opening GI file at relative path: '%s'. Absolute path: '%s'.\n", relativePath.c_str(),
                       path.c_str());
    return false;
}

// A block is stored as type, platform, length and then its bytes. A skipped block and an empty one
// end up alike, with type and platform filled in, a null pointer and length 0, so users of an
// optional block must test its pointer.
bool ReadDataBlock(Enlighten::DataBlock& block, Geo::IGeoStream& stream, uint32_t mask, uint32_t bit)
{
    block.m_DataStart = nullptr;
    block.m_Length = 0;
    int32_t length = 0;
    if (!Geo::ReadValue(stream, block.m_Type) || !Geo::ReadValue(stream, block.m_Platform) ||
        !Geo::ReadValue(stream, length) || !LengthFits(stream, length, Enlighten::kMaxDataBlockLength))
        return false;
    // With mask 5, a block of bit 2 is skipped and one of bit 4 is loaded. The seek steps over the
    // payload so that the next read starts at the following block's type.
    if (bit != 0 && (mask & bit) == 0)
        return stream.Seek(stream.Tell() + uint64_t(length));
    if (length < 1)
        return true;
    void* data = Geo::GeoAlignedMalloc(size_t(length), 16, "DataBlock");
    if (data == nullptr || stream.Read(data, size_t(length), 1) != 1)
    {
        // The block has not been given the pointer yet, so freeing the owning object afterwards
        // does not free this memory again.
        Geo::GeoAlignedFree(data);
        return false;
    }
    block.m_DataStart = data;
    block.m_Length = length;
    return true;
}

// This format has no magic or version, just a length and that many bytes. The data counts as
// usable only once FixupVisibilityData has accepted it.
Enlighten::VisibilityData* ReadVisibilityData(Geo::IGeoStream& stream)
{
    int32_t length = 0;
    if (!Geo::ReadValue(stream, length) || !LengthFits(stream, length, Enlighten::kMaxDataBlockLength))
        return nullptr;
    Enlighten::VisibilityData* data = static_cast<Enlighten::VisibilityData*>(
        Geo::GeoAlignedMalloc(sizeof(Enlighten::VisibilityData), 16, "VisibilityData"));
    if (data == nullptr)
        return nullptr;
    data->m_Length = length;
    data->m_Data = Geo::GeoAlignedMalloc(size_t(length), 16, "VisibilityData");
    // A length of zero passes without a read and whatever the allocation returned.
    const bool read = length == 0 || (data->m_Data != nullptr && stream.Read(data->m_Data, size_t(length), 1) == 1);
    if (!read || !stream.IsOk() || !Enlighten::FixupVisibilityData(*data))
    {
        Enlighten::FreeDataObject(data);
        return nullptr;
    }
    return data;
}

Enlighten::ClusterAlbedoWorkspaceMaterialData* ReadClusterAlbedoWorkspaceMaterialData(Geo::IGeoStream& stream)
{
    // The two leading blocks are always loaded, which is why no table of optional bits is passed.
    // A type with more than two blocks would need one, as the template would index the null
    // pointer.
    static const ReaderInfo kInfo = {"ReadClusterAlbedoWorkspaceMaterialData",
                                     Enlighten::kClusterAlbedoWorkspaceMaterialDataVersion, 8, false};
    using Data = Enlighten::ClusterAlbedoWorkspaceMaterialData;
    // The identifier reads as "none" until the header is in.
    return ReadFramedObject<Data>(
        stream, kInfo, Enlighten::kClusterAlbedoWorkspaceMaterialDataHeaderSize, 2, nullptr, ~0u,
        [](Data& d) {
            d.m_Id = {~uint64_t(0), ~uint64_t(0)};
        },
        NoInitialise<Data>, [](Data& d) { return Enlighten::FinishClusterAlbedoWorkspaceMaterialData(d); });
}

Enlighten::InputWorkspace* ReadInputWorkspace(Geo::IGeoStream& stream, uint32_t blockMask)
{
    static const ReaderInfo kInfo = {"ReadInputWorkspace", Enlighten::kInputWorkspaceVersion, 8, true};
    using Workspace = Enlighten::InputWorkspace;
    // Block 0 is always loaded; blockMask decides about the later ones through the kit's table of
    // bits.
    return ReadFramedObject<Workspace>(stream, kInfo, Enlighten::kInputWorkspaceHeaderSize, 1,
                                       Enlighten::kInputWorkspaceOptionalBits, blockMask, NoPreparation<Workspace>,
                                       NoInitialise<Workspace>,
                                       [](Workspace& w) { return Enlighten::FinishInputWorkspace(w); });
}

Enlighten::RadSystemCore* ReadRadSystemCore(Geo::IGeoStream& stream, uint32_t blockMask)
{
    static const ReaderInfo kInfo = {"ReadRadSystemCore", Enlighten::kRadSystemCoreVersion, 8, true};
    using Core = Enlighten::RadSystemCore;
    // InitialiseAfterHeader runs between the header and the blocks, FinishRadSystemCore once the
    // blocks are in. Either can reject the data, and the object is then freed.
    return ReadFramedObject<Core>(
        stream, kInfo, sizeof(Enlighten::RadSystemCoreHeader), 1, Enlighten::kRadSystemCoreOptionalBits, blockMask,
        NoPreparation<Core>, [](Core& c) { return Enlighten::InitialiseAfterHeader(c); },
        [](Core& c) { return Enlighten::FinishRadSystemCore(c); });
}

Enlighten::RadProbeSetCore* ReadRadProbeSetCore(Geo::IGeoStream& stream, uint32_t blockMask)
{
    static const ReaderInfo kInfo = {"ReadRadProbeSetCore", Enlighten::kRadProbeSetCoreVersion, 16, true};
    using Core = Enlighten::RadProbeSetCore;
    // firstOptional is 0, so blockMask governs every block, the first included, and the table of
    // bits is indexed by the block number itself.
    return ReadFramedObject<Core>(
        stream, kInfo, sizeof(Enlighten::RadProbeSetCoreHeader), 0, Enlighten::kRadProbeSetCoreOptionalBits, blockMask,
        NoPreparation<Core>, [](Core& c) { return Enlighten::InitialiseAfterHeader(c); },
        [](Core& c) { return Enlighten::FinishRadProbeSetCore(c); });
}

// Makes a zeroed image of four bytes per texel, so 4 by 4 takes 64 bytes. Sizes from 0 to kMaxSize
// are accepted, others give null. The caller owns the image and releases it through Destroy.
GIRawImage* GIRawImage::Create(int32_t width, int32_t height)
{
    if (width < 0 || height < 0 || width > kMaxSize || height > kMaxSize)
        return nullptr;
    GIRawImage* image = VIREL_NEW(GIRawImage, kMemGI)();
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // If either side is 0, no texels are allocated and neither dimension is stored, so a 0 by 16
    // request does not keep the 16.
    if (bytes != 0)
    {
        image->m_Texels = static_cast<uint32_t*>(VIREL_MALLOC_ALIGNED(kMemGI, bytes, 16));
        memset(image->m_Texels, 0, bytes);
        image->m_Width = width;
        image->m_Height = height;
    }
    return image;
}

void GIRawImage::Destroy(GIRawImage* image)
{
    if (image == nullptr)
        return;
    VIREL_FREE(kMemGI, image->m_Texels);
    VIREL_DELETE(image, kMemGI);
}

// Replaces the image's contents. A size out of range is refused while the old texels are still
// intact; past that check they are gone, even if the read then fails.
bool GIRawImage::Read(Geo::IGeoStream& stream)
{
    int32_t width = 0;
    int32_t height = 0;
    if (!Geo::ReadValue(stream, width) || !Geo::ReadValue(stream, height))
        return false;
    if (width < 0 || height < 0 || width > kMaxSize || height > kMaxSize)
        return false;
    const int64_t count = int64_t(width) * int64_t(height);
    VIREL_FREE(kMemGI, m_Texels);
    // Cleared at once because the returns below would otherwise leave a pointer to freed memory.
    m_Texels = nullptr;
    m_Width = width;
    m_Height = height;
    if (count == 0)
        return true;
    // Checked before allocating, so a header claiming 1024 by 1024 is refused unless 4194304 bytes
    // remain in a stream that can tell. The dimensions then go back to 0 to match the null texels.
    if (!LengthFits(stream, count * 4, int64_t(kMaxSize) * kMaxSize * 4))
    {
        m_Width = m_Height = 0;
        return false;
    }
    m_Texels = static_cast<uint32_t*>(VIREL_MALLOC_ALIGNED(kMemGI, size_t(count) * 4, 16));
    return stream.Read(m_Texels, 4, size_t(count)) == size_t(count);
}

// Writes the layout Read expects: width, height, then the texels row after row without padding. An
// empty image consists of its two dimensions only.
bool GIRawImage::Write(Geo::IGeoStream& stream) const
{
    const size_t count = size_t(m_Width) * size_t(m_Height);
    return Geo::WriteValue(stream, m_Width) && Geo::WriteValue(stream, m_Height) &&
           (count == 0 || stream.Write(m_Texels, 4, count) == count);
}

void NotifyGIOutputChanged()
{
    // No module registers the output-changed interface here.
}
