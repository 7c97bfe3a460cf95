// Benchmarks of the two-locus table: loading the shared tables, deriving
// every smaller depth of a 50-chromosome table, and probability lookups.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "twolocus/two_locus_probs.hpp"

namespace {

// Measures C2LocusProbs in three stages: parsing a table from text, deriving the smaller depths,
// and looking up probabilities. Table texts are read or unzipped once into function-level statics
// and parsed from memory, so neither disk nor gzip enters the timings. The lookup benchmarks ask
// for each configuration once before timing, then cycle through 256 of them at the table's own
// theta or three times it.
const std::string kTables = std::string(NUVEX_SHARED_DIR) + "/tables/";

std::string s_ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string s_Gunzip(const std::string& path)
{
    const std::string command = "gzip -dc '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot run " + command);
    std::string text;
    char buf[1 << 16];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, pipe)) > 0)
        text.append(buf, got);
    // A nonzero status means gzip failed, possibly after some output, so the partial text is
    // thrown away rather than parsed.
    if (pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return text;
}

const std::string& s_N100Text()
{
    static const std::string text = s_Gunzip(kTables + "lk_n100_t0.001.gz");
    return text;
}

const std::string& s_N50Text()
{
    static const std::string text = s_ReadFile(kTables + "lk_full_n50_t0.01.txt");
    return text;
}

std::unique_ptr<C2LocusProbs> s_LoadN50()
{
    std::istringstream in(s_N50Text());
    return std::make_unique<C2LocusProbs>(in);
}

// The peer table lists no configuration with a monomorphic site: every line
// is parsed and the load then fails on the first missing configuration.
void BM_LoadPeerN100UntilMissingConfig(benchmark::State& state)
{
    // Fetched before the loop, as the first call runs gzip.
    const std::string& text = s_N100Text();
    for (auto _ : state) {
        std::istringstream in(text);
        try {
            C2LocusProbs probs(in);
            state.SkipWithError("the peer table loaded");
        } catch (const std::runtime_error& e) {
            // Only the expected failure counts as a completed run; any other message, like a load
            // that succeeds, marks the benchmark as failed.
            if (std::string(e.what()).find("missed cache: ") == std::string::npos)
                state.SkipWithError(e.what());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LoadPeerN100UntilMissingConfig)->Unit(benchmark::kMillisecond);

void BM_LoadFullN50(benchmark::State& state)
{
    const std::string& text = s_N50Text();
    for (auto _ : state) {
        std::istringstream in(text);
        C2LocusProbs probs(in);
        benchmark::DoNotOptimize(probs.GetMaxDepth());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LoadFullN50)->Unit(benchmark::kMillisecond);

// Every depth from 49 down to 2, each from the one above.
void BM_DownsampleN50To2(benchmark::State& state)
{
    int64_t configs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each timed call starts from a freshly loaded table; loading it is kept off the clock.
        auto probs = s_LoadN50();
        state.ResumeTiming();
        probs->DepthProbs(2);
        state.PauseTiming();
        // Adds up the configurations of the 48 derived depths, 2 to 49, with the timer stopped.
        // The table is also freed before timing resumes.
        for (unsigned d = 2; d < 50; ++d)
            configs += int64_t(probs->DepthProbs(d).Map().size());
        probs.reset();
        state.ResumeTiming();
    }
    state.counters["configs"] = benchmark::Counter(double(configs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DownsampleN50To2)->Unit(benchmark::kMillisecond)->Iterations(3);

/// Partial observations of depths 14 to 30 spread over the categories.
std::vector<T2LocusConfig> s_PartialObservations()
{
    std::vector<T2LocusConfig> obs;
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned d = 14 + i % 17;
        const unsigned c0x = i % 2, c1x = (i / 2) % 2, cx0 = 1, cx1 = (i / 8) % 2;
        const unsigned c01 = 1 + i % 4, c10 = 1 + (i / 4) % 3, c11 = 1;
        // The seven other counts sum to at most 12 and d is at least 14, so this unsigned
        // difference stays at 2 or more. For i = 11, d is 25, the others sum to 12 and c00 is 13.
        const unsigned c00 = d - (c0x + c1x + cx0 + cx1 + c01 + c10 + c11);
        obs.push_back(Make2LocusConfig(c00, c01, c10, c11, c0x, c1x, cx0, cx1));
    }
    return obs;
}

void BM_GetPrObsCached(benchmark::State& state)
{
    auto probs = s_LoadN50();
    const double theta = state.range(0) ? 3 * probs->GetTheta() : probs->GetTheta();
    const std::vector<T2LocusConfig> obs = s_PartialObservations();
    // Asks for each observation once at rho 1, so that first-time work for a configuration falls
    // outside the timed loop.
    for (const auto& o : obs)
        probs->GetPrObs({theta, 1.0}, o);
    size_t i = 0;
    double rho = 0.37;
    const bool oneRho = state.range(1) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(probs->GetPrObs({theta, rho}, obs[i]));
        // The mask wraps the index without a division and relies on there being exactly 256
        // observations.
        i = (i + 1) & 255;
        if (!oneRho)
            rho = rho < 90 ? rho * 1.7 : 0.37;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
// one_rho:1 asks at one rho throughout, as one likelihood evaluation does;
// one_rho:0 changes rho at every call.
BENCHMARK(BM_GetPrObsCached)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"rescaled", "one_rho"});

void BM_GetPrComplete(benchmark::State& state)
{
    auto probs = s_LoadN50();
    const double theta = state.range(0) ? 3 * probs->GetTheta() : probs->GetTheta();
    std::vector<T2LocusConfig> cfgs;
    for (unsigned i = 0; i < 256; ++i) {
        // Depths run from 20 to 50, the full depth of the table. a, b and c sum to at most 12, so
        // the first count is at least 8; i = 34 gives d = 23 and the counts 12, 6, 4, 1.
        const unsigned d = 20 + i % 31;
        const unsigned a = i % 7, b = (i / 7) % 5, c = i % 3;
        cfgs.push_back(Make2LocusConfig(d - a - b - c, a, b, c));
    }
    for (const auto& c : cfgs)
        probs->GetPrComplete({theta, 1.0}, c);
    size_t i = 0;
    double rho = 0.37;
    const bool oneRho = state.range(1) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(probs->GetPrComplete({theta, rho}, cfgs[i]));
        i = (i + 1) & 255;
        // Steps through 12 values, from 0.37 up by factors of 1.7 to about 127, then starts again.
        // The test looks at the old value, so the last step may pass 90.
        if (!oneRho)
            rho = rho < 90 ? rho * 1.7 : 0.37;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GetPrComplete)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"rescaled", "one_rho"});

}  // namespace

BENCHMARK_MAIN();
