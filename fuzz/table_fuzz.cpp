// Fuzz harness of the likelihood-table loader: any bytes as a table of one
// layout (McVean when NUVEX_FUZZ_MCVEAN is defined, else Hudson). A loaded
// table goes through the run's table checks and a few probability look-ups.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "twolocus/table_check.hpp"
#include "twolocus/two_locus_probs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every input is loaded into an object made from a seed table (the
    // loaders replace what it holds).
    static const std::string seed = [] {
        std::ifstream file(NUVEX_FUZZ_SEED_TABLE);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }();
    std::istringstream seedIn(seed);
    C2LocusProbs probs(seedIn);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
#ifdef NUVEX_FUZZ_MCVEAN
        probs.LoadMcVean(in);
#else
        probs.LoadHudson(in);
#endif
    } catch (const std::runtime_error&) {
        return 0;
    }
    try {
        CheckTable(probs);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // A table that passed the checks serves every depth below its own and
    // rho up to its grid's end.
    const unsigned n = probs.GetMaxDepth();
    SParams params;
    params.m_Theta = probs.HasTheta() ? probs.GetTheta() : 0.01;
    params.m_Rho = probs.GetRhoValues().back() / 3;
    params.m_Tract = 500;
    for (unsigned d = 2; d <= n && d <= 4; ++d) {
        try {
            probs.GetPrObs(params, Make2LocusConfig(d - 1, 1, 0, 0));
        } catch (const std::exception&) {
        }
    }
    return 0;
}
