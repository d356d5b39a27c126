// Feeds arbitrary bytes as the text form of a script's GUID, whole and as a nul-terminated string.
// Exactly 32 hexadecimal digits (either case) read as the GUID whose text is those digits in lower
// case; anything else reads as the empty GUID. Nothing may read past the text.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Utilities/GUID.h"
#include "fuzz/FuzzSupport.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
bool AllHex(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

void Check(const char* text, size_t length)
{
    const GUID guid = StringToGUID(text, length);
    if (length != kGUIDStringLength || !AllHex(text, length))
    {
        FuzzCheck(!guid.IsValid());
        return;
    }
    char written[kGUIDStringLength];
    GUIDToString(guid, written);
    for (size_t i = 0; i < kGUIDStringLength; ++i)
        FuzzCheck(written[i] == std::tolower(static_cast<unsigned char>(text[i])));
    FuzzCheck(StringToGUID(written, kGUIDStringLength) == guid);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's length, so that a read past the text is caught.
    std::vector<char> text(data, data + size);
    Check(text.data(), text.size());
    text.push_back(0);
    const core::string string(text.data(), kMemString);
    Check(string.c_str(), std::strlen(text.data()));
    FuzzCheck(StringToGUID(string) == StringToGUID(text.data(), std::strlen(text.data())));
    return 0;
}
