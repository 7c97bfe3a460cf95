// The site-pair walk: which pairs of positions enter the composite
// likelihood, in which order, and how each becomes a CNUVEXmodel::SSNPPair.
// A first iterator steps through the window by the site increment; for each
// usable first site a partner iterator visits, between mindist and the
// maximum pair distance, only the positions covered by reads of the
// chromosomes seen around the first site (its partner intervals). Kept pairs
// go to a consumer: the pair cache or the likelihood grid.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "data/assm_ci.hpp"
#include "model/nuvex_model.hpp"

/// Pairs must be closer than this many positions.
constexpr uint32_t kMaxPairDistance = 40000;

/// What became of one candidate site pair.
enum class EPairOutcome {
    eKept,      ///< handed to the consumer
    eEmpty,     ///< no configuration: rejected by the bad-base filter or the cut-off
    eTooDeep,   ///< more chromosomes than the table depth (or than 8-bit counts hold)
    eNoShared   ///< no chromosome observed at both sites
};

/// Settings of one walk.
struct SPairWalkParams {
    uint32_t m_MinDist = 10;     ///< smallest pair distance
    bool m_TrustObs = false;     ///< take the observed configuration as it is
    unsigned int m_MaxDepth = 0; ///< table depth; deeper pairs are dropped
    unsigned int m_SiteIncr = 1; ///< step of the first site, at least 1
    uint32_t m_FirstStop = UINT32_MAX; ///< last first site; second sites may lie beyond
};

/// Receives each kept pair; the pair is scratch space reused by the walk.
typedef std::function<void(const CNUVEXmodel::SSNPPair&)> TPairConsumer;

/// Computes the pair of two columns' calls (both non-empty, ordered by
/// chromosome) at distance `dist` into `pair` (cleared first): the observed
/// configuration with weight 0 under `trustObs`, else the weighted error
/// patterns with g_SmallProb. Pairs deeper than `maxDepth` are not
/// enumerated. For a kept or too deep pair, `*chrCount` (when given) becomes
/// the number of chromosomes it covers.
EPairOutcome ComputeSitePair(const std::vector<SBaseCall>& calls1,
                             const std::vector<SBaseCall>& calls2, uint32_t dist,
                             bool trustObs, unsigned int maxDepth,
                             CNUVEXmodel::SSNPPair& pair, unsigned* chrCount = nullptr);

/// Disjoint ascending intervals [first, last] covered by the reads of every
/// chromosome that has a read in the read window of `it`.
std::vector<std::pair<uint32_t, uint32_t>> PartnerIntervals(const CAssm_CI& it);

/// Walks the pairs of the window of `iter` from its current position (the
/// iterator itself does not move) up to the first site m_FirstStop and calls
/// `consumer` for each kept pair in walk order (m_Pos holds its first site),
/// counting kept and too deep pairs into `drops`. The first pair dropped for
/// depth writes the depth warning to standard error when `drops.m_Warned` is
/// false, and sets it. Throws std::runtime_error when the site increment is 0.
void WalkSitePairs(const CAssm_CI& iter, const SPairWalkParams& params,
                   CNUVEXmodel::SDepthDrops& drops, const TPairConsumer& consumer);
