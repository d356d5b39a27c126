/*
 * Runs the stream against a real temporary file of 10000 patterned bytes, so that what a read
 * returns can be compared with the same range of the vector in memory. Beside the data, several
 * tests check the buffer's start and length, which tell whether a read was served from a loaded
 * page or went around the buffer. The write test reopens its file through a second accessor to see
 * what was really stored.
 */
#include "Runtime/RealtimeGI/VirelGeoStream.h"

#include "Kits/Enlighten/GeoCore.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileAccessor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Members are destroyed in reverse order, so the accessor goes before the directory that holds its
// file.
class VirelGeoStreamTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Directory.Create("geostream"));
        // Two full pages and a last one of 1808 bytes.
        m_Bytes.resize(10000);
        // Since i * 13 alone repeats every 256 bytes, data from a wrong page would compare equal;
        // adding i >> 8 makes neighbouring pages differ by 16.
        for (size_t i = 0; i < m_Bytes.size(); ++i)
            m_Bytes[i] = uint8_t(i * 13 + (i >> 8));
        m_Path = m_Directory.WriteFile("data.bin", m_Bytes.data(), m_Bytes.size());
        ASSERT_TRUE(m_File.Open(m_Path.c_str(), FileRead));
    }

    ScopedTempDirectory m_Directory;
    std::vector<uint8_t> m_Bytes;
    std::string m_Path;
    FileAccessor m_File;
};

TEST_F(VirelGeoStreamTest, SmallReadsComeFromThePageTheyStartIn)
{
    VirelGeoStream stream(m_File);
    ASSERT_TRUE(stream.Seek(5000));
    uint8_t value[16];
    ASSERT_EQ(stream.Read(value, 4, 4), 4u);
    EXPECT_EQ(memcmp(value, &m_Bytes[5000], 16), 0);
    EXPECT_EQ(stream.GetBufferStart(), 4096u);
    EXPECT_EQ(stream.GetBufferedLength(), 4096u);
    EXPECT_EQ(stream.Tell(), 5016u);

    // The last page is shorter than a page; a read inside it is still buffered.
    stream.Seek(9990);
    ASSERT_EQ(stream.Read(value, 10, 1), 1u);
    EXPECT_EQ(memcmp(value, &m_Bytes[9990], 10), 0);
    EXPECT_EQ(stream.GetBufferStart(), 8192u);
    EXPECT_EQ(stream.GetBufferedLength(), 10000u - 8192u);
    EXPECT_TRUE(stream.IsEof());
    EXPECT_TRUE(stream.IsOk());
}

TEST_F(VirelGeoStreamTest, ReadsAcrossAPageBoundaryAndLargeReadsGoStraightToTheFile)
{
    VirelGeoStream stream(m_File);
    uint8_t first[8];
    ASSERT_EQ(stream.Read(first, 8, 1), 1u); // page 0 buffered
    // Bytes 4090 to 4101 cross the boundary at 4096: six come from the buffered page 0 and six
    // from the file.
    stream.Seek(4090);
    uint8_t straddle[12];
    ASSERT_EQ(stream.Read(straddle, 1, 12), 12u);
    EXPECT_EQ(memcmp(straddle, &m_Bytes[4090], 12), 0);
    EXPECT_EQ(stream.GetBufferStart(), 0u) << "a straddling read leaves the buffer alone";

    stream.Seek(100);
    std::vector<uint8_t> large(6000);
    ASSERT_EQ(stream.Read(large.data(), 6000, 1), 1u);
    EXPECT_EQ(memcmp(large.data(), &m_Bytes[100], 6000), 0);
    EXPECT_EQ(stream.Tell(), 6100u);
    EXPECT_TRUE(stream.IsOk());
}

TEST_F(VirelGeoStreamTest, ReadsPastTheEndFailAndClearTheOkFlag)
{
    struct Case
    {
        uint64_t position;
        size_t size;
    };
    // In order: four bytes too many inside the last page, a read across both the page's and the
    // file's end, a start exactly at the end, and a start in a page the file does not have.
    const Case cases[] = {{9996, 8}, {9000, 5000}, {10000, 1}, {20000, 4}};
    for (const Case& c : cases)
    {
        VirelGeoStream stream(m_File);
        stream.Seek(c.position);
        std::vector<uint8_t> out(c.size);
        EXPECT_EQ(stream.Read(out.data(), c.size, 1), 0u) << c.position;
        EXPECT_FALSE(stream.IsOk()) << c.position;
    }
    VirelGeoStream stream(m_File);
    uint32_t value = 0;
    EXPECT_EQ(stream.Read(&value, 0, 1), 0u) << "an empty read moves nothing";
    EXPECT_TRUE(stream.IsOk());
}

TEST_F(VirelGeoStreamTest, WritesCollectInThePageAndLandOnFlush)
{
    const std::string path = m_Directory.PathOf("written.bin");
    FileAccessor out;
    ASSERT_TRUE(out.Open(path.c_str(), FileReadWrite));
    {
        VirelGeoStream stream(out);
        for (uint32_t i = 0; i < 100; ++i)
            ASSERT_EQ(stream.Write(&i, 4, 1), 1u);
        EXPECT_EQ(stream.GetBufferedLength(), 400u);
        // 400 + 9000 bytes do not fit the page, so the buffer is flushed and this block is written
        // directly.
        std::vector<uint8_t> large(9000, 0xAB);
        ASSERT_EQ(stream.Write(large.data(), 1, large.size()), large.size());
        stream.Seek(4);
        const uint32_t patched = 77;
        ASSERT_EQ(stream.Write(&patched, 4, 1), 1u);
        // A read sees the bytes still in the buffer.
        stream.Seek(0);
        uint32_t back[2] = {};
        ASSERT_EQ(stream.Read(back, 4, 2), 2u);
        EXPECT_EQ(back[1], 77u);
        EXPECT_TRUE(stream.FlushBuffer());
    }
    // The stream is gone by now; its destructor may still flush, so it has to end before the
    // accessor closes.
    out.Close();
    FileAccessor in;
    ASSERT_TRUE(in.Open(path.c_str(), FileRead));
    // 100 * 4 + 9000: the patch at offset 4 overwrote bytes and added none.
    ASSERT_EQ(in.Size(), 9400u);
    std::vector<uint32_t> words(3);
    ASSERT_TRUE(in.ReadAt(0, 12, words.data()));
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 77u);
    EXPECT_EQ(words[2], 2u);
    uint8_t tail = 0;
    ASSERT_TRUE(in.ReadAt(9399, 1, &tail));
    EXPECT_EQ(tail, 0xAB);
}

TEST_F(VirelGeoStreamTest, ReadToEndDeliversTheWholeFileWithoutFailing)
{
    VirelGeoStream stream(m_File);
    void* data = nullptr;
    ASSERT_EQ(stream.ReadToEnd(&data), m_Bytes.size());
    EXPECT_EQ(memcmp(data, m_Bytes.data(), m_Bytes.size()), 0);
    EXPECT_TRUE(stream.IsOk());
    EXPECT_TRUE(stream.IsEof());
    // The caller owns the returned block, which is freed with the kit's allocator.
    Geo::GeoAlignedFree(data);
}
} // namespace
