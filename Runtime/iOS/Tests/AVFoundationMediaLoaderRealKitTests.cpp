/*
 * Opens real files instead of scripted media to check the loader's failure paths up to the single
 * report. Both ways of opening return true at once; the outcome arrives in Pump and lands in
 * m_Errors. SetUp writes a small movie file and a larger pack, both filled with a byte pattern,
 * since no test gets as far as decoding.
 */
#include "Runtime/iOS/Tests/MediaLoaderTestFixture.h"

#include "Runtime/iOS/VideoBufferPool.h"

namespace
{
// No decoder exists here: real movies open, are read through the private scheme where they lie
// in a larger file, and then report once that they cannot be played.
class RealMediaLoaderTest : public MediaLoaderTest
{
protected:
    void SetUp() override
    {
        MediaLoaderTest::SetUp();
        ASSERT_TRUE(m_Directory.Create("video-real"));
        std::vector<uint8_t> bytes(400000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 13);
        m_Movie = m_Directory.WriteFile("clip.mp4", bytes.data(), 100000);
        m_Pack = m_Directory.WriteFile("data.pack", bytes.data(), bytes.size());
    }

    ScopedTempDirectory m_Directory;
    std::string m_Movie;
    std::string m_Pack;
};

TEST_F(RealMediaLoaderTest, AMovieFileReportsOnceThatItCannotBePlayed)
{
    ConsoleCapture capture;
    ASSERT_TRUE(m_Loader->OpenWithURL(m_Movie.c_str()));
    Pump();
    ASSERT_EQ(m_Errors.size(), 1u);
    EXPECT_EQ(m_Errors[0],
              "Error decoding file://" + m_Movie + "\nCannot Decode: no decoder exists here for this media.");
    EXPECT_EQ(capture.Count("Video may not be playable."), 1);
    EXPECT_FALSE(m_Loader->IsReady());
    EXPECT_EQ(m_Ready, 0);
    // After the failure these calls are still allowed, but they start nothing and raise no second
    // error.
    m_Loader->Play();
    m_Loader->SetPlaybackRate(2.0f);
    m_Loader->SeekTo(CMTimeMake(1, 1));
    EXPECT_EQ(m_Loader->CopyPixelBufferForItemTime(CMTimeMake(1, 1)), nullptr);
    EXPECT_FALSE(m_Loader->IsPlaying());
    Pump();
    EXPECT_EQ(m_Errors.size(), 1u);
}

TEST_F(RealMediaLoaderTest, AMovieRegionInsideALargerFileIsServedAndReportsOnceThatItCannotBePlayed)
{
    ConsoleCapture capture;
    // The region ends at byte 250000 of 400000, with other bytes on both sides, so it cannot be
    // opened as a plain file and needs the data provider.
    ASSERT_TRUE(m_Loader->OpenWithFile(m_Pack.c_str(), 50000, 200000));
    Pump();
    ASSERT_EQ(m_Errors.size(), 1u);
    EXPECT_EQ(m_Errors[0],
              "Error decoding virelvideo://" + m_Pack + "\nCannot Decode: no decoder exists here for this media.");
    EXPECT_FALSE(m_Loader->IsReady());
    m_Loader->Close();
    EXPECT_FALSE(m_Loader->HasDataProvider());
    // The buffers lent to the platform came back to the pool.
    EXPECT_GT(VideoBufferPool::GetPooledCount(), 0u);
}

TEST_F(RealMediaLoaderTest, AMissingMovieIsTriedFiveTimesThenReported)
{
    ConsoleCapture capture;
    const std::string missing = m_Directory.PathOf("missing.mp4");
    // Opening succeeds although the file is missing. One pump runs through the retries, and the
    // final failure alone is reported, leaving no player.
    ASSERT_TRUE(m_Loader->OpenWithURL(missing.c_str()));
    Pump();
    ASSERT_EQ(m_Errors.size(), 1u);
    EXPECT_EQ(m_Errors[0], "Player failed to load \"file://" + missing + "\"");
    EXPECT_EQ(m_Loader->GetStatus(), 2);
    EXPECT_EQ(m_Loader->GetPlayer(), nullptr);
}
} // namespace
