#include "bench/BenchmarkMain.h"

#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

#include <benchmark/benchmark.h>

int RunBenchmarks(int argc, char** argv, void (*setUp)(), void (*tearDown)())
{
    RegisterLinkedLibraries();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));
    if (setUp != nullptr)
        setUp();
    benchmark::Initialize(&argc, argv);
    const bool badArguments = benchmark::ReportUnrecognizedArguments(argc, argv);
    if (!badArguments)
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (tearDown != nullptr)
        tearDown();
    ShutdownCoreRuntime();
    return badArguments ? 1 : 0;
}
