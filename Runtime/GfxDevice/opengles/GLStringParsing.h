#pragma once
// Parsing of the strings a GL driver reports: the extension list, the version string and the
// renderer and vendor names. Pure functions over C strings (null reads as empty); what the
// device decides from them lives in the capability detection.

#include <cstdint>

// Whether the name occurs in the list followed by a blank or the end of the list. The
// character before an occurrence is not examined; every occurrence is tried. A null or empty
// list, or an empty name, holds nothing.
bool ExtensionStringHasWord(const char* list, const char* name);

// The first four blank-separated words of the version string (fewer when it has fewer).
struct GLVersionWords
{
    enum
    {
        kMaxWords = 4,
        kMaxWordLength = 64,
    };
    int count;
    char words[kMaxWords][kMaxWordLength]; // each cut at kMaxWordLength - 1 characters
};
void SplitVersionWords(const char* version, GLVersionWords& out);

// What the version string says: the ES version number for "OpenGL ES <n>..." (atoi of the
// third word, else 0) and its minor number (atoi of what follows the third word's first '.',
// else 0), the driver build (the fourth word of such a string, else "n/a") and the API text (the
// string itself when it starts with the word "OpenGL", else "OpenGL " before it).
struct GLVersionInfo
{
    int glesVersion;
    int glesMinorVersion;
    char driverBuild[GLVersionWords::kMaxWordLength];
    bool startsWithOpenGL;
};
void ParseVersionString(const char* version, GLVersionInfo& out);

// The vendor flags a renderer and vendor name give (substring tests).
struct GLVendorFlags
{
    bool isVideoCore, isPowerVR, isMali, isAdreno, isTegra, isIntel, isNVIDIA, isAMD, isVivante;
    // One of the early ES 2.0 GPUs (only meaningful on an ES 2.0 context).
    bool isLegacyES2Renderer;
};
void DetectVendorFlags(const char* renderer, const char* vendor, GLVendorFlags& out);

// Whether the text contains the part (null text: false).
bool GLStringContains(const char* text, const char* part);
