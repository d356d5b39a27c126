#include "Kits/FMOD/FMODSound.h"

#include <vorbis/vorbisenc.h>

#include <cstring>

namespace FMOD
{
namespace
{
void Put32(std::vector<unsigned char>* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void Set32(std::vector<unsigned char>* out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        (*out)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutPage(std::vector<unsigned char>* out, const ogg_page& page)
{
    out->insert(out->end(), page.header, page.header + page.header_len);
    out->insert(out->end(), page.body, page.body + page.body_len);
}

// Encodes the samples as one Ogg Vorbis stream; false when the encoder refuses the format.
bool EncodeVorbis(const ClipEntry& entry, std::vector<unsigned char>* out)
{
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, entry.channels, entry.rate, entry.quality) != 0)
    {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // A fixed serial number: the same samples always give the same bytes.
    ogg_stream_init(&stream, 0x56434C50);

    ogg_packet header;
    ogg_packet commentPacket;
    ogg_packet codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        PutPage(out, page);

    const size_t frames = entry.samples.size() / static_cast<size_t>(entry.channels);
    const size_t chunk = 1024;
    size_t done = 0;
    bool ended = false;
    while (!ended)
    {
        const size_t now = frames - done < chunk ? frames - done : chunk;
        if (now == 0)
        {
            vorbis_analysis_wrote(&dsp, 0);
        }
        else
        {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(now));
            for (size_t f = 0; f < now; ++f)
                for (int c = 0; c < entry.channels; ++c)
                    buffer[c][f] = entry.samples[(done + f) * entry.channels + c] / 32768.0f;
            vorbis_analysis_wrote(&dsp, static_cast<int>(now));
            done += now;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0)
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                {
                    PutPage(out, page);
                    if (ogg_page_eos(&page))
                        ended = true;
                }
            }
        }
        if (now == 0)
            ended = true;
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        PutPage(out, page);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}
} // namespace

FMOD_RESULT ClipContainer_Write(const ClipEntry* entries, int count, std::vector<unsigned char>* out)
{
    if (entries == nullptr || out == nullptr || count < 1 || count > 4096)
        return FMOD_ERR_INVALID_PARAM;
    for (int i = 0; i < count; ++i)
    {
        const ClipEntry& entry = entries[i];
        if (entry.channels < 1 || entry.channels > 8 || entry.rate < 8000 || entry.rate > 192000 ||
            (entry.codec != 0 && entry.codec != 1) || entry.samples.empty() ||
            entry.samples.size() % static_cast<size_t>(entry.channels) != 0 ||
            entry.samples.size() / entry.channels > UINT32_MAX)
            return FMOD_ERR_INVALID_PARAM;
    }
    std::vector<unsigned char> written;
    written.insert(written.end(), {'V', 'C', 'L', 'P'});
    Put32(&written, 1);
    Put32(&written, static_cast<uint32_t>(count));
    const size_t table = written.size();
    written.resize(table + static_cast<size_t>(count) * 24);
    for (int i = 0; i < count; ++i)
    {
        const ClipEntry& entry = entries[i];
        const size_t at = written.size();
        if (entry.codec == 0)
        {
            for (int16_t sample : entry.samples)
            {
                written.push_back(static_cast<unsigned char>(static_cast<uint16_t>(sample) & 0xFF));
                written.push_back(static_cast<unsigned char>(static_cast<uint16_t>(sample) >> 8));
            }
        }
        else if (!EncodeVorbis(entry, &written))
        {
            return FMOD_ERR_FORMAT;
        }
        if (written.size() > UINT32_MAX)
            return FMOD_ERR_INVALID_PARAM;
        const size_t slot = table + static_cast<size_t>(i) * 24;
        Set32(&written, slot, static_cast<uint32_t>(entry.channels));
        Set32(&written, slot + 4, static_cast<uint32_t>(entry.rate));
        Set32(&written, slot + 8, static_cast<uint32_t>(entry.samples.size() / entry.channels));
        Set32(&written, slot + 12, static_cast<uint32_t>(entry.codec));
        Set32(&written, slot + 16, static_cast<uint32_t>(at));
        Set32(&written, slot + 20, static_cast<uint32_t>(written.size() - at));
    }
    out->swap(written);
    return FMOD_OK;
}
} // namespace FMOD
