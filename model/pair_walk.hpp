// The site-pair walk: which pairs of positions enter the composite
// likelihood, in which order, and how each becomes an SSitePair.
// A first iterator steps through the window by the site increment; for each
// usable first site a partner iterator visits, between mindist and the
// maximum pair distance, only the positions covered by reads of the
// chromosomes seen around the first site (its partner intervals). Kept pairs
// go to a consumer (the pair store). The walk can be cut into ranges of
// first sites that are walked independently, on separate threads: what a
// range would write to standard error is kept in a CWalkLog and written by
// the caller in range order.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <utility>
#include <vector>

#include "common/settings.hpp"
#include "data/assm_ci.hpp"
#include "model/site_pair.hpp"

struct SSiteCalls;

/// Pairs must be closer than this many positions.
constexpr uint32_t kMaxPairDistance = 40000;

/// What became of one candidate site pair.
enum class EPairOutcome {
    eKept,           ///< handed to the consumer
    eEmpty,          ///< no configuration: rejected by the bad-base filter or the cut-off
    eNotRedeemable,  ///< the bad-base filter would leave fewer than two observations
    eTooDeep,        ///< more chromosomes than the table depth (or than 8-bit counts hold)
    eNoShared        ///< no chromosome observed at both sites
};

/// Settings of one walk (the defaults are the program's).
struct SPairWalkParams {
    uint32_t m_MinDist = 10;      ///< smallest pair distance
    bool m_TrustObs = false;      ///< take the observed configuration as it is
    unsigned int m_MaxDepth = 0;  ///< most chromosomes of one pair: the table's depth or less
    /// A pair deeper than m_MaxDepth is split into groups of chromosomes that
    /// each contribute a term of their own (SplitDeepPair); false: dropped.
    bool m_SplitDeep = false;
    /// Most chromosomes of one group of a split pair (0: m_MaxDepth).
    unsigned int m_GroupSize = 0;
    unsigned int m_SiteIncr = 1;        ///< step of the first site, at least 1
    uint32_t m_FirstStop = UINT32_MAX;  ///< last first site; second sites may lie beyond
    double m_SmallProb = 1e-4;          ///< relative cut-off of the error-pattern enumeration
    unsigned int m_MaxBad = 5;          ///< bad observations kept per pair
    /// An observation is bad when its error probability exceeds this.
    double m_BadProbThreshold = BadProbThreshold(20);
};

/// What a walk has to say on standard error, in walk order: "not redeemable
/// 1" lines and the pairs dropped for depth (stored as runs of equal events),
/// with the counts of pairs kept or dropped for depth.
class CWalkLog {
public:
    /// Records one pair the bad-base filter could not redeem.
    void NotRedeemable() { x_Add(false); }
    /// Records one pair dropped for depth, of `chrs` chromosomes.
    void TooDeep(unsigned int chrs);
    /// Records one kept pair of `chrs` chromosomes.
    void Kept(unsigned int chrs);
    /// Records one pair of `chrs` chromosomes split into groups, `terms` of
    /// which were kept.
    void Split(unsigned int chrs, unsigned int terms);
    /// Appends the events of `other` after these.
    void Append(const CWalkLog& other);
    /// Writes one "not redeemable 1" line per such pair and, at the first pair
    /// dropped for depth, the depth warning when `drops.m_Warned` is false
    /// (then sets it); adds the counts to `drops`.
    void Replay(std::ostream& err, SDepthDrops& drops) const;

private:
    void x_Add(bool tooDeep);
    std::vector<std::pair<bool, uint64_t>> m_Runs;  ///< (dropped for depth, count)
    uint64_t m_Pairs = 0;                           ///< pairs kept or dropped for depth
    uint64_t m_TooDeep = 0;                         ///< pairs dropped for depth
    uint64_t m_Split = 0;                           ///< pairs split into groups
    uint64_t m_Groups = 0;                          ///< terms kept from the split pairs
    unsigned int m_Deepest = 0;                     ///< most chromosomes in one pair
};

/// Receives each kept pair; the pair is scratch space reused by the walk.
typedef std::function<void(const SSitePair&)> TPairConsumer;

/// Computes the pair of two columns' calls (both non-empty, ordered by
/// chromosome) at distance `dist` into `pair` (cleared first): the observed
/// configuration with weight 0 under m_TrustObs, else the bad-base filter and
/// the weighted error patterns with m_SmallProb. Pairs deeper than
/// m_MaxDepth are not enumerated. For a kept or too deep pair, `*chrCount`
/// (when given) becomes the number of chromosomes it covers. `site1` and
/// `site2`, when given, are the calls prepared by PrepareSiteCalls with
/// m_BadProbThreshold, which spare the one pass its per-site work. Writes
/// nothing.
EPairOutcome ComputeSitePair(const std::vector<SBaseCall>& calls1,
                             const std::vector<SBaseCall>& calls2, uint32_t dist,
                             const SPairWalkParams& params, SSitePair& pair,
                             unsigned* chrCount = nullptr,
                             const std::vector<uint16_t>* byQual1 = nullptr,
                             const std::vector<uint16_t>* byQual2 = nullptr,
                             const SSiteCalls* site1 = nullptr, const SSiteCalls* site2 = nullptr);

/// Splits the pair of two columns' calls (ordered by chromosome) at
/// positions `pos1` < `pos2` into g = ceil(N / s) groups of its N
/// chromosomes, s the group size (m_GroupSize, else m_MaxDepth, never above
/// m_MaxDepth or 255, the reach of 8-bit counts), and computes each
/// group as ComputeSitePair does, calling `consumer` for each kept group in
/// group order (m_Pos is `pos1`). The groups are dealt from a permutation
/// seeded by the two positions, chromosomes seen at both sites first, so
/// that group sizes differ by at most one, every group gets its share of
/// shared chromosomes, and the result depends only on the data and the two
/// positions. Groups with fewer than two calls at a site are not computed.
/// Returns the number of groups kept; records "not redeemable 1" events in
/// `log`. `byQual1`/`byQual2` are the call lists' q-score orders
/// (CColumn::m_ByQual), when known: the same groups, sorted faster.
/// `*chrCount` (when given) becomes N, the chromosomes before any filter.
unsigned int SplitDeepPair(const std::vector<SBaseCall>& calls1,
                           const std::vector<SBaseCall>& calls2, uint32_t pos1, uint32_t pos2,
                           const SPairWalkParams& params, CWalkLog& log,
                           const TPairConsumer& consumer,
                           const std::vector<uint16_t>* byQual1 = nullptr,
                           const std::vector<uint16_t>* byQual2 = nullptr,
                           unsigned* chrCount = nullptr);

/// Disjoint ascending intervals [first, last] covered by the reads of every
/// chromosome that has a read in the read window of `it`.
std::vector<std::pair<uint32_t, uint32_t>> PartnerIntervals(const CAssm_CI& it);

/// Number of first sites of a walk from the current position of `iter`:
/// positions pos, pos + m_SiteIncr, ... up to the window stop and
/// m_FirstStop. Throws
/// std::runtime_error when the site increment is 0.
uint64_t FirstSiteCount(const CAssm_CI& iter, const SPairWalkParams& params);

/// Walks the pairs whose first site is one of the first sites [from, to)
/// (numbered as in FirstSiteCount from the position `origin`) and calls
/// `consumer` for each kept pair in walk order; records in `log` what would
/// go to standard error. `it1` is a copy of the window's iterator standing at
/// or before the range's first site; it is left on the range's last one, so
/// that one copy serves ascending ranges. The columns of the window must
/// have been built (BuildWindowColumns): the walk only reads them, so that
/// ranges may be walked on several threads at once.
void WalkSitePairRange(CAssm_CI& it1, uint32_t origin, const SPairWalkParams& params, uint64_t from,
                       uint64_t to, CWalkLog& log, const TPairConsumer& consumer);

/// Builds every column of the window of `iter` that a walk may read, so that
/// walks on several threads only read the shared column table.
void BuildWindowColumns(const CAssm_CI& iter);

/// Walks the pairs of the window of `iter` from its current position (the
/// iterator itself does not move) up to the first site m_FirstStop and calls
/// `consumer` for each kept pair in walk order (m_Pos holds its first site),
/// counting kept and too deep pairs into `drops`. Writes "not redeemable 1"
/// lines, and at the first pair dropped for depth the depth warning when
/// `drops.m_Warned` is false (then sets it), to standard error. Throws
/// std::runtime_error when the site increment is 0.
void WalkSitePairs(const CAssm_CI& iter, const SPairWalkParams& params, SDepthDrops& drops,
                   const TPairConsumer& consumer);
