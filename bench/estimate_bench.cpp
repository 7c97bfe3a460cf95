// The block bootstrap and the windows: the cost of one replicate (draw the
// blocks, sum their 50-point curves, refine the maximum) and of a whole
// -ci 200 interval, for 4 blocks (a 20 kb contig), 1,000 blocks (5 Mb) and
// 10,000 blocks (50 Mb) of 5,000 positions; and the window table of a 5 Mb
// contig in 100 kb windows with -ci 200. Synthetic curves with noise around
// a cubic, so that the refinement takes its usual path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_set.hpp"
#include "estimate/rho_windows.hpp"

namespace {

SCurveSet s_Set(size_t blocks)
{
    SCurveSet set;
    set.m_Curves.m_BlockLen = 5000;
    for (unsigned i = 0; i < 50; ++i)
        set.m_GridRho.push_back(0.5 * std::exp(-7.0) * std::exp(i / 7.0));
    set.m_GridPoints = 50;
    std::mt19937_64 rng(1);
    std::normal_distribution<double> noise(0, 0.2);
    for (size_t b = 0; b < blocks; ++b) {
        SBlockCurve curve;
        curve.m_Index = static_cast<uint32_t>(b);
        curve.m_Pairs = 1000;
        const double m = 0.01 * (1 + noise(rng));
        for (double x : set.m_GridRho)
            curve.m_LogLik.push_back(1e3 * (x * x * x - 1.5 * (m + 1) * x * x + 3 * m * x));
        set.m_Curves.m_Blocks.push_back(curve);
    }
    set.m_Covered = {{0, static_cast<uint32_t>(blocks - 1)}};
    return set;
}

void BM_BootstrapReplicate(benchmark::State& state)
{
    const SCurveSet set = s_Set(static_cast<size_t>(state.range(0)));
    const TCurveRefs curves = CurvesIn(set, 0, UINT32_MAX);
    const std::vector<double> rho = KeptRho(set);
    CBlockBootstrap bootstrap(1, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(bootstrap.ReplicateRhos(rho, curves, 1));
    state.SetLabel("blocks: " + std::to_string(state.range(0)));
}
BENCHMARK(BM_BootstrapReplicate)->Arg(4)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_Interval200(benchmark::State& state)
{
    const SCurveSet set = s_Set(static_cast<size_t>(state.range(0)));
    const TCurveRefs curves = CurvesIn(set, 0, UINT32_MAX);
    const std::vector<double> rho = KeptRho(set);
    for (auto _ : state) {
        CBlockBootstrap bootstrap(1, 0);
        benchmark::DoNotOptimize(bootstrap.Interval(rho, curves, 200));
    }
}
BENCHMARK(BM_Interval200)->Arg(4)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Windows5MbCi200(benchmark::State& state)
{
    const SCurveSet set = s_Set(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(RhoWindows(set, 100000, 100000, 200, 1));
}
BENCHMARK(BM_Windows5MbCi200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
