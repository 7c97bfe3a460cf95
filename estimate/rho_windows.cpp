// Window rows from block curves, and their table.
#include "estimate/rho_windows.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>

// Turns per-block curves into one estimate per window and prints the estimates as a table.
// RhoWindows can work in whole blocks because it first refuses a length or step that would cut
// one. Each window then selects its curves and pair count by block index, takes rho from those
// curves and, when replicates are asked for, an interval from the same curves. WriteWindowTable
// prints the rows in the order given, and its withCi decides whether the intervals appear.
std::vector<SWindowRow> RhoWindows(const SCurveSet& set, uint32_t length, uint32_t step,
                                   unsigned int replicates, uint32_t seed)
{
    const uint32_t len = set.m_Curves.m_BlockLen;
    if (length == 0 || step == 0 || length % len != 0 || step % len != 0)
        throw std::runtime_error("Windows of " + std::to_string(length) + " positions every " +
                                 std::to_string(step) + " do not consist of whole blocks of " +
                                 std::to_string(len) +
                                 " positions: the window length and step must be multiples of "
                                 "the block length");
    std::vector<SWindowRow> rows;
    if (set.m_Covered.empty())
        return rows;
    // Positions first..last of the covered blocks, in 64 bits.
    const uint64_t first = uint64_t(set.m_Covered.front().first) * len + 1;
    const uint64_t last = (uint64_t(set.m_Covered.back().second) + 1) * len;
    // The first window that reaches `first`: j step + length >= first.
    uint64_t j = first > length ? (first - length + step - 1) / step : 0;
    // With blocks of 100, length 500, step 200 and first = 1001, j starts at (1001 - 500 + 199) /
    // 200 = 3, the window 601..1100; j = 2 would end at 900. The final window may run past `last`.
    for (; j * step + 1 <= last; ++j) {
        SWindowRow row;
        row.m_Start = j * step + 1;
        row.m_End = j * step + length;
        const uint32_t firstBlock = static_cast<uint32_t>(j * step / len);
        const uint64_t lastBlock64 = (j * step + length) / len - 1;
        // With short blocks a window can reach beyond the largest 32-bit block index, so its end
        // is capped there; a plain cast would wrap to a low block.
        const uint32_t lastBlock =
            static_cast<uint32_t>(std::min<uint64_t>(lastBlock64, UINT32_MAX));
        const TCurveRefs curves = CurvesIn(set, firstBlock, lastBlock);
        row.m_Pairs = PairsIn(set, firstBlock, lastBlock);
        row.m_Rho = CurvesRho(set, curves);
        if (replicates > 0) {
            CBlockBootstrap bootstrap(seed, row.m_Start);
            row.m_Ci = bootstrap.Interval(KeptRho(set), curves, replicates);
        }
        rows.push_back(row);
    }
    return rows;
}

void WriteWindowTable(std::ostream& out, const std::vector<SWindowRow>& rows, bool withCi)
{
    out << "start\tend\tpairs\trho" << (withCi ? "\tci_low\tci_high" : "") << '\n';
    for (const SWindowRow& row : rows) {
        out << row.m_Start << '\t' << row.m_End << '\t' << row.m_Pairs << '\t';
        PrintValueOrNA(out, row.m_Rho);
        if (withCi) {
            out << '\t';
            PrintValueOrNA(out, row.m_Ci.m_Low);
            out << '\t';
            PrintValueOrNA(out, row.m_Ci.m_High);
        }
        out << '\n';
    }
}
