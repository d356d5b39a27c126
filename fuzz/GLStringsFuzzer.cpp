// Feeds arbitrary bytes to the parsing of a GL driver's strings: the input is cut at NUL bytes
// into a version string, a renderer, a vendor, an extension list and a name. The version's
// words must be blank-free and at most four, the build word one of them (or "n/a"), the
// whole-word extension test must agree with a plain reading of the list, and every vendor flag
// must stand for a name the strings hold. Any break of that is a finding.

#include "Kits/GLES/GLESProcAddress.h"
#include "Runtime/GfxDevice/opengles/GLStringParsing.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= text.size())
    {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool EndsWith(const std::string& word, const std::string& end)
{
    return word.size() >= end.size() && word.compare(word.size() - end.size(), end.size(), end) == 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(5);
    size_t part = 0;
    for (size_t i = 0; i < size && part < parts.size(); ++i)
    {
        if (data[i] == 0)
            ++part;
        else
            parts[part].push_back(static_cast<char>(data[i]));
    }
    const std::string& version = parts[0];
    const std::string& renderer = parts[1];
    const std::string& vendor = parts[2];
    const std::string& list = parts[3];
    const std::string& name = parts[4];

    GLVersionWords split;
    SplitVersionWords(version.c_str(), split);
    const std::vector<std::string> words = Words(version);
    FuzzCheck(split.count == static_cast<int>(words.size() < 4 ? words.size() : 4));
    for (int i = 0; i < split.count; ++i)
    {
        const size_t length = std::strlen(split.words[i]);
        FuzzCheck(length > 0 && length < GLVersionWords::kMaxWordLength);
        FuzzCheck(std::strchr(split.words[i], ' ') == nullptr);
        FuzzCheck(words[i].compare(0, length, split.words[i]) == 0);
    }
    GLVersionInfo info;
    ParseVersionString(version.c_str(), info);
    const bool es =
        split.count >= 2 && std::strcmp(split.words[0], "OpenGL") == 0 && std::strcmp(split.words[1], "ES") == 0;
    FuzzCheck(info.startsWithOpenGL == (split.count >= 1 && std::strcmp(split.words[0], "OpenGL") == 0));
    FuzzCheck(std::strcmp(info.driverBuild, es && split.count >= 4 ? split.words[3] : "n/a") == 0);
    FuzzCheck(es || info.glesVersion == 0);

    // Whole word: some blank-separated word of the list ends with the name.
    if (!name.empty() && name.find(' ') == std::string::npos)
    {
        bool ends = false;
        bool equals = false;
        for (const std::string& word : Words(list))
        {
            ends = ends || EndsWith(word, name);
            equals = equals || word == name;
        }
        FuzzCheck(ExtensionStringHasWord(list.c_str(), name.c_str()) == ends);
        FuzzCheck(ExtensionListHas(list.c_str(), name.c_str()) == equals);
    }
    FuzzCheck(!ExtensionStringHasWord(list.c_str(), ""));

    GLVendorFlags flags;
    DetectVendorFlags(renderer.c_str(), vendor.c_str(), flags);
    FuzzCheck(flags.isAMD == (renderer.find("AMD") != std::string::npos || renderer.find("ATI") != std::string::npos));
    FuzzCheck(flags.isMali == (renderer.find("Mali") != std::string::npos));
    FuzzCheck(flags.isVivante == (vendor.find("Vivante") != std::string::npos));
    FuzzCheck(!flags.isLegacyES2Renderer || flags.isMali || flags.isPowerVR || flags.isAdreno || flags.isTegra ||
              flags.isVideoCore || renderer.find("Vivante GC1000") != std::string::npos ||
              renderer.find("Bluestacks") != std::string::npos);
    return 0;
}
