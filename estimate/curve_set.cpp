// Sums, selections and the combination of block curve sets.
#include "estimate/curve_set.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include "common/nuvex_assert.hpp"
#include "estimate/grid_refine.hpp"

// Clamps the count to the grid's size, so a count larger than the grid cannot run past its end.
std::vector<double> KeptRho(const SCurveSet& set)
{
    return std::vector<double>(
        set.m_GridRho.begin(),
        set.m_GridRho.begin() + std::min(set.m_GridPoints, set.m_GridRho.size()));
}

namespace {

// The blocks with an index in [first, last], as an iterator range.
std::pair<std::vector<SBlockCurve>::const_iterator, std::vector<SBlockCurve>::const_iterator>
s_Blocks(const SCurveSet& set, uint32_t first, uint32_t last)
{
    // Two binary searches, valid only while the blocks are sorted by index. For indices 2, 5, 9
    // and the range [3, 9], the first search stops at 5 and the second past 9, giving blocks 5 and
    // 9. A range that holds no block gives two equal iterators.
    const std::vector<SBlockCurve>& blocks = set.m_Curves.m_Blocks;
    auto lo = std::lower_bound(blocks.begin(), blocks.end(), first,
                               [](const SBlockCurve& b, uint32_t k) { return b.m_Index < k; });
    auto hi = std::upper_bound(lo, blocks.end(), last,
                               [](uint32_t k, const SBlockCurve& b) { return k < b.m_Index; });
    return {lo, hi};
}

std::string s_Num(double value)
{
    std::ostringstream s;
    // With 17 digits, two settings that differ only in their last bits still look different in the
    // mismatch message.
    s.precision(17);
    s << value;
    return s.str();
}

}  // namespace

// The result points into `set`, so it is valid only while the set lives and its blocks are not
// changed. Blocks without pairs are skipped, as they would add empty draws to the bootstrap.
TCurveRefs CurvesIn(const SCurveSet& set, uint32_t first, uint32_t last)
{
    TCurveRefs curves;
    const auto range = s_Blocks(set, first, last);
    for (auto b = range.first; b != range.second; ++b) {
        if (b->m_Pairs > 0)
            curves.push_back(&b->m_LogLik);
    }
    return curves;
}

uint64_t PairsIn(const SCurveSet& set, uint32_t first, uint32_t last)
{
    uint64_t pairs = 0;
    const auto range = s_Blocks(set, first, last);
    for (auto b = range.first; b != range.second; ++b)
        pairs += b->m_Pairs;
    return pairs;
}

double CurvesRho(const SCurveSet& set, const TCurveRefs& curves)
{
    if (curves.empty())
        return std::nan("");
    // The kept grid sets how many points are summed, so each curve needs at least that many
    // values; curves that are longer after a combination are cut here.
    const std::vector<double> rho = KeptRho(set);
    return RefineCurve(rho, SumCurves(curves, rho.size()), nullptr);
}

// Takes the settings of the first set, checks each set against them, then gathers covered ranges
// and blocks. The sets may come in any order; `names` must run parallel to `sets`.
SCurveSet CombineCurveSets(const std::vector<SCurveSet>& sets,
                           const std::vector<std::string>& names)
{
    if (sets.empty())
        throw std::runtime_error("No curve files to combine");
    // The copy supplies the settings and the table name, which is not compared. Blocks and ranges
    // are cleared because the loop adds those of set 0 along with the rest.
    SCurveSet all = sets[0];
    all.m_Curves.m_Blocks.clear();
    all.m_Covered.clear();
    // Block index -> the set that covers it, for the overlap check.
    std::map<uint32_t, std::pair<uint32_t, size_t>> covered;  // first -> (last, set)
    for (size_t s = 0; s < sets.size(); ++s) {
        const SCurveSet& set = sets[s];
        // `a` is the value of the first set and `b` that of the current one; the message puts the
        // current one first.
        const auto differ = [&](const std::string& what, const std::string& a,
                                const std::string& b) {
            throw std::runtime_error("'" + names[s] + "' does not match '" + names[0] +
                                     "': " + what + " " + b + ", not " + a);
        };
        if (set.m_Model != all.m_Model)
            differ("model", all.m_Model, set.m_Model);
        // Compared exactly, with no tolerance. This works across files because theta is written at
        // full precision.
        if (set.m_Theta != all.m_Theta)
            differ("theta", s_Num(all.m_Theta), s_Num(set.m_Theta));
        if (set.m_Tract != all.m_Tract)
            differ("tract length", s_Num(all.m_Tract), s_Num(set.m_Tract));
        if (set.m_PairSettings != all.m_PairSettings)
            differ("pair settings", all.m_PairSettings, set.m_PairSettings);
        if (set.m_Curves.m_BlockLen != all.m_Curves.m_BlockLen)
            differ("block length", std::to_string(all.m_Curves.m_BlockLen),
                   std::to_string(set.m_Curves.m_BlockLen));
        if (set.m_GridRho != all.m_GridRho)
            throw std::runtime_error("'" + names[s] + "' does not match '" + names[0] +
                                     "': the grid rhos differ");
        // Points beyond the shortest grid are missing from at least one file, so they cannot be
        // summed. Longer curves keep their extra values, which KeptRho leaves out of use.
        all.m_GridPoints = std::min(all.m_GridPoints, set.m_GridPoints);
        all.m_ReadSpan = std::max(all.m_ReadSpan, set.m_ReadSpan);

        for (const auto& range : set.m_Covered) {
            // The nearest range starting at or before this one's last block.
            auto next = covered.upper_bound(range.second);
            // Ranges already stored are disjoint, so of those starting at or before this one's
            // end, the last one reaches furthest and is the only one to test. With 0-4 and 10-14
            // stored, a new 3-6 finds 0-4; as 4 >= 3 they overlap, and block 3 is reported.
            if (next != covered.begin() && std::prev(next)->second.first >= range.first) {
                const auto& other = *std::prev(next);
                const uint32_t block = std::max(range.first, other.first);
                const uint64_t len = all.m_Curves.m_BlockLen;
                throw std::runtime_error("Block " + std::to_string(block * len + 1) + "-" +
                                         std::to_string((block + 1) * len) +
                                         " is covered by both '" + names[other.second.second] +
                                         "' and '" + names[s] +
                                         "': regions must not share a block");
            }
            covered[range.first] = {range.second, s};
        }
        all.m_Curves.m_Blocks.insert(all.m_Curves.m_Blocks.end(), set.m_Curves.m_Blocks.begin(),
                                     set.m_Curves.m_Blocks.end());
    }
    // The map iterates by first block, so the ranges come out ascending whatever the order of the
    // files.
    for (const auto& range : covered) {
        // Adjacent ranges of different files merge into one.
        if (!all.m_Covered.empty() && uint64_t(all.m_Covered.back().second) + 1 == range.first)
            all.m_Covered.back().second = range.second.first;
        else
            all.m_Covered.emplace_back(range.first, range.second.first);
    }
    // Files given out of position order leave the appended blocks unsorted, and both s_Blocks and
    // MergeBlocks need increasing indices.
    std::sort(all.m_Curves.m_Blocks.begin(), all.m_Curves.m_Blocks.end(),
              [](const SBlockCurve& a, const SBlockCurve& b) { return a.m_Index < b.m_Index; });
    return all;
}

SCurveSet MergeBlocks(const SCurveSet& set, uint32_t blockLen)
{
    const uint32_t own = set.m_Curves.m_BlockLen;
    NUVEX_ASSERT(blockLen >= own && blockLen % own == 0);
    // Dividing an old index by this factor gives the new one. From 250 to 1000 positions the
    // factor is 4, so old blocks 0-3 become block 0 and 4-7 become block 1.
    const uint32_t factor = blockLen / own;
    SCurveSet merged = set;
    merged.m_Curves.m_BlockLen = blockLen;
    merged.m_Curves.m_Blocks.clear();
    merged.m_Covered.clear();
    for (const auto& range : set.m_Covered) {
        const uint32_t first = range.first / factor, last = range.second / factor;
        // Ranges that were apart can meet in a larger block: with factor 4, 0-1 and 3-5 become 0-0
        // and 0-1, which join as 0-1. Adjacent ranges are joined too.
        if (!merged.m_Covered.empty() && merged.m_Covered.back().second + 1 >= first)
            merged.m_Covered.back().second = std::max(merged.m_Covered.back().second, last);
        else
            merged.m_Covered.emplace_back(first, last);
    }
    for (const SBlockCurve& block : set.m_Curves.m_Blocks) {
        const uint32_t index = block.m_Index / factor;
        // Blocks arrive in increasing order, so those of one new block are consecutive and
        // comparing with the last one added is enough.
        if (merged.m_Curves.m_Blocks.empty() || merged.m_Curves.m_Blocks.back().m_Index != index) {
            SBlockCurve fresh;
            fresh.m_Index = index;
            fresh.m_LogLik.assign(block.m_LogLik.size(), 0.0);
            merged.m_Curves.m_Blocks.push_back(std::move(fresh));
        }
        SBlockCurve& into = merged.m_Curves.m_Blocks.back();
        into.m_Pairs += block.m_Pairs;
        // A merged curve is only as long as its shortest part, since later points would lack that
        // part's contribution.
        if (into.m_LogLik.size() > block.m_LogLik.size())
            into.m_LogLik.resize(block.m_LogLik.size());
        for (size_t i = 0; i < into.m_LogLik.size(); ++i)
            into.m_LogLik[i] += block.m_LogLik[i];
    }
    return merged;
}

uint32_t ChooseSetBlockLength(const SCurveSet& set)
{
    const uint64_t own = set.m_Curves.m_BlockLen;
    uint64_t window = 0;
    // The window runs from the first covered block to the last, so gaps between ranges count
    // towards it. With nothing covered it is 0.
    if (!set.m_Covered.empty())
        window = (uint64_t(set.m_Covered.back().second) - set.m_Covered.front().first + 1) * own;
    const uint64_t chosen = ChooseBlockLength(window, set.m_ReadSpan);
    // Rounds up to a multiple of the set's own length, which MergeBlocks requires. Forty blocks of
    // 500 make a window of 20,000; with a short read span the rule gives 1250, and (1250 + 499) /
    // 500 * 500 = 1500.
    return static_cast<uint32_t>(std::max(own, (chosen + own - 1) / own * own));
}
