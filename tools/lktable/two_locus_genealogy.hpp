// Two-locus genealogies for the table generator: the coalescent with
// recombination between two sites, simulated back in time, reduced to the
// two marginal trees (each branch with its leaf set and length) and to the
// two statistics on which the genealogy's density depends on rho.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <vector>

/// Leaf set of a branch: one bit per sampled chromosome, up to 256 of them.
typedef std::array<uint64_t, 4> TLeafSet;

/// One branch of a marginal tree.
struct SBranch {
    TLeafSet m_Leaves{};       ///< sampled chromosomes below the branch
    unsigned int m_Count = 0;  ///< number of leaves below it (popcount of m_Leaves)
    double m_Length = 0;       ///< length in coalescent units (2N generations)
};

/// A simulated two-locus genealogy.
struct STwoLocusGenealogy {
    std::vector<SBranch> m_TreeA;  ///< the 2n-2 branches of the first site's tree
    std::vector<SBranch> m_TreeB;  ///< the 2n-2 branches of the second site's tree
    double m_LengthA = 0;          ///< total branch length of m_TreeA
    double m_LengthB = 0;          ///< total branch length of m_TreeB
    /// Number of recombination events between the two sites.
    unsigned int m_Recombinations = 0;
    /// Time integral of the number of lineages that carry both sites (the
    /// opportunity for recombination).
    double m_BothLength = 0;

    /// ln of the genealogy's density at rho up to a factor free of rho:
    /// R ln(rho/2) - rho B / 2; 0 or -inf at rho = 0.
    double LogDensity(double rho) const;
};

/// Uniform random numbers from a 64-bit Mersenne Twister, converted the
/// same way on every platform.
class CRandom {
public:
    explicit CRandom(std::seed_seq& seq) : m_Engine(seq) {}
    explicit CRandom(uint64_t seed) : m_Engine(seed) {}
    /// Uniform on [0, 1) with 53 random bits.
    double Uniform() { return static_cast<double>(m_Engine() >> 11) * 0x1.0p-53; }
    /// Uniform integer in [0, n), n > 0.
    uint64_t Below(uint64_t n) { return static_cast<uint64_t>(Uniform() * static_cast<double>(n)); }
    /// Exponential with the given rate (> 0).
    double Exponential(double rate);

private:
    std::mt19937_64 m_Engine;
};

/// Simulates two-locus genealogies of n sampled chromosomes: coalescence at
/// rate 1 per pair of lineages, recombination at rate rho/2 per lineage that
/// carries ancestral material of both sites. A site's material is dropped
/// once it has reached its most recent common ancestor.
class CTwoLocusCoalescent {
public:
    /// n in 2..256.
    explicit CTwoLocusCoalescent(unsigned int n);

    /// Simulates one genealogy at rho (>= 0) into `out` (reusing its storage).
    void Simulate(double rho, CRandom& rng, STwoLocusGenealogy& out);

    unsigned int SampleSize() const { return m_N; }

private:
    struct SLineage {
        bool m_HasA = false, m_HasB = false;
        TLeafSet m_LeavesA{}, m_LeavesB{};
        double m_StartA = 0, m_StartB = 0;  ///< time at which the current branch began
    };

    unsigned int m_N;
    TLeafSet m_All{};
    std::vector<SLineage> m_Lineages;
};

/// Number of leaves in a set.
inline unsigned int LeafCount(const TLeafSet& s)
{
    return static_cast<unsigned int>(__builtin_popcountll(s[0]) + __builtin_popcountll(s[1]) +
                                     __builtin_popcountll(s[2]) + __builtin_popcountll(s[3]));
}
