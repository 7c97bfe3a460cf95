// Benchmarks of the composite-likelihood model on the medium simulated data
// set (20000 positions, depth about 10, q-scores mostly 30-40): the
// cache-filling pass (site pairs and error patterns per second) and one
// LogLikelihood over a filled cache (pair configurations per second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/settings.hpp"
#include "data/assembly_xml.hpp"
#include "model/error_patterns.hpp"
#include "model/nuvex_model.hpp"
#include "model/pair_cache.hpp"
#include "model/pair_walk.hpp"

namespace {

const std::string kDataDir = std::string(NUVEX_SHARED_DIR) + "/data/medium";
const std::string kTable = std::string(NUVEX_SHARED_DIR) + "/tables/lk_full_n50_t0.01.txt";
// First sites of the benchmarked window: a tenth of the data set keeps one
// filling pass at a few seconds.
const int kStart = 5000;
const int kStop = 6999;

void s_Settings()
{
    g_SmallProb = 1e-4;
    g_SiteIncr = 1;
    g_MaxBad = 5;
    g_BadProbThreshold = BadProbThreshold(20);
}

// The model with the n50 table and the medium reads, loaded once: the reader
// wants nuvex_r.dtd in the working directory.
CNUVEXmodel& s_Model()
{
    static std::unique_ptr<CNUVEXmodel> model = [] {
        s_Settings();
        if (chdir(kDataDir.c_str()) != 0)
            throw std::runtime_error("cannot enter " + kDataDir);
        std::ifstream lk(kTable);
        auto m = std::make_unique<CNUVEXmodel>(lk, eGeneConversion, 10);
        std::ifstream xml("reads.xml");
        LoadAssembly(m->GetAssm(), xml);
        return m;
    }();
    return *model;
}

void BM_FillPairCache(benchmark::State& state)
{
    CNUVEXmodel& model = s_Model();
    SPairWalkParams params;
    params.m_MaxDepth = model.GetProbs().GetMaxDepth();
    uint64_t pairs = 0;
    uint64_t entries = 0;
    const uint64_t patterns0 = ErrorPatternCount();
    for (auto _ : state) {
        CAssm_CI iter(model.GetAssm(), kStart, kStop);
        CPairCache cache;
        CNUVEXmodel::SDepthDrops warned;
        WalkSitePairs(iter, params, warned, [&](const CNUVEXmodel::SSNPPair& pair) {
            cache.Append(pair);
            entries += pair.m_Cfgs.size();
        });
        pairs += cache.GetRecordCount();
    }
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
    state.counters["patterns/s"] = benchmark::Counter(
        static_cast<double>(ErrorPatternCount() - patterns0), benchmark::Counter::kIsRate);
    state.counters["cfgs/pair"] = static_cast<double>(entries) / static_cast<double>(pairs);
}
BENCHMARK(BM_FillPairCache)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LogLikelihood(benchmark::State& state)
{
    CNUVEXmodel& model = s_Model();
    model.SetCI(std::make_unique<CAssm_CI>(model.GetAssm(), kStart, kStop));
    CPairCache& cache = model.GetPairCache();
    uint64_t cfgs = 0;
    cache.StartReading();
    while (const CNUVEXmodel::SSNPPair* pair = cache.Next())
        cfgs += pair->m_Cfgs.size();
    const CParams params{0.01, 0.01, 0, 500};
    benchmark::DoNotOptimize(model.LogLikelihood(params));  // fills the table's caches
    uint64_t evaluated = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.LogLikelihood(params));
        evaluated += cfgs;
    }
    state.counters["cfg evals/s"] =
        benchmark::Counter(static_cast<double>(evaluated), benchmark::Counter::kIsRate);
    state.counters["pairs"] = model.GetPairCount();
}
BENCHMARK(BM_LogLikelihood)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
