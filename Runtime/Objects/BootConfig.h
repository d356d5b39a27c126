#pragma once
// The start-up options: the key=value lines of "boot.config" followed by the command-line
// arguments, gathered into one option store before anything else starts. A key given on the
// command line replaces whatever values the file gave it. Names match without regard to ASCII
// letter case; an entry keeps the spelling it was first written with and its values in the
// order they were added. The empty name is a valid key (it collects arguments before the
// first key).
//
// Threads: the process store is built once on the main thread at start-up, before other threads
// run, and only read afterwards; a BootOptions object has no lock. Memory: every entry and value
// is one block of the store's label (Bootstrap for the process store); the process store is
// made on first use and freed by the runtime's cleanup records at shutdown.
//
// Failure: a missing or unreadable file (including one whose size cannot be read) makes
// ReadConfigFile answer false and leaves the store as it was. Malformed lines (a "=" with no key
// before it, a line holding a NUL byte) are reported as warnings with their line number and
// skipped; nothing throws. A line holding a key without "=" is that key without a value.

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <cstdint>

class BootOptions
{
public:
    explicit BootOptions(MemoryLabel label = kMemBootstrap);
    ~BootOptions();
    BootOptions(const BootOptions&) = delete;
    BootOptions& operator=(const BootOptions&) = delete;

    // Finds or appends the entry of the key; with a value (non-null), appends it.
    void AddValue(const char* key, size_t keyLength, const char* value, size_t valueLength);
    // Finds or appends the entry, drops all its values, then adds the value when one is given.
    void SetValue(const char* key, size_t keyLength, const char* value, size_t valueLength);

    // Arguments without the program path. "-" followed by a character that is neither a digit nor
    // the end starts a key (its values are dropped); every other argument is a value of the
    // current key, which starts as the empty name. A null argument only makes sure the current
    // key exists.
    void ParseCommandLine(const char* const* arguments, int count);
    // Parses the text (up to its terminating NUL), then the arguments.
    void ParseConfigText(const char* const* arguments, int count, const char* text);
    // The same over exactly length bytes; a NUL byte inside marks its line as malformed.
    void ParseConfigText(const char* const* arguments, int count, const char* text, size_t length);
    // False when the file cannot be opened, is a directory, or its size cannot be read; then
    // nothing is parsed. Otherwise parses the file, then the arguments, and answers true.
    bool ReadConfigFile(const char* const* arguments, int count, const char* path);

    // Drops every entry and value.
    void Clear();

    // Lookups (case-insensitive names).
    bool HasKey(const char* key) const;
    size_t GetValueCount(const char* key) const;
    // The value at index, or null when the key or that value is absent.
    const char* GetValue(const char* key, size_t index = 0) const;
    size_t GetKeyCount() const;
    // The name of the index-th entry in order of first appearance, or null.
    const char* GetKeyAt(size_t index) const;

    // A file larger than this is not a start-up options file; it is refused as unreadable.
    static constexpr int64_t kMaxConfigFileSize = 16 * 1024 * 1024;

private:
    struct Value;
    struct Entry;

    Entry* Find(const char* key, size_t keyLength) const;
    Entry* FindOrAppend(const char* key, size_t keyLength);
    void AppendValue(Entry& entry, const char* value, size_t valueLength);
    static void FreeValues(Entry& entry, MemoryLabel label);

    Entry* m_First;
    Entry* m_Last;
    MemoryLabel m_Label;
};

// The process store, made on first use.
BootOptions& GetBootOptions();

// Formats the path printf-style and reads that file and the arguments into the process store.
bool ReadBootConfig(const char* const* arguments, int count, const char* pathFormat, ...)
    __attribute__((format(printf, 3, 4)));
// The arguments alone into the process store.
void ParseCommandLineIntoBootOptions(const char* const* arguments, int count);

// The platform's first start-up step: reads "<bundleFolder>/Data/boot.config" with the
// arguments after the program path (warning "no boot config - using default values" and the
// arguments alone when it cannot be read), then saves the whole argument list as the process
// command line. The bundle folder comes from the application shell.
void ReadBootConfigAndPreInit(int argc, const char** argv, const char* bundleFolder);

// A typed view of one option of the process store, with the value it has when the option is
// absent or its first value does not parse. Plain data: define them as constants where read.
struct BootOptionBool
{
    const char* name;
    bool defaultValue;
    // A key given without a value is true; "1"/"true" and "0"/"false" (any case) are read.
    bool Get() const;
    bool Get(const BootOptions& options) const;
};

struct BootOptionInt
{
    const char* name;
    int64_t defaultValue;
    // The first value as a whole decimal number (sign allowed); anything else gives the default.
    int64_t Get() const;
    int64_t Get(const BootOptions& options) const;
};

struct BootOptionString
{
    const char* name;
    const char* defaultValue;
    // The first value, or the default.
    const char* Get() const;
    const char* Get(const BootOptions& options) const;
};
