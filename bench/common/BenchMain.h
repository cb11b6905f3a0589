#pragma once

// The end of every benchmark program's main(), once it has chosen its Qt platform:
// malloc set up as the app sets it up, the Qt application `Application`, then the
// benchmarks the command line selects. An unknown flag ends the program with 1 rather
// than being ignored.

#include "foundation/MemoryAllocator.h"

#include <benchmark/benchmark.h>

namespace ombrix::bench {

template <typename Application> int runBenchmarks(int argc, char **argv)
{
    configureMemoryAllocator();
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace ombrix::bench
