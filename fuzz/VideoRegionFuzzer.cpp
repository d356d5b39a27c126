// Drives the file-region provider of the private video scheme and the serving of the resource
// loader's requests with arbitrary file lengths, region offsets and sizes and requested ranges.
// A region that does not lie within the file must be refused; every byte served must be the
// file's byte at the region's offset plus the request's position, never one outside the
// region; a call serves at most 64 chunks (8 MiB) while the tracks are unknown and one chunk
// once they are known, and finishes a request exactly when its last chunk was read. Any break
// of that is a finding.
//
// Speed: 55 inputs a second before the folder moved to memory, 232 after; 199 before the file's
// bytes were made once for the run and the served bytes compared with them in one step (the
// per-byte loops of every input were most of its cost), 3200 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Kits/AVFoundation/AVFoundation.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/iOS/VideoBufferPool.h"
#include "Runtime/iOS/VideoDataProvider.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/VideoRegionFuzzer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::string s_Path;
// The longest file's bytes, made once: every input's file is a prefix of it.
std::vector<uint8_t> s_Contents;

template <typename T> T Take(const uint8_t*& data, size_t& size)
{
    T value = 0;
    std::memcpy(&value, data, sizeof(T));
    data += sizeof(T);
    size -= sizeof(T);
    return value;
}

uint8_t FileByte(uint64_t position)
{
    return static_cast<uint8_t>((position * 7) % 251);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    CreateFileSystem();
    s_Path = MakeFuzzFolder("videoregion") + "/data.pack";
    s_Contents.resize(kMaxFileLength);
    for (uint32_t i = 0; i < kMaxFileLength; ++i)
        s_Contents[i] = FileByte(i);
    // Ages are stepped here, never by a timer thread the fuzzer does not know of.
    VideoBufferPool::SetTimerEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kVideoRegionHeaderSize)
        return 0;
    const uint32_t length = Take<uint32_t>(data, size) % (kMaxFileLength + 1);
    const uint64_t offset = Take<uint64_t>(data, size);
    const uint64_t regionSize = Take<uint64_t>(data, size);
    const bool tracksReady = (Take<uint8_t>(data, size) & 1) != 0;

    FILE* file = std::fopen(s_Path.c_str(), "wb");
    FuzzCheck(file != nullptr);
    FuzzCheck(length == 0 || std::fwrite(s_Contents.data(), 1, length, file) == length);
    std::fclose(file);

    VideoDataFileProvider provider;
    const bool inside = offset <= length && regionSize <= length - offset;
    const bool opened = provider.Init(s_Path.c_str(), offset, regionSize);
    FuzzCheck(opened == inside);
    if (!opened)
        return 0;
    const uint64_t region = regionSize == 0 ? length - offset : regionSize;
    FuzzCheck(provider.GetSize() == region);
    FuzzCheck(provider.GetPosition() == 0);

    while (size >= kVideoRegionRequestSize)
    {
        const int64_t requestedOffset = Take<int64_t>(data, size);
        const int64_t requestedLength = Take<int64_t>(data, size);
        const uint8_t flags = Take<uint8_t>(data, size);
        AVRef<AVAssetResourceLoadingRequest> request = AVRef<AVAssetResourceLoadingRequest>::Adopt(
            new AVAssetResourceLoadingRequest(NSURL::URLWithString("virelvideo:///data.pack"), (flags & 1) != 0, true,
                                              requestedOffset, requestedLength));
        if ((flags & 2) != 0)
            request->Cancel();
        const bool finished = ServeVideoResourceRequest(request.Get(), &provider, tracksReady);
        FuzzCheck(finished == request->IsFinished());
        if ((flags & 1) != 0)
            FuzzCheck(request->GetContentInformationRequest()->contentLength == static_cast<int64_t>(region));

        const std::vector<size_t>& responses = request->GetResponseLengths();
        const std::vector<uint8_t>& received = request->GetReceivedBytes();
        FuzzCheck(responses.size() <= (tracksReady || (flags & 2) != 0 ? 1u : 64u));
        FuzzCheck(received.size() <= kVideoDataMaxBytesPerCall);
        for (size_t length : responses)
            FuzzCheck(length <= kVideoDataChunkSize);
        if (!received.empty())
        {
            FuzzCheck(requestedOffset >= 0 && requestedLength >= 0);
            const uint64_t start = static_cast<uint64_t>(requestedOffset);
            FuzzCheck(received.size() <= static_cast<uint64_t>(requestedLength));
            FuzzCheck(start < region && received.size() <= region - start);
            FuzzCheck(std::memcmp(received.data(), s_Contents.data() + offset + start, received.size()) == 0);
        }
        // A request is finished exactly when its last chunk was read (or was empty).
        if (finished && requestedLength > 0 && received.empty())
            FuzzCheck(false);
    }
    // The buffers lent to the requests are back; the pool is emptied for the next input.
    while (VideoBufferPool::GetPooledCount() > 0)
        VideoBufferPool::Tick();
    return 0;
}
