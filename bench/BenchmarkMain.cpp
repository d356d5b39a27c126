/*
 * Runs the registered benchmarks and turns pairs of their timings into ratios. Declared
 * comparisons collect in a static list, while a reporter passes results on to the console and
 * files them under a rebuilt run name. Once all runs are over, each comparison looks its names up
 * there, so a declaration must come before the run and spell the names exactly as the reporter
 * builds them.
 */
#include "bench/BenchmarkMain.h"

#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
std::vector<BenchmarkComparison> s_Comparisons;

// Prints as the console reporter does and keeps every timed run's seconds per iteration.
class ComparisonReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, as the library's own reporter chooses by default.
    ComparisonReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // Repetitions of a run land under the same key. The aggregate rows the library adds (mean,
    // deviation and so on) are left out, as they would distort the median.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            // Built from three parts only, so settings such as repetitions or minimum time do not
            // change the key: "DestroyHierarchyInline", "3" and "manual_time" give
            // "DestroyHierarchyInline/3/manual_time".
            std::string name = run.run_name.function_name;
            for (const std::string* part : {&run.run_name.args, &run.run_name.time_type})
                if (!part->empty())
                    name += "/" + *part;
            // The library puts the manual time here for runs that use it and wall time for the
            // others, even those registered without UseRealTime.
            m_Values[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
            for (const auto& counter : run.counters)
                m_Values[name + "#" + counter.first].push_back(counter.second.value);
        }
    }

    // The median of a run's seconds per iteration, or of one of its counters; a negative value
    // when it did not run.
    double Median(const std::string& name) const
    {
        auto found = m_Values.find(name);
        if (found == m_Values.end() || found->second.empty())
            return -1.0;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        // Sorted 1, 2, 3, 10 gives middle = 2 and a median of (2 + 3) / 2 = 2.5; three values give
        // the second.
        const size_t middle = values.size() / 2;
        return values.size() % 2 != 0 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
    }

private:
    std::map<std::string, std::vector<double>> m_Values;
};

void PrintComparisons(const ComparisonReporter& reporter)
{
    const char* summaryPath = std::getenv("VIREL_BENCH_SUMMARY");
    // If the file cannot be opened, the lines still go to the console.
    FILE* summary = summaryPath != nullptr && summaryPath[0] != '\0' ? std::fopen(summaryPath, "a") : nullptr;
    for (const BenchmarkComparison& comparison : s_Comparisons)
    {
        double ratio;
        if (comparison.counter != nullptr)
        {
            ratio = reporter.Median(std::string(comparison.subject) + "#" + comparison.counter);
            if (ratio <= 0.0)
                continue;
        }
        else
        {
            const double subject = reporter.Median(comparison.subject);
            const double reference = reporter.Median(comparison.reference);
            // Covers runs that were filtered out or failed (-1) and keeps a zero time out of the
            // division.
            if (subject <= 0.0 || reference <= 0.0)
                continue;
            // For kAtLeast, a reference of 3 ms and a subject of 1 ms give 3.0.
            ratio = comparison.kind == kAtMost ? subject / reference : reference / subject;
        }
        char line[512];
        std::snprintf(line, sizeof(line), "%s: ratio %.2f (target %s %.2f)\n", comparison.name, ratio,
                      comparison.kind == kAtMost ? "at most" : "at least", comparison.target);
        std::fputs(line, stdout);
        if (summary != nullptr)
            std::fputs(line, summary);
    }
    if (summary != nullptr)
        std::fclose(summary);
}
} // namespace

void DeclareBenchmarkComparisons(std::initializer_list<BenchmarkComparison> comparisons)
{
    // Repeated calls add up. Only the pointers are copied, so the strings must live until the
    // comparisons are printed, as literals do.
    s_Comparisons.insert(s_Comparisons.end(), comparisons.begin(), comparisons.end());
}

int RunBenchmarks(int argc, char** argv, void (*setUp)(), void (*tearDown)())
{
    RegisterLinkedLibraries();
    // Sees the whole command line, since benchmark::Initialize below removes the flags it
    // recognises.
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));
    if (setUp != nullptr)
        setUp();
    benchmark::Initialize(&argc, argv);
    // Bad arguments skip the runs, but everything started above is still taken down. A missed
    // target does not affect the return value.
    const bool badArguments = benchmark::ReportUnrecognizedArguments(argc, argv);
    if (!badArguments)
    {
        ComparisonReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        PrintComparisons(reporter);
    }
    benchmark::Shutdown();
    if (tearDown != nullptr)
        tearDown();
    ShutdownCoreRuntime();
    return badArguments ? 1 : 0;
}
