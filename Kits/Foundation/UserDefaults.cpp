/*
 * Keeps typed key-value pairs in memory and saves them to one text file. The constructor loads the
 * file through ReadWholeFile and ParseUserDefaults; the setters go through Store, which marks the
 * store changed only when a value differs; Flush formats the whole map and replaces the file. A
 * file that could not be read in full is renamed aside before anything is written in its place.
 * One mutex guards the values and flags once the store is built. At the end, a lazily opened
 * process-wide store sits in a static holder that flushes it at shutdown.
 */
#include "Kits/Foundation/UserDefaults.h"

#include "Kits/Foundation/DurableFile.h"
#include "Kits/Foundation/FoundationLibrary.h"
#include "Runtime/Core/Utilities/UserFolders.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char kHeaderLine[] = "virel-preferences 1";
const char kEndWord[] = "end";
const char kStandardFileName[] = "preferences";
const char kHexDigits[] = "0123456789ABCDEF";
// Set-aside names tried before giving up: "<file>.damaged", "<file>.damaged-1", ...
const int kSetAsideAttempts = 1000;
// A preferences file larger than this is not read.
const off_t kMaximumFileSize = 256 * 1024 * 1024;

// The space and the line end fall outside this range, so an escaped key or text never holds the
// characters that separate fields and lines.
bool PassesUnescaped(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E && c != '%';
}

void AppendEscaped(core::string& out, const core::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (PassesUnescaped(c))
        {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // For example a line end, 0x0A, becomes "%0A" and '%', 0x25, becomes "%25". The array has
        // no terminating zero, hence the explicit length below.
        const char escaped[3] = {'%', kHexDigits[c >> 4], kHexDigits[c & 15]};
        out.append(escaped, 3);
    }
}

// The inverse of AppendEscaped, and strict: a raw byte that AppendEscaped would have escaped is
// refused rather than kept. On false, out holds the part decoded so far, so callers must drop it.
bool Unescape(const char* first, const char* last, core::string& out)
{
    out.clear();
    for (const char* p = first; p < last; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c != '%')
        {
            if (!PassesUnescaped(c))
                return false;
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (last - p < 3)
            return false;
        const int high = HexDigitValue(p[1]);
        const int low = HexDigitValue(p[2]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<char>(high * 16 + low));
        p += 2;
    }
    return true;
}

// Takes an optional minus and one to ten digits, with no plus sign or spaces. value is written
// only on success.
bool ParseInt32(const char* first, const char* last, int32_t& value)
{
    const bool negative = first < last && *first == '-';
    const char* p = negative ? first + 1 : first;
    // Ten digits are enough for 2147483648, and the largest ten-digit number, 9999999999, still
    // fits in int64_t, so the sum below cannot overflow before the range check.
    if (p == last || last - p > 10)
        return false;
    int64_t magnitude = 0;
    for (; p < last; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        magnitude = magnitude * 10 + (*p - '0');
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

// Rebuilds the float from its eight hex digits, first digit highest: "3F800000" gives 1.0. memcpy
// moves the bits without a numeric conversion, so negative zero and NaN come back as stored.
bool ParseFloatBits(const char* first, const char* last, float& value)
{
    if (last - first != 8)
        return false;
    uint32_t bits = 0;
    for (const char* p = first; p < last; ++p)
    {
        const int digit = HexDigitValue(*p);
        if (digit < 0)
            return false;
        bits = bits << 4 | static_cast<uint32_t>(digit);
    }
    std::memcpy(&value, &bits, sizeof(value));
    return true;
}

// Splits the line at its spaces into exactly `count` fields (an empty field stays a field).
bool SplitFields(const char* first, const char* last, const char** starts, const char** ends, int count)
{
    // field is the index of the open field. With count 3, "s k " gives three fields, the last one
    // empty, while a third space fails before starts and ends are written past their end.
    int field = 0;
    starts[0] = first;
    for (const char* p = first; p < last; ++p)
    {
        if (*p != ' ')
            continue;
        if (field + 1 >= count)
            return false;
        ends[field] = p;
        starts[++field] = p + 1;
    }
    ends[field] = last;
    return field + 1 == count;
}

void AddFault(UserDefaultsFaults& faults, int line, const char* reason)
{
    UserDefaultsFault fault;
    fault.line = line;
    fault.reason = reason;
    faults.push_back(fault);
}

// Adds the value of one line to out; null, or why the line is not a value.
const char* ParseValueLine(const char* first, const char* last, UserDefaultsValues& out)
{
    const char* starts[3];
    const char* ends[3];
    // The kind must be exactly one character, which also makes reading *starts[0] valid below.
    // Each reason returned is a string literal, so the fault list may keep the pointer.
    if (!SplitFields(first, last, starts, ends, 3) || ends[0] - starts[0] != 1)
        return "not a value line";
    core::string key(kMemUtility);
    if (!Unescape(starts[1], ends[1], key))
        return "badly escaped key";
    UserDefaultsValue value;
    switch (*starts[0])
    {
    case 'i':
        value.kind = UserDefaultsValue::kInt;
        if (!ParseInt32(starts[2], ends[2], value.intValue))
            return "bad integer";
        break;
    case 'f':
        value.kind = UserDefaultsValue::kFloat;
        if (!ParseFloatBits(starts[2], ends[2], value.floatValue))
            return "bad float";
        break;
    case 's':
        value.kind = UserDefaultsValue::kText;
        if (!Unescape(starts[2], ends[2], value.text))
            return "badly escaped text";
        break;
    case 'b':
        value.kind = UserDefaultsValue::kBool;
        if (ends[2] - starts[2] != 1 || (*starts[2] != '0' && *starts[2] != '1'))
            return "bad boolean";
        value.boolValue = *starts[2] == '1';
        break;
    default:
        return "unknown value kind";
    }
    // Checked last, so out changes only for a fully good line. For a key stored twice the first
    // value stays and the later line becomes the fault.
    if (out.find(key) != out.end())
        return "a key stored twice";
    out.emplace(std::move(key), std::move(value));
    return nullptr;
}

// Reads up to the size that fstat reported; the descriptor stays open for the caller to close. On
// false, error holds the reason.
bool ReadWholeFile(int descriptor, core::string& contents, core::string& error)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0)
    {
        error.assign(strerror(errno));
        return false;
    }
    // A directory can be opened for reading, and a pipe or device has no meaningful size, so both
    // are refused before the size is used.
    if (!S_ISREG(status.st_mode))
    {
        error.assign("not a regular file");
        return false;
    }
    if (status.st_size > kMaximumFileSize)
    {
        error.assign("larger than any preferences file this engine writes");
        return false;
    }
    contents.resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < contents.size())
    {
        const ssize_t got = read(descriptor, &contents[done], contents.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            error.assign(strerror(errno));
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    contents.resize(done);
    return true;
}

// lstat does not follow links, so a dangling link counts as taken. An error other than ENOENT also
// counts as taken: rename would replace an existing file, so a name is used only when it is known
// to be free.
bool PathExists(const char* path)
{
    struct stat status;
    return lstat(path, &status) == 0 || errno != ENOENT;
}

} // namespace

bool UserDefaultsValue::operator==(const UserDefaultsValue& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind)
    {
    case kInt:
        return intValue == other.intValue;
    case kFloat:
        // Compared by bits, so storing the same NaN again is no change, while replacing 0.0 with
        // -0.0 is one.
        return std::memcmp(&floatValue, &other.floatValue, sizeof(float)) == 0;
    case kText:
        return text == other.text;
    case kBool:
        return boolValue == other.boolValue;
    }
    return false;
}

core::string FormatUserDefaults(const UserDefaultsValues& values)
{
    core::string out(kMemUtility);
    out.append(kHeaderLine);
    out.push_back('\n');
    char number[32];
    // The map is ordered by key, so the same values always give the same file.
    for (const auto& entry : values)
    {
        const UserDefaultsValue& value = entry.second;
        // Indexed by Kind, so the letters must stay in the order of the enumerators and match the
        // cases in ParseValueLine.
        static const char kKindLetters[] = {'i', 'f', 's', 'b'};
        out.push_back(kKindLetters[value.kind]);
        out.push_back(' ');
        AppendEscaped(out, entry.first);
        out.push_back(' ');
        if (value.kind == UserDefaultsValue::kBool)
            out.push_back(value.boolValue ? '1' : '0');
        else if (value.kind == UserDefaultsValue::kInt)
        {
            snprintf(number, sizeof(number), "%d", value.intValue);
            out.append(number);
        }
        else if (value.kind == UserDefaultsValue::kFloat)
        {
            uint32_t bits;
            std::memcpy(&bits, &value.floatValue, sizeof(bits));
            // Padded to eight digits because ParseFloatBits accepts no other length: 1.0 is
            // written as 3F800000 and 0.0 as 00000000.
            snprintf(number, sizeof(number), "%08X", bits);
            out.append(number);
        }
        else
        {
            AppendEscaped(out, value.text);
        }
        out.push_back('\n');
    }
    snprintf(number, sizeof(number), "%s %zu\n", kEndWord, values.size());
    out.append(number);
    return out;
}

// A wrong first line ends the parse with false; after it, a bad line only adds a fault and the
// loop goes on to the next. The end line lets a file that was cut at a line boundary be noticed.
bool ParseUserDefaults(const char* data, size_t size, UserDefaultsValues& out, UserDefaultsFaults& faults)
{
    out.clear();
    faults.clear();
    const char* const end = data + size;
    const char* headerEnd = static_cast<const char*>(std::memchr(data, '\n', size));
    // The length is compared first, so "virel-preferences 10" is not taken for this header and
    // memcmp stays inside the line.
    if (headerEnd == nullptr || static_cast<size_t>(headerEnd - data) != sizeof(kHeaderLine) - 1 ||
        std::memcmp(data, kHeaderLine, sizeof(kHeaderLine) - 1) != 0)
    {
        AddFault(faults, 1, size == 0 ? "the file is empty" : "not a preferences file of this version");
        return false;
    }
    const char* lineStart = headerEnd + 1;
    int line = 1;
    // Value lines seen, good or bad: the end line counts them all.
    int32_t valueLines = 0;
    bool ended = false;
    bool cut = false;
    while (lineStart < end)
    {
        ++line;
        const char* lineEnd =
            static_cast<const char*>(std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart)));
        if (ended)
        {
            AddFault(faults, line, "text after the end line");
            break;
        }
        if (lineEnd == nullptr)
        {
            AddFault(faults, line, "the last line is cut off");
            cut = true;
            break;
        }
        const char* first = lineStart;
        lineStart = lineEnd + 1;
        const size_t length = static_cast<size_t>(lineEnd - first);
        // No value line can look like this, since its first field is a single character.
        if (length > 4 && std::memcmp(first, "end ", 4) == 0)
        {
            int32_t count = 0;
            // With two good lines and one bad one, valueLines is 3 and "end 3" matches although
            // out holds two values; a whole line lost from the file gives a mismatch.
            if (!ParseInt32(first + 4, lineEnd, count) || count != valueLines)
                AddFault(faults, line, "the end line does not match the values read");
            ended = true;
            continue;
        }
        ++valueLines;
        if (const char* reason = ParseValueLine(first, lineEnd, out))
            AddFault(faults, line, reason);
    }
    if (!ended && !cut)
        AddFault(faults, line + 1, "the end line is missing (the file is cut off)");
    return true;
}

UserDefaults::UserDefaults(const core::string& path)
    : m_Path(path), m_SetAsidePath(kMemUtility), m_Changed(false), m_DamagedFileInPlace(false)
{
    Load();
}

// Runs only from the constructor, before another thread can know the object, so it takes no lock.
// It leaves m_Changed false: a file with bad lines stays as it is until a setter changes something
// and Flush runs.
void UserDefaults::Load()
{
    if (m_Path.empty())
        return;
    const int descriptor = open(m_Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 && errno == ENOENT)
        return;
    core::string contents(kMemUtility);
    core::string error(kMemUtility);
    bool read = false;
    if (descriptor < 0)
        error.assign(strerror(errno));
    else
    {
        read = ReadWholeFile(descriptor, contents, error);
        close(descriptor);
    }
    if (!read)
    {
        LogMessageFormat(kLogModeError, 0, "", 0, "Could not read preferences file '%s': %s.", m_Path.c_str(),
                         error.c_str());
        // The store is usable even if the move fails: m_DamagedFileInPlace then stays set and
        // Flush tries again before writing.
        SetDamagedFileAside();
        return;
    }
    UserDefaultsFaults faults;
    if (!ParseUserDefaults(contents.data(), contents.size(), m_Values, faults))
    {
        LogMessageFormat(kLogModeError, 0, "", 0, "Preferences file '%s' is damaged at line %d (%s).", m_Path.c_str(),
                         faults[0].line, faults[0].reason);
        m_Values.clear();
        SetDamagedFileAside();
        return;
    }
    for (const UserDefaultsFault& fault : faults)
    {
        LogMessageFormat(kLogModeError, 0, "", 0, "Preferences file '%s', line %d: %s; the line is skipped.",
                         m_Path.c_str(), fault.line, fault.reason);
    }
    // The file keeps what the skipped lines held: it is set aside before the first write
    // replaces it.
    if (!faults.empty())
        m_DamagedFileInPlace = true;
}

bool UserDefaults::SetDamagedFileAside()
{
    // Set before the attempt, so each failing return leaves the guard on for the next Flush.
    m_DamagedFileInPlace = true;
    for (int attempt = 0; attempt < kSetAsideAttempts; ++attempt)
    {
        char suffix[32];
        if (attempt == 0)
            snprintf(suffix, sizeof(suffix), ".damaged");
        else
            snprintf(suffix, sizeof(suffix), ".damaged-%d", attempt);
        core::string aside = m_Path;
        aside.append(suffix);
        if (PathExists(aside.c_str()))
            continue;
        if (rename(m_Path.c_str(), aside.c_str()) != 0)
        {
            if (errno == ENOENT)
            {
                m_DamagedFileInPlace = false;
                return true;
            }
            LogMessageFormat(kLogModeError, 0, "", 0,
                             "Could not move the damaged preferences file '%s' aside: %s. It stays in place and "
                             "preferences are not saved over it.",
                             m_Path.c_str(), strerror(errno));
            return false;
        }
        m_SetAsidePath = aside;
        m_DamagedFileInPlace = false;
        LogMessageFormat(kLogModeWarning, 0, "", 0,
                         "Moved the damaged preferences file aside to '%s'; starting with "
                         "no preferences.",
                         aside.c_str());
        return true;
    }
    LogMessageFormat(kLogModeError, 0, "", 0,
                     "Could not move the damaged preferences file '%s' aside: no free name. It stays in place and "
                     "preferences are not saved over it.",
                     m_Path.c_str());
    return false;
}

// The kind is part of the comparison: text "1" over integer 1 replaces the value, and a typed read
// as integer then fails.
void UserDefaults::Store(const core::string& key, const UserDefaultsValue& value)
{
    ScopedMutexLock lock(m_Mutex);
    auto found = m_Values.find(key);
    if (found == m_Values.end())
    {
        m_Values.emplace(core::string(key, kMemUtility), value);
        m_Changed = true;
    }
    else if (!(found->second == value))
    {
        found->second = value;
        m_Changed = true;
    }
}

void UserDefaults::SetInt(const core::string& key, int32_t value)
{
    UserDefaultsValue stored;
    stored.kind = UserDefaultsValue::kInt;
    stored.intValue = value;
    Store(key, stored);
}

void UserDefaults::SetFloat(const core::string& key, float value)
{
    UserDefaultsValue stored;
    stored.kind = UserDefaultsValue::kFloat;
    stored.floatValue = value;
    Store(key, stored);
}

void UserDefaults::SetText(const core::string& key, const core::string& value)
{
    UserDefaultsValue stored;
    stored.kind = UserDefaultsValue::kText;
    stored.text = core::string(value, kMemUtility);
    Store(key, stored);
}

void UserDefaults::SetBool(const core::string& key, bool value)
{
    UserDefaultsValue stored;
    stored.kind = UserDefaultsValue::kBool;
    stored.boolValue = value;
    Store(key, stored);
}

// The pointer leads into m_Values and can go stale at the next change, so the getters copy the
// value out before their lock ends.
const UserDefaultsValue* UserDefaults::Find(const core::string& key, UserDefaultsValue::Kind kind) const
{
    const auto found = m_Values.find(key);
    return found != m_Values.end() && found->second.kind == kind ? &found->second : nullptr;
}

// value is left untouched when the key is absent or holds another kind, so a caller can preset a
// default.
bool UserDefaults::GetInt(const core::string& key, int32_t& value) const
{
    ScopedMutexLock lock(m_Mutex);
    const UserDefaultsValue* found = Find(key, UserDefaultsValue::kInt);
    if (found == nullptr)
        return false;
    value = found->intValue;
    return true;
}

bool UserDefaults::GetFloat(const core::string& key, float& value) const
{
    ScopedMutexLock lock(m_Mutex);
    const UserDefaultsValue* found = Find(key, UserDefaultsValue::kFloat);
    if (found == nullptr)
        return false;
    value = found->floatValue;
    return true;
}

bool UserDefaults::GetText(const core::string& key, core::string& value) const
{
    ScopedMutexLock lock(m_Mutex);
    const UserDefaultsValue* found = Find(key, UserDefaultsValue::kText);
    if (found == nullptr)
        return false;
    value = found->text;
    return true;
}

bool UserDefaults::GetBool(const core::string& key, bool& value) const
{
    ScopedMutexLock lock(m_Mutex);
    const UserDefaultsValue* found = Find(key, UserDefaultsValue::kBool);
    if (found == nullptr)
        return false;
    value = found->boolValue;
    return true;
}

bool UserDefaults::HasKey(const core::string& key) const
{
    ScopedMutexLock lock(m_Mutex);
    return m_Values.find(key) != m_Values.end();
}

size_t UserDefaults::GetCount() const
{
    ScopedMutexLock lock(m_Mutex);
    return m_Values.size();
}

bool UserDefaults::HasUnsavedChanges() const
{
    ScopedMutexLock lock(m_Mutex);
    return m_Changed;
}

// The lock is held through the disk work, so setters and getters on other threads wait and
// m_Changed matches the values just written. The flag is cleared last, so a failure at either step
// is tried again by the next call.
bool UserDefaults::Flush()
{
    ScopedMutexLock lock(m_Mutex);
    if (m_Path.empty() || !m_Changed)
        return true;
    if (m_DamagedFileInPlace && !SetDamagedFileAside())
        return false;
    if (!WriteFile())
        return false;
    m_Changed = false;
    return true;
}

bool UserDefaults::WriteFile()
{
    const core::string folder = ParentPath(m_Path);
    if (!folder.empty() && !CreateFolders(folder))
    {
        LogMessageFormat(kLogModeError, 0, "", 0,
                         "Could not write preferences file '%s': cannot create its folder "
                         "'%s': %s. The values are kept for the next save.",
                         m_Path.c_str(), folder.c_str(), strerror(errno));
        return false;
    }
    const core::string contents = FormatUserDefaults(m_Values);
    const int error = ReplaceFileDurably(m_Path, contents.data(), contents.size());
    if (error != 0)
    {
        LogMessageFormat(kLogModeError, 0, "", 0,
                         "Could not write preferences file '%s': %s. The values are kept for the next save.",
                         m_Path.c_str(), strerror(error));
        return false;
    }
    return true;
}

namespace
{
// Owns the standard store once it is opened.
struct StandardUserDefaults
{
    UserDefaults* store = nullptr;
    // Shutdown is the last flush.
    ~StandardUserDefaults()
    {
        if (store == nullptr)
            return;
        store->Flush();
        VIREL_DELETE(store, kMemUtility);
    }
};

StaticHeapHolder<StandardUserDefaults> s_Standard(kMemUtility);
} // namespace

core::string GetStandardUserDefaultsPath()
{
    const core::string folder = GetUserConfigFolder();
    if (folder.empty())
        return folder;
    return JoinPath(folder, core::string(kStandardFileName, kMemString));
}

// With no folder the store still opens on an empty path, so callers get a working store and Flush
// has nothing to write.
UserDefaults* GetStandardUserDefaults()
{
    StandardUserDefaults* standard = s_Standard.Get();
    if (standard == nullptr)
        return nullptr;
    if (standard->store == nullptr)
    {
        const core::string path = GetStandardUserDefaultsPath();
        if (path.empty())
            LogMessageFormat(kLogModeWarning, 0, "", 0, "%s",
                             "No user configuration folder (neither XDG_CONFIG_HOME nor HOME is set): preferences "
                             "are kept for this run only.");
        standard->store = VIREL_NEW(UserDefaults, kMemUtility)(path);
    }
    return standard->store;
}

// Pointers from GetStandardUserDefaults are dead after this. Without flush, unsaved changes go
// with the store.
void CloseStandardUserDefaults(bool flush)
{
    StandardUserDefaults* standard = s_Standard.Get();
    if (standard == nullptr || standard->store == nullptr)
        return;
    if (flush)
        standard->store->Flush();
    VIREL_DELETE(standard->store, kMemUtility);
    // Cleared so that the next GetStandardUserDefaults opens a new store and the holder's
    // destructor does not delete this one again.
    standard->store = nullptr;
}

StaticHeapHolderBase& GetStandardUserDefaultsHolder()
{
    return s_Standard;
}

void RegisterUserDefaultsRecords()
{
    StaticHeapHolderBase::Register(&s_Standard, "Foundation", "UserDefaults", kStaticHeapLazy, 0);
}
