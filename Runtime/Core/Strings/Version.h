#pragma once
// Engine version numbers such as "5.6.3p1": major, minor and revision, a release type
// letter (a, b, f, p or x) and a patch number. Parse and compare are pure and callable from
// any thread; a text that is not a version logs one error and Parse returns false, keeping
// the fields read before the fault. The engine's own version is parsed from its version
// string by a start-up record and read through GetEngineVersion (main thread sets it, any
// thread may read it afterwards).

#include <cstdint>

enum VersionReleaseType : int32_t
{
    kVersionAlpha = 0,        // a
    kVersionBeta = 1,         // b
    kVersionFinal = 2,        // f, and the type of a version that names none
    kVersionPatch = 3,        // p
    kVersionExperimental = 4, // x
};

struct Version
{
    int32_t m_Major = 0;
    int32_t m_Minor = 0;
    int32_t m_Revision = 0;
    int32_t m_ReleaseType = 0;
    int32_t m_Patch = 0;

    constexpr Version() = default;
    constexpr Version(int32_t major, int32_t minor, int32_t revision, int32_t releaseType, int32_t patch)
        : m_Major(major), m_Minor(minor), m_Revision(revision), m_ReleaseType(releaseType), m_Patch(patch)
    {
    }
    // Parses the text; a failed parse is logged and leaves what was read before the fault.
    explicit Version(const char* text) { Parse(text); }

    bool Parse(const char* text);

    bool operator<(const Version& other) const;
    bool operator==(const Version& other) const;
    bool operator!=(const Version& other) const { return !(*this == other); }
};

const Version& GetEngineVersion();
