// Block resampling of grid curves and the percentile interval.
#include "estimate/block_bootstrap.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "common/nuvex_assert.hpp"
#include "estimate/grid_refine.hpp"

// Measures the spread of a rho estimate by resampling per-block curves. Each replicate draws as
// many curves as there are blocks, with replacement, sums them point by point and refines the sum
// into one rho. The nearest-rank 2.5% and 97.5% values of the replicates form the interval. Draws
// advance the shared engine, so results depend on the seed, the stream and the order of calls.
std::vector<double> SumCurves(const TCurveRefs& curves, size_t points)
{
    std::vector<double> sum(points, 0.0);
    for (const std::vector<double>* curve : curves) {
        NUVEX_ASSERT(curve->size() >= points);
        for (size_t i = 0; i < points; ++i)
            sum[i] += (*curve)[i];
    }
    return sum;
}

std::string FewBlocksWarning(size_t blocks, uint32_t blockLen)
{
    if (blocks == 0 || blocks >= kFewBlocks)
        return "";
    return "Warning: only " + std::to_string(blocks) + " blocks of " + std::to_string(blockLen) +
           " positions hold pairs, so the bootstrap interval is coarse; shorter blocks "
           "(-ci-block) give more";
}

void PrintValueOrNA(std::ostream& out, double value)
{
    if (std::isnan(value))
        out << "NA";
    else
        out << value;
}

CBlockBootstrap::CBlockBootstrap(uint32_t seed, uint64_t stream)
{
    // seed_seq keeps 32 bits of each value, so the stream number goes in as two halves.
    std::seed_seq seq{seed, static_cast<uint32_t>(stream), static_cast<uint32_t>(stream >> 32)};
    m_Engine.seed(seq);
}

uint64_t CBlockBootstrap::DrawIndex(uint64_t n)
{
    NUVEX_ASSERT(n >= 1);
    // Values at or above the largest multiple of n would favour small indices.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t x;
    // For n = 10, UINT64_MAX % 10 is 5, so draws from UINT64_MAX - 5 up are repeated and each
    // remainder keeps equally many values.
    do
        x = m_Engine();
    while (x >= limit);
    return x % n;
}

std::vector<double> CBlockBootstrap::ReplicateRhos(const std::vector<double>& rho,
                                                   const TCurveRefs& curves,
                                                   unsigned int replicates)
{
    std::vector<double> rhos;
    // DrawIndex asserts n >= 1, so an empty set must leave before the first draw.
    if (curves.empty())
        return rhos;
    rhos.reserve(replicates);
    TCurveRefs drawn(curves.size());
    for (unsigned int r = 0; r < replicates; ++r) {
        for (auto& curve : drawn)
            curve = curves[DrawIndex(curves.size())];
        rhos.push_back(RefineCurve(rho, SumCurves(drawn, rho.size()), nullptr));
    }
    return rhos;
}

SRhoInterval CBlockBootstrap::Interval(const std::vector<double>& rho, const TCurveRefs& curves,
                                       unsigned int replicates)
{
    return Percentiles(ReplicateRhos(rho, curves, replicates));
}

SRhoInterval CBlockBootstrap::Percentiles(std::vector<double> values)
{
    SRhoInterval interval;
    if (values.empty())
        return interval;
    std::sort(values.begin(), values.end());
    // Nearest rank k = ceil(p n), in integers so that no rounding moves it.
    const uint64_t n = values.size();
    // For n = 200 the ranks are 5999 / 1000 = 5 and 195999 / 1000 = 195, read at indices 4 and
    // 194.
    const uint64_t low = std::max<uint64_t>((n * 25 + 999) / 1000, 1);
    const uint64_t high = std::max<uint64_t>((n * 975 + 999) / 1000, 1);
    interval.m_Low = values[low - 1];
    interval.m_High = values[high - 1];
    return interval;
}

// Takes a sixteenth of the window, rounded up to a multiple of 250, but at least 500 and twice the
// span; the cap of 5000 comes last. A window of 20000 with span 300 gives max(750, 1250) = 1250.
uint32_t ChooseBlockLength(uint64_t windowLen, uint32_t span)
{
    const uint64_t step = 250;
    const auto roundUp = [step](uint64_t x) { return (x + step - 1) / step * step; };
    const uint64_t floor = std::max<uint64_t>(500, roundUp(2 * uint64_t(span)));
    const uint64_t len = std::max(floor, roundUp(windowLen / 16));
    return static_cast<uint32_t>(std::min<uint64_t>(len, 5000));
}
