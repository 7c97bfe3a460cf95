// Sample haplotypes with known truth for nuvex-sim: the neutral coalescent
// with crossover recombination along a line of positions (lineages carry
// segments of ancestral material, traced back in time until every position
// has found its common ancestor), with infinite-sites mutations placed on
// integer positions.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

/// Uniform random numbers from a 64-bit Mersenne Twister, converted the same
/// way on every platform.
class CSimRandom {
public:
    explicit CSimRandom(uint64_t seed) : m_Engine(seed) {}
    /// Stream `stream` of a seed: stream 0 is CSimRandom(seed), the others
    /// are seeded from both numbers.
    CSimRandom(uint64_t seed, uint64_t stream);
    /// Uniform on [0, 1).
    double Uniform() { return static_cast<double>(m_Engine() >> 11) * 0x1.0p-53; }
    /// Uniform integer in [0, n), n > 0.
    uint64_t Below(uint64_t n) { return static_cast<uint64_t>(Uniform() * static_cast<double>(n)); }
    /// Exponential with rate > 0.
    double Exponential(double rate);
    /// Poisson with mean >= 0.
    uint64_t Poisson(double mean);
    /// Standard normal (Box-Muller).
    double Normal();

private:
    std::mt19937_64 m_Engine;
};

/// One mutation: its position and the sampled chromosomes that carry the
/// derived allele (a bitset of n bits in 64-bit words).
struct SMutation {
    uint32_t m_Pos = 0;
    std::vector<uint64_t> m_Carriers;

    bool Carries(unsigned int chr) const { return (m_Carriers[chr / 64] >> (chr % 64)) & 1u; }
    unsigned int Count() const;
};

/// Positions [m_L, m_R) whose sampled chromosomes all descend from one
/// ancestor at time m_Time (their most recent common ancestor).
struct SMrcaPiece {
    uint32_t m_L = 0, m_R = 0;
    double m_Time = 0;
};

/// The simulated sample.
struct SAncestry {
    unsigned int m_N = 0;                ///< sampled chromosomes
    uint32_t m_Length = 0;               ///< positions 0 .. m_Length - 1
    std::vector<SMutation> m_Mutations;  ///< by ascending position, at most one per position
    uint64_t m_Collisions = 0;           ///< mutations dropped: a position keeps one
    uint64_t m_Recombinations = 0;       ///< crossover or gene-conversion events in the history
    std::vector<SMrcaPiece> m_Mrca;      ///< covers 0 .. m_Length - 1, by ascending position
};

/// How recombination acts on a lineage's ancestral material.
enum ERecombination {
    eRecCrossover,      ///< a breakpoint: the material left and right of it part
    eRecGeneConversion  ///< a tract: the material inside it parts from the rest
};

/// Parameters of the haplotype simulation.
struct SAncestryOptions {
    unsigned int m_N = 100;    ///< sampled chromosomes, >= 2
    uint32_t m_Length = 5000;  ///< positions, >= 2
    double m_Rho = 0.01;       ///< population recombination rate per unit distance, >= 0
    double m_Theta = 0.01;     ///< population mutation rate per position, >= 0
    ERecombination m_Model = eRecCrossover;
    double m_TractLength = 500;  ///< mean gene-conversion tract length in positions, >= 1
};

/// Simulates the sample: coalescence at rate 1 per pair of lineages,
/// recombination, and mutations at rate theta/2 per position per unit branch
/// length. A position keeps one of the mutations that fall on it, each with
/// the same chance (so on a branch in proportion to its length); the others
/// are dropped and counted. Crossovers happen at rate rho/2 per unit distance
/// spanned by a lineage's ancestral material (breakpoints between
/// neighbouring positions), so two sites d apart part at rate rho d / 2.
/// Gene-conversion tracts start at rate rho/2 per position per lineage
/// (tracts from the left of the line included) and run to the right over a
/// geometric number of positions of mean L, so two sites d apart part at
/// rate rho L (1 - (1 - 1/L)^d), about rho L (1 - e^(-d/L)).
SAncestry SimulateAncestry(const SAncestryOptions& opts, CSimRandom& rng);
