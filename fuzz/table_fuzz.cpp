// Fuzz harness of the likelihood-table loader: any bytes as a table of one
// layout (McVean when NUVEX_FUZZ_MCVEAN is defined, else Hudson). A loaded
// table goes through the run's table checks and a few probability look-ups.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "twolocus/table_check.hpp"
#include "twolocus/two_locus_probs.hpp"

namespace {

/// A complete Hudson table of 2 chromosomes: the object every input is
/// loaded into (the loaders replace what it holds).
std::string s_SeedTable()
{
    std::ostringstream text;
    text << "1 2 2 0 1\n";
    for (unsigned f1 = 0; f1 <= 2; ++f1) {
        for (unsigned f2 = 0; f2 <= 2; ++f2) {
            text << "freq: " << f1 << ' ' << f2 << '\n';
            const unsigned lo = f1 + f2 > 2 ? f1 + f2 - 2 : 0;
            for (int rho = 0; rho < 2; ++rho) {
                text << "rho: " << rho;
                for (unsigned e11 = lo; e11 <= (f1 < f2 ? f1 : f2); ++e11)
                    text << " 0.05";
                text << '\n';
            }
        }
    }
    return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string seed = s_SeedTable();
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
    const CParams params = {probs.HasTheta() ? probs.GetTheta() : 0.01,
                            probs.GetRhoValues().back() / 3, 0, 500};
    for (unsigned d = 2; d <= n && d <= 4; ++d) {
        try {
            probs.GetPrObs(params, Make2LocusConfig(d - 1, 1, 0, 0));
        } catch (const std::exception&) {
        }
    }
    return 0;
}
