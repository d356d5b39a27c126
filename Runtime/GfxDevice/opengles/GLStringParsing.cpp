/*
 * Turns the text a GL driver reports into flags and numbers. The version string is cut into
 * fixed-size words first, and the version numbers and build text are then read from those words.
 * The renderer and vendor tests are independent, case-sensitive substring searches, so several
 * flags can be set at once. No state is kept between calls.
 */
#include "Runtime/GfxDevice/opengles/GLStringParsing.h"

#include <cstdlib>
#include <cstring>

bool ExtensionStringHasWord(const char* list, const char* name)
{
    // An empty name needs its own test: strstr finds it at the start of any list, and the loop
    // would report it as present.
    if (list == nullptr || name == nullptr || name[0] == '\0')
        return false;
    const size_t length = std::strlen(name);
    // The search goes on after a longer word: for "GL_a" in "GL_ab GL_a", the first hit is
    // followed by 'b', the second by the end.
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name))
    {
        if (at[length] == '\0' || at[length] == ' ')
            return true;
    }
    return false;
}

void SplitVersionWords(const char* version, GLVersionWords& out)
{
    out.count = 0;
    if (version == nullptr)
        return;
    const char* at = version;
    while (out.count < GLVersionWords::kMaxWords)
    {
        while (*at == ' ')
            ++at;
        if (*at == '\0')
            break;
        size_t length = 0;
        while (at[length] != '\0' && at[length] != ' ')
            ++length;
        const size_t kept = length < GLVersionWords::kMaxWordLength - 1 ? length : GLVersionWords::kMaxWordLength - 1;
        std::memcpy(out.words[out.count], at, kept);
        out.words[out.count][kept] = '\0';
        ++out.count;
        // Advances by the full length, not the kept one. A 70-character word stores 63 characters,
        // and its other 7 do not become the next word.
        at += length;
    }
}

void ParseVersionString(const char* version, GLVersionInfo& out)
{
    // Words at or past count stay uninitialized, so each read below tests count first.
    GLVersionWords words;
    SplitVersionWords(version, words);
    std::strcpy(out.driverBuild, "n/a");
    out.glesVersion = 0;
    out.glesMinorVersion = 0;
    out.startsWithOpenGL = words.count >= 1 && std::strcmp(words.words[0], "OpenGL") == 0;
    const bool es = words.count >= 2 && out.startsWithOpenGL && std::strcmp(words.words[1], "ES") == 0;
    if (es && words.count >= 3)
    {
        // atoi stops at the dot: "3.2" gives 3 here and 2 below.
        out.glesVersion = std::atoi(words.words[2]);
        if (const char* dot = std::strchr(words.words[2], '.'))
            out.glesMinorVersion = std::atoi(dot + 1);
    }
    if (es && words.count >= 4)
        std::strcpy(out.driverBuild, words.words[3]);
}

bool GLStringContains(const char* text, const char* part)
{
    return text != nullptr && std::strstr(text, part) != nullptr;
}

void DetectVendorFlags(const char* renderer, const char* vendor, GLVendorFlags& out)
{
    out.isVideoCore = GLStringContains(renderer, "VideoCore");
    out.isPowerVR = GLStringContains(renderer, "PowerVR");
    out.isMali = GLStringContains(renderer, "Mali");
    out.isAdreno = GLStringContains(renderer, "Adreno");
    out.isTegra = GLStringContains(renderer, "Tegra");
    out.isIntel = GLStringContains(renderer, "Intel");
    out.isNVIDIA = GLStringContains(renderer, "NVIDIA");
    out.isAMD = GLStringContains(renderer, "AMD") || GLStringContains(renderer, "ATI");
    out.isVivante = GLStringContains(vendor, "Vivante");
    static const char* const kLegacy[] = {"Mali-200", "Mali-300",       "Mali-400",      "Mali-450",
                                          "Mali-470", "PowerVR SGX",    "Adreno (TM) 2", "Tegra 3",
                                          "Tegra 4",  "Vivante GC1000", "VideoCore IV",  "Bluestacks"};
    out.isLegacyES2Renderer = false;
    for (const char* legacy : kLegacy)
    {
        if (GLStringContains(renderer, legacy))
        {
            out.isLegacyES2Renderer = true;
            break;
        }
    }
}
