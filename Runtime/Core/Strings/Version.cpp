/*
 * Parses version text from left to right and orders the results. One cursor, p, moves through the
 * text: ReadNumber advances it past digits, and Parse consumes the separators and the release
 * letter between those calls. Text that ends early still parses, since ReadNumber gives 0 there.
 * The engine's own version sits in s_EngineVersion, which stays all zeros until the record added
 * by RegisterEngineVersionRecords runs.
 */
#include "Runtime/Core/Strings/Version.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"

#include <climits>

namespace
{
void ReportInvalid(const char* expected, char found)
{
    ErrorStringMsg("Invalid version provided - %s or end of string expected, got %c", expected, found);
}

// Reads a run of digits into value; the end of the text gives 0. A number too large for 32
// bits is refused rather than wrapped.
bool ReadNumber(const char*& p, int32_t& value)
{
    value = 0;
    if (*p == 0)
        return true;
    if (*p < '0' || *p > '9')
    {
        ReportInvalid("number digit(0 - 9)", *p);
        return false;
    }
    int64_t accumulated = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        accumulated = accumulated * 10 + (*p - '0');
        // Checked after each digit, so accumulated stays within ten times INT32_MAX plus 9 and
        // cannot overflow 64 bits; 2147483648 is refused at its last digit.
        if (accumulated > INT32_MAX)
        {
            ErrorString("Invalid version provided - a number is larger than 2147483647");
            return false;
        }
    }
    value = static_cast<int32_t>(accumulated);
    return true;
}

Version s_EngineVersion;

void InitializeEngineVersion(void*)
{
    s_EngineVersion.Parse(GetVersionString());
}

} // namespace

bool Version::Parse(const char* text)
{
    *this = Version();
    const char* p = text != nullptr ? text : "";
    if (!ReadNumber(p, m_Major))
        return false;
    // Both numbers may be absent at the end of the text, but a release letter is accepted only
    // after all three: "5.6" gives revision 0, while "5.6f1" fails at the f, where a dot is
    // expected.
    int32_t* const dotted[] = {&m_Minor, &m_Revision};
    for (int32_t* field : dotted)
    {
        if (*p != 0)
        {
            if (*p != '.')
            {
                ReportInvalid("separator (.)", *p);
                return false;
            }
            ++p;
        }
        if (!ReadNumber(p, *field))
            return false;
    }
    switch (*p)
    {
    case 0:
        m_ReleaseType = kVersionFinal;
        return true;
    case 'a':
    case 'A':
        m_ReleaseType = kVersionAlpha;
        break;
    case 'b':
    case 'B':
        m_ReleaseType = kVersionBeta;
        break;
    case 'f':
    case 'F':
        m_ReleaseType = kVersionFinal;
        break;
    case 'p':
    case 'P':
        m_ReleaseType = kVersionPatch;
        break;
    case 'x':
    case 'X':
        // Nothing after the x is read, so m_Patch stays 0.
        m_ReleaseType = kVersionExperimental;
        return true;
    default:
        ReportInvalid("release type(a|b|f|p|x)", *p);
        return false;
    }
    ++p;
    return ReadNumber(p, m_Patch);
}

// The first differing field decides, and release types rank by enumerator value, so 5.6.3b9 sorts
// before 5.6.3f1 and that before 5.6.3p1; renumbering the enum would change the order.
bool Version::operator<(const Version& other) const
{
    if (m_Major != other.m_Major)
        return m_Major < other.m_Major;
    if (m_Minor != other.m_Minor)
        return m_Minor < other.m_Minor;
    if (m_Revision != other.m_Revision)
        return m_Revision < other.m_Revision;
    if (m_ReleaseType != other.m_ReleaseType)
        return m_ReleaseType < other.m_ReleaseType;
    return m_Patch < other.m_Patch;
}

bool Version::operator==(const Version& other) const
{
    return m_Major == other.m_Major && m_Minor == other.m_Minor && m_Revision == other.m_Revision &&
           m_ReleaseType == other.m_ReleaseType && m_Patch == other.m_Patch;
}

const Version& GetEngineVersion()
{
    return s_EngineVersion;
}

void RegisterEngineVersionRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InitializeEngineVersion, nullptr, 0);
}
