// One assembly position as seen by the model: its base calls (capped,
// reduced to two alleles, ordered by chromosome), its SNP status and its
// per-column likelihoods of the true minor-allele count.
#pragma once

#include <cstdint>
#include <vector>

#include "data/assembly.hpp"

/// SNP status of a column.
enum ESNPStatus : int32_t { eUnknown = 0, eInvariant = 1, eSNP = 2, eSingleton = 3 };

/// One base call at a column.
struct SBaseCall {
    const CChr* m_Chr;  ///< chromosome of the read
    ENuc m_Nuc;         ///< 0..3 once the column is built
    uint16_t m_Qual;    ///< q-score
};

/// Orders calls (and chromosomes) by the assembly's one fixed chromosome order.
inline bool ChrBefore(const CChr* a, const CChr* b)
{
    return a->m_Index < b->m_Index;
}

/// The nucleotide (eA..eT) with the most calls, given the calls per
/// nucleotide; ties go to the first in ACGT order.
inline ENuc MajorNucleotide(const unsigned int counts[4])
{
    int major = 0;
    for (int nuc = 1; nuc < 4; ++nuc)
        if (counts[nuc] > counts[major])
            major = nuc;
    return static_cast<ENuc>(major);
}

class CColumn {
public:
    ESNPStatus IsSNP() const { return m_Status; }

    /// Fills m_MinorLik (n + 1 values for n calls) from the calls' q-scores.
    void BuildMinorLik();

    /// out[i] = probability that exactly i calls of `group` are wrong; `out`
    /// is sized group.size() + 1 and zeroed by the caller.
    static void ErrCountDist(const std::vector<const SBaseCall*>& group, std::vector<double>& out);

    uint32_t m_Pos = 0;
    ESNPStatus m_Status = eUnknown;
    std::vector<SBaseCall> m_Calls;
    /// Indices into m_Calls by ascending q-score (ties in call order), so
    /// that a site pair's observations come nearly sorted; empty when the
    /// column holds more calls than 16 bits can index.
    std::vector<uint16_t> m_ByQual;
    std::vector<double> m_MinorLik;
    /// ln of the factor that m_MinorLik was divided by: 0, except for a
    /// column so deep that its values would all underflow (thousands of
    /// calls), whose largest value is then 1.
    double m_MinorLogScale = 0;
    /// Deeper than the abnormal-depth filter allows: no site pair and no
    /// spectrum term uses the column.
    bool m_OverCovered = false;
    /// The column iterator has gathered the calls (there may be none) and
    /// leaves them as they are from then on.
    bool m_Built = false;
};
