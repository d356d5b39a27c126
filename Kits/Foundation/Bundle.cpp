/*
 * Reads a bundle folder's Info file of key=value lines into a dictionary and answers typed lookups
 * from it. The constructor does the reading: ReadSmallFile loads the text, ParseInfoFile splits
 * it, and ReadLine judges each line, so one bad line costs only itself. Lookups go through
 * FindInfoValue and touch the file no more. The main bundle is created on the first GetMainBundle
 * call, from the folder FindMainBundleFolder picks, and lives until CloseMainBundle or the end of
 * its holder.
 */
#include "Kits/Foundation/Bundle.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Utilities/CommandLineSwitches.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

const char kInfoFileName[] = "Info.txt";

namespace
{
// An Info file larger than this is not read: it is not one.
const off_t kMaximumInfoFileSize = 1024 * 1024;

// Counting '\r' as blank lets files with CRLF line ends parse, since lines are split at '\n' only.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Narrows the range in place and copies nothing. An all-blank range ends with first equal to last,
// which callers test for; blanks inside the text stay.
void Trim(const char*& first, const char*& last)
{
    while (first < last && IsBlank(*first))
        ++first;
    while (last > first && IsBlank(last[-1]))
        --last;
}

void LogSkippedLine(const char* fileName, int line, const char* reason)
{
    LogMessageFormat(kLogModeError, 0, "", 0, "Info file '%s', line %d: %s; the line is skipped.", fileName, line,
                     reason);
}

// Null when the line is a setting or a comment, else why it is neither.
const char* ReadLine(const char* first, const char* last, InfoDictionary& out)
{
    // Tested before anything else, so even a comment line with a NUL is reported. Values are later
    // read as C strings, which would end at the NUL.
    if (std::memchr(first, 0, static_cast<size_t>(last - first)) != nullptr)
        return "it holds a NUL byte";
    Trim(first, last);
    // '#' starts a comment only as the first non-blank character: "a=b # c" gives a the value "b #
    // c".
    if (first == last || *first == '#')
        return nullptr;
    // Splits at the first '=', so a value may contain more of them: "a=b=c" sets a to "b=c".
    const char* equals = static_cast<const char*>(std::memchr(first, '=', static_cast<size_t>(last - first)));
    if (equals == nullptr)
        return "not a key=value setting";
    const char* keyEnd = equals;
    const char* valueStart = equals + 1;
    const char* valueEnd = last;
    Trim(first, keyEnd);
    Trim(valueStart, valueEnd);
    if (first == keyEnd)
        return "the key is empty";
    for (const char* p = first; p < keyEnd; ++p)
    {
        if (!IsInfoKeyCharacter(*p))
            return "the key holds a character other than letters, digits, '_', '.' and '-'";
    }
    core::string key(first, static_cast<size_t>(keyEnd - first), kMemUtility);
    // The first setting of a key wins; a later one is reported and dropped.
    if (out.find(key) != out.end())
        return "the key was set on an earlier line";
    // An empty value is allowed: "key=" stores an empty string, which lookups can tell from a
    // missing key.
    out.emplace(std::move(key), core::string(valueStart, static_cast<size_t>(valueEnd - valueStart), kMemUtility));
    return nullptr;
}

// Returns true with the whole text in contents, or false with the reason in error. An empty file
// is a success.
bool ReadSmallFile(const core::string& path, core::string& contents, core::string& error)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
    {
        error.assign(strerror(errno));
        return false;
    }
    struct stat status;
    bool read = false;
    // Checks the open descriptor rather than the path, so the file tested is the one read even if
    // the path is replaced meanwhile.
    if (fstat(descriptor, &status) != 0)
        error.assign(strerror(errno));
    else if (!S_ISREG(status.st_mode))
        error.assign("not a regular file");
    else if (status.st_size > kMaximumInfoFileSize)
        error.assign("larger than an Info file can be");
    else
    {
        contents.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        read = true;
        while (done < contents.size())
        {
            // read may deliver less than asked, so the loop continues from done; a call
            // interrupted by a signal is simply repeated.
            const ssize_t got = ::read(descriptor, &contents[done], contents.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                error.assign(strerror(errno));
                read = false;
                break;
            }
            // The file ended sooner than fstat said, so contents is cut below to what arrived.
            if (got == 0)
                break;
            done += static_cast<size_t>(got);
        }
        contents.resize(done);
    }
    // Failures above set error instead of returning, so the descriptor is closed on each path.
    // Their errno text was taken before close could change it.
    close(descriptor);
    return read;
}
} // namespace

bool IsInfoKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

int ParseInfoFile(const char* data, size_t size, const char* fileName, InfoDictionary& out)
{
    out.clear();
    int skipped = 0;
    int line = 0;
    const char* const end = data + size;
    for (const char* lineStart = data; lineStart < end;)
    {
        ++line;
        const char* lineEnd =
            static_cast<const char*>(std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart)));
        if (lineEnd == nullptr)
            lineEnd = end;
        if (const char* reason = ReadLine(lineStart, lineEnd, out))
        {
            LogSkippedLine(fileName, line, reason);
            ++skipped;
        }
        lineStart = lineEnd + 1;
    }
    return skipped;
}

// A missing Info file is normal and passes silently. Other stat failures go on to ReadSmallFile,
// which fails in turn and supplies the reason to log. In both cases the bundle stays usable with
// no settings.
Bundle::Bundle(const core::string& folder) : m_Path(folder, kMemUtility)
{
    const core::string path = GetInfoFilePath();
    struct stat status;
    if (stat(path.c_str(), &status) != 0 && errno == ENOENT)
        return;
    core::string contents(kMemUtility);
    core::string error(kMemUtility);
    if (!ReadSmallFile(path, contents, error))
    {
        LogMessageFormat(kLogModeError, 0, "", 0, "Could not read the Info file '%s': %s; no Info settings apply.",
                         path.c_str(), error.c_str());
        return;
    }
    ParseInfoFile(contents.data(), contents.size(), path.c_str(), m_Info);
}

core::string Bundle::GetInfoFilePath() const
{
    return GetPathForResource(kInfoFileName);
}

core::string Bundle::GetPathForResource(const char* name) const
{
    return JoinPath(m_Path, core::string(name, kMemString));
}

// The pointer leads into m_Info, so it must not be kept beyond the bundle's life.
const core::string* Bundle::FindInfoValue(const char* key) const
{
    const auto found = m_Info.find(core::string(key, kMemString));
    return found != m_Info.end() ? &found->second : nullptr;
}

// Words match in either case, so "YES" is true. Something else, such as "on" or an empty value, is
// logged and gives the default.
bool Bundle::GetInfoBool(const char* key, bool defaultValue) const
{
    const core::string* value = FindInfoValue(key);
    if (value == nullptr)
        return defaultValue;
    const char* text = value->c_str();
    if (strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0 || strcmp(text, "1") == 0)
        return true;
    if (strcasecmp(text, "false") == 0 || strcasecmp(text, "no") == 0 || strcmp(text, "0") == 0)
        return false;
    LogMessageFormat(kLogModeError, 0, "", 0, "Info setting %s='%s' in '%s' is not a boolean; it counts as %s.", key,
                     text, GetInfoFilePath().c_str(), defaultValue ? "true" : "false");
    return defaultValue;
}

// Blank items are dropped: "a, ,b" gives "a" and "b". A missing key and a list without items both
// give an empty result.
core::vector<core::string> Bundle::GetInfoList(const char* key) const
{
    core::vector<core::string> items;
    const core::string* value = FindInfoValue(key);
    if (value == nullptr)
        return items;
    for (const core::string& piece : SplitString(value->data(), value->size(), ','))
    {
        const char* first = piece.data();
        const char* last = first + piece.size();
        Trim(first, last);
        if (first < last)
            items.push_back(core::string(first, static_cast<size_t>(last - first), kMemString));
    }
    return items;
}

// The bundle switch wins over the executable's folder. A relative switch value is joined to the
// current folder right away, so a later change of folder doesn't move the bundle; if that folder
// can't be found, the value is used as given.
core::string FindMainBundleFolder()
{
    core::string folder = GetCommandLineSwitchValue("bundle");
    if (!folder.empty())
    {
        if (folder[0] == '/')
            return folder;
        char current[PATH_MAX];
        if (getcwd(current, sizeof(current)) == nullptr)
            return folder;
        return JoinPath(core::string(current, kMemString), folder);
    }
    char executable[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0)
    {
        LogMessageFormat(kLogModeError, 0, "", 0,
                         "Could not find the executable's folder: %s; the main bundle is the "
                         "current folder.",
                         strerror(errno));
        return core::string(".", kMemString);
    }
    // readlink adds no terminating NUL, so the string is built from the returned length.
    return ParentPath(core::string(executable, static_cast<size_t>(length), kMemString));
}

namespace
{
struct MainBundle
{
    Bundle* bundle = nullptr;
    ~MainBundle() { VIREL_DELETE(bundle, kMemUtility); }
};

StaticHeapHolder<MainBundle> s_MainBundle(kMemUtility);
} // namespace

// Returns null when the holder has no object to give, so callers must check. The pointer is valid
// until CloseMainBundle; a call after that builds a new bundle and reads the Info file again.
const Bundle* GetMainBundle()
{
    MainBundle* main = s_MainBundle.Get();
    if (main == nullptr)
        return nullptr;
    if (main->bundle == nullptr)
        main->bundle = VIREL_NEW(Bundle, kMemUtility)(FindMainBundleFolder());
    return main->bundle;
}

void CloseMainBundle()
{
    MainBundle* main = s_MainBundle.Get();
    if (main == nullptr)
        return;
    VIREL_DELETE(main->bundle, kMemUtility);
    // Clearing the pointer lets the next GetMainBundle create a bundle and keeps the holder's
    // destructor from deleting this one twice.
    main->bundle = nullptr;
}

void RegisterBundleRecords()
{
    StaticHeapHolderBase::Register(&s_MainBundle, "Foundation", "MainBundle", kStaticHeapLazy, 0);
}
