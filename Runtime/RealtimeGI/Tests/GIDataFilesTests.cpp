/*
 * Checks how GI data files are named, opened and decoded, using a temporary folder, a mounted
 * in-memory archive and in-memory streams. For the framed objects, a table pairs a function that
 * writes a sample with the kit's writer and one that reads it back; the tests take the written
 * bytes, damage them where needed and hand them to the reader. The fixture collects the kit's
 * error reports and fails a test that leaves a kit block allocated, so a failed read must also
 * free what it had loaded. Reports pile up during a test, which is why they are cleared before a
 * read whose report matters.
 */
#include "Runtime/RealtimeGI/GIDataFiles.h"

#include "Kits/Enlighten/EnlightenDataWriter.h"
#include "Kits/Enlighten/GeoStream.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/RealtimeGI/GIDataWriter.h"
#include "Runtime/RealtimeGI/Tests/GIDataTestSupport.h"

#include <cstring>
#include <functional>

namespace
{
using GIDataFiles = GIDataTest;

TEST(GIDataNames, PlatformNamesFollowTheTable)
{
    // Besides the named platforms, the table holds gaps (2, 4, 6) and a number far past the end
    // (99), which must fall back to "nil" and not index out of range. -1 and 5 share one name.
    const std::pair<int, const char*> cases[] = {{-1, "neo"}, {0, "ref"}, {1, "sse"}, {2, "nil"},
                                                 {4, "nil"},  {5, "neo"}, {6, "nil"}, {99, "nil"}};
    for (const auto& c : cases)
        EXPECT_STREQ(GetGIDataPlatformName(c.first), c.second) << c.first;
    // The cast selects the overload that takes a core. Without a core to inspect, the answer is
    // "ref", not "nil".
    EXPECT_STREQ(GetGIDataPlatformName(static_cast<const Enlighten::RadSystemCore*>(nullptr)), "ref");
}

TEST(GIDataNames, FileNameIsFolderOfTwoDigitsThenAllDigitsAndExtension)
{
    Hash128 hash;
    // The bytes run from 0x3f to 0x4e and all differ, so a swapped or dropped byte would show in
    // the name. The first one, 0x3f, gives the folder "3f" and is still repeated in the file name.
    for (int i = 0; i < 16; ++i)
        hash.bytes[i] = uint8_t(0x3f + i);
    EXPECT_EQ(GetGIDataFilePath(hash, "iws.neo"), "3f/3f404142434445464748494a4b4c4d4e.iws.neo");
    EXPECT_EQ(GetGIDataFilePath(hash, "vis"), "3f/3f404142434445464748494a4b4c4d4e.vis");
}

TEST_F(GIDataFiles, OpeningAMissingFileLogsUnlessSilent)
{
    FileAccessor file;
    {
        // This capture ends with the block, so the second one below counts only the output of the
        // silent call.
        ConsoleCapture console;
        EXPECT_FALSE(OpenGIDataFile(file, Folder(), "ab/missing.vis", false));
        EXPECT_TRUE(console.Contains("Failed opening GI file at relative path: 'ab/missing.vis'. Absolute path: '" +
                                     m_Directory.Path() + "/ab/missing.vis'."));
    }
    ConsoleCapture console;
    EXPECT_FALSE(OpenGIDataFile(file, Folder(), "ab/missing.vis", true));
    EXPECT_EQ(console.Size(), 0u);
}

TEST_F(GIDataFiles, PathsThatLeaveTheDataFolderAreRefused)
{
    // The file exists, so a failure to open it in the cases below comes from the path check and
    // not from a missing file.
    ASSERT_TRUE(WriteGIDataFileBytes(Folder(), "ab/present.vis", "x", 1));
    // In order: a ".." in the folder although it resolves back to the data folder, a relative path
    // that climbs out and comes back in, an absolute path to the existing file, and a path with a
    // scheme. The second drops the first five characters of the folder's path, which fits a
    // directory placed right under a prefix as long as "/tmp/".
    const std::pair<std::string, std::string> cases[] = {
        {m_Directory.Path() + "/ab/..", "ab/present.vis"},
        {m_Directory.Path(), "../" + m_Directory.Path().substr(5) + "/ab/present.vis"},
        {m_Directory.Path(), m_Directory.Path() + "/ab/present.vis"},
        {m_Directory.Path(), "file:/etc/passwd"},
    };
    for (const auto& c : cases)
    {
        ConsoleCapture console;
        FileAccessor file;
        // The silent flag is set here, yet the refusal must still be logged: silence covers
        // missing files only.
        EXPECT_FALSE(OpenGIDataFile(file, c.first.c_str(), c.second.c_str(), true)) << c.first << " " << c.second;
        EXPECT_TRUE(console.Contains("Refused GI file path outside the data folder")) << c.second;
    }
    FileAccessor file;
    // A "./" in the folder and a doubled slash in the file path don't leave the folder, so they
    // must still open.
    EXPECT_TRUE(OpenGIDataFile(file, (m_Directory.Path() + "/./").c_str(), "ab//present.vis", false));
}

TEST_F(GIDataFiles, AnArchiveFolderIsRetriedUnderTheLightmapsFolderOfItsGrandparent)
{
    MemoryFileSystem* archive = VIREL_NEW(MemoryFileSystem, kMemFile)(kMemFile, "archive:/");
    ASSERT_TRUE(GetFileSystem()->Mount(archive));
    {
        FileAccessor writer;
        // Written only under Lightmaps at the archive's root, so the open below can succeed only
        // through the retry: from archive:/CAB-1/Scene up two levels to archive:/, then down into
        // Lightmaps.
        ASSERT_TRUE(writer.Open("archive:/Lightmaps/ab/present.vis", FileWrite));
        ASSERT_TRUE(writer.Write(1, "x"));
    }
    FileAccessor file;
    EXPECT_TRUE(OpenGIDataFile(file, "archive:/CAB-1/Scene", "ab/present.vis", false));
    file.Close();
    ConsoleCapture console;
    FileAccessor missing;
    EXPECT_FALSE(OpenGIDataFile(missing, "archive:/CAB-1/Scene", "ab/absent.vis", false));
    // When both places fail, the message names the path tried last, the one under Lightmaps.
    EXPECT_TRUE(console.Contains("Absolute path: 'archive:/Lightmaps/ab/absent.vis'.")) << console.Text();
    // Unmounted before the test gives up its reference, so the mount list never holds a file
    // system that may be destroyed.
    GetFileSystem()->Unmount(archive);
    archive->Release();
}

// One framed object of each reader, written by the kit's writer.
struct ReaderCase
{
    // Doubles as the prefix of the expected error report and as the key for the header size in the
    // corruption test, so it must match the reader's name exactly.
    const char* name;
    std::function<bool(Geo::IGeoStream&)> write;
    std::function<bool(Geo::IGeoStream&)> read; // true when an object came back (freed inside)
};

std::vector<ReaderCase> ReaderCases()
{
    // The two halves differ so that each can be told apart after reading: the workspace case
    // checks A, the material case checks B. The writers capture the id by value because they
    // outlive this function.
    const Geo::GeoGuid id = {7, 9};
    return {
        {"ReadInputWorkspace",
         [=](Geo::IGeoStream& s)
         {
             Enlighten::InputWorkspace* w = Enlighten::CreateSampleInputWorkspace(id, 3, 5);
             const bool ok = Enlighten::WriteInputWorkspace(s, *w);
             Enlighten::FreeDataObject(w);
             return ok;
         },
         [](Geo::IGeoStream& s)
         {
             // A mask with every bit set asks for each optional block.
             Enlighten::InputWorkspace* w = ReadInputWorkspace(s, ~0u);
             const bool ok = w != nullptr && w->m_SystemId.A == 7 && Enlighten::GetInputClusterCount(*w) == 3 &&
                             std::strcmp(GetGIDataPlatformName(w), "neo") == 0;
             // Failed reads come through here too, with a null pointer, so the free function has
             // to accept null.
             Enlighten::FreeDataObject(w);
             return ok;
         }},
        {"ReadRadSystemCore",
         [=](Geo::IGeoStream& s)
         {
             Enlighten::RadSystemCore* c = Enlighten::CreateSampleRadSystemCore(id, 16, 8, 3, 5);
             const bool ok = Enlighten::WriteRadSystemCore(s, *c);
             Enlighten::FreeDataObject(c);
             return ok;
         },
         [](Geo::IGeoStream& s)
         {
             Enlighten::RadSystemCore* c = ReadRadSystemCore(s, ~0u);
             // Block 3 is an optional one, so finding its data shows that the mask was honoured.
             const bool ok = c != nullptr && c->m_Header.m_OutputWidth == 16 && c->m_Blocks[3].m_DataStart != nullptr;
             Enlighten::FreeDataObject(c);
             return ok;
         }},
        {"ReadRadProbeSetCore",
         [=](Geo::IGeoStream& s)
         {
             Enlighten::RadProbeSetCore* c = Enlighten::CreateSampleRadProbeSetCore(id, 4, 9, 5);
             const bool ok = Enlighten::WriteRadProbeSetCore(s, *c);
             Enlighten::FreeDataObject(c);
             return ok;
         },
         [](Geo::IGeoStream& s)
         {
             Enlighten::RadProbeSetCore* c = ReadRadProbeSetCore(s, ~0u);
             // The probe set must also start on a 16-byte boundary, which the low four address
             // bits show.
             const bool ok =
                 c != nullptr && Enlighten::GetProbeCount(*c) == 4 && (reinterpret_cast<uintptr_t>(c) & 15) == 0;
             Enlighten::FreeDataObject(c);
             return ok;
         }},
        {"ReadClusterAlbedoWorkspaceMaterialData",
         [=](Geo::IGeoStream& s)
         {
             Enlighten::ClusterAlbedoWorkspaceMaterialData* d = Enlighten::CreateSampleMaterialData(id, 3, 2);
             const bool ok = Enlighten::WriteClusterAlbedoWorkspaceMaterialData(s, *d);
             Enlighten::FreeDataObject(d);
             return ok;
         },
         [](Geo::IGeoStream& s)
         {
             Enlighten::ClusterAlbedoWorkspaceMaterialData* d = ReadClusterAlbedoWorkspaceMaterialData(s);
             const bool ok = d != nullptr && d->m_Id.B == 9 && Enlighten::GetMaterialCount(*d) == 2;
             Enlighten::FreeDataObject(d);
             return ok;
         }},
    };
}

std::vector<uint8_t> Written(const ReaderCase& c)
{
    Geo::GeoMemoryStream stream;
    // EXPECT is used because ASSERT returns without a value and can't stand in a function that
    // returns one.
    EXPECT_TRUE(c.write(stream));
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

bool ReadBytes(const ReaderCase& c, const std::vector<uint8_t>& bytes)
{
    Geo::GeoMemoryStream stream(bytes.data(), bytes.size());
    return c.read(stream);
}

TEST_F(GIDataFiles, EveryReaderLoadsWhatTheKitWrote)
{
    for (const ReaderCase& c : ReaderCases())
        EXPECT_TRUE(ReadBytes(c, Written(c))) << c.name;
    EXPECT_TRUE(m_Reports.empty());
}

TEST_F(GIDataFiles, WrongMagicIsReportedAndWrongVersionIsQuiet)
{
    for (const ReaderCase& c : ReaderCases())
    {
        std::vector<uint8_t> bytes = Written(c);
        // The first four bytes hold the magic and the next four the version, so bytes 0 and 4 each
        // damage one of them.
        bytes[0] ^= 0xFF;
        m_Reports.clear();
        EXPECT_FALSE(ReadBytes(c, bytes)) << c.name;
        EXPECT_TRUE(Reported(std::string(c.name) + " failed : invalid data format")) << c.name;

        bytes = Written(c);
        bytes[4] += 1;
        m_Reports.clear();
        EXPECT_FALSE(ReadBytes(c, bytes)) << c.name;
        // Another version means data that is merely out of date: the reader returns null but
        // reports no error.
        EXPECT_TRUE(m_Reports.empty()) << c.name;
    }
}

TEST_F(GIDataFiles, TruncatedOrLyingFilesAreCorruptAndFreeWhatTheyRead)
{
    for (const ReaderCase& c : ReaderCases())
    {
        const std::vector<uint8_t> whole = Written(c);
        // Cut inside the last block, cut inside a block header, and a first block that claims
        // more bytes than the file has (or a negative length).
        std::vector<std::vector<uint8_t>> variants = {
            std::vector<uint8_t>(whole.begin(), whole.end() - 3),
            std::vector<uint8_t>(whole.begin(), whole.end() - (whole.size() - 8) / 2),
        };
        // Size of the fixed header between the 8 bytes of magic and version and the first block.
        // It differs by format and must follow any change to those headers.
        size_t header = 16;
        if (std::string(c.name) == "ReadRadSystemCore")
            header = 48;
        else if (std::string(c.name) == "ReadRadProbeSetCore")
            header = 192;
        // The large length is positive, so a sign check alone won't catch it; -8 would turn into a
        // huge size if taken as unsigned.
        for (int32_t length : {0x7FFFFFF0, -8})
        {
            std::vector<uint8_t> lying = whole;
            // The length is the second 4-byte field of the block header. With a 16-byte header it
            // lies at 8 + 16 + 4 = 28, for the system core at 60 and for the probe set at 204.
            const size_t at = 8 + header + 4;
            ASSERT_GE(lying.size(), at + 4) << c.name;
            memcpy(lying.data() + at, &length, 4);
            variants.push_back(lying);
        }
        for (const std::vector<uint8_t>& bytes : variants)
        {
            m_Reports.clear();
            EXPECT_FALSE(ReadBytes(c, bytes)) << c.name << " " << bytes.size();
            EXPECT_TRUE(Reported(std::string(c.name) + " failed : corrupt data")) << c.name << " " << bytes.size();
        }
    }
}

TEST_F(GIDataFiles, SkippedBlocksLeaveTheStreamAfterTheLastBlock)
{
    Enlighten::RadSystemCore* written = Enlighten::CreateSampleRadSystemCore({1, 1}, 4, 4, 2, 5);
    Geo::GeoMemoryStream stream;
    ASSERT_TRUE(Enlighten::WriteRadSystemCore(stream, *written));
    Enlighten::FreeDataObject(written);
    stream.Seek(0);
    // Mask 4 asks only for the second optional block: the first and third are skipped.
    Enlighten::RadSystemCore* core = ReadRadSystemCore(stream, 4);
    ASSERT_NE(core, nullptr);
    // Block 0 is not optional: it loads although its bit is clear in mask 4.
    EXPECT_NE(core->m_Blocks[0].m_DataStart, nullptr);
    EXPECT_EQ(core->m_Blocks[1].m_DataStart, nullptr);
    EXPECT_NE(core->m_Blocks[2].m_DataStart, nullptr);
    EXPECT_EQ(core->m_Blocks[3].m_DataStart, nullptr);
    // Skipping has to move past the bytes of unwanted blocks, or whatever follows in the stream
    // would be read from the wrong place.
    EXPECT_EQ(stream.Tell(), stream.GetSize());
    Enlighten::FreeDataObject(core);
}

TEST_F(GIDataFiles, VisibilityReadsItsLengthAndRefusesLengthsBeyondTheFile)
{
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    Geo::GeoMemoryStream good;
    Enlighten::WriteVisibilityData(good, bytes, 5);
    good.Seek(0);
    Enlighten::VisibilityData* visibility = ReadVisibilityData(good);
    ASSERT_NE(visibility, nullptr);
    EXPECT_EQ(visibility->m_Length, 5);
    EXPECT_EQ(memcmp(visibility->m_Data, bytes, 5), 0);
    Enlighten::FreeDataObject(visibility);

    // Five bytes follow the length, so 6 is the smallest length that is too long. The others are a
    // negative one and the largest possible.
    for (int32_t length : {6, -1, 0x7FFFFFFF})
    {
        Geo::GeoMemoryStream bad;
        Geo::WriteValue(bad, length);
        bad.Write(bytes, 1, 5);
        bad.Seek(0);
        EXPECT_EQ(ReadVisibilityData(bad), nullptr) << length;
    }
}

TEST_F(GIDataFiles, RawImageReadsTexelsAndRefusesBadSizes)
{
    struct Case
    {
        int32_t width, height;
        uint32_t texels; // values present after the size
        bool reads;
    };
    // -2 x -3 gives a plausible 6, so the signs need their own check. 65536 x 65536 is 2^32 and
    // wraps to 0 in 32 bits, while 16384 x 16384 doesn't wrap but needs 2^30 bytes, far more than
    // the stream has. A zero width is valid and reads no texels.
    const Case cases[] = {
        {2, 3, 6, true},    {0, 5, 0, true},          {2, 3, 5, false},
        {-2, -3, 6, false}, {65536, 65536, 4, false}, {16384, 16384, 8, false},
    };
    for (const Case& c : cases)
    {
        Geo::GeoMemoryStream stream;
        Geo::WriteValue(stream, c.width);
        Geo::WriteValue(stream, c.height);
        for (uint32_t i = 0; i < c.texels; ++i)
            Geo::WriteValue(stream, i + 10);
        stream.Seek(0);
        GIRawImage* image = GIRawImage::Create(0, 0);
        EXPECT_EQ(image->Read(stream), c.reads) << c.width << "x" << c.height;
        if (c.reads && c.texels != 0)
        {
            // Texel i was written as i + 10, so the last of the six holds 15.
            EXPECT_EQ(image->m_Texels[5], 15u);
        }
        if (c.reads && c.texels == 0)
        {
            EXPECT_EQ(image->m_Texels, nullptr);
        }
        // The image exists whether or not the read succeeded, so it is destroyed in both cases.
        GIRawImage::Destroy(image);
    }
}
} // namespace
