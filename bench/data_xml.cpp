// XML loading rate (validation on): the shared medium read set, and a
// synthetic document of one million bases.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "data/assembly_xml.hpp"

namespace {

/// Runs the loads with `dir` (which holds nuvex_r.dtd) as working directory.
class CWorkDir {
public:
    explicit CWorkDir(const std::string& dir)
    {
        char buf[4096];
        // An empty m_Old records that the old folder is unknown, which tells the destructor not to
        // try going back.
        m_Ok = getcwd(buf, sizeof buf) != nullptr;
        m_Old = m_Ok ? buf : "";
        m_Ok = m_Ok && chdir(dir.c_str()) == 0;
    }
    // Goes back to the old folder even when entering the new one failed; that is then a move to
    // the same place.
    ~CWorkDir()
    {
        if (!m_Old.empty() && chdir(m_Old.c_str()) != 0)
            m_Ok = false;
    }
    bool Ok() const { return m_Ok; }

private:
    bool m_Ok;
    std::string m_Old;
};

void s_LoadLoop(benchmark::State& state, const std::string& doc, const std::string& dir)
{
    // Has to outlive the loop, because each load looks for the DTD in the working directory.
    CWorkDir cwd(dir);
    if (!cwd.Ok()) {
        state.SkipWithError("cannot enter the DTD folder");
        return;
    }
    size_t reads = 0;
    for (auto _ : state) {
        // A new stream and assembly per iteration: the parse starts at the first byte and
        // chromosomes do not pile up. Their construction is part of the measured time.
        std::istringstream in(doc);
        CAssm assm;
        LoadAssembly(assm, in);
        reads = assm.m_Chrs.size();
        benchmark::DoNotOptimize(reads);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
    state.counters["chrs"] = static_cast<double>(reads);
}

void BM_LoadMediumReads(benchmark::State& state)
{
    const std::string dir = std::string(NUVEX_SHARED_DIR) + "/data/medium";
    std::ifstream in(dir + "/reads.xml", std::ios::binary);
    if (!in) {
        state.SkipWithError("shared medium/reads.xml missing");
        return;
    }
    // The whole file is in memory before the loop, so disk reads are not timed.
    std::ostringstream text;
    text << in.rdbuf();
    s_LoadLoop(state, text.str(), dir);
}
BENCHMARK(BM_LoadMediumReads)->Unit(benchmark::kMillisecond);

void BM_LoadMillionBases(benchmark::State& state)
{
    // 10,000 reads of 100 bases, two per chromosome, q-scores in number form.
    std::mt19937 rng(5);
    // 5,000 chromosomes * 2 reads * 100 bases give the million. The fixed seed makes the document
    // identical in each run.
    std::ostringstream doc;
    doc << "<?xml version=\"1.0\"?>\n<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\">\n<Contig>\n";
    for (int chr = 0; chr < 5000; ++chr) {
        doc << " <Chr>\n";
        for (int r = 0; r < 2; ++r) {
            // Starts are drawn independently from 0 to 999,999, so the two reads of a chromosome
            // come in no fixed order.
            doc << "  <Read start=\"" << rng() % 1000000 << "\" acc=\"c" << chr << ".r" << r
                << "\">\n   <Bases>";
            for (int i = 0; i < 100; ++i)
                doc << "ACGT"[rng() % 4];
            doc << "</Bases>\n   <Quals>";
            // The sum is formed before the output operator applies, giving scores from 2 to 40.
            for (int i = 0; i < 100; ++i)
                doc << 2 + rng() % 39 << ' ';
            doc << "</Quals>\n  </Read>\n";
        }
        doc << " </Chr>\n";
    }
    doc << "</Contig>\n";
    // Uses the DTD of the source tree, so this benchmark runs without the shared read set.
    s_LoadLoop(state, doc.str(), std::string(NUVEX_SOURCE_DIR) + "/share");
}
BENCHMARK(BM_LoadMillionBases)->Unit(benchmark::kMillisecond);

}  // namespace
