// The site-pair walk and the handling of one candidate pair.
#include "model/pair_walk.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "common/settings.hpp"
#include "model/error_patterns.hpp"
#include "model/qual_cfg.hpp"

namespace {

bool s_HasPairCounts(const T2LocusConfig& cfg)
{
    return cfg[e00] != 0 || cfg[e01] != 0 || cfg[e10] != 0 || cfg[e11] != 0;
}

bool s_Usable(const CAssm_CI& it)
{
    return it.WinSize() > 1 && it.GetColumn().m_Calls.size() >= 2;
}

}  // namespace

EPairOutcome ComputeSitePair(const std::vector<SBaseCall>& calls1,
                             const std::vector<SBaseCall>& calls2, uint32_t dist,
                             bool trustObs, unsigned int maxDepth,
                             CNUVEXmodel::SSNPPair& pair, unsigned* chrCount)
{
    pair.m_Dist = dist;
    pair.m_Cfgs.clear();
    CQualCfg qc(calls1, calls2);
    const bool tooDeep = qc.IsOverfull() || qc.GetChrCount() > maxDepth;
    if (chrCount)
        *chrCount = qc.GetChrCount();
    if (trustObs) {
        if (tooDeep)
            return EPairOutcome::eTooDeep;
        pair.m_Cfgs.emplace_back(qc.GetCfg(), 0.0);
        return s_HasPairCounts(qc.GetCfg()) ? EPairOutcome::eKept : EPairOutcome::eNoShared;
    }
    if (!qc.ApplyFilters())
        return EPairOutcome::eEmpty;
    // Every pattern has the depth and the pair counts of the filtered
    // observations, so both checks come before the enumeration; an empty
    // result still takes precedence, as it would after enumerating.
    if (!BestPatternPasses(qc, g_SmallProb))
        return EPairOutcome::eEmpty;
    if (chrCount)
        *chrCount = qc.GetChrCount();  // after the bad-base filter
    if (qc.IsOverfull() || qc.GetChrCount() > maxDepth)
        return EPairOutcome::eTooDeep;
    if (!s_HasPairCounts(qc.GetCfg()))
        return EPairOutcome::eNoShared;
    EnumerateErrorPatterns(qc, g_SmallProb, pair.m_Cfgs);
    return pair.m_Cfgs.empty() ? EPairOutcome::eEmpty : EPairOutcome::eKept;
}

std::vector<std::pair<uint32_t, uint32_t>> PartnerIntervals(const CAssm_CI& it)
{
    std::vector<const CChr*> chrs;
    for (auto r = it.WinBegin(); r != it.WinEnd(); ++r)
        chrs.push_back((*r)->m_Chr);
    std::sort(chrs.begin(), chrs.end(), ChrBefore);
    chrs.erase(std::unique(chrs.begin(), chrs.end()), chrs.end());

    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const CChr* chr : chrs) {
        for (const CRead& read : chr->m_Reads) {
            if (read.m_Bases.empty())
                continue;  // covers nothing
            // A span running past the end of the coordinate line is cut there.
            const uint64_t last = uint64_t(read.m_Start) + read.m_Bases.size() - 1;
            spans.emplace_back(read.m_Start, static_cast<uint32_t>(std::min<uint64_t>(last, UINT32_MAX)));
        }
    }
    std::sort(spans.begin(), spans.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::pair<uint32_t, uint32_t>> intervals;
    for (const auto& span : spans) {
        if (!intervals.empty() && uint64_t(span.first) <= uint64_t(intervals.back().second) + 1)
            intervals.back().second = std::max(intervals.back().second, span.second);
        else
            intervals.push_back(span);
    }
    return intervals;
}

namespace {

void s_WalkPartners(const CAssm_CI& it1, const SPairWalkParams& params, CNUVEXmodel::SDepthDrops& drops,
                    const TPairConsumer& consumer, CNUVEXmodel::SSNPPair& pair)
{
    const uint32_t p1 = it1.GetPos();
    const uint32_t stop = it1.GetStop();
    if (p1 >= stop)
        return;
    const std::vector<std::pair<uint32_t, uint32_t>> intervals = PartnerIntervals(it1);
    auto cur = std::find_if(intervals.begin(), intervals.end(), [p1](const auto& iv) {
        return iv.first <= p1 && p1 <= iv.second;
    });
    if (cur == intervals.end())
        return;

    const uint64_t nearest = uint64_t(p1) + params.m_MinDist;
    const uint64_t farthest = uint64_t(p1) + kMaxPairDistance;
    const std::vector<SBaseCall>& calls1 = it1.GetColumn().m_Calls;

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
        if (s_Usable(it2)) {
            unsigned chrCount = 0;
            const EPairOutcome outcome =
                ComputeSitePair(calls1, it2.GetColumn().m_Calls, p2 - p1, params.m_TrustObs,
                                params.m_MaxDepth, pair, &chrCount);
            if (outcome == EPairOutcome::eKept || outcome == EPairOutcome::eTooDeep) {
                ++drops.m_Pairs;
                drops.m_Deepest = std::max(drops.m_Deepest, chrCount);
            }
            if (outcome == EPairOutcome::eKept) {
                pair.m_Pos = p1;
                consumer(pair);
            } else if (outcome == EPairOutcome::eTooDeep) {
                ++drops.m_TooDeep;
                if (!drops.m_Warned) {
                    std::cerr << "Warning: data depth exceeds the maximum depth in the "
                                 "likelihood table at least once."
                              << std::endl;
                    drops.m_Warned = true;
                }
            }
        }
        if (p2 == stop)
            return;
        ++it2;
    }
}

}  // namespace

void WalkSitePairs(const CAssm_CI& iter, const SPairWalkParams& params, CNUVEXmodel::SDepthDrops& drops,
                   const TPairConsumer& consumer)
{
    if (params.m_SiteIncr == 0)
        throw std::runtime_error("The site increment (site-incr) must be at least 1");
    CNUVEXmodel::SSNPPair pair;
    CAssm_CI it1(iter);
    while (it1.good() && it1.GetPos() <= params.m_FirstStop) {
        if (s_Usable(it1))
            s_WalkPartners(it1, params, drops, consumer, pair);
        const uint32_t p1 = it1.GetPos();
        if (it1.GetStop() - p1 < params.m_SiteIncr)
            break;
        it1.AdvancePast(p1 + params.m_SiteIncr);
    }
}
