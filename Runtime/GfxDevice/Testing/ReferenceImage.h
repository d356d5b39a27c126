#pragma once
// Reference-image comparison for rendering tests. A test reads a frame back and compares it
// with a small PNG kept in the source tree (a Tests/fixtures/ folder beside the tests). Two
// tolerances keep a driver update from breaking the comparison: a pixel counts as different
// only when one of its channels differs by more than channelTolerance, and the comparison
// fails only when more than differingShare of the pixels differ.
//
// A failing comparison writes the actual image and a difference image (differing pixels red,
// brighter the larger the difference, the rest a dimmed grey of the reference) into
// "image-failures/" under the working directory (the test's build folder under ctest) and puts
// their paths into the failure message. A missing reference fails the same way.
//
// With VIREL_ACCEPT_IMAGES=1 in the environment every comparison writes the actual image over
// the reference instead and passes; each image it wrote new or changed is appended as a line
// ("new <path>" or "changed <path>") to the file VIREL_ACCEPTED_IMAGES_LOG names, when set.
// scripts/accept-images runs the image tests that way: name the suites or tests of image
// comparisons so that they contain "Image". A picture drawn twice, reached two ways (a texture
// format the device samples, then decoded in software), is accepted from one drawing only: the
// other compares against it even while accepting, so that accepting twice writes nothing new.
//
// Used from the test's thread; the comparison itself touches no GL.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// RGBA8 pixels, top row first, tightly packed.
struct TestImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    TestImage() = default;
    TestImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {}
    // From rows read back bottom up (as glReadPixels gives them), rowBytes apart.
    static TestImage FromBottomUp(const uint8_t* rgba, int w, int h, size_t rowBytes = 0);

    uint8_t* At(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

struct ImageTolerance
{
    int channelTolerance = 3;
    double differingShare = 0.005;
};

struct ImageComparison
{
    int differingPixels = 0;
    int largestDifference = 0;
    bool sizesMatch = false;
};

// Counts the pixels of actual that differ from reference by more than the channel tolerance.
ImageComparison CompareImages(const TestImage& actual, const TestImage& reference, int channelTolerance);
// The difference image of the two (same size); a size mismatch gives the actual image.
TestImage MakeDifferenceImage(const TestImage& actual, const TestImage& reference, int channelTolerance);

// The path of a file under the source tree's root; an absolute path stays as it is.
std::string SourceTreePath(const std::string& relativePath);

// Whether a comparison under VIREL_ACCEPT_IMAGES=1 writes the image over its reference
// (kAccept) or still compares with the tolerance (kCompareOnly: a second drawing of a picture
// another comparison accepts).
enum class ReferenceAcceptance
{
    kAccept,
    kCompareOnly,
};

// While one lives, every comparison asking to accept takes the given acceptance instead: a
// fixture drawing the same pictures on a second device makes that device's comparisons
// compare only. Main thread; they nest.
class ScopedReferenceAcceptance
{
public:
    explicit ScopedReferenceAcceptance(ReferenceAcceptance acceptance);
    ~ScopedReferenceAcceptance();
    ScopedReferenceAcceptance(const ScopedReferenceAcceptance&) = delete;
    ScopedReferenceAcceptance& operator=(const ScopedReferenceAcceptance&) = delete;

private:
    ReferenceAcceptance m_Previous;
};

// Compares the image with the reference PNG at referencePath (relative to the source tree's
// root, such as "Runtime/GfxDevice/Tests/fixtures/triangle.png", or absolute). For use with
// EXPECT_TRUE.
testing::AssertionResult MatchesReferenceImage(const TestImage& actual, const std::string& referencePath,
                                               const ImageTolerance& tolerance = ImageTolerance(),
                                               ReferenceAcceptance acceptance = ReferenceAcceptance::kAccept);
