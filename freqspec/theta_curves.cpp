// Building, writing, reading and combining per-block theta curves.
#include "freqspec/theta_curves.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "data/assm_ci.hpp"
#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_line.hpp"
#include "estimate/grid_refine.hpp"
#include "freqspec/freqspec.hpp"
#include "freqspec/site_lik.hpp"

namespace {

// Builds, stores and merges curves of log-likelihood over a grid of thetas, one curve per block of
// positions. BuildThetaCurves adds up the columns of each block, and the writer and reader carry
// the result through text. CombineThetaCurves joins sets from separate regions, adding the curves
// of a block they share, and CurvesTheta refines the maximum of a sum of curves. Curves may be
// added only over the same grid, the same block length and disjoint positions, which is why the
// analysed positions travel with them.
const char* const kMagic = "# nuvex theta curves";
const size_t kBlockFields = 3;  // block_start, block_end, sites

// A grid theta or log-likelihood: a number that is not NaN.
double s_Value(const CCurveLine& at, const std::string& text)
{
    // A NaN has to stop here: ordering tests on it are false, and it would turn each sum it enters
    // into NaN.
    const double v = at.Real(text);
    if (std::isnan(v))
        at.Fail("'" + text + "' is not a number");
    return v;
}

}  // namespace

std::vector<double> ThetaGrid()
{
    std::vector<double> grid(kThetaGridPoints);
    // The steps are equal in ln theta: bounds of 0.001 and 0.1 with three points, for example,
    // would give 0.001, 0.01 and 0.1.
    const double step = std::log(kThetaGridHigh / kThetaGridLow) / (kThetaGridPoints - 1);
    for (unsigned int i = 0; i < kThetaGridPoints; ++i)
        grid[i] = kThetaGridLow * std::exp(step * i);
    // The last point comes out of log and exp with rounding, so the upper bound is stored exactly.
    grid.back() = kThetaGridHigh;
    return grid;
}

SThetaCurves BuildThetaCurves(const CAssm_CI& iter, uint32_t lastPos, uint32_t blockLen)
{
    SThetaCurves curves;
    curves.m_BlockLen = blockLen;
    curves.m_GridTheta = ThetaGrid();
    const uint32_t last = std::min(lastPos, iter.GetStop());
    // With nothing to analyse, m_Positions stays empty, which the writer records as "none"; the
    // grid and block length are already set.
    if (!iter.good() || iter.GetPos() > last)
        return curves;
    curves.m_Positions.emplace_back(iter.GetPos(), last);
    const std::vector<double>& grid = curves.m_GridTheta;
    // The column's probability at theta 0 and its slope in theta.
    CFSNeutral atZero;
    // RawProb is linear in theta, and folding and summing over k keep it so; two evaluations
    // therefore fix the line for the whole grid. Theta 1 lies outside the model's valid range and
    // serves only as the second point of that line. Neither parameter changes afterwards, so both
    // spectrum caches stay usable from column to column.
    atZero.SetParam(0) = 0;
    CFSNeutral atOne;
    atOne.SetParam(0) = 1;
    SThetaBlock* block = nullptr;
    ForEachStoredPosition(iter, [&](CAssm_CI& it) {
        // The callback returns nothing, so this skips a position past the end but cannot stop the
        // walk.
        if (it.GetPos() > last)
            return;
        CColumn& col = it.GetColumn();
        if (col.m_OverCovered || col.m_Calls.size() < 2)
            return;
        // Positions count from 1: with blocks of 1000, position 1000 falls in block 0 and position
        // 1001 in block 1.
        const uint32_t index = (it.GetPos() - 1) / blockLen;
        // A block is created at its first usable column, so blocks without one have no entry.
        // push_back may move the vector's elements, hence the pointer is taken again after each
        // insertion.
        if (block == nullptr || block->m_Index != index) {
            curves.m_Blocks.push_back(SThetaBlock{index, 0, std::vector<double>(grid.size(), 0.0)});
            block = &curves.m_Blocks.back();
        }
        const double a = SiteLik(col, atZero, false);
        // For n = 2 and likelihoods l0, l1, l2, the spectrum is (1 - theta)/2, theta, (1 -
        // theta)/2. So a = (l0 + l2)/2, the value at theta 1 is l1, and b = l1 - a.
        const double b = SiteLik(col, atOne, false) - a;
        for (size_t g = 0; g < grid.size(); ++g) {
            // At a large theta the line can fall to zero or below, where no logarithm exists.
            // Minus infinity then rules that theta out for the whole block, whatever the other
            // columns add.
            const double p = a + b * grid[g];
            block->m_LogLik[g] += p > 0 ? std::log(p) + col.m_MinorLogScale
                                        : -std::numeric_limits<double>::infinity();
        }
        ++block->m_Sites;
    });
    return curves;
}

void WriteThetaCurves(std::ostream& out, const SThetaCurves& curves)
{
    out << kMagic << '\n'
        << "# format\t" << kThetaCurveFormat << '\n'
        << "# block_length\t" << curves.m_BlockLen << '\n'
        << "# positions";
    if (curves.m_Positions.empty())
        out << "\tnone";
    for (const auto& range : curves.m_Positions)
        out << '\t' << range.first << '\t' << range.second;
    out << "\n# grid_theta";
    for (double theta : curves.m_GridTheta)
        out << '\t' << FullPrecision(theta);
    out << "\n# block_start\tblock_end\tsites";
    for (size_t g = 1; g <= curves.m_GridTheta.size(); ++g)
        out << "\tll_" << g;
    out << '\n';
    const uint64_t len = curves.m_BlockLen;
    for (const SThetaBlock& block : curves.m_Blocks) {
        // Block 2 of length 1000 is written as 2001 and 3000. These are the full block bounds,
        // even where the analysed positions cover just part of it.
        out << block.m_Index * len + 1 << '\t' << (block.m_Index + 1) * len << '\t'
            << block.m_Sites;
        for (double v : block.m_LogLik)
            out << '\t' << FullPrecision(v);
        out << '\n';
    }
}

bool IsThetaCurveHeader(const std::string& firstLine)
{
    return firstLine == kMagic;
}

SThetaCurves ReadThetaCurves(std::istream& in, const std::string& name)
{
    SThetaCurves curves;
    std::string line;
    size_t lineNo = 0;
    bool haveFormat = false, haveBlockLen = false, havePositions = false, haveGrid = false;
    if (!std::getline(in, line) || line != kMagic)
        throw std::runtime_error(name + ": not a theta curve file (the first line is not '" +
                                 std::string(kMagic) + "')");
    ++lineNo;
    while (std::getline(in, line)) {
        ++lineNo;
        const CCurveLine at(name, lineNo);
        if (line.empty())
            continue;
        // One leading '#' is dropped so that the key becomes f[0]. Keys matched by no branch
        // below, the column heading among them, are ignored.
        const std::vector<std::string> f = SplitFields(line.substr(line[0] == '#' ? 1 : 0));
        if (line[0] == '#') {
            if (f.empty())
                continue;
            if (f[0] == "format") {
                if (f.size() != 2 || f[1] != std::to_string(kThetaCurveFormat))
                    throw std::runtime_error(name + ": unknown theta curve format '" +
                                             (f.size() > 1 ? f[1] : "") + "'");
                haveFormat = true;
            } else if (f[0] == "block_length") {
                if (f.size() != 2)
                    at.Fail("block_length takes one value");
                curves.m_BlockLen = static_cast<uint32_t>(at.Count(f[1], UINT32_MAX));
                if (curves.m_BlockLen == 0)
                    at.Fail("block_length 0");
                haveBlockLen = true;
            } else if (f[0] == "positions") {
                if (!(f.size() == 2 && f[1] == "none")) {
                    if (f.size() < 3 || f.size() % 2 == 0)
                        at.Fail("positions takes pairs of first and last position, or none");
                    for (size_t i = 1; i + 1 < f.size(); i += 2) {
                        const uint32_t first = static_cast<uint32_t>(at.Count(f[i], UINT32_MAX));
                        const uint32_t last = static_cast<uint32_t>(at.Count(f[i + 1], UINT32_MAX));
                        // Ranges must ascend without overlap, on this line and across repeated
                        // positions lines, as each is compared with the last one stored.
                        if (first == 0 || last < first ||
                            (!curves.m_Positions.empty() &&
                             first <= curves.m_Positions.back().second))
                            at.Fail("positions " + f[i] + "-" + f[i + 1] +
                                    " are not an ascending range after the previous one");
                        curves.m_Positions.emplace_back(first, last);
                    }
                }
                havePositions = true;
            } else if (f[0] == "grid_theta") {
                for (size_t i = 1; i < f.size(); ++i) {
                    const double theta = s_Value(at, f[i]);
                    if (!(theta > 0) ||
                        (!curves.m_GridTheta.empty() && theta <= curves.m_GridTheta.back()))
                        at.Fail("grid thetas must be positive and increasing");
                    curves.m_GridTheta.push_back(theta);
                }
                if (curves.m_GridTheta.empty())
                    at.Fail("grid_theta has no values");
                haveGrid = true;
            }
            continue;
        }
        // The block length is a divisor below and the grid size sets the expected field count, so
        // both must be known before a block line is read.
        if (!(haveFormat && haveBlockLen && havePositions && haveGrid))
            at.Fail(
                "a block line before the header lines format, block_length, positions and "
                "grid_theta");
        if (f.size() != kBlockFields + curves.m_GridTheta.size())
            at.Fail("expected " + std::to_string(kBlockFields + curves.m_GridTheta.size()) +
                    " fields, found " + std::to_string(f.size()));
        const uint64_t start = at.Count(f[0], UINT32_MAX);
        const uint64_t end = at.Count(f[1], UINT32_MAX);
        const uint64_t len = curves.m_BlockLen;
        // With length 1000, 2001-3000 passes and becomes index 2, while 2000-2999 fails because
        // 1999 is not a multiple of 1000.
        if (start == 0 || (start - 1) % len != 0 || end != start - 1 + len)
            at.Fail("block " + f[0] + "-" + f[1] + " is not a block of " + std::to_string(len) +
                    " positions");
        SThetaBlock block;
        block.m_Index = static_cast<uint32_t>((start - 1) / len);
        // Overlap is enough: block 2001-3000 belongs to positions 2500-9000 although its first
        // half was not analysed.
        const bool inside = std::any_of(
            curves.m_Positions.begin(), curves.m_Positions.end(),
            [&](const auto& range) { return range.first <= end && range.second >= start; });
        if (!inside)
            at.Fail("block " + f[0] + "-" + f[1] + " lies outside the positions analysed");
        // Indices must rise strictly, which also refuses a block listed twice.
        if (!curves.m_Blocks.empty() && curves.m_Blocks.back().m_Index >= block.m_Index)
            at.Fail("block " + f[0] + "-" + f[1] + " is out of order");
        block.m_Sites = at.Count(f[2], UINT64_MAX);
        for (size_t i = kBlockFields; i < f.size(); ++i)
            block.m_LogLik.push_back(s_Value(at, f[i]));
        curves.m_Blocks.push_back(std::move(block));
    }
    // Repeats the check for a file without block lines; such a file is valid once its header is
    // complete.
    if (!(haveFormat && haveBlockLen && havePositions && haveGrid))
        throw std::runtime_error(name +
                                 ": header lines missing (format, block_length, positions, "
                                 "grid_theta)");
    return curves;
}

SThetaCurves CombineThetaCurves(const std::vector<SThetaCurves>& sets,
                                const std::vector<std::string>& names)
{
    if (sets.empty())
        throw std::runtime_error("No theta curve files to combine");
    SThetaCurves all;
    all.m_BlockLen = sets[0].m_BlockLen;
    all.m_GridTheta = sets[0].m_GridTheta;
    // The set index stays with each range so that an overlap can be reported with the names of
    // both files.
    std::vector<std::pair<std::pair<uint32_t, uint32_t>, size_t>> ranges;  // range, set
    std::vector<SThetaBlock> blocks;
    for (size_t s = 0; s < sets.size(); ++s) {
        const SThetaCurves& set = sets[s];
        if (set.m_BlockLen != all.m_BlockLen)
            throw std::runtime_error("'" + names[s] + "' does not match '" + names[0] +
                                     "': block length " + std::to_string(set.m_BlockLen) +
                                     ", not " + std::to_string(all.m_BlockLen));
        // Compared exactly, because curves are later added point by point and index g must mean
        // the same theta in each set.
        if (set.m_GridTheta != all.m_GridTheta)
            throw std::runtime_error("'" + names[s] + "' does not match '" + names[0] +
                                     "': the grid thetas differ");
        for (const auto& range : set.m_Positions)
            ranges.push_back({range, s});
        blocks.insert(blocks.end(), set.m_Blocks.begin(), set.m_Blocks.end());
    }
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 0; i < ranges.size(); ++i) {
        const auto& range = ranges[i].first;
        // Comparing with the previous range suffices, since the ranges are sorted and those
        // already accepted do not overlap. 1-1500 followed by 1501-4000 passes, and the two stay
        // separate entries.
        if (i > 0 && range.first <= all.m_Positions.back().second)
            throw std::runtime_error("Position " + std::to_string(range.first) +
                                     " is analysed by both '" + names[ranges[i - 1].second] +
                                     "' and '" + names[ranges[i].second] +
                                     "': regions must not share a position");
        all.m_Positions.push_back(range);
    }
    // The columns of a block shared by two regions are disjoint: their curves add.
    std::stable_sort(blocks.begin(), blocks.end(), [](const SThetaBlock& a, const SThetaBlock& b) {
        // Sorting brings equal indices together, so the loop below need only look at the last
        // merged block. Stability keeps blocks of one index in the order of the sets.
        return a.m_Index < b.m_Index;
    });
    for (SThetaBlock& block : blocks) {
        // With blocks of 1000, regions 1-1500 and 1501-4000 both hold block 1 (1001-2000); its
        // site counts and log-likelihoods are summed into one entry.
        if (!all.m_Blocks.empty() && all.m_Blocks.back().m_Index == block.m_Index) {
            SThetaBlock& into = all.m_Blocks.back();
            into.m_Sites += block.m_Sites;
            for (size_t g = 0; g < into.m_LogLik.size(); ++g)
                into.m_LogLik[g] += block.m_LogLik[g];
        } else {
            all.m_Blocks.push_back(std::move(block));
        }
    }
    return all;
}

double CurvesTheta(const std::vector<double>& grid,
                   const std::vector<const std::vector<double>*>& curves)
{
    // Without curves there is no maximum to refine, so the result is NaN.
    if (curves.empty())
        return std::nan("");
    return RefineCurve(grid, SumCurves(curves, grid.size()), nullptr);
}
