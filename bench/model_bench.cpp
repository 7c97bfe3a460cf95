// Benchmarks of the composite-likelihood model on the medium simulated data
// set (20000 positions, depth about 10, q-scores mostly 30-40): pair
// collection (site pairs and error patterns per second, one thread), the
// fill of the configuration rows, one steady LogLikelihood over the
// collected pairs and one 50-point grid pass (-surface), each on one thread
// and on all cores; the steady evaluation also gives the pair store's bytes per pair.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/parallel.hpp"
#include "data/assembly_xml.hpp"
#include "model/error_patterns.hpp"
#include "model/nuvex_model.hpp"
#include "model/pair_store.hpp"

namespace {

const std::string kDataDir = std::string(NUVEX_SHARED_DIR) + "/data/medium";
const std::string kTable = std::string(NUVEX_SHARED_DIR) + "/tables/lk_full_n50_t0.01.txt";

// The model with the n50 table and the medium reads, loaded once: the reader
// wants nuvex_r.dtd in the working directory.
CNUVEXmodel& s_Model()
{
    static std::unique_ptr<CNUVEXmodel> model = [] {
        if (chdir(kDataDir.c_str()) != 0)
            throw std::runtime_error("cannot enter " + kDataDir);
        std::ifstream lk(kTable);
        auto m = std::make_unique<CNUVEXmodel>(lk, eCrossover, 10);
        std::ifstream xml("reads.xml");
        LoadAssembly(m->GetAssm(), xml);
        return m;
    }();
    return *model;
}

void s_Window(CNUVEXmodel& model, unsigned int threads, int start = -1, int stop = -1)
{
    SModelSettings settings;
    settings.m_Threads = threads;
    model.SetSettings(settings);
    model.SetCI(std::make_unique<CAssm_CI>(model.GetAssm(), start, stop));
}

// Pair collection over a tenth of the window on one thread.
void BM_CollectPairs(benchmark::State& state)
{
    CNUVEXmodel& model = s_Model();
    uint64_t pairs = 0;
    uint64_t cfgs = 0;
    CountErrorPatterns(true);
    const uint64_t patterns0 = ErrorPatternCount();
    for (auto _ : state) {
        s_Window(model, 1, 5000, 6999);
        pairs += model.GetPairCount();
        cfgs += model.GetPairStore().CfgCount();
    }
    state.counters["pairs/s"] =
        benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
    state.counters["patterns/s"] = benchmark::Counter(
        static_cast<double>(ErrorPatternCount() - patterns0), benchmark::Counter::kIsRate);
    state.counters["cfgs/pair"] = static_cast<double>(cfgs) / static_cast<double>(pairs);
}
BENCHMARK(BM_CollectPairs)->Unit(benchmark::kMillisecond)->Iterations(2);

// One evaluation over the pairs of the whole data set, after the first one
// (collection and row fill); each iteration asks at a new rho, since the
// model remembers the values it has computed.
void s_SteadyLogLikelihood(benchmark::State& state, unsigned int threads)
{
    CNUVEXmodel& model = s_Model();
    s_Window(model, threads);
    SParams params{0.01, 0.0168, 0, 500};
    benchmark::DoNotOptimize(model.LogLikelihood(params));
    const uint64_t cfgs = model.GetPairStore().CfgCount();
    uint64_t evaluated = 0;
    for (auto _ : state) {
        params.m_Rho *= 1.0001;
        benchmark::DoNotOptimize(model.LogLikelihood(params));
        evaluated += cfgs;
    }
    state.counters["cfg evals/s"] =
        benchmark::Counter(static_cast<double>(evaluated), benchmark::Counter::kIsRate);
    state.counters["pairs"] = static_cast<double>(model.GetPairCount());
    // The pair store's room per pair (its chunks in memory, all of them here).
    state.counters["store bytes/pair"] = static_cast<double>(model.GetPairStore().MemoryBytes()) /
                                         static_cast<double>(model.GetPairCount());
}

void BM_LogLikelihood1Thread(benchmark::State& state)
{
    s_SteadyLogLikelihood(state, 1);
}
BENCHMARK(BM_LogLikelihood1Thread)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_LogLikelihoodAllCores(benchmark::State& state)
{
    s_SteadyLogLikelihood(state, UsableCores());
}
BENCHMARK(BM_LogLikelihoodAllCores)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The 50-point grid pass (-surface) over the collected pairs of the whole
// data set, after collection and the row fill.
void s_SurfacePass(benchmark::State& state, unsigned int threads)
{
    CNUVEXmodel& model = s_Model();
    s_Window(model, threads);
    const SParams params{0.01, 0.0168, 0, 500};
    benchmark::DoNotOptimize(model.LogLikelihood(params));
    for (auto _ : state) {
        std::vector<SGridRow> rows;
        model.LikelihoodGrid(params, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["pairs"] = static_cast<double>(model.GetPairCount());
}

void BM_SurfacePass1Thread(benchmark::State& state)
{
    s_SurfacePass(state, 1);
}
BENCHMARK(BM_SurfacePass1Thread)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_SurfacePassAllCores(benchmark::State& state)
{
    s_SurfacePass(state, UsableCores());
}
BENCHMARK(BM_SurfacePassAllCores)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
