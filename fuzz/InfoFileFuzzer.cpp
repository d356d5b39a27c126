// Feeds arbitrary bytes to the Info-file reader. Every setting it keeps must have a well-formed
// key and a value without line ends, NUL bytes or blanks at its ends, and the settings written
// back as key=value lines must read again to the same settings with nothing skipped. Any break
// of that is a finding.

#include "Kits/Foundation/Bundle.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InfoDictionary info;
    const int skipped = ParseInfoFile(reinterpret_cast<const char*>(data), size, "fuzz/Info.txt", info);
    FuzzCheck(skipped >= 0);
    std::string written;
    for (const auto& entry : info)
    {
        const core::string& key = entry.first;
        const core::string& value = entry.second;
        FuzzCheck(!key.empty());
        for (char c : key)
            FuzzCheck(IsInfoKeyCharacter(c));
        for (char c : value)
            FuzzCheck(c != '\n' && c != 0);
        FuzzCheck(value.empty() || (!IsBlank(value[0]) && !IsBlank(value[value.size() - 1])));
        written.append(key.c_str()).append("=").append(value.data(), value.size()).append("\n");
    }
    InfoDictionary again;
    FuzzCheck(ParseInfoFile(written.data(), written.size(), "fuzz/Info.txt", again) == 0);
    FuzzCheck(again == info);
    return 0;
}
