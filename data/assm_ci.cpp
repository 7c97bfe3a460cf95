// The column iterator: window clamping, the forward-only read window and the
// column build (bad-call cap, reduction to two alleles, calls in the
// assembly's fixed chromosome order).
#include "data/assm_ci.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "common/nuvex_assert.hpp"

CAssm_CI::CAssm_CI(const CAssm& assm, int start, int stop) : m_Chrs(&assm.m_Chrs)
{
    // Signed 64-bit arithmetic, so that neither a negative request nor a
    // position of 2^31 or more turns over.
    const bool empty = assm.m_Chrs.empty();
    const int64_t assmStart = empty ? 0 : static_cast<int64_t>(assm.GetStart());
    const int64_t assmStop = static_cast<int64_t>(assm.GetStop());
    int64_t first = start == -1 ? assmStart : std::max<int64_t>(start, assmStart);
    int64_t last = stop == -1 ? assmStop : std::min<int64_t>(stop, assmStop);
    if (last < first)
        throw std::runtime_error("Invalid window: the stop position " + std::to_string(last) +
                                 " lies below the start position " + std::to_string(first));
    m_Start = static_cast<uint32_t>(first);
    m_Stop = static_cast<uint32_t>(last);

    try {
        m_ColTable = new std::vector<CColumn>(static_cast<size_t>(last - first) + 1);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Invalid window: no memory for the columns of positions " +
                                 std::to_string(first) + " to " + std::to_string(last));
    }
    m_ReadIndex = new TReadIndex;
    for (const auto& chr : assm.m_Chrs)
        for (const CRead& read : chr->m_Reads)
            m_ReadIndex->push_back(&read);
    std::stable_sort(m_ReadIndex->begin(), m_ReadIndex->end(),
                     [](const CRead* a, const CRead* b) { return a->m_Start < b->m_Start; });

    m_WinBegin = m_ReadIndex->begin();
    m_WinEnd = m_ReadIndex->begin();
    m_Pos = m_Start - 1;
    ++*this;
}

CAssm_CI::CAssm_CI(const CAssm_CI& other)
    : m_IsCopy(true),
      m_Chrs(other.m_Chrs),
      m_Start(other.m_Start),
      m_Stop(other.m_Stop),
      m_ColTable(other.m_ColTable),
      m_Pos(other.m_Pos),
      m_ReadIndex(other.m_ReadIndex),
      m_WinBegin(other.m_WinBegin),
      m_WinEnd(other.m_WinEnd),
      m_BadQ(other.m_BadQ),
      m_MaxBad(other.m_MaxBad)
{
}

CAssm_CI::~CAssm_CI()
{
    if (!m_IsCopy) {
        delete m_ColTable;
        delete m_ReadIndex;
    }
}

CAssm_CI& CAssm_CI::operator++()
{
    ++m_Pos;
    x_UpdateWindow();
    return *this;
}

void CAssm_CI::AdvancePast(uint32_t pos)
{
    NUVEX_ASSERT(m_Pos < pos && pos <= m_Stop, "nuvex_r");
    m_Pos = pos;
    x_UpdateWindow();
}

void CAssm_CI::x_UpdateWindow()
{
    const auto end = m_ReadIndex->cend();
    while (m_WinBegin != end && (*m_WinBegin)->GetLast() < m_Pos)
        ++m_WinBegin;
    while (m_WinEnd != end && (*m_WinEnd)->m_Start <= m_Pos)
        ++m_WinEnd;
}

CColumn& CAssm_CI::GetColumn() const
{
    CColumn& col = (*m_ColTable)[m_Pos - m_Start];
    if (!col.m_Calls.empty())
        return col;

    col.m_Pos = m_Pos;
    col.m_Status = eInvariant;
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
        int major = 0;
        for (int nuc = 1; nuc < 4; ++nuc)
            if (counts[nuc] > counts[major])
                major = nuc;
        const ENuc minor = static_cast<ENuc>((major + 1) % 4);
        for (SBaseCall& call : col.m_Calls)
            if (call.m_Nuc != major)
                call.m_Nuc = minor;
        if (col.m_Calls.size() - counts[major] == 1)
            col.m_Status = eSingleton;
    }

    std::sort(col.m_Calls.begin(), col.m_Calls.end(),
                     [](const SBaseCall& a, const SBaseCall& b) { return ChrBefore(a.m_Chr, b.m_Chr); });
    return col;
}
