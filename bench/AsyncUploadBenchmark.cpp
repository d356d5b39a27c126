// 64 streamed 256 x 256 RGBA32 textures uploaded through the asynchronous upload queue in frame
// slices (2 ms, a 4 MB ring) on the OpenGL ES device, against reading the same bytes with pread
// and uploading each with UploadTexture2D directly. The queue adds the ring, the read manager's
// thread and the slicing; the ratio says what that costs over the plain path.

#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Textures/AsyncUploadQueue.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const int kSide = 256;
const int kTextureCount = 64;
// 262144 bytes, so the 64 images make a 16 MB file. A 4 MB ring has room for 16 of them at a time,
// which is why the queue has to be drained over several slices.
const size_t kImageSize = size_t(kSide) * kSide * 4;

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
std::string s_Path;
std::vector<TextureHandle> s_Textures;
// Set when SetUp created the queue itself, so that TearDown leaves a queue made elsewhere alone.
bool s_OwnsQueue = false;

void ThroughQueue(benchmark::State& state)
{
    AsyncResourceUploadQueue* queue = GetAsyncResourceUploadQueue();
    if (queue == nullptr)
    {
        state.SkipWithError("no upload queue");
        return;
    }
    const core::string path = ResolveAbsolutePath(s_Path.c_str());
    // Keeps the number Submit returned next to each request, because IsDone needs both to tell
    // whether that submission has finished.
    std::vector<std::pair<AsyncUploadTextureRequest*, uint32_t>> pending;
    for (auto _ : state)
    {
        pending.clear();
        for (int i = 0; i < kTextureCount; ++i)
        {
            AsyncUploadTextureRequest* request = queue->AcquireRequest();
            request->texture = s_Textures[size_t(i)];
            request->dimension = kTexDim2D;
            request->format = kTexFormatRGBA32;
            request->mipCount = 1;
            // With one image and one mip, the whole request and a single image have the same size.
            request->byteSize = request->bytesPerImage = kImageSize;
            request->imageCount = 1;
            request->uploadWidth = request->uploadHeight = kSide;
            // Images lie back to back in the file in texture order, so texture 3 starts at byte
            // 786432. PreadAndUpload computes the same offsets.
            request->fileOffset = uint64_t(i) * kImageSize;
            request->path = path;
            request->name = "";
            pending.emplace_back(request, queue->Submit(request));
        }
        // Frames: a slice each, the oldest read waited for between them as a frame's other
        // work would let it land.
        while (!AsyncResourceUploadQueue::IsDone(pending.back().first, pending.back().second))
        {
            queue->Process(*s_Device, 2, 4, TextureHandle());
            queue->WaitForOldestRead();
        }
        // One more slice after the last request reports done, followed by the same FinishRendering
        // call that ends an iteration of PreadAndUpload, so both loops stop at the same point.
        queue->Process(*s_Device, 2, 4, TextureHandle());
        s_Device->FinishRendering();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTextureCount * int64_t(kImageSize));
}

// The plain path: one buffer, one blocking read and one upload per texture, all on the calling
// thread. The file is opened and the format looked up outside the timed loop.
void PreadAndUpload(benchmark::State& state)
{
    const int file = open(s_Path.c_str(), O_RDONLY);
    if (file < 0)
    {
        state.SkipWithError("the data file did not open");
        return;
    }
    std::vector<uint8_t> buffer(kImageSize);
    const GfxFormat format = GetGfxFormatForTextureFormat(kTexFormatRGBA32, false);
    for (auto _ : state)
    {
        for (int i = 0; i < kTextureCount; ++i)
        {
            // pread takes its offset as an argument, so no seek is needed. Anything other than a
            // full image counts as an error, since the upload would otherwise send bytes left over
            // from the previous texture.
            if (pread(file, buffer.data(), kImageSize, off_t(i) * off_t(kImageSize)) != ssize_t(kImageSize))
            {
                state.SkipWithError("short read");
                break;
            }
            // Drops the texture from the previous iteration while keeping its handle, so each
            // upload creates the texture afresh under the same id.
            s_Device->DeleteTexture(s_Textures[size_t(i)]);
            s_Device->UploadTexture2D(s_Textures[size_t(i)], kTexDim2D, buffer.data(), int(kImageSize), kSide, kSide,
                                      format, 1, 1, 0);
        }
        s_Device->FinishRendering();
    }
    close(file);
    state.SetBytesProcessed(int64_t(state.iterations()) * kTextureCount * int64_t(kImageSize));
}

// Runs before the benchmarks and creates just those services that InitializeEngine did not leave
// in place. Any failure with the data file aborts, as nothing could be measured without it.
void SetUp()
{
    InitializeEngine();
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    if (GetAsyncReadManager() == nullptr)
        CreateAsyncReadManager();
    // The runtime records make the queue in a player; the benchmark has no runtime.
    s_OwnsQueue = GetAsyncResourceUploadQueue() == nullptr;
    if (s_OwnsQueue)
        CreateAsyncResourceUploadQueue();
    // A writable array rather than a string literal, because mkdtemp replaces the X characters in
    // place.
    char folder[] = "/tmp/virel-bench-asyncupload-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        std::abort();
    s_Path = std::string(folder) + "/textures.resource";
    std::vector<uint8_t> bytes(kImageSize * kTextureCount);
    // The cast keeps the low byte: i = 1 gives 38, and i = 9 gives 286, stored as 30. The pattern
    // repeats every 256 bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 31 + 7);
    FILE* stream = std::fopen(s_Path.c_str(), "wb");
    if (stream == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        std::abort();
    std::fclose(stream);
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    for (int i = 0; i < kTextureCount; ++i)
        s_Textures.push_back(s_Device->CreateTextureID());
}

void TearDown()
{
    // The handles belong to the device, so the textures and their ids are given back while it
    // still exists. The queue, if owned, also goes before the device.
    for (TextureHandle texture : s_Textures)
    {
        s_Device->DeleteTexture(texture);
        s_Device->FreeTextureID(texture);
    }
    s_Textures.clear();
    if (s_OwnsQueue)
        DestroyAsyncResourceUploadQueue();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    std::remove(s_Path.c_str());
    // rmdir removes only an empty folder, so the data file has to be deleted first. The folder is
    // the part of s_Path before its last slash.
    rmdir(s_Path.substr(0, s_Path.rfind('/')).c_str());
    CleanupEngine();
}
} // namespace

BENCHMARK(PreadAndUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughQueue)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"64 streamed 256 x 256 textures uploaded through the queue in 2 ms frame slices, time relative to pread and "
         "a direct upload",
         "ThroughQueue", "PreadAndUpload", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
