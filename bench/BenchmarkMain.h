#pragma once

// The one main every benchmark runs: it brings the core runtime up on the calling (main)
// thread, runs the benchmarks named on the command line, and takes the runtime down again.
// `setUp` runs after start-up and `tearDown` before shutdown, for what a benchmark needs
// beyond the core runtime; either may be null. Unknown arguments are reported and make it
// return 1; otherwise it returns 0.
int RunBenchmarks(int argc, char** argv, void (*setUp)() = nullptr, void (*tearDown)() = nullptr);
