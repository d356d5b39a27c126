// Feeds arbitrary bytes to the preferences reader, in memory and as the store's file. What it
// reads must format and parse back to the same values and the same text; the store must open
// the file with those values and set it aside whole before replacing it when lines were
// skipped, or, when it is no preferences file at all, set it aside whole and start empty. Any
// break of that is a finding.

#include "Kits/Foundation/UserDefaults.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
std::string s_Folder;

std::string ReadBack(const std::string& path)
{
    std::string contents;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return contents;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        contents.append(buffer, got);
    std::fclose(file);
    return contents;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_Folder = MakeFuzzFolder("preferences");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    UserDefaultsValues values;
    UserDefaultsFaults faults;
    const bool parsed = ParseUserDefaults(text, size, values, faults);
    if (parsed)
    {
        for (const UserDefaultsFault& fault : faults)
            FuzzCheck(fault.line >= 2 && fault.reason != nullptr && fault.reason[0] != 0);
        const core::string formatted = FormatUserDefaults(values);
        UserDefaultsValues again;
        UserDefaultsFaults none;
        FuzzCheck(ParseUserDefaults(formatted.data(), formatted.size(), again, none) && none.empty());
        FuzzCheck(again == values);
        FuzzCheck(FormatUserDefaults(again) == formatted);
    }
    else
    {
        FuzzCheck(values.empty() && faults.size() == 1 && faults[0].line == 1);
    }

    const std::string path = s_Folder + "/preferences";
    const std::string aside = path + ".damaged";
    unlink(path.c_str());
    unlink(aside.c_str());
    WriteFuzzFile(path, data, size);
    {
        UserDefaults store(core::string(path.c_str()));
        if (parsed)
        {
            // Good lines are kept; the file stays until a write, which first sets it aside
            // whole when lines were skipped.
            FuzzCheck(store.GetCount() == values.size());
            FuzzCheck(store.GetSetAsidePath().empty());
            FuzzCheck(ReadBack(path) == std::string(text, size));
            if (!faults.empty())
            {
                // A key longer than the whole input is a value the file cannot hold already,
                // so the set is a change and the write happens.
                store.SetInt(core::string(std::string(size + 1, 'k').c_str()), 1);
                FuzzCheck(store.Flush());
                FuzzCheck(ReadBack(aside) == std::string(text, size));
            }
        }
        else
        {
            FuzzCheck(store.GetCount() == 0);
            FuzzCheck(ReadBack(aside) == std::string(text, size));
            FuzzCheck(access(path.c_str(), F_OK) != 0);
        }
    }
    return 0;
}
