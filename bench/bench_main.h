// The end of a benchmark program's own main (one that must dispatch worker
// processes or set up Qt first).
#pragma once

#include <benchmark/benchmark.h>

inline int run_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
