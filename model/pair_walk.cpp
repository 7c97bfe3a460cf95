// The site-pair walk and the handling of one candidate pair.
#include "model/pair_walk.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

#include "common/nuvex_assert.hpp"
#include "data/read_spans.hpp"
#include "model/error_patterns.hpp"
#include "model/qual_cfg.hpp"

namespace {

bool s_HasPairCounts(const T2LocusConfig& cfg)
{
    return cfg[e00] != 0 || cfg[e01] != 0 || cfg[e10] != 0 || cfg[e11] != 0;
}

// The columns are built beforehand (BuildWindowColumns), so the walk only
// reads the shared table and several walks may run at once.
const CColumn& s_Column(const CAssm_CI& it)
{
    static const CColumn kNoColumn;
    const CColumn* col = it.FindColumn();
    return col != nullptr ? *col : kNoColumn;
}

/// A site that can be in a pair: reads overlap it and it has two calls.
bool s_Usable(const CAssm_CI& it, const CColumn& col)
{
    return it.WinSize() > 1 && col.m_Calls.size() >= 2 && !col.m_OverCovered;
}

const char kDepthWarning[] =
    "Warning: data depth exceeds the maximum depth in the likelihood table at least once.";

}  // namespace

void CWalkLog::x_Add(bool tooDeep)
{
    if (!m_Runs.empty() && m_Runs.back().first == tooDeep)
        ++m_Runs.back().second;
    else
        m_Runs.emplace_back(tooDeep, 1);
}

void CWalkLog::Append(const CWalkLog& other)
{
    m_Pairs += other.m_Pairs;
    m_TooDeep += other.m_TooDeep;
    m_Split += other.m_Split;
    m_Groups += other.m_Groups;
    m_Deepest = std::max(m_Deepest, other.m_Deepest);
    for (const auto& run : other.m_Runs) {
        if (!m_Runs.empty() && m_Runs.back().first == run.first)
            m_Runs.back().second += run.second;
        else
            m_Runs.push_back(run);
    }
}

void CWalkLog::TooDeep(unsigned int chrs)
{
    x_Add(true);
    ++m_TooDeep;
    Kept(chrs);
}

void CWalkLog::Split(unsigned int chrs, unsigned int terms)
{
    ++m_Split;
    m_Groups += terms;
    Kept(chrs);
}

void CWalkLog::Kept(unsigned int chrs)
{
    ++m_Pairs;
    m_Deepest = std::max(m_Deepest, chrs);
}

void CWalkLog::Replay(std::ostream& err, SDepthDrops& drops) const
{
    for (const auto& run : m_Runs) {
        if (!run.first) {
            for (uint64_t i = 0; i < run.second; ++i)
                err << "not redeemable 1" << std::endl;
        } else if (!drops.m_Warned) {
            err << kDepthWarning << std::endl;
            drops.m_Warned = true;
        }
    }
    drops.m_Pairs += m_Pairs;
    drops.m_TooDeep += m_TooDeep;
    drops.m_Split += m_Split;
    drops.m_Groups += m_Groups;
    drops.m_Deepest = std::max(drops.m_Deepest, m_Deepest);
}

EPairOutcome ComputeSitePair(const std::vector<SBaseCall>& calls1,
                             const std::vector<SBaseCall>& calls2, uint32_t dist,
                             const SPairWalkParams& params, SSitePair& pair, unsigned* chrCount,
                             const std::vector<uint16_t>* byQual1,
                             const std::vector<uint16_t>* byQual2, const SSiteCalls* site1,
                             const SSiteCalls* site2)
{
    pair.m_Dist = dist;
    pair.m_Cfgs.clear();
    // Most pairs lose no base to the filter and take at most two flips:
    // their error patterns need no sorted observations, nor even the
    // observations' records.
    const SFewFlipsLimits limits{params.m_SmallProb, params.m_MaxDepth, params.m_MaxBad,
                                 params.m_BadProbThreshold};
    unsigned fewChrs = 0;
    if (!params.m_TrustObs &&
        (site1 != nullptr && site2 != nullptr
             ? EnumerateFewFlipsSites(*site1, *site2, limits, pair.m_Cfgs, fewChrs)
             : EnumerateFewFlipsCalls(calls1, calls2, limits, pair.m_Cfgs, fewChrs))) {
        if (chrCount)
            *chrCount = fewChrs;
        return EPairOutcome::eKept;
    }
    static thread_local CQualCfg qc;
    qc.AssignUnsorted(calls1, calls2, byQual1, byQual2);
    if (chrCount)
        *chrCount = qc.GetChrCount();
    if (params.m_TrustObs) {
        if (qc.IsOverfull() || qc.GetChrCount() > params.m_MaxDepth)
            return EPairOutcome::eTooDeep;
        pair.m_Cfgs.emplace_back(qc.GetCfg(), 0.0);
        return s_HasPairCounts(qc.GetCfg()) ? EPairOutcome::eKept : EPairOutcome::eNoShared;
    }
    qc.Sort();
    switch (qc.Filter(params.m_MaxBad, params.m_BadProbThreshold)) {
        case EFilterResult::eKept:
            break;
        case EFilterResult::eRejected:
            return EPairOutcome::eEmpty;
        case EFilterResult::eNotRedeemable:
            return EPairOutcome::eNotRedeemable;
    }
    // Every pattern has the depth and the pair counts of the filtered
    // observations, so both checks come before the enumeration. Depth comes
    // first: a pair too deep for one term is split, whatever its best
    // pattern (over thousands of observations it may underflow).
    if (chrCount)
        *chrCount = qc.GetChrCount();  // after the bad-base filter
    if (qc.IsOverfull() || qc.GetChrCount() > params.m_MaxDepth)
        return EPairOutcome::eTooDeep;
    if (!BestPatternPasses(qc, params.m_SmallProb))
        return EPairOutcome::eEmpty;
    if (!s_HasPairCounts(qc.GetCfg()))
        return EPairOutcome::eNoShared;
    EnumerateErrorPatterns(qc, params.m_SmallProb, pair.m_Cfgs);
    return pair.m_Cfgs.empty() ? EPairOutcome::eEmpty : EPairOutcome::eKept;
}

namespace {

/// splitmix64: a fixed, portable stream of 64-bit values from a seed.
struct SSplitMix {
    uint64_t m_State;
    uint64_t Next()
    {
        uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// A value in [0, n), n >= 1 (multiply-high: no modulo, same on every platform).
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
};

/// Fisher-Yates shuffle of v[0..n-1] driven by `rng`.
template <class T>
void s_Shuffle(T* v, size_t n, SSplitMix& rng)
{
    for (size_t i = n; i > 1; --i)
        std::swap(v[i - 1], v[rng.Below(static_cast<uint32_t>(i))]);
}

}  // namespace

namespace {

/// One site's calls dealt into groups: each group's calls in call-list order,
/// and, when the whole list's q-score order is known, each group's own.
struct SDealtSite {
    std::vector<uint32_t> m_Group;  ///< per call: its group (and a spare slot)
    std::vector<uint32_t> m_Sub;    ///< per call: its index within its group
    std::vector<std::vector<SBaseCall>> m_Calls;
    std::vector<std::vector<uint16_t>> m_ByQual;

    void Reset(size_t calls, size_t groups)
    {
        // Every call gets both before they are read.
        m_Group.resize(calls + 1);
        m_Sub.resize(calls);
        m_Calls.resize(groups);
        m_ByQual.resize(groups);
        for (size_t g = 0; g < groups; ++g) {
            m_Calls[g].clear();
            m_ByQual[g].clear();
        }
    }
    /// Once m_Group is set: the groups' call lists (in call order, which is
    /// chromosome order) and q-score orders (from `byQual`, when given).
    void Fill(const std::vector<SBaseCall>& calls, const std::vector<uint16_t>* byQual)
    {
        for (size_t i = 0; i < calls.size(); ++i) {
            std::vector<SBaseCall>& group = m_Calls[m_Group[i]];
            m_Sub[i] = static_cast<uint32_t>(group.size());
            group.push_back(calls[i]);
        }
        if (byQual == nullptr || byQual->size() != calls.size())
            return;
        for (uint16_t i : *byQual)
            m_ByQual[m_Group[i]].push_back(static_cast<uint16_t>(m_Sub[i]));
    }
    const std::vector<uint16_t>* ByQual(size_t g) const
    {
        return m_ByQual[g].size() == m_Calls[g].size() ? &m_ByQual[g] : nullptr;
    }
};

}  // namespace

unsigned int SplitDeepPair(const std::vector<SBaseCall>& calls1,
                           const std::vector<SBaseCall>& calls2, uint32_t pos1, uint32_t pos2,
                           const SPairWalkParams& params, CWalkLog& log,
                           const TPairConsumer& consumer, const std::vector<uint16_t>* byQual1,
                           const std::vector<uint16_t>* byQual2, unsigned* chrCount)
{
    // One entry per chromosome: its call index at each site (the site's
    // call count when it has none: a spare slot of SDealtSite::m_Group, so
    // that dealing needs no branch), in chromosome order, shared chromosomes
    // and one-site ones apart.
    struct SChrCalls {
        uint32_t m_At1, m_At2;
    };
    // Sized once and written by index: a deep pair has hundreds of
    // chromosomes, and growing the lists call by call cost more than the rest.
    static thread_local std::vector<SChrCalls> chrs;
    const size_t mostShared = std::min(calls1.size(), calls2.size());
    chrs.resize(mostShared + calls1.size() + calls2.size());
    SChrCalls* const shared = chrs.data();
    SChrCalls* const single = shared + mostShared;
    size_t sharedCount = 0, singleCount = 0;
    const uint32_t none1 = static_cast<uint32_t>(calls1.size());
    const uint32_t none2 = static_cast<uint32_t>(calls2.size());
    size_t i = 0, j = 0;
    while (i < calls1.size() || j < calls2.size()) {
        if (j == calls2.size() ||
            (i < calls1.size() && ChrBefore(calls1[i].m_Chr, calls2[j].m_Chr)))
            single[singleCount++] = {uint32_t(i++), none2};
        else if (i == calls1.size() || ChrBefore(calls2[j].m_Chr, calls1[i].m_Chr))
            single[singleCount++] = {none1, uint32_t(j++)};
        else
            shared[sharedCount++] = {uint32_t(i++), uint32_t(j++)};
    }
    const size_t total = sharedCount + singleCount;
    if (chrCount)
        *chrCount = static_cast<unsigned>(total);
    if (sharedCount == 0)
        return 0;  // no group could hold a chromosome seen at both sites
    const unsigned int wanted = params.m_GroupSize != 0 ? params.m_GroupSize : params.m_MaxDepth;
    const size_t size = std::max(2u, std::min({wanted, params.m_MaxDepth, 255u}));
    const size_t groups = (total + size - 1) / size;
    SSplitMix rng{uint64_t(pos1) << 32 | pos2};
    s_Shuffle(shared, sharedCount, rng);
    s_Shuffle(single, singleCount, rng);

    // Dealt in turn (chromosome k to group k mod groups): shared chromosomes
    // first, then the others.
    static thread_local SDealtSite site1, site2;
    site1.Reset(calls1.size(), groups);
    site2.Reset(calls2.size(), groups);
    uint32_t to = 0;
    for (size_t k = 0; k < total; ++k) {
        const SChrCalls& c = k < sharedCount ? shared[k] : single[k - sharedCount];
        site1.m_Group[c.m_At1] = to;
        site2.m_Group[c.m_At2] = to;
        if (++to == groups)
            to = 0;
    }
    site1.Fill(calls1, byQual1);
    site2.Fill(calls2, byQual2);

    static thread_local SSitePair pair;
    unsigned int kept = 0;
    for (size_t g = 0; g < groups; ++g) {
        const std::vector<SBaseCall>& sub1 = site1.m_Calls[g];
        const std::vector<SBaseCall>& sub2 = site2.m_Calls[g];
        if (sub1.size() < 2 || sub2.size() < 2)
            continue;
        const EPairOutcome outcome = ComputeSitePair(sub1, sub2, pos2 - pos1, params, pair, nullptr,
                                                     site1.ByQual(g), site2.ByQual(g));
        if (outcome == EPairOutcome::eKept) {
            ++kept;
            pair.m_Pos = pos1;
            consumer(pair);
        } else if (outcome == EPairOutcome::eNotRedeemable) {
            log.NotRedeemable();
        }
    }
    return kept;
}

std::vector<std::pair<uint32_t, uint32_t>> PartnerIntervals(const CAssm_CI& it)
{
    std::vector<const CChr*> chrs;
    for (auto r = it.WinBegin(); r != it.WinEnd(); ++r)
        chrs.push_back((*r)->m_Chr);
    std::sort(chrs.begin(), chrs.end(), ChrBefore);
    chrs.erase(std::unique(chrs.begin(), chrs.end()), chrs.end());

    std::vector<TSpan> spans;
    for (const CChr* chr : chrs) {
        for (const CRead& read : chr->m_Reads) {
            // A span running past the end of the coordinate line is cut there.
            TSpan span;
            if (ClipReadSpan(read, 0, UINT32_MAX, span))
                spans.push_back(span);
        }
    }
    MergeSpans(spans);

    std::vector<std::pair<uint32_t, uint32_t>> intervals;
    intervals.reserve(spans.size());
    for (const TSpan& span : spans)
        intervals.emplace_back(static_cast<uint32_t>(span.first),
                               static_cast<uint32_t>(span.second));
    return intervals;
}

namespace {

/// A pair the walk would split whatever its bad-base filter drops: one site
/// alone holds more chromosomes than the table depth plus the pair's bad
/// calls (each dropped bad call removes at most one chromosome). Such a pair
/// goes straight to SplitDeepPair, without computing it whole first.
bool s_ClearlyTooDeep(const std::vector<SBaseCall>& calls1, const std::vector<SBaseCall>& calls2,
                      const SPairWalkParams& params)
{
    const size_t most = std::max(calls1.size(), calls2.size());
    if (!params.m_SplitDeep || most <= params.m_MaxDepth)
        return false;
    size_t bad = 0;
    if (!params.m_TrustObs) {
        for (const auto* calls : {&calls1, &calls2})
            for (const SBaseCall& c : *calls)
                bad += QualToErr(c.m_Qual) > params.m_BadProbThreshold ? 1 : 0;
    }
    return most > params.m_MaxDepth + bad;
}

/// The prepared calls (PrepareSiteCalls) of the partner sites of one walk
/// over a range of first sites: each partner is met again by the next first
/// sites, so its calls are prepared once. Slots by position; a slot keeps
/// the last column prepared in it.
class CPartnerSites {
public:
    explicit CPartnerSites(double badProb) : m_BadProb(badProb), m_Slots(kSlots) {}
    const SSiteCalls& Get(uint32_t pos, const CColumn& col)
    {
        SSlot& slot = m_Slots[pos & (kSlots - 1)];
        if (slot.m_Col != &col) {
            PrepareSiteCalls(col.m_Calls, m_BadProb, slot.m_Site);
            slot.m_Col = &col;
        }
        return slot.m_Site;
    }

private:
    /// Slots, a power of two: more than the positions a first site's read
    /// pairs usually span (partners farther apart that share a slot are
    /// prepared again).
    static constexpr size_t kSlots = 2048;
    struct SSlot {
        const CColumn* m_Col = nullptr;
        SSiteCalls m_Site;
    };
    double m_BadProb;
    std::vector<SSlot> m_Slots;
};

/// What a walk over a range of first sites reuses from one to the next.
struct SWalkScratch {
    explicit SWalkScratch(double badProb) : m_Partners(badProb) {}
    SSitePair m_Pair;
    SSiteCalls m_First;  ///< the first site's prepared calls
    CPartnerSites m_Partners;
};

void s_WalkPartners(const CAssm_CI& it1, const SPairWalkParams& params, CWalkLog& log,
                    const TPairConsumer& consumer, SWalkScratch& scratch)
{
    SSitePair& pair = scratch.m_Pair;
    const uint32_t p1 = it1.GetPos();
    const uint32_t stop = it1.GetStop();
    if (p1 >= stop)
        return;
    const std::vector<std::pair<uint32_t, uint32_t>> intervals = PartnerIntervals(it1);
    auto cur = std::find_if(intervals.begin(), intervals.end(),
                            [p1](const auto& iv) { return iv.first <= p1 && p1 <= iv.second; });
    if (cur == intervals.end())
        return;

    const uint64_t nearest = uint64_t(p1) + params.m_MinDist;
    const uint64_t farthest = uint64_t(p1) + kMaxPairDistance;
    const CColumn& col1 = s_Column(it1);
    // Trusted observations take no error patterns: nothing to prepare.
    const bool prepared = !params.m_TrustObs;
    if (prepared)
        PrepareSiteCalls(col1.m_Calls, params.m_BadProbThreshold, scratch.m_First);

    CAssm_CI it2(it1);
    ++it2;
    for (;;) {
        uint32_t p2 = it2.GetPos();
        // Move the cursor to the interval that holds p2 or comes after it,
        // jumping over the gap before it.
        while (cur != intervals.end()) {
            if (cur->second < p2) {
                ++cur;
            } else if (cur->first > p2) {
                if (cur->first > stop)
                    return;
                it2.AdvancePast(cur->first);
                p2 = cur->first;
            } else {
                break;
            }
        }
        if (cur == intervals.end() || p2 > stop)
            return;
        if (p2 < nearest) {
            // The positions before mindist pass without a pair.
            if (nearest > stop)
                return;
            it2.AdvancePast(static_cast<uint32_t>(nearest));
            continue;
        }
        if (p2 >= farthest)
            return;
        const CColumn& col2 = s_Column(it2);
        if (s_Usable(it2, col2)) {
            unsigned chrCount = 0;
            const EPairOutcome outcome =
                s_ClearlyTooDeep(col1.m_Calls, col2.m_Calls, params)
                    ? EPairOutcome::eTooDeep
                    : ComputeSitePair(col1.m_Calls, col2.m_Calls, p2 - p1, params, pair, &chrCount,
                                      &col1.m_ByQual, &col2.m_ByQual,
                                      prepared ? &scratch.m_First : nullptr,
                                      prepared ? &scratch.m_Partners.Get(p2, col2) : nullptr);
            if (outcome == EPairOutcome::eKept) {
                log.Kept(chrCount);
                pair.m_Pos = p1;
                consumer(pair);
            } else if (outcome == EPairOutcome::eTooDeep && params.m_SplitDeep) {
                // A split pair none of whose groups is kept counts as an
                // empty pair, as an unsplit one would.
                const unsigned int terms =
                    SplitDeepPair(col1.m_Calls, col2.m_Calls, p1, p2, params, log, consumer,
                                  &col1.m_ByQual, &col2.m_ByQual, &chrCount);
                if (terms > 0)
                    log.Split(chrCount, terms);
            } else if (outcome == EPairOutcome::eTooDeep) {
                log.TooDeep(chrCount);
            } else if (outcome == EPairOutcome::eNotRedeemable) {
                log.NotRedeemable();
            }
        }
        if (p2 == stop)
            return;
        ++it2;
    }
}

}  // namespace

uint64_t FirstSiteCount(const CAssm_CI& iter, const SPairWalkParams& params)
{
    if (params.m_SiteIncr == 0)
        throw std::runtime_error("The site increment (site-incr) must be at least 1");
    const uint32_t last = std::min(iter.GetStop(), params.m_FirstStop);
    if (!iter.good() || iter.GetPos() > last)
        return 0;
    return (uint64_t(last) - iter.GetPos()) / params.m_SiteIncr + 1;
}

void BuildWindowColumns(const CAssm_CI& iter)
{
    // Gaps between reads have no columns to build.
    ForEachStoredPosition(iter, [](CAssm_CI& it) {
        if (it.WinSize() > 1)
            it.GetColumn();
    });
}

void WalkSitePairRange(CAssm_CI& it1, uint32_t origin, const SPairWalkParams& params, uint64_t from,
                       uint64_t to, CWalkLog& log, const TPairConsumer& consumer)
{
    if (params.m_SiteIncr == 0)
        throw std::runtime_error("The site increment (site-incr) must be at least 1");
    const uint32_t last = std::min(it1.GetStop(), params.m_FirstStop);
    if (origin > last)
        return;
    to = std::min(to, (uint64_t(last) - origin) / params.m_SiteIncr + 1);
    if (from >= to)
        return;
    SWalkScratch scratch(params.m_BadProbThreshold);
    const uint64_t first = uint64_t(origin) + from * params.m_SiteIncr;
    NUVEX_ASSERT(it1.GetPos() <= first);
    if (first > it1.GetPos())
        it1.AdvancePast(static_cast<uint32_t>(first));
    for (uint64_t j = from; j < to; ++j) {
        if (s_Usable(it1, s_Column(it1)))
            s_WalkPartners(it1, params, log, consumer, scratch);
        if (j + 1 < to)
            it1.AdvancePast(it1.GetPos() + params.m_SiteIncr);
    }
}

void WalkSitePairs(const CAssm_CI& iter, const SPairWalkParams& params, SDepthDrops& drops,
                   const TPairConsumer& consumer)
{
    const uint64_t count = FirstSiteCount(iter, params);
    if (count == 0)
        return;
    BuildWindowColumns(iter);
    CWalkLog log;
    CAssm_CI it1(iter);
    WalkSitePairRange(it1, iter.GetPos(), params, 0, count, log, consumer);
    log.Replay(std::cerr, drops);
}
