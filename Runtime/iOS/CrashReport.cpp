/*
 * Turns the three texts of an uncaught managed exception into a stored record and a printed
 * report. RecordUnhandledException fills the record first, then sends one report text to the log,
 * standard error and the crash file, and flushes the preferences last. The query functions read
 * the same record and answer as if nothing happened while it is missing or unset.
 */
#include "Runtime/iOS/CrashReport.h"

#include "Kits/Foundation/DurableFile.h"
#include "Runtime/Core/Utilities/UserFolders.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/iOS/IOSLibrary.h"
#include "Runtime/iOS/Preferences.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char kCrashReportFileName[] = "crash-report.txt";
const char kReportHeader[] = "Unhandled managed exception; the program ends.\n";

struct CrashRecord
{
    core::string texts[3] = {core::string(kMemUtility), core::string(kMemUtility), core::string(kMemUtility)};
    bool recorded = false;
};

StaticHeapHolder<CrashRecord> s_Crash(kMemUtility);

void WriteCrashFile(const core::string& report)
{
    const core::string path = GetCrashReportPath();
    if (path.empty())
    {
        fputs("No user configuration folder: the crash report is not saved.\n", stderr);
        return;
    }
    // Both failures end up as an errno value for strerror: ReplaceFileDurably returns one, 0 for
    // success, and a failed CreateFolders leaves its own in errno.
    const int error = CreateFolders(ParentPath(path)) ? ReplaceFileDurably(path, report.data(), report.size()) : errno;
    if (error != 0)
        fprintf(stderr, "Could not write the crash report '%s': %s\n", path.c_str(), strerror(error));
}
} // namespace

void RecordUnhandledException(const char* first, const char* second, const char* third)
{
    // Null texts become empty ones here, so the copies and the report below need no further test.
    const char* texts[3] = {first != nullptr ? first : "", second != nullptr ? second : "",
                            third != nullptr ? third : ""};
    // The report is built from the arguments and not from the record, so it is still written when
    // no record can be had.
    if (CrashRecord* record = s_Crash.Get())
    {
        for (int i = 0; i < 3; ++i)
            record->texts[i].assign(texts[i]);
        record->recorded = true;
    }

    core::string report(kMemUtility);
    report.append(kReportHeader);
    for (const char* text : texts)
    {
        report.append(text);
        report.push_back('\n');
    }
    LogMessage(report.c_str(), 0, "", 0, kLogModeError);
    fputs(report.c_str(), stderr);
    // Flushed at once, so the text is out before the slower file work begins.
    fflush(stderr);
    WriteCrashFile(report);
    SynchronizePreferences();
}

bool WasEndedByUnhandledException()
{
    const CrashRecord* record = s_Crash.Get();
    return record != nullptr && record->recorded;
}

core::string GetUnhandledExceptionText(int index)
{
    const CrashRecord* record = s_Crash.Get();
    if (record == nullptr || index < 0 || index > 2)
        return core::string(kMemString);
    return core::string(record->texts[index], kMemString);
}

core::string GetCrashReportPath()
{
    const core::string folder = GetUserConfigFolder();
    if (folder.empty())
        return folder;
    return JoinPath(folder, core::string(kCrashReportFileName, kMemString));
}

void RegisterCrashReportRecords()
{
    StaticHeapHolderBase::Register(&s_Crash, "iOS", "CrashRecord", kStaticHeapLazy, 0);
}
