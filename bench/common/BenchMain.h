#pragma once

// The end of every benchmark program's main(), once it has chosen its Qt platform: the
// Qt application `Application`, then the benchmarks the command line selects. An
// unknown flag ends the program with 1 rather than being ignored.

#include <benchmark/benchmark.h>

namespace ombrix::bench {

template <typename Application> int runBenchmarks(int argc, char **argv)
{
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace ombrix::bench
