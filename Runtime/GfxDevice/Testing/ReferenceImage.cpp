/*
 * Compares a rendered image with a PNG stored in the source tree and turns the result into a test
 * assertion. In the normal run the reference is read, differing pixels are counted against a
 * tolerance, and a failure leaves the actual image, plus a difference image if there was a
 * reference, under the working directory. When accepting is switched on through the environment,
 * the actual image replaces the reference instead. A process-wide default, changed by a scope
 * object, can keep chosen comparisons out of accepting.
 */
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"

#include "Runtime/GfxDevice/ImageFilePNG.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Only the exact value 1 switches accepting on; unset, empty or other text means comparing.
bool AcceptMode()
{
    const char* value = std::getenv("VIREL_ACCEPT_IMAGES");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

bool ReadImage(const std::string& path, TestImage& image)
{
    dynamic_array<uint8_t> pixels;
    int width = 0;
    int height = 0;
    if (!ReadPNGFile(path.c_str(), width, height, pixels))
        return false;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels.begin(), pixels.end());
    return true;
}

bool WriteImage(const std::string& path, const TestImage& image)
{
    return WritePNGFile(path.c_str(), image.width, image.height, image.pixels.data(),
                        static_cast<size_t>(image.width) * 4, false);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Strips directory and extension: images/quad.png becomes quad, from which the failure file names
// are built.
std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind(".png");
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string AbsoluteFromWorkingDirectory(const std::string& relative)
{
    char buffer[4096];
    // Without a working directory the relative path is still usable by this process, so it is
    // returned unchanged.
    if (getcwd(buffer, sizeof(buffer)) == nullptr)
        return relative;
    return std::string(buffer) + "/" + relative;
}

// One line per accepted image; appended with one write so that parallel tests do not mix.
void LogAccepted(const char* what, const std::string& path)
{
    const char* log = std::getenv("VIREL_ACCEPTED_IMAGES_LOG");
    // Logging is optional: with no log named, or one that cannot be opened, accepting still
    // succeeds.
    if (log == nullptr || *log == '\0')
        return;
    const int file = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (file < 0)
        return;
    const std::string line = std::string(what) + " " + path + "\n";
    const ssize_t written = write(file, line.data(), line.size());
    (void)written;
    close(file);
}

testing::AssertionResult Accept(const TestImage& actual, const std::string& referencePath, const std::string& absolute)
{
    TestImage existing;
    // False for a file that exists but cannot be decoded too, so that one is rewritten and logged
    // as new.
    const bool had = FileExists(absolute) && ReadImage(absolute, existing);
    // An identical image is neither rewritten nor logged, so an accepting run touches only
    // references whose pixels or size changed.
    if (had && existing.width == actual.width && existing.height == actual.height && existing.pixels == actual.pixels)
        return testing::AssertionSuccess();
    if (!WriteImage(absolute, actual))
        return testing::AssertionFailure() << "could not write the accepted image " << absolute;
    LogAccepted(had ? "changed" : "new", referencePath);
    return testing::AssertionSuccess();
}
} // namespace

TestImage TestImage::FromBottomUp(const uint8_t* rgba, int w, int h, size_t rowBytes)
{
    TestImage image(w, h);
    const size_t tight = static_cast<size_t>(w) * 4;
    // Zero means tightly packed rows. A larger stride skips padding: with w = 3 and rowBytes = 16,
    // 12 bytes are copied per row and 4 passed over.
    if (rowBytes == 0)
        rowBytes = tight;
    // Flips the rows: with h = 3, output row 0 comes from source row 2, and row 2 from row 0.
    for (int y = 0; y < h; ++y)
        std::memcpy(image.At(0, y), rgba + static_cast<size_t>(h - 1 - y) * rowBytes, tight);
    return image;
}

ImageComparison CompareImages(const TestImage& actual, const TestImage& reference, int channelTolerance)
{
    ImageComparison result;
    result.sizesMatch = actual.width == reference.width && actual.height == reference.height &&
                        actual.pixels.size() == reference.pixels.size();
    if (!result.sizesMatch)
    {
        // Without matching sizes pixels cannot be paired, so the larger area counts as differing:
        // 64 x 64 against 32 x 32 reports 4096.
        result.differingPixels = std::max(actual.width * actual.height, reference.width * reference.height);
        return result;
    }
    for (size_t i = 0; i < actual.pixels.size(); i += 4)
    {
        // A pixel is judged by its worst channel, alpha included, and counts once. Channel
        // differences of 1, 3, 0, 0 differ at tolerance 2 but pass at tolerance 3.
        int largest = 0;
        for (size_t c = 0; c < 4; ++c)
            largest = std::max(largest, std::abs(int(actual.pixels[i + c]) - int(reference.pixels[i + c])));
        // Tracked for pixels within tolerance too, so the figure shows how close a passing image
        // came.
        result.largestDifference = std::max(result.largestDifference, largest);
        if (largest > channelTolerance)
            ++result.differingPixels;
    }
    return result;
}

TestImage MakeDifferenceImage(const TestImage& actual, const TestImage& reference, int channelTolerance)
{
    // There is no pixel-by-pixel difference between sizes, so the actual image stands in for it.
    if (actual.width != reference.width || actual.height != reference.height)
        return actual;
    TestImage difference(actual.width, actual.height);
    for (size_t i = 0; i < actual.pixels.size(); i += 4)
    {
        int largest = 0;
        for (size_t c = 0; c < 4; ++c)
            largest = std::max(largest, std::abs(int(actual.pixels[i + c]) - int(reference.pixels[i + c])));
        uint8_t* out = &difference.pixels[i];
        if (largest > channelTolerance)
        {
            // Starts at half red so that small differences stay visible: a difference of 10 gives
            // 133, and 255 gives 255.
            out[0] = static_cast<uint8_t>(std::min(255, 128 + largest / 2));
            out[1] = 0;
            out[2] = 0;
        }
        else
        {
            // Matching pixels show the reference at a quarter of its average brightness. White
            // gives 765 / 12 = 63, well below the weakest red.
            const int grey = (reference.pixels[i] + reference.pixels[i + 1] + reference.pixels[i + 2]) / 12;
            out[0] = out[1] = out[2] = static_cast<uint8_t>(grey);
        }
        out[3] = 255;
    }
    return difference;
}

std::string SourceTreePath(const std::string& relativePath)
{
    // Absolute paths pass through; others are taken from the source root fixed at build time, not
    // from the working directory.
    if (!relativePath.empty() && relativePath[0] == '/')
        return relativePath;
    return std::string(VIREL_SOURCE_ROOT) + "/" + relativePath;
}

namespace
{
ReferenceAcceptance& DefaultAcceptance()
{
    // Shared by the whole process; returning a reference lets the scope object below both read and
    // replace it.
    static ReferenceAcceptance s_Acceptance = ReferenceAcceptance::kAccept;
    return s_Acceptance;
}
} // namespace

// The previous value is saved before the body overwrites it, so nested scopes restore correctly
// when destroyed in reverse order.
ScopedReferenceAcceptance::ScopedReferenceAcceptance(ReferenceAcceptance acceptance) : m_Previous(DefaultAcceptance())
{
    DefaultAcceptance() = acceptance;
}

ScopedReferenceAcceptance::~ScopedReferenceAcceptance()
{
    DefaultAcceptance() = m_Previous;
}

testing::AssertionResult MatchesReferenceImage(const TestImage& actual, const std::string& referencePath,
                                               const ImageTolerance& tolerance, ReferenceAcceptance acceptance)
{
    // kAccept defers to the scoped default; any other value passed by the caller stands.
    if (acceptance == ReferenceAcceptance::kAccept)
        acceptance = DefaultAcceptance();
    // Checked before accept mode, so an image without pixels can never overwrite a reference.
    if (actual.width <= 0 || actual.height <= 0 ||
        actual.pixels.size() != static_cast<size_t>(actual.width) * actual.height * 4)
        return testing::AssertionFailure() << "the actual image for " << referencePath << " has no pixels";
    const std::string absolute = SourceTreePath(referencePath);
    if (AcceptMode() && acceptance == ReferenceAcceptance::kAccept)
        return Accept(actual, referencePath, absolute);

    TestImage reference;
    // An unreadable reference is treated like a missing one and ends in the same failure message.
    const bool haveReference = FileExists(absolute) && ReadImage(absolute, reference);
    ImageComparison comparison;
    if (haveReference)
    {
        comparison = CompareImages(actual, reference, tolerance.channelTolerance);
        // Kept fractional: a share of 0.01 on 64 x 64 allows 40.96, so 40 differing pixels pass
        // and 41 fail.
        const double allowed = tolerance.differingShare * actual.width * actual.height;
        if (comparison.sizesMatch && comparison.differingPixels <= allowed)
            return testing::AssertionSuccess();
    }

    // The result is ignored because the directory usually exists from an earlier failure.
    mkdir("image-failures", 0755);
    const std::string name = BaseName(referencePath);
    const std::string actualPath = AbsoluteFromWorkingDirectory("image-failures/" + name + ".actual.png");
    const std::string differencePath = AbsoluteFromWorkingDirectory("image-failures/" + name + ".diff.png");
    WriteImage(actualPath, actual);
    testing::AssertionResult failure = testing::AssertionFailure();
    if (!haveReference)
    {
        failure << "no reference image at " << absolute
                << " (scripts/accept-images writes it); actual image: " << actualPath;
        return failure;
    }
    WriteImage(differencePath, MakeDifferenceImage(actual, reference, tolerance.channelTolerance));
    if (!comparison.sizesMatch)
        failure << "the image is " << actual.width << " x " << actual.height << ", the reference " << reference.width
                << " x " << reference.height;
    else
        failure << comparison.differingPixels << " of " << actual.width * actual.height
                << " pixels differ by more than " << tolerance.channelTolerance << " (largest difference "
                << comparison.largestDifference << ")";
    failure << " from " << referencePath << "\n  actual image: " << actualPath
            << "\n  difference image: " << differencePath;
    return failure;
}
