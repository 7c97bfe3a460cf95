// Building, sorting and filtering the observations of one site pair.
#include "model/qual_cfg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>

#include "common/nuvex_assert.hpp"

namespace {

// Merges two chromosome-ordered call lists into observations, labels each base 0 if it equals its
// list's first base and 1 otherwise, then orders and trims the observations by error probability.
// AssignUnsorted fills m_Store and the counts in one pass, and m_Obs points into m_Store. Sort and
// Filter rearrange or drop those pointers but never move the stored entries, which keeps mate
// pointers valid. Filter relies on the order and the m_Index values that Sort leaves, so Sort must
// come first. m_Wide counts chromosomes rather than observations, and x_Narrow copies it to m_Cfg
// after building and after filtering.
bool s_IsSingle(E2LocusCat cat)
{
    // Relies on the four single-site categories coming after the four pair categories in the enum.
    return cat >= e0x;
}

// Sort order of the observations: most probably wrong first; on equal
// probability single-site observations first, then by category.
bool s_ObsBefore(const SQualChr* x, const SQualChr* y)
{
    if (x->m_Err != y->m_Err)
        return x->m_Err > y->m_Err;
    const bool xs = s_IsSingle(x->m_Cat);
    const bool ys = s_IsSingle(y->m_Cat);
    if (xs != ys)
        return xs;
    return x->m_Cat < y->m_Cat;
}

}  // namespace

CQualCfg::CQualCfg(const std::vector<SBaseCall>& calls1, const std::vector<SBaseCall>& calls2)
{
    Assign(calls1, calls2);
}

void CQualCfg::Assign(const std::vector<SBaseCall>& calls1, const std::vector<SBaseCall>& calls2,
                      const std::vector<uint16_t>* byQual1, const std::vector<uint16_t>* byQual2)
{
    AssignUnsorted(calls1, calls2, byQual1, byQual2);
    Sort();
}

// Scans the whole list, so it works before Sort too. The comparison is as strict as in Filter: a
// result of at most maxBad means that Filter would keep the pair unchanged.
size_t CQualCfg::CountAbove(double prob) const
{
    size_t count = 0;
    for (const SQualChr* obs : m_Obs)
        count += obs->m_Err > prob;
    return count;
}

void CQualCfg::AssignUnsorted(const std::vector<SBaseCall>& calls1,
                              const std::vector<SBaseCall>& calls2,
                              const std::vector<uint16_t>* byQual1,
                              const std::vector<uint16_t>* byQual2)
{
    m_Calls1 = &calls1;
    m_Calls2 = &calls2;
    m_ByQual1 = byQual1;
    m_ByQual2 = byQual2;
    // The front() calls below need a first call at each site.
    NUVEX_ASSERT(!calls1.empty() && !calls2.empty());
    m_Obs.clear();
    m_Keyed = true;
    std::fill(std::begin(m_Wide), std::end(m_Wide), 0u);
    // Room for every observation up front: x_AddChr writes in place and
    // the mates' pointers stay valid.
    if (m_Store.size() < calls1.size() + calls2.size())
        m_Store.resize(calls1.size() + calls2.size());
    m_Size = 0;
    // The first call of each list defines label 0 for its site. Any different base becomes 1, so a
    // third base is not told apart from the second.
    const ENuc ref1 = calls1.front().m_Nuc;
    const ENuc ref2 = calls2.front().m_Nuc;

    // Where each call's observation lands in m_Store (scratch, only grown).
    if (m_At1.size() < calls1.size())
        m_At1.resize(calls1.size());
    if (m_At2.size() < calls2.size())
        m_At2.resize(calls2.size());
    size_t i1 = 0;
    size_t i2 = 0;
    // Merge by chromosome. With chromosomes A, C at the first site and A, B at the second, m_Store
    // receives A, A, B, C, giving m_At1 = {0, 3} and m_At2 = {1, 2}.
    for (;;) {
        if (i1 == calls1.size()) {
            for (; i2 != calls2.size(); ++i2) {
                m_At2[i2] = m_Size;
                x_AddChr(calls2[i2].m_Nuc == ref2 ? ex0 : ex1, calls2[i2].m_Qual);
            }
            break;
        }
        if (i2 == calls2.size()) {
            for (; i1 != calls1.size(); ++i1) {
                m_At1[i1] = m_Size;
                x_AddChr(calls1[i1].m_Nuc == ref1 ? e0x : e1x, calls1[i1].m_Qual);
            }
            break;
        }
        const SBaseCall& c1 = calls1[i1];
        const SBaseCall& c2 = calls2[i2];
        if (ChrBefore(c1.m_Chr, c2.m_Chr)) {
            m_At1[i1++] = m_Size;
            x_AddChr(c1.m_Nuc == ref1 ? e0x : e1x, c1.m_Qual);
        } else if (ChrBefore(c2.m_Chr, c1.m_Chr)) {
            m_At2[i2++] = m_Size;
            // Neither call comes before the other, so both belong to one chromosome and become two
            // adjacent, linked observations.
            x_AddChr(c2.m_Nuc == ref2 ? ex0 : ex1, c2.m_Qual);
        } else {
            const bool a0 = c1.m_Nuc == ref1;
            const bool b0 = c2.m_Nuc == ref2;
            const E2LocusCat cat = a0 ? (b0 ? e00 : e01) : (b0 ? e10 : e11);
            m_At1[i1++] = m_Size;
            m_At2[i2++] = m_Size + 1;
            x_AddChr(cat, c1.m_Qual, c2.m_Qual);
        }
    }

    // m_Store may be longer than this pair needs, with entries left from earlier pairs, so only
    // the first m_Size are exposed.
    m_Obs.resize(m_Size);
    for (uint32_t i = 0; i < m_Size; ++i)
        m_Obs[i] = &m_Store[i];
    x_Narrow();
}

void CQualCfg::x_AddChr(E2LocusCat cat, uint16_t q)
{
    NUVEX_ASSERT(cat == e0x || cat == e1x || cat == ex0 || cat == ex1);
    // The slot may be reused from an earlier pair, so an old mate pointer has to be cleared.
    x_Put(cat, q, cat == e0x || cat == e1x).m_Mate = nullptr;
    ++m_Wide[cat];
}

void CQualCfg::x_AddChr(E2LocusCat cat, uint16_t q1, uint16_t q2)
{
    NUVEX_ASSERT(cat == e00 || cat == e01 || cat == e10 || cat == e11);
    SQualChr& first = x_Put(cat, q1, true);
    SQualChr& second = x_Put(cat, q2, false);
    first.m_Mate = &second;
    second.m_Mate = &first;
    // Counted once although two observations were written, because the counts are per chromosome.
    ++m_Wide[cat];
}

SQualChr& CQualCfg::x_Put(E2LocusCat cat, uint16_t q, bool atSite1)
{
    // A single q-score of 256 or more switches the whole pair to the comparison sort.
    m_Keyed = m_Keyed && q < 256;
    SQualChr& obs = m_Store[m_Size++];
    obs.m_Key = QualSortKey(q, cat);
    obs.m_Err = QualToErr(q);
    obs.m_AtSite1 = atSite1;
    obs.m_Cat = cat;
    return obs;
}

// Expects m_Obs to hold every observation of the last AssignUnsorted. It must not follow Filter,
// which drops entries and changes categories that m_Key does not reflect.
void CQualCfg::Sort()
{
    NUVEX_ASSERT(m_Calls1 != nullptr && m_Calls2 != nullptr);
    const std::vector<SBaseCall>& calls1 = *m_Calls1;
    const std::vector<SBaseCall>& calls2 = *m_Calls2;
    const std::vector<uint16_t>* byQual1 = m_ByQual1;
    const std::vector<uint16_t>* byQual2 = m_ByQual2;
    const size_t n = m_Obs.size();
    if (m_Keyed) {
        // The same order from integer keys: below 256 each q-score has its
        // own error probability, so the keys compare exactly as the
        // observations do. The index in m_Store below the key breaks ties
        // in merge order, so the order does not depend on how the keys
        // come in; merging the two sites' calls by q-score brings them
        // nearly sorted, which the insertion sort then finishes.
        if (m_SortKeys.size() < n)
            m_SortKeys.resize(n);
        // The key fills the high 32 bits and the store index the low 32, so comparing two values
        // looks at the index only when the keys are equal.
        const auto keyOf = [this](uint32_t at) { return uint64_t(m_Store[at].m_Key) << 32 | at; };
        if (byQual1 != nullptr && byQual2 != nullptr && byQual1->size() == calls1.size() &&
            byQual2->size() == calls2.size()) {
            size_t a = 0;
            size_t b = 0;
            size_t k = 0;
            const size_t n1 = calls1.size();
            const size_t n2 = calls2.size();
            while (a < n1 && b < n2) {
                const uint32_t x = (*byQual1)[a];
                const uint32_t y = (*byQual2)[b];
                // Only q-scores are compared here. Single-site before pair and the category order
                // are left to the sort below, so either choice on a tie gives the same result.
                if (calls1[x].m_Qual <= calls2[y].m_Qual) {
                    m_SortKeys[k++] = keyOf(m_At1[x]);
                    ++a;
                } else {
                    m_SortKeys[k++] = keyOf(m_At2[y]);
                    ++b;
                }
            }
            for (; a < n1; ++a)
                m_SortKeys[k++] = keyOf(m_At1[(*byQual1)[a]]);
            for (; b < n2; ++b)
                m_SortKeys[k++] = keyOf(m_At2[(*byQual2)[b]]);
        } else {
            for (uint32_t i = 0; i < n; ++i)
                m_SortKeys[i] = keyOf(i);
        }
        // Insertion sort is quadratic on badly ordered input, so it is limited to short lists.
        if (n <= 64) {
            for (size_t i = 1; i < n; ++i) {
                const uint64_t v = m_SortKeys[i];
                size_t j = i;
                for (; j > 0 && m_SortKeys[j - 1] > v; --j)
                    m_SortKeys[j] = m_SortKeys[j - 1];
                m_SortKeys[j] = v;
            }
        } else {
            // The scratch vector only grows, so the sort stops at n to leave out stale keys.
            std::sort(m_SortKeys.begin(), m_SortKeys.begin() + static_cast<std::ptrdiff_t>(n));
        }
        for (size_t i = 0; i < n; ++i)
            m_Obs[i] = &m_Store[m_SortKeys[i] & 0xffffffffu];
    } else {
        // Restarting from merge order lets the stable sort break ties as the keyed path does.
        for (uint32_t i = 0; i < n; ++i)
            m_Obs[i] = &m_Store[i];
        std::stable_sort(m_Obs.begin(), m_Obs.end(),
                         [](const SQualChr* x, const SQualChr* y) { return s_ObsBefore(x, y); });
    }
    // Filter compares these positions to tell which observation of a chromosome comes first.
    for (size_t i = 0; i < n; ++i)
        m_Obs[i]->m_Index = static_cast<uint32_t>(i);
}

void CQualCfg::x_Narrow()
{
    // Keeps the low 8 bits: a count of 300 would become 44, hence the IsOverfull check before
    // using m_Cfg.
    for (int c = 0; c < 8; ++c)
        m_Cfg.m_Counts[c] = static_cast<uint8_t>(m_Wide[c]);
}

unsigned int CQualCfg::GetChrCount() const
{
    // Three pairs and two single-site observations give 5, although they make 8 observations.
    unsigned int n = 0;
    for (uint32_t w : m_Wide)
        n += w;
    return n;
}

bool CQualCfg::IsOverfull() const
{
    const uint32_t pairs = m_Wide[e00] + m_Wide[e01] + m_Wide[e10] + m_Wide[e11];
    return pairs > 255 || m_Wide[e0x] + m_Wide[e1x] > 255 || m_Wide[ex0] + m_Wide[ex1] > 255;
}

bool CQualCfg::ApplyFilters(unsigned int maxBad, double badProb)
{
    const EFilterResult result = Filter(maxBad, badProb);
    if (result == EFilterResult::eNotRedeemable)
        std::cerr << "not redeemable 1" << std::endl;
    return result == EFilterResult::eKept;
}

// Needs sorted observations: the bad ones then form a prefix, and dropping from the front removes
// the most probably wrong first.
EFilterResult CQualCfg::Filter(unsigned int maxBad, double badProb)
{
    const size_t n = m_Obs.size();
    if (maxBad > n || n == 0)
        return EFilterResult::eKept;
    if (!(m_Obs.front()->m_Err > badProb))
        return EFilterResult::eKept;
    size_t bad = 0;
    while (bad < n && m_Obs[bad]->m_Err > badProb)
        ++bad;
    if (bad <= maxBad)
        return EFilterResult::eKept;

    // At least 1 here. With 6 observations, 4 of them bad and maxBad 1, k is 3: the first three go
    // and one bad base stays.
    const size_t k = bad - maxBad;
    // Checked before anything is modified, so this outcome leaves the object as it was.
    if (n - k < 2)
        return EFilterResult::eNotRedeemable;

    // A chromosome that loses one of its bases stays as a single-site
    // observation of the other one.
    for (size_t i = 0; i < k; ++i) {
        SQualChr* mate = m_Obs[i]->m_Mate;
        if (mate == nullptr)
            continue;
        // Unlinking also covers a chromosome losing both bases: when the loop reaches the second
        // one, it has no mate and is skipped.
        mate->m_Mate = nullptr;
        switch (mate->m_Cat) {
            case e00:
                mate->m_Cat = mate->m_AtSite1 ? e0x : ex0;
                break;
            case e01:
                mate->m_Cat = mate->m_AtSite1 ? e0x : ex1;
                break;
            case e10:
                mate->m_Cat = mate->m_AtSite1 ? e1x : ex0;
                break;
            case e11:
                mate->m_Cat = mate->m_AtSite1 ? e1x : ex1;
                break;
            default:
                NUVEX_ASSERT(false);
        }
    }
    m_Obs.erase(m_Obs.begin(), m_Obs.begin() + static_cast<std::ptrdiff_t>(k));

    // Recount: each chromosome once, at its observation that comes first.
    std::fill(std::begin(m_Wide), std::end(m_Wide), 0u);
    for (size_t j = 0; j < m_Obs.size(); ++j) {
        SQualChr* obs = m_Obs[j];
        obs->m_Index = static_cast<uint32_t>(j);
        // Works because a later mate still has its old, larger index while an earlier one already
        // has its new index. With k = 2 and mates at 3 and 5, the new places are 1 and 3: at j = 1
        // the mate reads 5 and is counted, at j = 3 it reads 1 and is skipped.
        if (obs->m_Mate == nullptr || obs->m_Mate->m_Index > j)
            ++m_Wide[obs->m_Cat];
    }
    x_Narrow();

    // A pair observation counts towards both sites, and each site needs at least two observations.
    const uint32_t pairs = m_Wide[e00] + m_Wide[e01] + m_Wide[e10] + m_Wide[e11];
    const bool usable =
        pairs + m_Wide[e0x] + m_Wide[e1x] >= 2 && pairs + m_Wide[ex0] + m_Wide[ex1] >= 2;
    return usable ? EFilterResult::eKept : EFilterResult::eRejected;
}
