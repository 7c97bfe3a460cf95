// The reads of one run as an assembly: sampled chromosomes, each holding the
// reads known to come from that one chromosome, all placed on one common
// coordinate line (unsigned 32-bit positions, arithmetic modulo 2^32).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// Nucleotide code, stored as a 32-bit integer.
enum ENuc : int32_t { eA = 0, eC = 1, eG = 2, eT = 3, eN = 4, eGap = 5 };

/// Output letter of a nucleotide ("ACGTN-"); asserts on values outside 0..5.
char Enum2Ch(ENuc nuc);

class CChr;

/// One read: start position, one base and one q-score per base.
struct CRead {
    std::string m_Acc;              ///< accession ("acc" attribute), may be empty
    uint32_t m_Start = 0;           ///< position of the first base
    std::vector<ENuc> m_Bases;      ///< base i lies at m_Start + i
    std::vector<uint16_t> m_Quals;  ///< one q-score per base
    const CChr* m_Chr = nullptr;    ///< chromosome holding the read (set on insertion)

    /// Last position of the span: m_Start + len - 1 (mod 2^32).
    uint32_t GetLast() const { return m_Start + static_cast<uint32_t>(m_Bases.size()) - 1; }
    /// Base at `pos`, eGap outside the span.
    ENuc GetBase(uint32_t pos) const;
};

/// One sampled chromosome: its reads in ascending start order, ties in
/// insertion order.
class CChr {
public:
    /// Copies `read` in, points it back at this chromosome and merges it into
    /// place (after every read with an equal start).
    void AddRead(const CRead& read);
    /// Start of the first read; asserts that there is one.
    uint32_t GetStart() const;
    /// Last position of the read that starts last (not the largest end);
    /// asserts that there is a read.
    uint32_t GetStop() const;

    std::vector<CRead> m_Reads;
    /// Index of this chromosome in its assembly's sorted list: the one fixed
    /// order in which base calls of every column are sorted.
    uint32_t m_Index = 0;
};

/// The assembly: owned chromosomes in ascending GetStart() order after loading.
class CAssm {
public:
    /// GetStart() of the first chromosome; 0 for an empty assembly.
    uint32_t GetStart() const;
    /// Largest chromosome stop, computed once and cached; 0 when empty.
    uint32_t GetStop() const;
    /// Sorts the chromosomes by GetStart() and numbers them (m_Index);
    /// called once the whole list is read.
    void SortChrs();

    std::vector<std::unique_ptr<CChr>> m_Chrs;
    mutable int32_t m_StopCache = -1;  ///< -1 until GetStop() computed it
};
