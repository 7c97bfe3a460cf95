// The block bootstrap of the likelihood grid: a set of block curves (the
// composite log-likelihood of the pairs of each block of positions at every
// grid rho) is resampled with replacement, each replicate's summed curve is
// refined as the -surface result is, and the 2.5% and 97.5% percentiles of
// the replicates' rho form the 95% interval. Pairs within a block share
// reads and ancestry; blocks much longer than a read pair are nearly
// independent, which the resampling assumes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <random>
#include <string>
#include <vector>

/// A 95% interval of rho; both ends are NaN when there was nothing to resample.
struct SRhoInterval {
    double m_Low = std::numeric_limits<double>::quiet_NaN();
    double m_High = std::numeric_limits<double>::quiet_NaN();
};

/// Curves handed to the bootstrap: each points to one block's values, all
/// with at least as many points as the grid used.
typedef std::vector<const std::vector<double>*> TCurveRefs;

/// Element-wise sum of the first `points` values of `curves`, added in the
/// order given.
std::vector<double> SumCurves(const TCurveRefs& curves, size_t points);

/// Fewer blocks than this make a coarse interval (k blocks allow at most
/// C(2k-1, k) distinct resamples: 126 for 5, 92,378 for 10).
constexpr size_t kFewBlocks = 10;

/// A warning for an interval from `blocks` blocks of `blockLen` positions
/// when there are fewer than kFewBlocks (but some); empty otherwise.
std::string FewBlocksWarning(size_t blocks, uint32_t blockLen);

/// The bootstrap's block length for a window of `windowLen` first sites whose
/// chromosomes' reads typically span `span` positions: about 16 blocks
/// (windowLen / 16, rounded up to a multiple of 250), never shorter than
/// twice the span (rounded up to a multiple of 250, so that most pairs lie
/// within one block) nor than 500, and never longer than 5000.
uint32_t ChooseBlockLength(uint64_t windowLen, uint32_t span);

/// Writes `value` in the stream's number format, or "NA" when it is NaN.
void PrintValueOrNA(std::ostream& out, double value);

class CBlockBootstrap {
public:
    /// The engine (std::mt19937_64) is seeded from `seed` and `stream`
    /// through std::seed_seq, so that separate intervals of one run (the
    /// whole window, each rho window) draw independent, reproducible
    /// sequences that depend on nothing else.
    CBlockBootstrap(uint32_t seed, uint64_t stream);

    /// A uniform index in [0, n), n >= 1, by rejection from the engine's
    /// 64-bit output (no standard-library distribution, so that results are
    /// the same with every library).
    uint64_t DrawIndex(uint64_t n);

    /// The refined rho (RefineCurve, no warnings) of `replicates` replicates,
    /// in drawing order; each sums curves.size() curves drawn with
    /// replacement. `rho` holds the grid rhos of the points used. Empty when
    /// `curves` is empty.
    std::vector<double> ReplicateRhos(const std::vector<double>& rho, const TCurveRefs& curves,
                                      unsigned int replicates);

    /// The 2.5% and 97.5% percentiles of ReplicateRhos (NaN ends when there
    /// are no curves or no replicates).
    SRhoInterval Interval(const std::vector<double>& rho, const TCurveRefs& curves,
                          unsigned int replicates);

    /// Nearest-rank percentiles of `values` (sorted here): the values of
    /// rank ceil(0.025 n) and ceil(0.975 n); NaN ends for no values.
    static SRhoInterval Percentiles(std::vector<double> values);

private:
    std::mt19937_64 m_Engine;
};
