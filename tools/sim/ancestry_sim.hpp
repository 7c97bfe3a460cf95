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

/// The simulated sample.
struct SAncestry {
    unsigned int m_N = 0;               ///< sampled chromosomes
    uint32_t m_Length = 0;              ///< positions 0 .. m_Length - 1
    std::vector<SMutation> m_Mutations; ///< by ascending position, at most one per position
    uint64_t m_Collisions = 0;          ///< mutations dropped because their position was taken
    uint64_t m_Recombinations = 0;      ///< crossover events in the history
};

/// Parameters of the haplotype simulation.
struct SAncestryOptions {
    unsigned int m_N = 100;     ///< sampled chromosomes, >= 2
    uint32_t m_Length = 5000;   ///< positions, >= 2
    double m_Rho = 0.01;        ///< population recombination rate per unit distance, >= 0
    double m_Theta = 0.01;      ///< population mutation rate per position, >= 0
};

/// Simulates the sample: coalescence at rate 1 per pair of lineages,
/// crossover at rate rho/2 per unit distance spanned by a lineage's
/// ancestral material (breakpoints between neighbouring positions), and
/// mutations at rate theta/2 per position per unit branch length. A mutation
/// that falls on a position that already carries one is dropped and counted.
SAncestry SimulateAncestry(const SAncestryOptions& opts, CSimRandom& rng);
