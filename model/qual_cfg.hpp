// CQualCfg: the quality-aware observed configuration of one site pair. The
// base calls of two columns are merged by chromosome into observations (one
// per chromosome and site, each with the probability that its base is
// wrong), counted into a T2LocusConfig, sorted from most to least likely
// wrong, and filtered so that a pair keeps at most a given number of bad bases. The
// error-pattern enumeration of the model walks the sorted observations.
#pragma once

#include <cstdint>
#include <vector>

#include "common/settings.hpp"
#include "data/column.hpp"
#include "twolocus/two_locus_config.hpp"

/// One chromosome's observed base at one site of the pair.
struct SQualChr {
    uint32_t m_Index = 0;        ///< position in the owning CQualCfg's sorted list
    double m_Err = 0;            ///< probability that the base is wrong, 10^(-q/10)
    bool m_AtSite1 = false;      ///< true at the first site, false at the second
    E2LocusCat m_Cat = e00;      ///< pair category while a mate exists, else single-site
    SQualChr* m_Mate = nullptr;  ///< the same chromosome at the other site (non-owning), or none
    uint32_t m_Key = 0;  ///< QualSortKey, meaningful while every q-score of the pair is below 256
};

/// Sort key of an observation whose q-score is below 256: ascending keys
/// give the observations' sort order (see CQualCfg).
inline uint32_t QualSortKey(uint16_t q, E2LocusCat cat)
{
    const bool single = cat >= e0x;
    return uint32_t(q) << 4 | (single ? 0u : 8u) | uint32_t(cat);
}

/// Outcome of the bad-base filter of one site pair.
enum class EFilterResult {
    eKept,          ///< the pair is usable (perhaps with fewer observations)
    eRejected,      ///< too few observations at a site once bad ones are dropped
    eNotRedeemable  ///< fewer than two observations would remain at all
};

/// Observations of one site pair. Built from two call lists ordered by
/// chromosome (a merge), sorted by decreasing error probability (ties:
/// single-site before pair observations, then by category, then in merge
/// order). Counts are kept
/// in 32 bits alongside the 8-bit configuration so that a pair too deep for
/// T2LocusConfig is detected (IsOverfull) instead of wrapping.
class CQualCfg {
public:
    /// Builds the observations of the calls of the first and second site;
    /// both lists must be non-empty and ordered by ChrBefore.
    CQualCfg(const std::vector<SBaseCall>& calls1, const std::vector<SBaseCall>& calls2);
    /// An empty object for Assign.
    CQualCfg() = default;
    CQualCfg(const CQualCfg&) = delete;
    CQualCfg& operator=(const CQualCfg&) = delete;

    /// Rebuilds the object from the calls of another site pair, as the
    /// constructor does, reusing its buffers (a walk builds millions).
    /// `byQual1` and `byQual2`, when given, are the calls' indices by
    /// ascending q-score (CColumn::m_ByQual): the same result, sorted faster.
    void Assign(const std::vector<SBaseCall>& calls1, const std::vector<SBaseCall>& calls2,
                const std::vector<uint16_t>* byQual1 = nullptr,
                const std::vector<uint16_t>* byQual2 = nullptr);
    /// As Assign, but GetObs keeps the observations in merge order until
    /// Sort: most pairs need no sorted order (EnumerateFewFlips). The call
    /// lists must outlive the call to Sort.
    void AssignUnsorted(const std::vector<SBaseCall>& calls1, const std::vector<SBaseCall>& calls2,
                        const std::vector<uint16_t>* byQual1 = nullptr,
                        const std::vector<uint16_t>* byQual2 = nullptr);
    /// Sorts the observations of AssignUnsorted, as Assign does.
    void Sort();
    /// Number of observations whose m_Err is greater than `prob` (the bad
    /// bases of the filter).
    size_t CountAbove(double prob) const;

    /// Bad-base limit: keeps at most `maxBad` observations whose m_Err is
    /// greater than `badProb` (dropping the most probably wrong ones); false
    /// means the pair must not be used (writes "not redeemable 1" when too
    /// few observations would remain, leaving the object unchanged).
    [[nodiscard]] bool ApplyFilters(unsigned int maxBad, double badProb);
    /// As ApplyFilters, but reports instead of writing anything.
    [[nodiscard]] EFilterResult Filter(unsigned int maxBad, double badProb);

    /// The observations in sorted order (owned by this object).
    const std::vector<SQualChr*>& GetObs() const { return m_Obs; }
    /// The counted configuration; meaningful only when !IsOverfull().
    const T2LocusConfig& GetCfg() const { return m_Cfg; }
    /// Number of chromosomes (one per chromosome, seen at one or both sites).
    unsigned int GetChrCount() const;
    /// True when a category group (the four pair categories, e0x+e1x, or
    /// ex0+ex1) holds more than 255 chromosomes: error flips move counts only
    /// within a group, so below this no count of any derived configuration
    /// can leave the 8-bit range.
    bool IsOverfull() const;

private:
    void x_AddChr(E2LocusCat cat, uint16_t q);
    void x_AddChr(E2LocusCat cat, uint16_t q1, uint16_t q2);
    /// Writes the next observation of m_Store but for its mate.
    SQualChr& x_Put(E2LocusCat cat, uint16_t q, bool atSite1);
    void x_Narrow();

    std::vector<SQualChr>
        m_Store;  ///< the observations in its first m_Size entries; sized up front so pointers stay valid
    uint32_t m_Size = 0;
    std::vector<SQualChr*> m_Obs;      ///< the kept observations, sorted
    std::vector<uint64_t> m_SortKeys;  ///< sort scratch: m_Key above the index in m_Store
    std::vector<uint32_t> m_At1,
        m_At2;            ///< index in m_Store of each call of the first, second site
    bool m_Keyed = true;  ///< every q-score is below 256: sort by m_Key
    // The calls of AssignUnsorted, which Sort orders by q-score.
    const std::vector<SBaseCall>* m_Calls1 = nullptr;
    const std::vector<SBaseCall>* m_Calls2 = nullptr;
    const std::vector<uint16_t>* m_ByQual1 = nullptr;
    const std::vector<uint16_t>* m_ByQual2 = nullptr;
    T2LocusConfig m_Cfg;
    uint32_t m_Wide[8] = {0, 0, 0, 0, 0, 0, 0, 0};  ///< the counts of m_Cfg before narrowing
};
