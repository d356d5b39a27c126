/*
 * Loads sounds from the file hooks or the C library, turns them into interleaved float samples in
 * memory and answers the Sound calls about them. createSound opens a sound on the calling thread
 * or leaves it to the KitLoader thread; both go through KitOpenSound, which reads the bytes, picks
 * a reader by the leading magic and starts a decoder. A plain sound is decoded whole at its open,
 * while a stream gets its first second there and one more per loader turn. Decoders point into the
 * sound's file bytes, so those stay until decoding ends. The atomic m_Decoded tells other threads
 * how many frames they may read.
 */
#include "Kits/FMOD/KitInternal.h"

#include "Runtime/Core/Threads/Thread.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace FMOD
{
namespace
{
// The mutex is recursive, so a thread that already holds the system's lock may take it again.
typedef std::lock_guard<std::recursive_mutex> Guard;

// While this is true the loader takes no sound from its queue; one it has already taken still
// finishes its turn.
std::atomic<bool> g_HoldLoading{false};

// A sound's samples are allocated whole at the open: this bounds what a file may ask for.
const uint64_t kMaxSamples = uint64_t(1) << 26;
// With 24 bytes an entry, the largest table a container may have is 98304 bytes.
const uint32_t kMaxEntries = 4096;
// Six little-endian 32-bit fields: channels, rate, frames, codec, payload offset and payload size.
const uint32_t kEntryBytes = 24;
// Four magic bytes, a word that must be 1, and the entry count.
const uint32_t kHeaderBytes = 12;
// A Vorbis packet gives at most 2048 frames and takes at least one byte.
const uint64_t kVorbisFramesPerByte = 2048;
// The buffer grows by at most this much per read, so a large claimed size costs memory only as
// data really arrives.
const size_t kReadChunk = 65536;

// The cast is unchecked. It holds because the sounds handed out by createSound and getSubSound are
// SoundImpl objects.
SoundImpl* Impl(Sound* sound)
{
    return static_cast<SoundImpl*>(sound);
}

// Little-endian on any host: bytes 01 02 00 00 give 513. The last byte is widened to unsigned
// first, since shifting a value of 128 or more by 24 would overflow an int.
uint32_t U32(const unsigned char* at)
{
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint16_t U16(const unsigned char* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Reads the sound's bytes: through the file hooks when installed, else the C library's files.
FMOD_RESULT ReadSoundFile(SoundImpl* sound, KitVector<unsigned char>* bytes)
{
    SystemImpl* system = sound->m_System;
    bytes->clear();
    if (system->m_FileOpen != nullptr)
    {
        unsigned int fileSize = 0;
        void* handle = nullptr;
        void* userdata = nullptr;
        FMOD_RESULT result = system->m_FileOpen(sound->m_Name.c_str(), 0, &fileSize, &handle, &userdata);
        if (result != FMOD_OK)
            return result;
        // The hooks report the size at the open, so an offset beyond it is refused before any
        // read.
        if (sound->m_FileOffset > fileSize)
            result = FMOD_ERR_FILE_COULDNOTSEEK;
        else if (sound->m_FileOffset != 0 && system->m_FileSeek != nullptr)
            result = system->m_FileSeek(handle, sound->m_FileOffset, userdata);
        // A length of zero means everything from the offset to the end. With an offset past the
        // end the subtraction wraps, but result already holds an error then and the loop does not
        // run.
        uint64_t wanted = sound->m_FileLength != 0 ? sound->m_FileLength : fileSize - sound->m_FileOffset;
        // A short read is not the end: the loop asks again until it has all it wants. For 100000
        // bytes it asks for 65536 and then 34464.
        while (result == FMOD_OK && bytes->size() < wanted)
        {
            const size_t at = bytes->size();
            const unsigned int ask = static_cast<unsigned int>(std::min<uint64_t>(kReadChunk, wanted - at));
            bytes->resize(at + ask);
            unsigned int got = 0;
            result = system->m_FileRead(handle, bytes->data() + at, ask, &got, userdata);
            // Cuts the buffer back to what was delivered. The clamp keeps a hook that reports more
            // than it was asked for from growing the buffer past the bytes it was given.
            bytes->resize(at + std::min(got, ask));
            // End of file before the wanted length counts as success here; the format readers
            // check their own sizes against what was read.
            if (result == FMOD_ERR_FILE_EOF || (result == FMOD_OK && got == 0))
            {
                result = FMOD_OK;
                break;
            }
        }
        // The handle is open by now, so it is closed after a failed seek or read as well.
        if (system->m_FileClose != nullptr)
            system->m_FileClose(handle, userdata);
        return result;
    }
    FILE* file = std::fopen(sound->m_Name.c_str(), "rb");
    if (file == nullptr)
        return FMOD_ERR_FILE_NOTFOUND;
    FMOD_RESULT result = FMOD_OK;
    if (std::fseek(file, static_cast<long>(sound->m_FileOffset), SEEK_SET) != 0)
        result = FMOD_ERR_FILE_COULDNOTSEEK;
    // The file's size is not asked for: without a length the loop reads until fread comes up
    // short, with the 32-bit limit as a ceiling.
    const uint64_t wanted = sound->m_FileLength != 0 ? sound->m_FileLength : UINT32_MAX;
    while (result == FMOD_OK && bytes->size() < wanted)
    {
        const size_t at = bytes->size();
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(kReadChunk, wanted - at));
        bytes->resize(at + ask);
        const size_t got = std::fread(bytes->data() + at, 1, ask, file);
        bytes->resize(at + got);
        // fread returns less than asked only at the end of the file or on an error, and ferror
        // tells the two apart.
        if (got < ask)
        {
            if (std::ferror(file))
                result = FMOD_ERR_FILE_BAD;
            break;
        }
    }
    std::fclose(file);
    return result;
}

// Integer or float PCM from bytes the sound keeps.
class PcmDecoder final : public KitDecoder
{
public:
    // Keeps the pointer and copies nothing, so the bytes must stay where they are for as long as
    // the decoder is used.
    PcmDecoder(const unsigned char* data, int channels, int bits, bool isFloat)
        : m_Data(data), m_Channels(channels), m_Bytes(bits / 8), m_Float(isFloat)
    {
    }
    // Moves m_Data on with each sample, so the next call carries on where this one stopped. There
    // is no check for the end: both openers make sure the data holds all the sound's frames, and
    // DecodeUntil does not ask for more than those.
    long Decode(float* out, uint32_t frames) override
    {
        const size_t count = static_cast<size_t>(frames) * m_Channels;
        for (size_t i = 0; i < count; ++i, m_Data += m_Bytes)
            out[i] = Sample(m_Data);
        return static_cast<long>(frames);
    }

private:
    // Maps integer samples to the range from -1 up to just below 1. Eight-bit samples are unsigned
    // with silence at 128, so 0 gives -1 and 255 gives about 0.992; the wider ones are signed.
    float Sample(const unsigned char* at) const
    {
        switch (m_Bytes)
        {
        case 1:
            return (static_cast<int>(at[0]) - 128) / 128.0f;
        case 2:
            return static_cast<int16_t>(U16(at)) / 32768.0f;
        case 3:
        {
            // The three bytes go into the top of a 32-bit word, which puts their sign bit in the
            // word's sign bit and needs no separate sign extension. Bytes 00 00 40 become
            // 0x40000000, which is 0.5, and 00 00 80 becomes -1.
            const int32_t value =
                static_cast<int32_t>((at[0] << 8) | (at[1] << 16) | (static_cast<uint32_t>(at[2]) << 24));
            return static_cast<float>(value / 2147483648.0);
        }
        default:
        {
            const uint32_t bits = U32(at);
            if (m_Float)
            {
                float value;
                // Copying the bits avoids reading an integer through a float pointer, which the
                // language does not allow. Float samples are passed on unscaled and unclamped.
                std::memcpy(&value, &bits, sizeof(value));
                return value;
            }
            return static_cast<float>(static_cast<int32_t>(bits) / 2147483648.0);
        }
        }
    }

    // The next sample to read; the bytes belong to the sound, not to the decoder.
    const unsigned char* m_Data;
    int m_Channels;
    int m_Bytes;
    bool m_Float;
};

// One Ogg Vorbis stream in memory through libvorbisfile.
class VorbisDecoder final : public KitDecoder
{
public:
    VorbisDecoder(const unsigned char* data, size_t size) : m_Data(data), m_Size(size) {}
    ~VorbisDecoder() override
    {
        // m_File holds something to free only after a successful open.
        if (m_Open)
            ov_clear(&m_File);
    }
    // Opens the stream; false unless it has these channels and this rate.
    bool Open(int channels, int rate)
    {
        // There is no close callback because the bytes are not the decoder's to free. Seek and
        // Tell let the library treat the memory as a seekable file.
        ov_callbacks callbacks = {&VorbisDecoder::Read, &VorbisDecoder::Seek, nullptr, &VorbisDecoder::Tell};
        // The library keeps this pointer as its data source, so the decoder must not move in
        // memory after Open.
        if (ov_open_callbacks(this, &m_File, nullptr, 0, callbacks) != 0)
            return false;
        // Set before the format is checked, so that the destructor also clears a stream refused
        // for its channels or rate.
        m_Open = true;
        const vorbis_info* info = ov_info(&m_File, -1);
        m_Channels = channels;
        // The sample buffer is sized and played by the container entry's numbers, so a stream that
        // disagrees with them would overrun the buffer or play at the wrong speed.
        return info != nullptr && info->channels == channels && info->rate == rate;
    }
    // Fills out with interleaved frames and returns how many it wrote: fewer than asked at the end
    // of the stream, 0 when nothing is left, -1 for bad data.
    long Decode(float* out, uint32_t frames) override
    {
        uint32_t written = 0;
        while (written < frames)
        {
            float** pcm = nullptr;
            int section = 0;
            // The library may return fewer frames than asked, so the outer loop goes on until the
            // request is filled or the stream ends.
            const long got =
                ov_read_float(&m_File, &pcm, static_cast<int>(std::min<uint32_t>(frames - written, 4096)), &section);
            if (got == 0)
                break;
            // A negative count is a gap or an error in the data. A section other than 0 is a
            // further stream chained behind the first, which could have another channel count or
            // rate.
            if (got < 0 || section != 0)
                return -1;
            // The library gives one array per channel, while the sound keeps channels side by
            // side: in stereo, channel 1 of frame 2 goes to index 5.
            for (long f = 0; f < got; ++f)
                for (int c = 0; c < m_Channels; ++c)
                    out[(static_cast<size_t>(written) + f) * m_Channels + c] = pcm[c][f];
            written += static_cast<uint32_t>(got);
        }
        return static_cast<long>(written);
    }

private:
    // Follows fread's contract: it copies whole items only and returns their number. Dividing the
    // remaining bytes by size, rather than multiplying count by size, cannot overflow.
    static size_t Read(void* ptr, size_t size, size_t count, void* source)
    {
        VorbisDecoder* self = static_cast<VorbisDecoder*>(source);
        if (size == 0)
            return 0;
        const size_t items = std::min(count, (self->m_Size - self->m_At) / size);
        std::memcpy(ptr, self->m_Data + self->m_At, items * size);
        self->m_At += items * size;
        return items;
    }
    // Accepts positions from 0 up to and including m_Size, as a seek to the very end is how a
    // reader learns the length. A refused seek leaves the position as it was.
    static int Seek(void* source, ogg_int64_t offset, int whence)
    {
        VorbisDecoder* self = static_cast<VorbisDecoder*>(source);
        const ogg_int64_t base = whence == SEEK_SET   ? 0
                                 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(self->m_At)
                                                      : static_cast<ogg_int64_t>(self->m_Size);
        const ogg_int64_t to = base + offset;
        if (to < 0 || to > static_cast<ogg_int64_t>(self->m_Size))
            return -1;
        self->m_At = static_cast<size_t>(to);
        return 0;
    }
    static long Tell(void* source) { return static_cast<long>(static_cast<VorbisDecoder*>(source)->m_At); }

    const unsigned char* m_Data;
    size_t m_Size;
    // Stays at or below m_Size; Read relies on that when it subtracts the two.
    size_t m_At = 0;
    OggVorbis_File m_File{};
    bool m_Open = false;
    int m_Channels = 0;
};

// Decodes what a sound's decoder has left, up to frame `until`; false for a bad file.
bool DecodeUntil(SoundImpl* sound, uint32_t until)
{
    // Relaxed is enough because the thread that decodes is also the one that stores this count.
    uint32_t decoded = sound->m_Decoded.load(std::memory_order_relaxed);
    // m_Samples has room for m_Frames frames, so this clamp is what keeps the decoder's writes
    // inside it.
    until = std::min(until, sound->m_Frames);
    while (decoded < until)
    {
        const long got = sound->m_Decoder->Decode(
            sound->m_Samples.data() + static_cast<size_t>(decoded) * sound->m_Channels, until - decoded);
        // Zero is a failure too: the data ended before giving the number of frames the file
        // promised.
        if (got <= 0)
            return false;
        decoded += static_cast<uint32_t>(got);
        // Stored after the samples are written and with release order, so a thread that sees the
        // new count with an acquire load also sees the samples below it.
        sound->m_Decoded.store(decoded, std::memory_order_release);
    }
    return true;
}

// The null pointer is also a state: StillDecoding and KitDecodeMore take it to mean that nothing
// is left to decode.
void DropDecoder(SoundImpl* sound)
{
    KitDelete(sound->m_Decoder);
    sound->m_Decoder = nullptr;
}

// Makes a playable sound of decoder's frames: all of them, or a stream's first second.
FMOD_RESULT StartDecoding(SoundImpl* sound, KitDecoder* decoder, int channels, int rate, uint32_t frames)
{
    // Callers pass on what KitNew returned without looking at it, so a failed allocation is caught
    // here.
    if (decoder == nullptr)
        return FMOD_ERR_MEMORY;
    // From here the sound owns the decoder. An error below leaves it in place for FreeSound to
    // drop.
    sound->m_Decoder = decoder;
    sound->m_Channels = channels;
    sound->m_Rate = rate;
    sound->m_Frames = frames;
    sound->m_LoopStart = 0;
    // The loop end is the last frame played, not one past it: 44100 frames loop from 0 to 44099.
    // The openers refuse zero frames, so this does not wrap.
    sound->m_LoopEnd = frames - 1;
    // A stream gets its full buffer at once too, so the samples do not move while the loader
    // thread keeps adding to them. Frames not yet decoded are silence.
    sound->m_Samples.assign(static_cast<size_t>(frames) * channels, 0.0f);
    const bool stream = (sound->m_Mode & FMOD_CREATESTREAM) != 0;
    // One second is as many frames as the rate. For a shorter stream DecodeUntil stops at its last
    // frame.
    const uint32_t first = stream ? static_cast<uint32_t>(rate) : frames;
    if (!DecodeUntil(sound, first))
        return FMOD_ERR_FILE_BAD;
    // A stream of a second or less is complete already and needs no turn on the loader thread.
    if (!stream || sound->m_Decoded.load() >= frames)
        DropDecoder(sound);
    return FMOD_OK;
}

// Makes one sub-sound for each table entry, with a decoder that points into the parent's bytes.
// The first bad entry fails the whole open and leaves the sub-sounds made so far in the list. The
// magic was checked by OpenSound.
FMOD_RESULT OpenContainer(SoundImpl* sound)
{
    const KitVector<unsigned char>& bytes = sound->m_Bytes;
    const uint64_t size = bytes.size();
    if (size < kHeaderBytes || U32(bytes.data() + 4) != 1)
        return FMOD_ERR_FILE_BAD;
    const uint32_t count = U32(bytes.data() + 8);
    // Checks that the whole table lies inside the file before any entry is read: two entries need
    // 12 + 48 = 60 bytes.
    if (count == 0 || count > kMaxEntries || kHeaderBytes + uint64_t(count) * kEntryBytes > size)
        return FMOD_ERR_FILE_BAD;
    for (uint32_t i = 0; i < count; ++i)
    {
        const unsigned char* entry = bytes.data() + kHeaderBytes + i * kEntryBytes;
        const uint32_t channels = U32(entry);
        const uint32_t rate = U32(entry + 4);
        const uint32_t frames = U32(entry + 8);
        const uint32_t codec = U32(entry + 12);
        // Kept in 64 bits so that the sum with the payload cannot wrap. In 32 bits, 0xFFFFFFF0 +
        // 0x20 would give 0x10 and pass the size check.
        const uint64_t offset = U32(entry + 16);
        const uint64_t payload = U32(entry + 20);
        if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000 || frames == 0 || codec > 1 ||
            offset + payload > size || uint64_t(frames) * channels > kMaxSamples)
            return FMOD_ERR_FILE_BAD;
        // Codec 0 is 16-bit PCM and its size must match exactly: 1000 stereo frames take 4000
        // bytes. PcmDecoder relies on this, having no end check of its own.
        if (codec == 0 && payload != uint64_t(frames) * channels * 2)
            return FMOD_ERR_FILE_BAD;
        // Refuses a frame count that the payload cannot hold before a buffer is allocated for it:
        // 100 bytes can give at most 204800 frames.
        if (codec == 1 && frames > payload * kVorbisFramesPerByte)
            return FMOD_ERR_FILE_BAD;

        // In the list as soon as it exists, so the sound's release frees it whatever comes next.
        KitMakeRoom(sound->m_SubSounds);
        SoundImpl* sub = KitNew<SoundImpl>();
        if (sub == nullptr)
            return FMOD_ERR_MEMORY;
        sub->m_System = sound->m_System;
        // A sub-sound is known by its parent: release does not free it by itself, and it lives as
        // long as the parent.
        sub->m_Parent = sound;
        sub->m_Mode = sound->m_Mode;
        sub->m_Type = FMOD_SOUND_TYPE_CONTAINER;
        // This is what getFormat reports, for Vorbis entries as well, although the samples are
        // kept as floats.
        sub->m_Bits = 16;
        sound->m_SubSounds.push_back(sub);
        KitDecoder* decoder = nullptr;
        if (codec == 0)
        {
            decoder = KitNew<PcmDecoder>(bytes.data() + offset, static_cast<int>(channels), 16, false);
        }
        else
        {
            VorbisDecoder* vorbis = KitNew<VorbisDecoder>(bytes.data() + offset, static_cast<size_t>(payload));
            // A null pointer passes through to StartDecoding, which reports the lack of memory. A
            // stream that fails to open is deleted here because no sound owns it yet.
            if (vorbis != nullptr && !vorbis->Open(static_cast<int>(channels), static_cast<int>(rate)))
            {
                KitDelete(vorbis);
                return FMOD_ERR_FILE_BAD;
            }
            decoder = vorbis;
        }
        const FMOD_RESULT result =
            StartDecoding(sub, decoder, static_cast<int>(channels), static_cast<int>(rate), frames);
        if (result != FMOD_OK)
            return result;
    }
    return FMOD_OK;
}

// Walks the chunks, noting where the format and the data are, and checks them only after the walk,
// so their order does not matter. If a chunk occurs twice, the later one counts.
FMOD_RESULT OpenWav(SoundImpl* sound)
{
    const KitVector<unsigned char>& bytes = sound->m_Bytes;
    const size_t size = bytes.size();
    const unsigned char* format = nullptr;
    uint32_t formatSize = 0;
    const unsigned char* data = nullptr;
    uint32_t dataSize = 0;
    // The chunks start after the 12 bytes of RIFF, size and WAVE. Fewer than 8 bytes at the end
    // cannot hold a chunk header and are ignored.
    for (size_t at = 12; at + 8 <= size;)
    {
        const uint32_t chunk = U32(bytes.data() + at + 4);
        // The loop condition guarantees that size - at - 8 does not wrap; adding chunk to the
        // position instead could, where size_t has 32 bits.
        if (chunk > size - at - 8)
            return FMOD_ERR_FILE_BAD;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0)
        {
            format = bytes.data() + at + 8;
            formatSize = chunk;
        }
        else if (std::memcmp(bytes.data() + at, "data", 4) == 0)
        {
            data = bytes.data() + at + 8;
            dataSize = chunk;
        }
        // Chunks are padded to an even length: one of 5 bytes moves the position by 8 + 5 + 1 =
        // 14.
        at += 8 + static_cast<size_t>(chunk) + (chunk & 1);
    }
    if (format == nullptr || formatSize < 16 || data == nullptr)
        return FMOD_ERR_FILE_BAD;
    uint16_t tag = U16(format);
    const int channels = U16(format + 2);
    const uint32_t rate = U32(format + 4);
    const int bits = U16(format + 14);
    // 0xFFFE marks the extensible format, where the real tag is the first two bytes of the
    // sub-format at offset 24; hence the 26 bytes.
    if (tag == 0xFFFE && formatSize >= 26)
        tag = U16(format + 24);
    const bool isFloat = tag == 3;
    // Tag 1 is integer PCM and tag 3 is float, taken in 32 bits only. Channels and bits have to
    // pass here before the next division, which would otherwise divide by zero.
    if ((tag != 1 && !isFloat) || (isFloat && bits != 32) || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
        channels < 1 || channels > 8 || rate < 1000 || rate > 192000)
        return FMOD_ERR_FILE_BAD;
    // Rounds down, so an incomplete last frame is dropped: 1003 bytes of 16-bit stereo make 250
    // frames.
    const uint32_t frames = dataSize / (static_cast<uint32_t>(channels) * (bits / 8));
    if (frames == 0 || uint64_t(frames) * channels > kMaxSamples)
        return FMOD_ERR_FILE_BAD;
    sound->m_Bits = bits;
    return StartDecoding(sound, KitNew<PcmDecoder>(data, channels, bits, isFloat), channels, static_cast<int>(rate),
                         frames);
}
} // namespace

bool KitLoadingHeld()
{
    return g_HoldLoading.load(std::memory_order_acquire);
}

// Wakes nobody: the loader and WaitIdle notice the change at their next 5 ms timeout.
void Testing_HoldLoading(bool hold)
{
    g_HoldLoading.store(hold, std::memory_order_release);
}

namespace
{
// The format is chosen by the file's leading bytes alone; neither the name nor the suggested type
// plays a part. Each magic is compared only after a check that the file is long enough to hold it.
FMOD_RESULT OpenSound(SoundImpl* sound)
{
    FMOD_RESULT result = ReadSoundFile(sound, &sound->m_Bytes);
    if (result != FMOD_OK)
        return result;
    const KitVector<unsigned char>& bytes = sound->m_Bytes;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "VCLP", 4) == 0)
    {
        sound->m_Type = FMOD_SOUND_TYPE_CONTAINER;
        result = OpenContainer(sound);
    }
    else if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
             std::memcmp(bytes.data() + 8, "WAVE", 4) == 0)
    {
        sound->m_Type = FMOD_SOUND_TYPE_WAV;
        result = OpenWav(sound);
    }
    else
    {
        // Tracker modules among them: the kit has no reader for them.
        result = FMOD_ERR_FORMAT;
    }
    bool decoding = sound->m_Decoder != nullptr;
    for (SoundImpl* sub : sound->m_SubSounds)
        decoding = decoding || sub->m_Decoder != nullptr;
    // Only a live decoder still needs the file's bytes. Swapping with an empty vector gives the
    // memory back, which clear would not do.
    if (result != FMOD_OK || !decoding)
        KitVector<unsigned char>().swap(sound->m_Bytes);
    // Sub-sounds become ready together, after the last one has opened, and before the caller marks
    // the parent. Whoever sees the parent ready therefore finds its sub-sounds ready too.
    if (result == FMOD_OK)
        for (SoundImpl* sub : sound->m_SubSounds)
            sub->m_OpenState.store(FMOD_OPENSTATE_READY, std::memory_order_release);
    return result;
}
} // namespace

// Runs on createSound's thread or on the loader's. It leaves the sound's own open state to the
// caller, and after a failure the sound may still hold sub-sounds and decoders, which FreeSound
// clears.
FMOD_RESULT KitOpenSound(SoundImpl* sound)
{
    // The kit's containers throw when the memory hooks give nothing; the open fails instead.
    try
    {
        return OpenSound(sound);
    }
    catch (const std::bad_alloc&)
    {
        return FMOD_ERR_MEMORY;
    }
}

// Gives the sound and its sub-sounds one more second each where they still have a decoder, and
// returns true while any of them needs another turn.
bool KitDecodeMore(SoundImpl* sound)
{
    bool more = false;
    const auto step = [&more](SoundImpl* one)
    {
        if (one->m_Decoder == nullptr)
            return;
        // At 44100 Hz a stream with 44100 frames decoded goes on to 88200; DecodeUntil cuts this
        // to the sound's length.
        const uint32_t until = one->m_Decoded.load(std::memory_order_relaxed) + static_cast<uint32_t>(one->m_Rate);
        // A stream that turns out bad stops where it is: what was decoded still plays.
        if (!DecodeUntil(one, until) || one->m_Decoded.load() >= one->m_Frames)
            DropDecoder(one);
        else
            more = true;
    };
    try
    {
        step(sound);
        for (SoundImpl* sub : sound->m_SubSounds)
            step(sub);
    }
    catch (const std::bad_alloc&)
    {
        more = false;
    }
    // False tells the loader not to queue the sound again, so no later turn reads from the bytes
    // given up here.
    if (!more)
        KitVector<unsigned char>().swap(sound->m_Bytes);
    return more;
}

namespace
{
// Reads the decoder pointers without a lock, so it may be called only while no other thread is
// decoding the sound: before it is queued, or on the loader thread during its turn.
bool StillDecoding(const SoundImpl* sound)
{
    if (sound->m_Decoder != nullptr)
        return true;
    for (const SoundImpl* sub : sound->m_SubSounds)
        if (sub->m_Decoder != nullptr)
            return true;
    return false;
}

// Sub-sounds go first, since their decoders point into the parent's bytes. The caller must already
// have taken the sound out of the system's list, and pointers from getSubSound end with the
// parent.
void FreeSound(SoundImpl* sound)
{
    for (SoundImpl* sub : sound->m_SubSounds)
        FreeSound(sub);
    sound->m_SubSounds.clear();
    DropDecoder(sound);
    KitDelete(sound);
}
} // namespace

// A turn in progress is finished before the join returns, and sounds still queued are left as they
// are. Setting m_Quit under the lock keeps Run from missing it between its check and its wait.
KitLoader::~KitLoader()
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Quit = true;
    }
    m_Wake.notify_all();
    // No thread exists if nothing was ever queued.
    if (m_Thread.joinable())
        m_Thread.join();
}

void KitLoader::Queue(SoundImpl* sound)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Throws with nothing queued: no memory, or no thread.
    KitMakeRoom(m_Queue);
    // The thread starts with the first sound. It needs m_Lock before it looks at the queue, so it
    // cannot get there until this call has added the sound.
    if (!m_Thread.joinable())
        m_Thread = std::thread([this] { Run(); });
    m_Queue.push_back(sound);
    m_Wake.notify_all();
}

void KitLoader::Forget(SoundImpl* sound)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Queue.erase(std::remove(m_Queue.begin(), m_Queue.end(), sound), m_Queue.end());
    m_Idle.wait(lock, [this, sound] { return m_Current != sound; });
}

// Returns once the queue is empty and no sound is being worked on, which for streams means decoded
// to the end. It also returns while loading is held, because the queue would not drain then.
void KitLoader::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    while ((!m_Queue.empty() || m_Current != nullptr) && !KitLoadingHeld())
        m_Idle.wait_for(lock, std::chrono::milliseconds(5));
}

// Takes the sound at the front, does one turn of work on it without the lock, and puts it back at
// the end if more is left, so that several streams advance in step.
void KitLoader::Run()
{
    Thread::SetCurrentThreadName("FMOD loader");
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;)
    {
        // The wait has a timeout because releasing the hold sends no notification.
        m_Wake.wait_for(lock, std::chrono::milliseconds(5),
                        [this] { return m_Quit || (!m_Queue.empty() && !KitLoadingHeld()); });
        if (m_Quit)
            return;
        if (m_Queue.empty() || KitLoadingHeld())
            continue;
        SoundImpl* sound = m_Queue.front();
        m_Queue.erase(m_Queue.begin());
        // Set under the same lock as the removal from the queue, so no other thread finds the
        // sound in neither place.
        m_Current = sound;
        // Reading and decoding can take long; without the unlock, Queue would block its caller for
        // all that time.
        lock.unlock();
        bool again = false;
        // A sound still marked as loading came from a non-blocking createSound and has not been
        // opened. Any other is an open stream that needs its next second.
        if (sound->m_OpenState.load(std::memory_order_acquire) == FMOD_OPENSTATE_LOADING)
        {
            const FMOD_RESULT result = KitOpenSound(sound);
            // A plain field, so it has to be written before the release store of the state;
            // getOpenState reads it only after seeing the error state.
            sound->m_OpenResult = result;
            sound->m_OpenState.store(result == FMOD_OK ? FMOD_OPENSTATE_READY : FMOD_OPENSTATE_ERROR,
                                     std::memory_order_release);
            again = result == FMOD_OK && StillDecoding(sound);
        }
        else
        {
            again = KitDecodeMore(sound);
        }
        lock.lock();
        // Queued again before m_Current is cleared and under one lock, so WaitIdle cannot take a
        // stream between two turns for finished work.
        if (again)
            m_Queue.push_back(sound);
        m_Current = nullptr;
        m_Idle.notify_all();
    }
}

// The loader goes first: its destructor joins the thread, so nothing is decoding when the sounds
// are freed. With m_Loader null, a later createSound that needs a loader makes a new one.
void SystemImpl::ReleaseSounds()
{
    KitLoader* loader = m_Loader;
    m_Loader = nullptr;
    KitDelete(loader);
    for (SoundImpl* sound : m_Sounds)
        FreeSound(sound);
    m_Sounds.clear();
}

// A blocking call returns the error of the open itself. With FMOD_NONBLOCKING the file is not
// touched here: the call returns a sound that is still loading, and a failed open shows up later
// in getOpenState.
FMOD_RESULT System::createSound(const char* name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound)
{
    return KitEntry("System::createSound",
                    [&]() -> FMOD_RESULT
                    {
                        SystemImpl* self = static_cast<SystemImpl*>(this);
                        if (sound == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *sound = nullptr;
                        if (name == nullptr ||
                            (exinfo != nullptr && exinfo->cbsize != static_cast<int>(sizeof(FMOD_CREATESOUNDEXINFO))))
                            return FMOD_ERR_INVALID_PARAM;
                        if (!self->m_Initialised)
                            return FMOD_ERR_UNINITIALIZED;
                        SoundImpl* made = KitNew<SoundImpl>();
                        if (made == nullptr)
                            return FMOD_ERR_MEMORY;
                        // Until the sound is in the system's list (and the loader's queue, when it has
                        // one) it is this call's to free.
                        bool listed = false;
                        try
                        {
                            made->m_System = self;
                            made->m_Mode = mode;
                            made->m_Name = name;
                            if (exinfo != nullptr)
                            {
                                made->m_FileOffset = exinfo->fileoffset;
                                made->m_FileLength = exinfo->length;
                                made->m_Suggested = exinfo->suggestedsoundtype;
                                made->m_UserData = exinfo->userdata;
                            }
                            if ((mode & FMOD_NONBLOCKING) == 0)
                            {
                                // Opened without the system's lock, so a slow file does not hold
                                // up other threads that need it.
                                const FMOD_RESULT result = KitOpenSound(made);
                                if (result != FMOD_OK)
                                {
                                    // The sound is in no list and no queue yet, so it can be freed
                                    // directly.
                                    FreeSound(made);
                                    return result;
                                }
                                made->m_OpenState.store(FMOD_OPENSTATE_READY, std::memory_order_release);
                            }
                            KitLoader* loader = nullptr;
                            {
                                Guard guard(self->m_Lock);
                                // A loader is needed for a sound still to be opened and for a
                                // stream with frames left; a sound decoded whole does without.
                                if ((mode & FMOD_NONBLOCKING) != 0 || StillDecoding(made))
                                {
                                    // Done under the system's lock, so two threads creating sounds
                                    // at once cannot make two loaders.
                                    if (self->m_Loader == nullptr)
                                        self->m_Loader = KitNew<KitLoader>();
                                    if (self->m_Loader == nullptr)
                                        throw std::bad_alloc();
                                    loader = self->m_Loader;
                                }
                                self->m_Sounds.push_back(made);
                                listed = true;
                            }
                            // The last step that can throw. Once it succeeds the loader may
                            // already be working on the sound, so nothing after it may fail and
                            // free the sound.
                            if (loader != nullptr)
                                loader->Queue(made);
                        }
                        catch (...)
                        {
                            // Reached with listed set when Queue threw, in which case the loader
                            // did not take the sound; only the system's list still has it.
                            if (listed)
                            {
                                Guard guard(self->m_Lock);
                                self->m_Sounds.erase(std::remove(self->m_Sounds.begin(), self->m_Sounds.end(), made),
                                                     self->m_Sounds.end());
                            }
                            FreeSound(made);
                            throw;
                        }
                        *sound = made;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Sound::release()
{
    return KitEntry("Sound::release",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        SystemImpl* system = self->m_System;
                        if (self->m_Parent == nullptr && system->m_Loader != nullptr)
                            system->m_Loader->Forget(self);
                        Guard guard(system->m_Lock);
                        // Channels playing the sound or one of its sub-sounds are handed to
                        // QueueEnd before the samples are freed.
                        for (ChannelImpl* channel : system->m_Channels)
                        {
                            SoundImpl* played = channel->m_Sound;
                            if (played != nullptr && (played == self || played->m_Parent == self))
                                system->QueueEnd(channel);
                        }
                        // A sub-sound stays in its parent's list and is freed with it; releasing
                        // it only ends its channels.
                        if (self->m_Parent != nullptr)
                            return FMOD_OK;
                        system->m_Sounds.erase(std::remove(system->m_Sounds.begin(), system->m_Sounds.end(), self),
                                               system->m_Sounds.end());
                        FreeSound(self);
                        return FMOD_OK;
                    });
}

FMOD_RESULT Sound::getSystemObject(System** system)
{
    return KitEntry("Sound::getSystemObject",
                    [&]() -> FMOD_RESULT
                    {
                        if (system == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *system = Impl(this)->m_System;
                        return FMOD_OK;
                    });
}

// Can be called in any state, and each output may be null. A container reports 100 percent once it
// is ready, as it has no frames of its own.
FMOD_RESULT Sound::getOpenState(FMOD_OPENSTATE* openstate, unsigned int* percentbuffered, bool* starving,
                                FMOD_RESULT* result)
{
    return KitEntry("Sound::getOpenState",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        const FMOD_OPENSTATE state =
                            static_cast<FMOD_OPENSTATE>(self->m_OpenState.load(std::memory_order_acquire));
                        if (openstate != nullptr)
                            *openstate = state;
                        if (result != nullptr)
                            *result = state == FMOD_OPENSTATE_ERROR ? self->m_OpenResult : FMOD_OK;
                        if (starving != nullptr)
                            *starving = false;
                        if (percentbuffered != nullptr)
                        {
                            *percentbuffered = state == FMOD_OPENSTATE_READY ? 100 : 0;
                            // The share of frames decoded so far: 44100 of 176400 gives 25. The
                            // product is taken in 64 bits because it passes 32 bits from about 43
                            // million frames.
                            if (state == FMOD_OPENSTATE_READY && self->m_Frames > 0)
                                *percentbuffered =
                                    static_cast<unsigned int>(uint64_t(self->m_Decoded.load()) * 100 / self->m_Frames);
                        }
                        return FMOD_OK;
                    });
}

FMOD_RESULT Sound::getNumSubSounds(int* numsubsounds)
{
    return KitEntry("Sound::getNumSubSounds",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        if (numsubsounds == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *numsubsounds = 0;
                        if (!self->Ready())
                            return FMOD_ERR_NOTREADY;
                        *numsubsounds = static_cast<int>(self->m_SubSounds.size());
                        return FMOD_OK;
                    });
}

// The pointer still belongs to the parent and must not be used after the parent's release. A sound
// without sub-sounds refuses every index.
FMOD_RESULT Sound::getSubSound(int index, Sound** subsound)
{
    return KitEntry("Sound::getSubSound",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        if (subsound == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *subsound = nullptr;
                        if (!self->Ready())
                            return FMOD_ERR_NOTREADY;
                        if (index < 0 || static_cast<size_t>(index) >= self->m_SubSounds.size())
                            return FMOD_ERR_INVALID_PARAM;
                        *subsound = self->m_SubSounds[index];
                        return FMOD_OK;
                    });
}

namespace
{
// A time in the unit given as PCM frames of the sound; false for another unit.
bool ToFrames(const SoundImpl* sound, unsigned int value, FMOD_TIMEUNIT unit, uint64_t* frames)
{
    // Milliseconds are multiplied in 64 bits and rounded down: 1500 ms at 44100 Hz is 66150
    // frames.
    if (unit == FMOD_TIMEUNIT_PCM)
        *frames = value;
    else if (unit == FMOD_TIMEUNIT_MS)
        *frames = uint64_t(value) * static_cast<uint64_t>(sound->m_Rate) / 1000;
    else
        return false;
    return true;
}

// Also rounds down, so a time can shrink on the way there and back: 10 ms at 22050 Hz is 220
// frames, which reads back as 9 ms. The rate check guards the division.
bool FromFrames(const SoundImpl* sound, uint64_t frames, FMOD_TIMEUNIT unit, unsigned int* value)
{
    if (unit == FMOD_TIMEUNIT_PCM)
        *value = static_cast<unsigned int>(frames);
    else if (unit == FMOD_TIMEUNIT_MS && sound->m_Rate > 0)
        *value = static_cast<unsigned int>(frames * 1000 / static_cast<uint64_t>(sound->m_Rate));
    else
        return false;
    return true;
}
} // namespace

FMOD_RESULT KitSoundFrames(const SoundImpl* sound, unsigned int value, FMOD_TIMEUNIT unit, uint64_t* frames)
{
    return ToFrames(sound, value, unit, frames) ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT KitSoundTime(const SoundImpl* sound, uint64_t frames, FMOD_TIMEUNIT unit, unsigned int* value)
{
    return FromFrames(sound, frames, unit, value) ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT Sound::getLength(unsigned int* length, FMOD_TIMEUNIT lengthtype)
{
    return KitEntry("Sound::getLength",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        if (length == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        if (!self->Ready())
                            return FMOD_ERR_NOTREADY;
                        return KitSoundTime(self, self->m_Frames, lengthtype, length);
                    });
}

// Describes the source file's format, not the floats kept in memory. Each output may be null.
FMOD_RESULT Sound::getFormat(FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits)
{
    return KitEntry("Sound::getFormat",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        if (!self->Ready())
                            return FMOD_ERR_NOTREADY;
                        if (type != nullptr)
                            *type = self->m_Type;
                        if (format != nullptr)
                            *format = self->m_Bits == 8    ? FMOD_SOUND_FORMAT_PCM8
                                      : self->m_Bits == 24 ? FMOD_SOUND_FORMAT_PCM24
                                      : self->m_Bits == 32 ? FMOD_SOUND_FORMAT_PCM32
                                                           : FMOD_SOUND_FORMAT_PCM16;
                        if (channels != nullptr)
                            *channels = self->m_Channels;
                        if (bits != nullptr)
                            *bits = self->m_Bits;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Sound::getDefaults(float* frequency, int* priority)
{
    return KitEntry("Sound::getDefaults",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        if (!self->Ready())
                            return FMOD_ERR_NOTREADY;
                        if (frequency != nullptr)
                            *frequency = static_cast<float>(self->m_Rate);
                        if (priority != nullptr)
                            *priority = 128;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Sound::getMode(FMOD_MODE* mode)
{
    return KitEntry("Sound::getMode",
                    [&]() -> FMOD_RESULT
                    {
                        if (mode == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *mode = Impl(this)->m_Mode;
                        return FMOD_OK;
                    });
}

// Both points are inclusive, so equal ones loop a single frame. An end past the sound is pulled
// back to its last frame: with 100000 frames, 200000 becomes 99999. A start behind the resulting
// end is refused.
FMOD_RESULT Sound::setLoopPoints(unsigned int loopstart, FMOD_TIMEUNIT loopstarttype, unsigned int loopend,
                                 FMOD_TIMEUNIT loopendtype)
{
    return KitEntry("Sound::setLoopPoints",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        if (!self->Ready())
                            return FMOD_ERR_NOTREADY;
                        uint64_t start = 0;
                        uint64_t end = 0;
                        if (!ToFrames(self, loopstart, loopstarttype, &start) ||
                            !ToFrames(self, loopend, loopendtype, &end))
                            return FMOD_ERR_INVALID_PARAM;
                        if (self->m_Frames == 0)
                            return FMOD_ERR_INVALID_PARAM; // a container of sub-sounds has no frames to loop
                        end = std::min<uint64_t>(end, self->m_Frames - 1);
                        if (start > end)
                            return FMOD_ERR_INVALID_PARAM;
                        // Both points change under one lock, so a thread holding it does not see a
                        // new start with an old end.
                        Guard guard(self->m_System->m_Lock);
                        self->m_LoopStart = static_cast<uint32_t>(start);
                        self->m_LoopEnd = static_cast<uint32_t>(end);
                        return FMOD_OK;
                    });
}

FMOD_RESULT Sound::getLoopPoints(unsigned int* loopstart, FMOD_TIMEUNIT loopstarttype, unsigned int* loopend,
                                 FMOD_TIMEUNIT loopendtype)
{
    return KitEntry("Sound::getLoopPoints",
                    [&]() -> FMOD_RESULT
                    {
                        SoundImpl* self = Impl(this);
                        if (!self->Ready())
                            return FMOD_ERR_NOTREADY;
                        unsigned int start = 0;
                        unsigned int end = 0;
                        // Both values are converted before either is written, so a unit that is
                        // not supported leaves both outputs untouched. The unit is checked even
                        // where the pointer is null.
                        if (!FromFrames(self, self->m_LoopStart, loopstarttype, &start) ||
                            !FromFrames(self, self->m_LoopEnd, loopendtype, &end))
                            return FMOD_ERR_INVALID_PARAM;
                        if (loopstart != nullptr)
                            *loopstart = start;
                        if (loopend != nullptr)
                            *loopend = end;
                        return FMOD_OK;
                    });
}

// Does not ask whether the sound is ready, so it also works while the sound is loading.
FMOD_RESULT Sound::setUserData(void* userdata)
{
    return KitEntry("Sound::setUserData",
                    [&]() -> FMOD_RESULT
                    {
                        Impl(this)->m_UserData = userdata;
                        return FMOD_OK;
                    });
}

FMOD_RESULT Sound::getUserData(void** userdata)
{
    return KitEntry("Sound::getUserData",
                    [&]() -> FMOD_RESULT
                    {
                        if (userdata == nullptr)
                            return FMOD_ERR_INVALID_PARAM;
                        *userdata = Impl(this)->m_UserData;
                        return FMOD_OK;
                    });
}
} // namespace FMOD

// Writes the range only if it fits in 32 bits, and leaves info untouched otherwise. A size of 0
// makes createSound read from the offset to the end of the file.
FMOD_RESULT FMOD_CreateSoundExInfo_SetRange(FMOD_CREATESOUNDEXINFO* info, uint64_t offset, uint64_t size)
{
    // Each value is limited first, so the 64-bit sum cannot wrap. The sum needs its own check:
    // 4000000000 + 500000000 is too large although each part fits.
    if (info == nullptr || offset > UINT32_MAX || size > UINT32_MAX || offset + size > UINT32_MAX)
        return FMOD_ERR_INVALID_PARAM;
    info->fileoffset = static_cast<unsigned int>(offset);
    info->length = static_cast<unsigned int>(size);
    return FMOD_OK;
}
