// Reads, sampled chromosomes and the assembly: the nucleotide letters, the
// start-ordered insertion of reads and the cached assembly stop.
#include "data/assembly.hpp"

#include <algorithm>

#include "common/nuvex_assert.hpp"

char Enum2Ch(ENuc nuc)
{
    switch (nuc) {
        case eA:
            return 'A';
        case eC:
            return 'C';
        case eG:
            return 'G';
        case eT:
            return 'T';
        case eN:
            return 'N';
        case eGap:
            return '-';
    }
    NUVEX_ASSERT(false);
    return '?';
}

ENuc CRead::GetBase(uint32_t pos) const
{
    // Unsigned offset: positions before m_Start wrap to large values.
    uint32_t offset = pos - m_Start;
    if (pos < m_Start || offset >= m_Bases.size())
        return eGap;
    return m_Bases[offset];
}

void CChr::AddRead(const CRead& read)
{
    m_Reads.push_back(read);
    m_Reads.back().m_Chr = this;
    // Merge the new last read into the sorted prefix: it goes after every
    // read with an equal start. Reads mostly arrive in order, so the common
    // case moves nothing.
    auto last = m_Reads.end() - 1;
    auto place = std::upper_bound(m_Reads.begin(), last, *last, [](const CRead& a, const CRead& b) {
        return a.m_Start < b.m_Start;
    });
    if (place != last)
        std::rotate(place, last, m_Reads.end());
}

uint32_t CChr::GetStart() const
{
    NUVEX_ASSERT(!m_Reads.empty());
    return m_Reads.front().m_Start;
}

uint32_t CChr::GetStop() const
{
    NUVEX_ASSERT(!m_Reads.empty());
    return m_Reads.back().GetLast();
}

uint32_t CAssm::GetStart() const
{
    return m_Chrs.empty() ? 0 : m_Chrs.front()->GetStart();
}

uint32_t CAssm::GetStop() const
{
    if (m_StopCache != -1)
        return static_cast<uint32_t>(m_StopCache);
    uint32_t stop = 0;
    for (const auto& chr : m_Chrs)
        stop = std::max(stop, chr->GetStop());
    m_StopCache = static_cast<int32_t>(stop);
    return stop;
}

void CAssm::SortChrs()
{
    std::stable_sort(m_Chrs.begin(), m_Chrs.end(),
                     [](const std::unique_ptr<CChr>& a, const std::unique_ptr<CChr>& b) {
                         return a->GetStart() < b->GetStart();
                     });
    for (size_t i = 0; i < m_Chrs.size(); ++i)
        m_Chrs[i]->m_Index = static_cast<uint32_t>(i);
}
