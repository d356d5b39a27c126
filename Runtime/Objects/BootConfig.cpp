/*
 * Collects start-up options as named keys, each with an ordered list of text values, from a config
 * file and the command line. ReadBootConfigAndPreInit drives the start: it reads the file into one
 * shared BootOptions, and ParseConfigText applies the command line afterwards so that its keys
 * replace those of the file. If the file cannot be used, the command line is parsed alone. The
 * BootOption types then look a key up and convert its text, falling back to their default. Keys
 * and values are copied into blocks owned by the BootOptions, so the source text need not outlive
 * parsing.
 */
#include "Runtime/Objects/BootConfig.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/Objects/ObjectsLibrary.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// One allocation holds the record and its text, so freeing the record also ends the life of
// pointers handed out by GetValue.
struct BootOptions::Value
{
    Value* next;
    const char* text;
    // The characters and their NUL follow in the same block.
};

// Entries stay in order of first use and are freed only by Clear, so a name outlives any change of
// its values. A null values list means that the key is present without a value.
struct BootOptions::Entry
{
    Entry* next;
    Value* values;
    const char* name;
    size_t nameLength;
    // The characters and their NUL follow in the same block.
};

namespace
{
constexpr size_t kBootOptionsAlignment = 16;
// Files below this size are read into a buffer on the stack.
constexpr size_t kStackBufferSize = 1999;

BootOptions* s_GlobalBootOptions = nullptr;

// Resetting the pointer lets a later GetBootOptions call start again with an empty set.
void CleanupGlobalBootOptions(void*)
{
    if (s_GlobalBootOptions != nullptr)
    {
        VIREL_DELETE(s_GlobalBootOptions, kMemBootstrap);
        s_GlobalBootOptions = nullptr;
    }
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Every white-space character but the blanks ends a line.
bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A dash followed by a digit is a value, so negative numbers can be passed: "-5" is a value,
// "-batch" is a key, and a lone "-" is a value too.
bool IsKeyArgument(const char* argument)
{
    if (argument[0] != '-')
        return false;
    const unsigned char next = static_cast<unsigned char>(argument[1]);
    return next != '\0' && !(next >= '0' && next <= '9');
}
} // namespace

BootOptions::BootOptions(MemoryLabel label) : m_First(nullptr), m_Last(nullptr), m_Label(label) {}

BootOptions::~BootOptions()
{
    Clear();
}

void BootOptions::FreeValues(Entry& entry, MemoryLabel label)
{
    Value* value = entry.values;
    while (value != nullptr)
    {
        Value* next = value->next;
        FreeWithLabel(value, label);
        value = next;
    }
    // The entry itself remains, now as a key without values, and can take new ones.
    entry.values = nullptr;
}

void BootOptions::Clear()
{
    // Every value first, then every entry.
    for (Entry* entry = m_First; entry != nullptr; entry = entry->next)
        FreeValues(*entry, m_Label);
    Entry* entry = m_First;
    while (entry != nullptr)
    {
        Entry* next = entry->next;
        FreeWithLabel(entry, m_Label);
        entry = next;
    }
    m_First = nullptr;
    m_Last = nullptr;
}

// Ignores case and compares lengths first, so "log" does not match "logfile". The test for length
// 0 keeps a null key away from the comparison; such a key finds the entry with the empty name.
BootOptions::Entry* BootOptions::Find(const char* key, size_t keyLength) const
{
    for (Entry* entry = m_First; entry != nullptr; entry = entry->next)
    {
        if (entry->nameLength == keyLength && (keyLength == 0 || CompareNoCaseN(key, entry->name, keyLength) == 0))
            return entry;
    }
    return nullptr;
}

// Returns null only when the allocation fails. The stored name keeps the spelling of its first
// use, whatever case later calls have.
BootOptions::Entry* BootOptions::FindOrAppend(const char* key, size_t keyLength)
{
    if (key == nullptr)
        keyLength = 0;
    // A key may hold a NUL within its stated length; the name ends there, as it would print.
    if (key != nullptr)
        keyLength = strnlen(key, keyLength);
    if (Entry* found = Find(key, keyLength))
        return found;

    void* block = AllocateWithLabel(sizeof(Entry) + keyLength + 1, kBootOptionsAlignment, m_Label, kAllocateOptionNone,
                                    __FILE__, __LINE__);
    if (block == nullptr)
        return nullptr;
    Entry* entry = static_cast<Entry*>(block);
    // The name starts right behind the struct, in the keyLength + 1 extra bytes requested above.
    char* name = reinterpret_cast<char*>(entry + 1);
    if (keyLength > 0)
        std::memcpy(name, key, keyLength);
    name[keyLength] = '\0';
    entry->next = nullptr;
    entry->values = nullptr;
    entry->name = name;
    entry->nameLength = keyLength;
    if (m_Last != nullptr)
        m_Last->next = entry;
    else
        m_First = entry;
    m_Last = entry;
    return entry;
}

// Copies the value up to its first NUL or the stated length, whichever comes first. If the
// allocation fails, the value is dropped and the existing ones are kept.
void BootOptions::AppendValue(Entry& entry, const char* value, size_t valueLength)
{
    valueLength = strnlen(value, valueLength);
    void* block = AllocateWithLabel(sizeof(Value) + valueLength + 1, kBootOptionsAlignment, m_Label,
                                    kAllocateOptionNone, __FILE__, __LINE__);
    if (block == nullptr)
        return;
    Value* record = static_cast<Value*>(block);
    char* text = reinterpret_cast<char*>(record + 1);
    if (valueLength > 0)
        std::memcpy(text, value, valueLength);
    text[valueLength] = '\0';
    record->next = nullptr;
    record->text = text;

    // Walking the links rather than the records treats the first value like later ones and keeps
    // values in the order they were added.
    Value** link = &entry.values;
    while (*link != nullptr)
        link = &(*link)->next;
    *link = record;
}

// Adds to what the key already has. A null value only makes sure that the key exists.
void BootOptions::AddValue(const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    Entry* entry = FindOrAppend(key, keyLength);
    if (entry != nullptr && value != nullptr)
        AppendValue(*entry, value, valueLength);
}

// Replaces all values of the key; a null value leaves it with none. The value must not point into
// this key's own stored text, which is freed before the new text is copied.
void BootOptions::SetValue(const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    Entry* entry = FindOrAppend(key, keyLength);
    if (entry == nullptr)
        return;
    FreeValues(*entry, m_Label);
    if (value != nullptr)
        AppendValue(*entry, value, valueLength);
}

// Each argument that is not a key goes to the last key seen: "-a 1 2 -b" gives a the values 1 and
// 2 and b none. Values ahead of the first key are stored under the empty name.
void BootOptions::ParseCommandLine(const char* const* arguments, int count)
{
    if (arguments == nullptr)
        count = 0;
    const char* currentKey = "";
    size_t currentKeyLength = 0;
    for (int i = 0; i < count; ++i)
    {
        const char* argument = arguments[i];
        if (argument == nullptr)
        {
            AddValue(currentKey, currentKeyLength, nullptr, 0);
            continue;
        }
        if (IsKeyArgument(argument))
        {
            currentKey = argument + 1;
            currentKeyLength = std::strlen(currentKey);
            // Naming a key discards what it had, whether from the config file or from earlier
            // arguments: "-a 1 -a 2" leaves only 2.
            SetValue(currentKey, currentKeyLength, nullptr, 0);
            continue;
        }
        AddValue(currentKey, currentKeyLength, argument, std::strlen(argument));
    }
}

void BootOptions::ParseConfigText(const char* const* arguments, int count, const char* text)
{
    ParseConfigText(arguments, count, text, text != nullptr ? std::strlen(text) : 0);
}

// The length bounds every read, so the text needs no closing NUL. Unlike on the command line, a
// repeated key accumulates: the lines "a=1" and "a=2" give a both values.
void BootOptions::ParseConfigText(const char* const* arguments, int count, const char* text, size_t length)
{
    if (text == nullptr)
        length = 0;
    size_t at = 0;
    int lineNumber = 1;
    while (at < length)
    {
        // Skip white space, line ends included, counting the lines passed ("\r\n" is one).
        while (at < length && (IsBlank(text[at]) || IsLineEnd(text[at])))
        {
            // In "\r\n" the '\r' is passed over uncounted and the '\n' counts, whereas a lone '\r'
            // counts as a line end itself.
            const bool crBeforeLf = text[at] == '\r' && at + 1 < length && text[at + 1] == '\n';
            if (IsLineEnd(text[at]) && !crBeforeLf)
                ++lineNumber;
            ++at;
        }
        if (at >= length)
            break;

        const size_t lineStart = at;
        size_t lineEnd = at;
        while (lineEnd < length && !IsLineEnd(text[lineEnd]))
            ++lineEnd;
        const int thisLine = lineNumber;
        // Stops on the line end, not behind it, so that the skipping loop above counts it on the
        // next round. This has to precede the continue statements below, or a skipped line would
        // be parsed forever.
        at = lineEnd;

        // Names and values are cut at a NUL when stored, so such a line would otherwise be taken
        // in shortened form.
        if (std::memchr(text + lineStart, '\0', lineEnd - lineStart) != nullptr)
        {
            WarningStringMsg("boot.config line %d holds a NUL byte and is skipped", thisLine);
            continue;
        }

        // The first '=' splits the line, so "a=b=c" gives the key a and the value "b=c".
        const char* equals = static_cast<const char*>(std::memchr(text + lineStart, '=', lineEnd - lineStart));
        size_t keyEnd = equals != nullptr ? static_cast<size_t>(equals - text) : lineEnd;
        while (keyEnd > lineStart && IsBlank(text[keyEnd - 1]))
            --keyEnd;
        const size_t keyLength = keyEnd - lineStart;

        if (equals == nullptr)
        {
            // A line holding only a key: that key without a value.
            AddValue(text + lineStart, keyLength, nullptr, 0);
            continue;
        }
        if (keyLength == 0)
        {
            WarningStringMsg("boot.config line %d has no key before '=' and is skipped", thisLine);
            continue;
        }

        // Blanks around key and value are dropped, those inside are kept: "key = some text "
        // stores "some text". For "key=" the value is an empty string, which differs from no
        // value: BootOptionBool returns its default for it, but true for a bare "key".
        size_t valueStart = static_cast<size_t>(equals - text) + 1;
        while (valueStart < lineEnd && IsBlank(text[valueStart]))
            ++valueStart;
        size_t valueEnd = lineEnd;
        while (valueEnd > valueStart && IsBlank(text[valueEnd - 1]))
            --valueEnd;
        AddValue(text + lineStart, keyLength, text + valueStart, valueEnd - valueStart);
    }
    // Has to come after the file's lines: SetValue then clears what the file gave for each key
    // named in the arguments.
    ParseCommandLine(arguments, count);
}

// True means that the arguments were applied along with the file. False is returned before any
// parsing, so the options are unchanged and the caller still has to parse the arguments.
bool BootOptions::ReadConfigFile(const char* const* arguments, int count, const char* path)
{
    if (path == nullptr)
        return false;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;

    // A directory opens for reading here but has no text; a stream that cannot seek or tell has
    // no known size. Both count as no file rather than as an empty or endless one.
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || S_ISDIR(status.st_mode))
    {
        std::fclose(file);
        return false;
    }
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
    {
        std::fclose(file);
        return false;
    }
    if (size > kMaxConfigFileSize)
    {
        WarningStringMsg("boot.config '%s' is %ld bytes, larger than a start-up options file can be; it is ignored",
                         path, size);
        std::fclose(file);
        return false;
    }

    // One byte more for the closing NUL: a file of 1998 bytes still fits the stack buffer, one of
    // 1999 bytes is read into an allocated one.
    const size_t bufferSize = static_cast<size_t>(size) + 1;
    char stackBuffer[kStackBufferSize];
    char* buffer = stackBuffer;
    if (bufferSize > kStackBufferSize)
    {
        buffer = static_cast<char*>(AllocateWithLabel(bufferSize, kDefaultMemoryAlignment, kMemTempAlloc,
                                                      kAllocateOptionNone, __FILE__, __LINE__));
        if (buffer == nullptr)
        {
            std::fclose(file);
            return false;
        }
    }
    // A file that shrank while being read is parsed as far as it was read.
    const size_t bytesRead = std::fread(buffer, 1, static_cast<size_t>(size), file);
    buffer[bytesRead] = '\0';
    std::fclose(file);

    ParseConfigText(arguments, count, buffer, bytesRead);

    // Can be freed at once, since parsing copied every key and value it kept.
    if (buffer != stackBuffer)
        FreeWithLabel(buffer, kMemTempAlloc);
    return true;
}

// True also for a key without values, which GetValue alone cannot tell from an absent key. A null
// key stands for the empty name.
bool BootOptions::HasKey(const char* key) const
{
    return Find(key, key != nullptr ? std::strlen(key) : 0) != nullptr;
}

size_t BootOptions::GetValueCount(const char* key) const
{
    const Entry* entry = Find(key, key != nullptr ? std::strlen(key) : 0);
    size_t count = 0;
    if (entry != nullptr)
        for (const Value* value = entry->values; value != nullptr; value = value->next)
            ++count;
    return count;
}

// Returns null for an absent key, for a key without values and for an index past the last value.
// The text belongs to this object and lasts until the key's values are replaced or cleared.
const char* BootOptions::GetValue(const char* key, size_t index) const
{
    const Entry* entry = Find(key, key != nullptr ? std::strlen(key) : 0);
    if (entry == nullptr)
        return nullptr;
    // The index counts down as records are passed: with values 1 and 2, index 1 passes "1",
    // reaches 0 and returns "2".
    for (const Value* value = entry->values; value != nullptr; value = value->next, --index)
    {
        if (index == 0)
            return value->text;
    }
    return nullptr;
}

size_t BootOptions::GetKeyCount() const
{
    size_t count = 0;
    for (const Entry* entry = m_First; entry != nullptr; entry = entry->next)
        ++count;
    return count;
}

// Keys come in order of first use, so counting up from 0 until null visits every one.
const char* BootOptions::GetKeyAt(size_t index) const
{
    for (const Entry* entry = m_First; entry != nullptr; entry = entry->next, --index)
    {
        if (index == 0)
            return entry->name;
    }
    return nullptr;
}

// Built on first use, so options can be read or added before any config has been loaded.
BootOptions& GetBootOptions()
{
    if (s_GlobalBootOptions == nullptr)
        s_GlobalBootOptions = VIREL_NEW(BootOptions, kMemBootstrap)(kMemBootstrap);
    return *s_GlobalBootOptions;
}

bool ReadBootConfig(const char* const* arguments, int count, const char* pathFormat, ...)
{
    if (pathFormat == nullptr)
        return false;
    char path[4096];
    va_list args;
    va_start(args, pathFormat);
    // The result is the length the full path needs, not what was stored; 4096 or more therefore
    // means that it was cut.
    const int written = std::vsnprintf(path, sizeof(path), pathFormat, args);
    va_end(args);
    // A shortened path would name another file.
    if (written < 0 || static_cast<size_t>(written) >= sizeof(path))
    {
        ErrorString("The start-up options path is too long; boot.config is not read");
        return false;
    }
    return GetBootOptions().ReadConfigFile(arguments, count, path);
}

void ParseCommandLineIntoBootOptions(const char* const* arguments, int count)
{
    GetBootOptions().ParseCommandLine(arguments, count);
}

// The program name is left out of option parsing but stays in what SetupCommandLine receives. With
// bundleFolder "app" the file read is "app/Data/boot.config".
void ReadBootConfigAndPreInit(int argc, const char** argv, const char* bundleFolder)
{
    if (argv == nullptr || argc < 0)
        argc = 0;
    const char* const* afterProgram = argc > 0 ? argv + 1 : argv;
    const int afterCount = argc > 0 ? argc - 1 : 0;
    // On success the arguments have already been applied by ReadConfigFile, so they are parsed
    // here only on failure and never twice.
    if (!ReadBootConfig(afterProgram, afterCount, "%s/%s/%s", bundleFolder != nullptr ? bundleFolder : "", "Data",
                        "boot.config"))
    {
        WarningString("no boot config - using default values");
        ParseCommandLineIntoBootOptions(afterProgram, afterCount);
    }
    SetupCommandLine(argc, argv);
}

// A key given without a value means true, so a bare "-name" switches the option on. Text other
// than 1, 0, true or false gives the default; the words match in any case.
bool BootOptionBool::Get(const BootOptions& options) const
{
    if (!options.HasKey(name))
        return defaultValue;
    const char* value = options.GetValue(name);
    if (value == nullptr)
        return true;
    if (std::strcmp(value, "1") == 0 || CompareNoCase(value, "true") == 0)
        return true;
    if (std::strcmp(value, "0") == 0 || CompareNoCase(value, "false") == 0)
        return false;
    return defaultValue;
}

bool BootOptionBool::Get() const
{
    return Get(GetBootOptions());
}

int64_t BootOptionInt::Get(const BootOptions& options) const
{
    const char* value = options.GetValue(name);
    if (value == nullptr || value[0] == '\0')
        return defaultValue;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const long long parsed = std::strtoll(value, &end, 10);
    // The whole text must be one decimal number that fits: "12" gives 12, while "12x", "abc" and
    // an out-of-range number give the default.
    if (errno != 0 || end == value || *end != '\0')
        return defaultValue;
    return static_cast<int64_t>(parsed);
}

int64_t BootOptionInt::Get() const
{
    return Get(GetBootOptions());
}

// The result is not a copy: it points into the options or is the default pointer itself, so
// callers must not free it.
const char* BootOptionString::Get(const BootOptions& options) const
{
    const char* value = options.GetValue(name);
    return value != nullptr ? value : defaultValue;
}

const char* BootOptionString::Get() const
{
    return Get(GetBootOptions());
}

// Registers only a cleanup callback, with no initialiser, because GetBootOptions creates the
// object on demand.
void RegisterBootOptionsRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, CleanupGlobalBootOptions, 0);
}
