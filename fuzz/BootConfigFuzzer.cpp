// Feeds arbitrary bytes to the start-up options: the bytes before the first 0xFF are the text of
// "boot.config", the bytes after it the command-line arguments, each ended by a NUL. The text
// and the arguments are parsed in memory, and read the way the player starts (the file from a
// bundle folder's "Data", then the process command line). The file read must give the same
// options as the text parsed in memory; every key the arguments give must hold exactly the
// values after its last mention; names must stay unique without regard to letter case; the
// command-line values of a key must be arguments that follow it. Any break of that is a finding.

#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/BootConfig.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
std::string s_Bundle;
int s_ProgramArgc = 0;
char** s_ProgramArgv = nullptr;

bool IsKey(const std::string& argument)
{
    return argument.size() > 1 && argument[0] == '-' && (argument[1] < '0' || argument[1] > '9');
}

bool SameOptions(const BootOptions& a, const BootOptions& b)
{
    if (a.GetKeyCount() != b.GetKeyCount())
        return false;
    for (size_t i = 0; i < a.GetKeyCount(); ++i)
    {
        const char* key = a.GetKeyAt(i);
        if (key == nullptr || b.GetKeyAt(i) == nullptr || std::strcmp(key, b.GetKeyAt(i)) != 0)
            return false;
        if (a.GetValueCount(key) != b.GetValueCount(key))
            return false;
        for (size_t v = 0; v < a.GetValueCount(key); ++v)
            if (std::strcmp(a.GetValue(key, v), b.GetValue(key, v)) != 0)
                return false;
    }
    return true;
}

// The values of each key the arguments name: those after its last mention (any letter case),
// up to the next key.
void CheckArgumentKeys(const BootOptions& options, const std::vector<std::string>& arguments)
{
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (!IsKey(arguments[i]))
            continue;
        const char* key = arguments[i].c_str() + 1;
        bool mentionedLater = false;
        for (size_t j = i + 1; j < arguments.size() && !mentionedLater; ++j)
            mentionedLater = IsKey(arguments[j]) && CompareNoCase(arguments[j].c_str() + 1, key) == 0;
        if (mentionedLater)
            continue;
        FuzzCheck(options.HasKey(key));
        size_t count = 0;
        for (size_t j = i + 1; j < arguments.size() && !IsKey(arguments[j]); ++j, ++count)
            FuzzCheck(options.GetValue(key, count) != nullptr && arguments[j] == options.GetValue(key, count));
        FuzzCheck(options.GetValueCount(key) == count);
    }
}

void CheckUniqueKeys(const BootOptions& options)
{
    for (size_t i = 0; i < options.GetKeyCount(); ++i)
    {
        const char* key = options.GetKeyAt(i);
        FuzzCheck(key != nullptr && options.HasKey(key));
        for (size_t j = 0; j < i; ++j)
            FuzzCheck(CompareNoCase(key, options.GetKeyAt(j)) != 0);
    }
    FuzzCheck(options.GetKeyAt(options.GetKeyCount()) == nullptr);
}

void CheckCommandLine(const std::vector<std::string>& arguments)
{
    FuzzCheck(GetCommandLineArgumentCount() == static_cast<int>(arguments.size()) + 1);
    for (const std::string& argument : arguments)
    {
        if (!IsKey(argument))
            continue;
        const char* name = argument.c_str() + 1;
        FuzzCheck(HasCommandLineArgument(name));
        const core::vector<core::string> values = GetCommandLineValues(name);
        for (const core::string& value : values)
        {
            FuzzCheck(!value.empty() && !IsKey(value.c_str()));
            bool found = false;
            for (const std::string& other : arguments)
                found = found || other == value.c_str();
            FuzzCheck(found);
        }
        FuzzCheck(GetFirstCommandLineValue(name) == (values.empty() ? core::string() : values[0]));
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_ProgramArgc = *argc;
    s_ProgramArgv = *argv;
    s_Bundle = MakeFuzzFolder("bootconfig");
    FuzzCheck(mkdir((s_Bundle + "/Data").c_str(), 0700) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* separator = static_cast<const char*>(std::memchr(bytes, 0xFF, size));
    const size_t textLength = separator != nullptr ? static_cast<size_t>(separator - bytes) : size;
    std::vector<std::string> arguments;
    for (size_t at = textLength + 1; at < size;)
    {
        const char* end = static_cast<const char*>(std::memchr(bytes + at, 0, size - at));
        const size_t length = end != nullptr ? static_cast<size_t>(end - (bytes + at)) : size - at;
        arguments.emplace_back(bytes + at, length);
        at += length + 1;
    }
    std::vector<const char*> argv = {"fuzz_bootconfig"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    const int count = static_cast<int>(arguments.size());

    BootOptions parsed(kMemTempAlloc);
    parsed.ParseConfigText(argv.data() + 1, count, bytes, textLength);
    CheckUniqueKeys(parsed);
    CheckArgumentKeys(parsed, arguments);

    BootOptions commandLineOnly(kMemTempAlloc);
    commandLineOnly.ParseCommandLine(argv.data() + 1, count);
    CheckUniqueKeys(commandLineOnly);
    CheckArgumentKeys(commandLineOnly, arguments);

    WriteFuzzFile(s_Bundle + "/Data/boot.config", data, textLength);
    GetBootOptions().Clear();
    ReadBootConfigAndPreInit(static_cast<int>(argv.size()), argv.data(), s_Bundle.c_str());
    FuzzCheck(SameOptions(GetBootOptions(), parsed));
    CheckCommandLine(arguments);

    // The arguments die with this call: the process command line goes back to the fuzzer's own.
    SetupCommandLine(s_ProgramArgc, s_ProgramArgv);
    GetBootOptions().Clear();
    return 0;
}
