// The column iterator: window clamping, the covered intervals that size the
// column store, the forward-only read window and the column build (bad-call
// cap, reduction to two alleles, calls in the assembly's fixed chromosome
// order).
#include "data/assm_ci.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "common/nuvex_assert.hpp"
#include "data/read_spans.hpp"

namespace {

// Why the requested window [start, stop] (-1: not given) holds no position of
// the reads [assmStart, assmStop]: reversed as given, or beside the reads.
std::string s_WindowError(bool empty, int64_t assmStart, int64_t assmStop, int start, int stop)
{
    if (start != -1 && stop != -1 && stop < start)
        return "Invalid window: the stop position " + std::to_string(stop) +
               " lies below the start position " + std::to_string(start);
    const std::string window =
        start == -1  ? "up to position " + std::to_string(stop)
        : stop == -1 ? "from position " + std::to_string(start)
                     : "positions " + std::to_string(start) + " to " + std::to_string(stop);
    const std::string reads =
        empty ? "there are none"
              : "positions " + std::to_string(assmStart) + " to " + std::to_string(assmStop);
    return "Invalid window: the window (" + window + ") lies outside the reads (" + reads + ")";
}

}  // namespace

CAssm_CI::CAssm_CI(const CAssm& assm, int start, int stop)
{
    // Signed 64-bit arithmetic, so that neither a negative request nor a
    // position of 2^31 or more turns over.
    const bool empty = assm.m_Chrs.empty();
    const int64_t assmStart = empty ? 0 : static_cast<int64_t>(assm.GetStart());
    const int64_t assmStop = static_cast<int64_t>(assm.GetStop());
    int64_t first = start == -1 ? assmStart : std::max<int64_t>(start, assmStart);
    int64_t last = stop == -1 ? assmStop : std::min<int64_t>(stop, assmStop);
    if (last < first)
        throw std::runtime_error(s_WindowError(empty, assmStart, assmStop, start, stop));
    m_Start = static_cast<uint32_t>(first);
    m_Stop = static_cast<uint32_t>(last);

    m_Store = std::make_shared<SStore>();
    TReadIndex& index = m_Store->m_ReadIndex;
    for (const auto& chr : assm.m_Chrs)
        for (const CRead& read : chr->m_Reads)
            index.push_back(&read);
    std::stable_sort(index.begin(), index.end(),
                     [](const CRead* a, const CRead* b) { return a->m_Start < b->m_Start; });

    // The positions of the window that some read spans, as merged runs, each
    // with the offset of its first column in the packed store.
    std::vector<TSpan> spans;
    spans.reserve(index.size());
    for (const CRead* read : index) {
        TSpan span;
        if (ClipReadSpan(*read, m_Start, m_Stop, span))
            spans.push_back(span);
    }
    MergeSpans(spans);
    std::vector<SCovered>& covered = m_Store->m_Covered;
    covered.reserve(spans.size());
    size_t total = 0;
    for (const TSpan& span : spans) {
        covered.push_back(
            SCovered{static_cast<uint32_t>(span.first), static_cast<uint32_t>(span.second), total});
        total += span.second - span.first + 1;
    }
    try {
        m_Store->m_Columns.resize(total);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Invalid window: no memory for the columns of the " +
                                 std::to_string(total) + " covered positions from " +
                                 std::to_string(first) + " to " + std::to_string(last));
    }

    m_WinBegin = index.begin();
    m_WinEnd = index.begin();
    m_Pos = m_Start - 1;
    ++*this;
}

CAssm_CI& CAssm_CI::operator++()
{
    ++m_Pos;
    x_UpdateWindow();
    return *this;
}

void CAssm_CI::AdvancePast(uint32_t pos)
{
    NUVEX_ASSERT(m_Pos < pos && pos <= m_Stop);
    m_Pos = pos;
    x_UpdateWindow();
}

CColumn* CAssm_CI::x_Find(uint32_t pos) const
{
    const std::vector<SCovered>& covered = m_Store->m_Covered;
    size_t i = m_CoveredHint;
    // A gap position just before the hinted run: the common case of a walk
    // through a gap.
    if (i < covered.size() ? pos < covered[i].m_First : i > 0) {
        if ((i == 0 || covered[i - 1].m_Last < pos) &&
            (i == covered.size() || pos < covered[i].m_First)) {
            if (m_Store->m_Uncovered.empty())
                return nullptr;
            auto found = m_Store->m_Uncovered.find(pos);
            return found == m_Store->m_Uncovered.end() ? nullptr : &found->second;
        }
    }
    if (i < covered.size() && covered[i].m_First <= pos) {
        // Forward from the hint: the run itself or one of the next few.
        while (i < covered.size() && covered[i].m_Last < pos && i - m_CoveredHint < 4)
            ++i;
    }
    if (!(i < covered.size() && covered[i].m_First <= pos && pos <= covered[i].m_Last)) {
        auto it = std::upper_bound(covered.begin(), covered.end(), pos,
                                   [](uint32_t p, const SCovered& c) { return p < c.m_First; });
        i = static_cast<size_t>(it - covered.begin());
        if (i == 0 || covered[i - 1].m_Last < pos) {
            m_CoveredHint = i;
            auto found = m_Store->m_Uncovered.find(pos);
            return found == m_Store->m_Uncovered.end() ? nullptr : &found->second;
        }
        --i;
    }
    m_CoveredHint = i;
    return &m_Store->m_Columns[covered[i].m_Offset + (pos - covered[i].m_First)];
}

const CColumn* CAssm_CI::FindColumn() const
{
    return x_Find(m_Pos);
}

CColumn& CAssm_CI::ColumnAt(uint32_t pos)
{
    if (CColumn* col = x_Find(pos))
        return *col;
    return m_Store->m_Uncovered[pos];
}

uint64_t CAssm_CI::NextStoredPos() const
{
    const uint64_t none = uint64_t(m_Stop) + 1;
    if (!good())
        return none;
    const std::vector<SCovered>& covered = m_Store->m_Covered;
    auto run = std::lower_bound(covered.begin(), covered.end(), m_Pos,
                                [](const SCovered& c, uint32_t p) { return c.m_Last < p; });
    uint64_t next = none;
    if (run != covered.end())
        next = std::max(m_Pos, run->m_First);
    auto entry = m_Store->m_Uncovered.lower_bound(m_Pos);
    if (entry != m_Store->m_Uncovered.end())
        next = std::min<uint64_t>(next, entry->first);
    return std::min(next, none);
}

size_t CAssm_CI::StoredColumns() const
{
    return m_Store->m_Columns.size() + m_Store->m_Uncovered.size();
}

void CAssm_CI::x_UpdateWindow()
{
    const auto end = m_Store->m_ReadIndex.cend();
    while (m_WinBegin != end && (*m_WinBegin)->GetLast() < m_Pos)
        ++m_WinBegin;
    while (m_WinEnd != end && (*m_WinEnd)->m_Start <= m_Pos)
        ++m_WinEnd;
}

CColumn& CAssm_CI::GetColumn()
{
    CColumn* stored = x_Find(m_Pos);
    if (stored == nullptr) {
        // No read covers the position: no calls, whatever the settings. The
        // minor-count vector of an empty column is always the same, so it is
        // kept from one gap position to the next.
        m_Empty.m_Pos = m_Pos;
        m_Empty.m_Status = eInvariant;
        return m_Empty;
    }
    CColumn& col = *stored;
    // Built once, also when no call is left: such a column is not gathered
    // again on the next visit.
    if (col.m_Built)
        return col;

    col.m_Pos = m_Pos;
    col.m_Status = eInvariant;
    col.m_Calls.clear();  // what a build cut short by an exception left
    col.m_Calls.reserve(WinSize());
    unsigned int nbad = 0;
    ENuc first = eN;
    for (auto it = m_WinBegin; it != m_WinEnd; ++it) {
        const CRead& read = **it;
        const uint64_t end = static_cast<uint64_t>(read.m_Start) + read.m_Bases.size();
        if (read.m_Start > m_Pos || m_Pos > read.GetLast() || end <= m_Pos)
            continue;
        const uint32_t offset = m_Pos - read.m_Start;
        const ENuc nuc = read.m_Bases[offset];
        if (nuc == eGap || nuc == eN)
            continue;
        if (col.m_Calls.empty())
            first = nuc;
        else if (nuc != first)
            col.m_Status = eSNP;
        const uint16_t q = read.m_Quals[offset];
        if (static_cast<int>(q) < m_BadQ)
            ++nbad;
        col.m_Calls.push_back(SBaseCall{read.m_Chr, nuc, q});
    }

    // Keep at most m_MaxBad bad calls: drop the nbad - m_MaxBad lowest
    // q-scores (bad calls to the front, then a selection among them).
    if (nbad > m_MaxBad) {
        auto& calls = col.m_Calls;
        const int badQ = m_BadQ;
        auto good = std::partition(calls.begin(), calls.end(), [badQ](const SBaseCall& c) {
            return static_cast<int>(c.m_Qual) < badQ;
        });
        auto cut = calls.begin() + static_cast<std::ptrdiff_t>(nbad - m_MaxBad);
        std::nth_element(calls.begin(), cut, good, [](const SBaseCall& a, const SBaseCall& b) {
            return a.m_Qual < b.m_Qual;
        });
        calls.erase(calls.begin(), cut);
    }

    // Two alleles: every call off the major nucleotide becomes major + 1.
    if (col.m_Status == eSNP) {
        unsigned int counts[4] = {0, 0, 0, 0};
        for (const SBaseCall& call : col.m_Calls)
            ++counts[call.m_Nuc];
        const ENuc major = MajorNucleotide(counts);
        const ENuc minor = static_cast<ENuc>((major + 1) % 4);
        for (SBaseCall& call : col.m_Calls)
            if (call.m_Nuc != major)
                call.m_Nuc = minor;
        if (col.m_Calls.size() - counts[major] == 1)
            col.m_Status = eSingleton;
    }

    std::sort(col.m_Calls.begin(), col.m_Calls.end(),
              [](const SBaseCall& a, const SBaseCall& b) { return ChrBefore(a.m_Chr, b.m_Chr); });
    col.m_ByQual.clear();
    if (col.m_Calls.size() <= 65536) {
        col.m_ByQual.resize(col.m_Calls.size());
        for (size_t i = 0; i < col.m_ByQual.size(); ++i)
            col.m_ByQual[i] = static_cast<uint16_t>(i);
        std::stable_sort(col.m_ByQual.begin(), col.m_ByQual.end(), [&col](uint16_t a, uint16_t b) {
            return col.m_Calls[a].m_Qual < col.m_Calls[b].m_Qual;
        });
    }
    col.m_Built = true;
    return col;
}
