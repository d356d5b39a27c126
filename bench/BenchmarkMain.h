#pragma once

// The one main every benchmark runs: it brings the core runtime up on the calling (main)
// thread, runs the benchmarks named on the command line, and takes the runtime down again.
// `setUp` runs after start-up and `tearDown` before shutdown, for what a benchmark needs
// beyond the core runtime; either may be null. Unknown arguments are reported and make it
// return 1; otherwise it returns 0.
//
// A benchmark that measures an engine path against its plain counterpart in the same run
// declares the comparison before RunBenchmarks. After the runs, each comparison whose two
// runs both took place prints one line `name: ratio R (target T)`: R is the subject's time
// per iteration over the reference's (kAtMost, a slowdown the target caps) or the reverse
// (kAtLeast, a speed relative to the plain path that the target floors). A benchmark that
// times both sides inside one run reports the ratio as a counter instead, named in `counter`
// (the reference is then unused). With repetitions the median of each side is used. The lines also go, appended, to the
// file named by the VIREL_BENCH_SUMMARY environment variable, from which `scripts/bench --summary` prints every
// comparison at the end.
#include <initializer_list>

enum BenchmarkTargetKind
{
    kAtMost,
    kAtLeast,
};

struct BenchmarkComparison
{
    const char* name;
    // Run names as the benchmark library prints them without repetitions: the function name
    // and its arguments ("LabelledAllocateFree/16/0"), with "/real_time" when the run uses it.
    const char* subject;
    const char* reference;
    BenchmarkTargetKind kind;
    double target;
    const char* counter = nullptr;
};

void DeclareBenchmarkComparisons(std::initializer_list<BenchmarkComparison> comparisons);

int RunBenchmarks(int argc, char** argv, void (*setUp)() = nullptr, void (*tearDown)() = nullptr);
