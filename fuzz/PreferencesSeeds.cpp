// Writes the seed corpus of fuzz_preferences: stores of every value kind as the store itself
// writes them, and a few cut and damaged forms of them.

#include "Kits/Foundation/UserDefaults.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "fuzz/SeedWriter.h"

#include <limits>
#include <string>

// Grows one map of values from empty to three entries and formats it before and after. The cut and
// damaged seeds are string edits of the second text, so they follow the format when it changes.
// The exit code is 2 without a folder, 1 when a write reports failure, else 0.
int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    RegisterLinkedLibraries();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));

    UserDefaultsValues values;
    bool ok = WriteSeed(folder, "empty-store", std::string(FormatUserDefaults(values).c_str()));
    UserDefaultsValue value;
    value.kind = UserDefaultsValue::kInt;
    // The lowest 32-bit int, written as a difference because 2147483648 does not fit a 32-bit int
    // literal.
    value.intValue = -2147483647 - 1;
    values.emplace(core::string("best@score"), value);
    value.kind = UserDefaultsValue::kFloat;
    value.floatValue = std::numeric_limits<float>::quiet_NaN();
    values.emplace(core::string("volume"), value);
    value.kind = UserDefaultsValue::kText;
    value.text = core::string("two words\nand %");
    values.emplace(core::string(""), value);
    const core::string formatted = FormatUserDefaults(values);
    const std::string whole(formatted.data(), formatted.size());
    ok = WriteSeed(folder, "all-kinds", whole) && ok;
    ok = WriteSeed(folder, "cut", whole.substr(0, whole.size() / 2)) && ok;
    ok = WriteSeed(folder, "no-end-line", whole.substr(0, whole.rfind("end"))) && ok;
    std::string damaged = whole;
    // Relies on the text holding a '%': without one, find gives npos, far outside the string.
    damaged[damaged.find('%')] = '#';
    ok = WriteSeed(folder, "damaged-escape", damaged) && ok;

    ShutdownCoreRuntime();
    return ok ? 0 : 1;
}
