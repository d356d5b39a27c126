#pragma once
// The main bundle: the folder that holds the application's files, and the settings of its Info
// file. The main bundle's folder is the value of the "-bundle" command-line option (a relative
// folder is taken from the current folder), else the folder of the running executable.
//
// Info file: "Info.txt" in the bundle's folder, text lines of "key=value" holding the values
// the platform's Info.plist would hold. Spaces, tabs and '\r' around the key and the value are
// dropped; empty lines and lines whose first other character is
// '#' are comments. A key is letters, digits, '_', '.' and '-'. A line that is not a comment
// and not a setting (no '=', an empty or badly formed key, a NUL byte) or that repeats a key is
// logged with the file and its line number and skipped; the lines around it still count. A
// missing Info file is an empty one. List values are separated by ',' (empty items dropped);
// booleans are true, yes or 1 and false, no or 0 in any letter case.
//
// Threads: the main bundle is opened by the first GetMainBundle, on the main thread during
// start-up; from then on its queries may be called from any thread (it does not change).
// Nothing throws; failures are logged and answered with false or an empty value.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"

#include <cstddef>

extern const char kInfoFileName[];

typedef core::map<core::string, core::string, std::less<core::string>, kMemUtility> InfoDictionary;

bool IsInfoKeyCharacter(char c);
// Reads the text of an Info file into out (emptied first). Each bad line is logged with
// fileName and its 1-based number, and skipped; answers the number of lines skipped.
int ParseInfoFile(const char* data, size_t size, const char* fileName, InfoDictionary& out);

class Bundle
{
public:
    // Reads the folder's Info file.
    explicit Bundle(const core::string& folder);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const core::string& GetPath() const { return m_Path; }
    core::string GetInfoFilePath() const;
    // The folder joined with a name inside it.
    core::string GetPathForResource(const char* name) const;

    const InfoDictionary& GetInfoDictionary() const { return m_Info; }
    // The value of the key; null when the Info file does not set it. Valid as long as the bundle.
    const core::string* FindInfoValue(const char* key) const;
    // The default when the key is missing or not a boolean (logged).
    bool GetInfoBool(const char* key, bool defaultValue) const;
    // The items of a list value; empty when the key is missing.
    core::vector<core::string> GetInfoList(const char* key) const;

private:
    core::string m_Path;
    InfoDictionary m_Info;
};

// The folder the main bundle opens: "-bundle", else the executable's folder.
core::string FindMainBundleFolder();
// The process's main bundle, opened on first use; null before the start-up records ran and
// after they were cleaned up.
const Bundle* GetMainBundle();
// Closes the main bundle; the next GetMainBundle opens it again (from the current command
// line). For tests and tools that change the bundle folder.
void CloseMainBundle();
