#pragma once
// Test support: the Vorbis payload of a clip container's first entry decoded by libvorbisfile on
// its own, interleaved, as the reference the kit's own decoding must equal. Any thread.

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace FMODTesting
{
// Empty when libvorbisfile cannot open the payload; channels (when given) receives its count.
inline std::vector<float> DecodeFirstVorbisPayload(const std::vector<unsigned char>& container, int* channels = nullptr)
{
    struct Source
    {
        const unsigned char* data;
        size_t size;
        size_t at;
    };
    // The first entry's payload offset and size follow the 12-byte header at entry bytes 16 and 20.
    uint32_t offset = 0;
    uint32_t size = 0;
    std::memcpy(&offset, &container[12 + 16], 4);
    std::memcpy(&size, &container[12 + 20], 4);
    Source source{container.data() + offset, size, 0};
    ov_callbacks callbacks = {[](void* ptr, size_t itemSize, size_t count, void* from) -> size_t
                              {
                                  Source* s = static_cast<Source*>(from);
                                  const size_t items = std::min(count, (s->size - s->at) / itemSize);
                                  std::memcpy(ptr, s->data + s->at, items * itemSize);
                                  s->at += items * itemSize;
                                  return items;
                              },
                              nullptr, nullptr, nullptr};
    OggVorbis_File file;
    std::vector<float> decoded;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0)
        return decoded;
    const int count = ov_info(&file, -1)->channels;
    if (channels != nullptr)
        *channels = count;
    for (;;)
    {
        float** pcm = nullptr;
        int section = 0;
        const long got = ov_read_float(&file, &pcm, 4096, &section);
        if (got <= 0)
            break;
        for (long f = 0; f < got; ++f)
            for (int c = 0; c < count; ++c)
                decoded.push_back(pcm[c][f]);
    }
    ov_clear(&file);
    return decoded;
}
} // namespace FMODTesting
