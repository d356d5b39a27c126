#pragma once
// UserDefaults: the user's key-value store (ints, floats, texts, booleans) kept in one file. Each value
// keeps the kind it was set with: a typed read of another kind answers false, and a float reads
// back bit for bit. Keys are any bytes, the empty key too, compared byte for byte ("a@b" and
// "a_b" are two keys); keys and values are escaped in the file and never become file names.
//
// The file is read once when the store is opened; a missing file is an empty store. A file
// that cannot be read or is not a preferences file (its first line) is logged with its path and
// the reason, moved aside to a free "<file>.damaged[-n]" name (never overwritten, never deleted)
// and the store starts empty. A bad line in a store (a damaged value, a key stored twice, a cut
// last line, a missing or wrong end line) is logged with the file and its line number and
// skipped, and the store keeps the values of the other lines; the file, which still holds what
// the skipped lines said, is moved aside the same way before the first write replaces it. Flush writes the values when
// they changed since the last successful flush: a temporary file beside the store, fsync, then a rename over the store,
// so the old file stays whole until the new one is complete. A failed flush logs the file and the system's error,
// leaves the old file as it was and keeps the values (and their changed state) for the next flush.
//
// File form (text, '\n' line ends): "virel-preferences 1", then one line per value, "i <key>
// <decimal>", "f <key> <8 hex digits of the float's bits>", "s <key> <text>" or "b <key> 0|1", then
// "end <count of values>". Key and text are escaped: bytes 0x21 to 0x7E other than '%' as they
// are, every other byte as '%' and two upper-case hex digits.
//
// Threads: any thread; a recursive mutex guards each call. Nothing throws; failures are logged
// and answered with false.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/Mutex.h"

#include <cstddef>
#include <cstdint>

class StaticHeapHolderBase;

struct UserDefaultsValue
{
    enum Kind : int32_t
    {
        kInt = 0,
        kFloat = 1,
        kText = 2,
        kBool = 3,
    };

    Kind kind = kInt;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    bool boolValue = false;
    core::string text;

    bool operator==(const UserDefaultsValue& other) const;
};

typedef core::map<core::string, UserDefaultsValue, std::less<core::string>, kMemUtility> UserDefaultsValues;

struct UserDefaultsFault
{
    int line; // 1-based
    const char* reason;
};
typedef core::vector<UserDefaultsFault, kMemUtility> UserDefaultsFaults;

// The file form of the values.
core::string FormatUserDefaults(const UserDefaultsValues& values);
// Parses a whole file into out and the faults of its skipped lines. False, with one fault, when
// it is not a preferences file at all (empty, or another first line); out is then empty.
bool ParseUserDefaults(const char* data, size_t size, UserDefaultsValues& out, UserDefaultsFaults& faults);

class UserDefaults
{
public:
    // Reads the file at path; an empty path keeps the values in memory only (Flush answers true
    // and writes nothing).
    explicit UserDefaults(const core::string& path);
    ~UserDefaults() = default;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    void SetInt(const core::string& key, int32_t value);
    void SetFloat(const core::string& key, float value);
    void SetText(const core::string& key, const core::string& value);
    void SetBool(const core::string& key, bool value);

    // True, with the value, when one of that kind is stored under the key.
    bool GetInt(const core::string& key, int32_t& value) const;
    bool GetFloat(const core::string& key, float& value) const;
    bool GetText(const core::string& key, core::string& value) const;
    bool GetBool(const core::string& key, bool& value) const;
    bool HasKey(const core::string& key) const;
    size_t GetCount() const;

    // Writes the values when they changed since the last successful flush; true when the file
    // holds them afterwards.
    bool Flush();
    bool HasUnsavedChanges() const;

    const core::string& GetPath() const { return m_Path; }
    // Where the last damaged file went; empty when none was set aside.
    const core::string& GetSetAsidePath() const { return m_SetAsidePath; }

private:
    void Load();
    // Moves the damaged file aside; false (logged) when it stays where it is.
    bool SetDamagedFileAside();
    bool WriteFile();
    void Store(const core::string& key, const UserDefaultsValue& value);
    // The value under the key when it is of that kind; the caller holds the mutex.
    const UserDefaultsValue* Find(const core::string& key, UserDefaultsValue::Kind kind) const;

    mutable Mutex m_Mutex;
    core::string m_Path;
    core::string m_SetAsidePath;
    UserDefaultsValues m_Values;
    bool m_Changed;
    // A damaged file could not be moved aside: it is not written over until it can be.
    bool m_DamagedFileInPlace;
};

// The process's store, in GetUserConfigFolder()'s "preferences", opened on first use (the
// environment is read then). Null before the start-up records ran and after they were cleaned
// up; the cleanup flushes it first.
UserDefaults* GetStandardUserDefaults();
// Flushes the standard store when asked and closes it; the next GetStandardUserDefaults opens
// it again from the current environment.
void CloseStandardUserDefaults(bool flush);
// The file the standard store opens under the current environment; empty without a folder.
core::string GetStandardUserDefaultsPath();
// The holder of the standard store, which the start-up registry creates and destroys; exposed
// so that a test can take the store away (every write then fails) and bring it back.
StaticHeapHolderBase& GetStandardUserDefaultsHolder();
