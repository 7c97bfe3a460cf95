// The data checks. The pair probe runs the model's own pair walk and stops at
// the first kept pair, so a run with data pays for a few columns only; when no
// pair comes, the cause is looked for in the reads and the settings.
#include "cli/data_checks.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/params.hpp"
#include "data/assm_ci.hpp"
#include "data/read_spans.hpp"
#include "model/pair_walk.hpp"

namespace {

/// Thrown by the probe's consumer to end the walk at the first pair.
struct SPairFound {};

/// What the window's reads offer: the most chromosomes covering one position
/// and the longest stretch of the window that one chromosome's reads span.
struct SCoverage {
    unsigned int m_MaxChrs = 0;
    uint32_t m_LongestSpan = 0;  ///< last - first position of one chromosome's reads
};

/// The parts of a chromosome's reads within positions `first`..`last`,
/// merged into runs.
std::vector<TSpan> s_SpansIn(const CChr& chr, uint32_t first, uint32_t last)
{
    std::vector<TSpan> spans;
    for (const CRead& read : chr.m_Reads) {
        TSpan span;
        if (ClipReadSpan(read, first, last, span))
            spans.push_back(span);
    }
    MergeSpans(spans);
    return spans;
}

SCoverage s_Coverage(const CAssm& assm, uint32_t first, uint32_t last)
{
    SCoverage cov;
    // +1 where a chromosome's merged coverage starts, -1 after it ends.
    std::vector<std::pair<uint64_t, int>> events;
    for (const auto& chr : assm.m_Chrs) {
        const std::vector<TSpan> spans = s_SpansIn(*chr, first, last);
        if (spans.empty())
            continue;
        for (const TSpan& span : spans) {
            events.emplace_back(span.first, 1);
            events.emplace_back(span.second + 1, -1);
        }
        cov.m_LongestSpan = std::max<uint32_t>(
            cov.m_LongestSpan, static_cast<uint32_t>(spans.back().second - spans[0].first));
    }
    // Ends sort before starts at the same position.
    std::sort(events.begin(), events.end());
    int depth = 0;
    for (const auto& e : events) {
        depth += e.second;
        cov.m_MaxChrs = std::max(cov.m_MaxChrs, static_cast<unsigned int>(std::max(depth, 0)));
    }
    return cov;
}

std::string s_NoPairCause(CNUVEXmodel& model, const SRunSettings& run)
{
    const CAssm& assm = model.GetAssm();
    if (assm.m_Chrs.empty())
        return "the input holds no reads";
    const CAssm_CI& iter = model.GetCI();
    const std::string window =
        "positions " + std::to_string(iter.GetStart()) + " to " + std::to_string(iter.GetStop());
    const SCoverage cov = s_Coverage(assm, iter.GetStart(), iter.GetStop());
    if (cov.m_MaxChrs < 2)
        return "no position of the window (" + window +
               ") is covered by reads of two or more chromosomes";
    if (cov.m_LongestSpan < run.m_MinDist)
        return "-mindist " + std::to_string(run.m_MinDist) +
               " exceeds the longest stretch one chromosome's reads span in the window (" +
               std::to_string(cov.m_LongestSpan) + " positions)";
    if (!run.m_Model.m_TrustObs && !(run.m_Model.m_SmallProb < 1))
        return "-small " + FormatNumber(run.m_Model.m_SmallProb) +
               " leaves no error pattern of any pair (it must be below 1)";
    const std::string tooDeep = model.WalkParams().m_SplitDeep
                                    ? std::string()
                                    : "deeper than the table's " +
                                          std::to_string(model.GetProbs().GetMaxDepth()) +
                                          " chromosomes, ";
    return "every candidate pair was dropped (" + tooDeep +
           "no chromosome seen at both sites, or too many bad calls for -maxbad and -bad-q)";
}

}  // namespace

uint32_t MedianChrSpan(const CAssm& assm, uint32_t first, uint32_t last)
{
    std::vector<uint32_t> spans;
    for (const auto& chr : assm.m_Chrs) {
        const std::vector<TSpan> runs = s_SpansIn(*chr, first, last);
        if (!runs.empty())
            spans.push_back(static_cast<uint32_t>(runs.back().second - runs[0].first + 1));
    }
    if (spans.empty())
        return 0;
    auto mid = spans.begin() + std::ptrdiff_t(spans.size() / 2);
    std::nth_element(spans.begin(), mid, spans.end());
    return *mid;
}

void RequireSitePair(CNUVEXmodel& model, const SRunSettings& run)
{
    const SPairWalkParams walk = model.WalkParams();
    // The model warns about depth and counts the dropped pairs itself when
    // it walks the pairs; the probe's counts are its own.
    SDepthDrops drops;
    drops.m_Warned = true;
    try {
        WalkSitePairs(model.GetCI(), walk, drops, [](const SSitePair&) { throw SPairFound(); });
    } catch (const SPairFound&) {
        return;
    }
    throw std::runtime_error("no site pair usable for the estimate: " + s_NoPairCause(model, run));
}

void RequireRhoReach(CNUVEXmodel& model, const SParams& start, uint32_t minDist,
                     const std::string& tableName)
{
    const CAssm_CI& iter = model.GetCI();
    const SCoverage cov = s_Coverage(model.GetAssm(), iter.GetStart(), iter.GetStop());
    const uint32_t dist =
        std::max(minDist, std::min<uint32_t>(cov.m_LongestSpan, kMaxPairDistance - 1));
    const SParams pair = model.PairParams(start, dist);
    const double top = model.GetProbs().GetRhoValues().back();
    // The table serves rho up to 1.5 times its last grid value.
    if (pair.m_Rho > 1.5 * top)
        throw std::runtime_error("The likelihood table '" + tableName + "' covers rho up to " +
                                 FormatNumber(top) + " only: site pairs up to " +
                                 std::to_string(dist) + " positions apart need " +
                                 FormatNumber(pair.m_Rho) + " at the search's start (rho " +
                                 FormatNumber(start.m_Rho) + " per position)");
}
