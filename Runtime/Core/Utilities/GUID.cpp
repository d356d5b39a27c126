/*
 * Creates 128-bit identifiers and converts them to and from hexadecimal text. Init tries the
 * system call, then the random device, then a hash of clocks and process state, and stamps the
 * version bits over whichever answered. The two text conversions walk the digits in mirrored
 * order, so they undo each other. The fallback's atomic counter is the only mutable state that
 * calls share.
 */
#include "Runtime/Core/Utilities/GUID.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/SpookyHash.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace
{
const char kHexDigits[] = "0123456789abcdef";

bool ReadRandomBytes(uint8_t* out, size_t count)
{
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what has arrived.
    size_t done = 0;
    while (done < count)
    {
        const ssize_t got = getrandom(out + done, count - done, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(got);
    }
    if (done == count)
        return true;

    // Kernels without the system call still have the device.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    done = 0;
    while (done < count)
    {
        const ssize_t got = read(fd, out + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file stops the loop too; otherwise a read of zero bytes would repeat forever.
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    return done == count;
}

// Last resort when the system gives no randomness: distinct per call and per process, though
// not unpredictable.
void FillFallbackBytes(uint8_t* out)
{
    static std::atomic<uint64_t> s_Counter(0);
    struct
    {
        timespec realtime;
        timespec monotonic;
        uint64_t counter;
        pid_t pid;
        const void* stack;
    } seedSource;
    // The whole struct is hashed, padding included, so the padding needs a defined value.
    memset(&seedSource, 0, sizeof(seedSource));
    clock_gettime(CLOCK_REALTIME, &seedSource.realtime);
    clock_gettime(CLOCK_MONOTONIC, &seedSource.monotonic);
    // Separates calls that read the same clock values.
    seedSource.counter = s_Counter.fetch_add(1);
    seedSource.pid = getpid();
    seedSource.stack = &seedSource;
    uint64_t h1 = 0;
    uint64_t h2 = 0;
    SpookyHash128(&seedSource, sizeof(seedSource), &h1, &h2);
    memcpy(out, &h1, 8);
    memcpy(out + 8, &h2, 8);
}
} // namespace

void GUID::Init()
{
    uint8_t bytes[16];
    if (!ReadRandomBytes(bytes, sizeof(bytes)))
    {
        ErrorString("GUID::Init: the system random source failed; using a time-based identifier");
        FillFallbackBytes(bytes);
    }
    // Version 4 and the standard variant, as a platform's random UUID carries them.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // 0xFF becomes 0xBF: the top two bits are fixed at 10. The fixed bits also mean that Init
    // can't produce the empty GUID.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    memcpy(data, bytes, sizeof(data));
}

bool GUID::operator<(const GUID& other) const
{
    for (int i = 0; i < 4; ++i)
    {
        if (data[i] != other.data[i])
            return data[i] < other.data[i];
    }
    return false;
}

void GUIDToString(const GUID& guid, char* buffer)
{
    for (int i = 0; i < 4; ++i)
    {
        uint32_t word = guid.data[i];
        for (int j = 0; j < 8; ++j)
        {
            // The word 0x1234ABCD is written as dcba4321.
            buffer[8 * i + j] = kHexDigits[word & 0xF];
            word >>= 4;
        }
    }
}

core::string GUIDToString(const GUID& guid)
{
    char text[kGUIDStringLength];
    GUIDToString(guid, text);
    return core::string(text, kGUIDStringLength, kMemString);
}

GUID StringToGUID(const char* text, size_t length)
{
    if (text == nullptr || length != kGUIDStringLength)
        return GUID();
    GUID guid;
    for (int i = 0; i < 4; ++i)
    {
        uint32_t word = 0;
        // The last digit is the most significant, so reading starts there: dcba4321 gives
        // 0x1234ABCD again.
        for (int j = 7; j >= 0; --j)
        {
            const int value = HexDigitValue(text[8 * i + j]);
            if (value < 0)
                return GUID();
            word = (word << 4) | static_cast<uint32_t>(value);
        }
        guid.data[i] = word;
    }
    return guid;
}

GUID StringToGUID(const core::string& text)
{
    return StringToGUID(text.c_str(), text.size());
}
