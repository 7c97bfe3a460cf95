// Column work: the minor-count likelihoods of a 200-call column, and the
// column walk over a 100,000-position window at depth 20.
#include <benchmark/benchmark.h>

#include <random>

#include "data/assm_ci.hpp"
#include "data/column.hpp"

namespace {

void BM_BuildMinorLik200(benchmark::State& state)
{
    std::mt19937 rng(11);
    CColumn col;
    for (int i = 0; i < 200; ++i)
        col.m_Calls.push_back(
            SBaseCall{nullptr, i % 3 == 0 ? eC : eA, static_cast<uint16_t>(2 + rng() % 39)});
    for (auto _ : state) {
        col.BuildMinorLik();
        benchmark::DoNotOptimize(col.m_MinorLik.data());
    }
}
BENCHMARK(BM_BuildMinorLik200)->Unit(benchmark::kMicrosecond);

void BM_ColumnWalk100k(benchmark::State& state)
{
    // Reads of 100 bases starting every 5 positions: depth 20 everywhere
    // inside; one chromosome per read, a SNP every 50 positions.
    const uint32_t kLength = 100000;
    std::mt19937 rng(3);
    CAssm assm;
    for (uint32_t start = 0; start + 100 <= kLength + 95; start += 5) {
        CRead read;
        read.m_Start = start;
        for (uint32_t i = 0; i < 100; ++i) {
            uint32_t pos = start + i;
            bool alt = pos % 50 == 0 && rng() % 3 == 0;
            read.m_Bases.push_back(static_cast<ENuc>((pos * 7 + (alt ? 1 : 0)) % 4));
            read.m_Quals.push_back(static_cast<uint16_t>(2 + rng() % 39));
        }
        assm.m_Chrs.emplace_back(new CChr);
        assm.m_Chrs.back()->AddRead(read);
    }
    assm.SortChrs();
    size_t calls = 0;
    for (auto _ : state) {
        CAssm_CI ci(assm, 0, static_cast<int>(kLength) - 1);
        calls = 0;
        for (; ci.good(); ++ci)
            calls += ci.GetColumn().m_Calls.size();
        benchmark::DoNotOptimize(calls);
    }
    state.counters["calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_ColumnWalk100k)->Unit(benchmark::kMillisecond);

}  // namespace
