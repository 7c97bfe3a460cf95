// The two-locus table generator: Monte Carlo over simulated two-locus
// genealogies, with the exact probability of every configuration given each
// genealogy, importance-weighted from a few simulation rhos to every rho of
// the output grid, written in the McVean layout that the table loader reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

#include "tools/lktable/two_locus_genealogy.hpp"

/// What to compute.
struct SLkTableOptions {
    unsigned int m_N = 20;        ///< sampled chromosomes, 2..255
    double m_Theta = 0.01;        ///< population mutation rate per site, (0, 1]
    double m_RhoMax = 100;        ///< largest grid rho, > 0
    unsigned int m_Points = 101;  ///< grid points from 0 to m_RhoMax, >= 2
    /// A grid of any spacing (from 0, ascending, >= 2 values) that replaces
    /// the even one of m_RhoMax and m_Points; empty: the even grid.
    std::vector<double> m_Grid;
    uint64_t m_Reps = 2000000;   ///< simulated genealogies in total, >= 1
    uint64_t m_Seed = 1;         ///< random seed
    unsigned int m_Threads = 2;  ///< worker threads, >= 1
};

/// Throws std::invalid_argument naming the first option out of range.
void CheckLkTableOptions(const SLkTableOptions& opts);

/// A grid fine near 0, where the rhos of most site pairs of read data lie,
/// and coarser above: steps of 0.05 up to 0.5, then each value 10% above the
/// one before (to 4 significant digits), ending at rhoMax (> 0); 67 values
/// for rhoMax 100.
std::vector<double> FineRhoGrid(double rhoMax);

/// Configurations of depth n as orbits under the relabelling of either
/// site's alleles and the swap of the two sites. A labelled configuration is
/// the four counts (c00, c01, c10, c11); the derived-allele key (a, b, e) of
/// a genealogy's mutation pair is the configuration with allele 1 derived:
/// a = c10 + c11, b = c01 + c11, e = c11.
class CConfigOrbits {
public:
    /// n in 2..255.
    explicit CConfigOrbits(unsigned int n);

    unsigned int N() const { return m_N; }
    /// Number of orbits (the both-monomorphic one included).
    size_t Count() const { return m_Size.size(); }
    /// Orbit of the derived-allele key (a, b, e), max(0, a+b-n) <= e <= min(a, b).
    /// The index is laid out by a, then b, then e, each of n + 1 values.
    const uint32_t& OfKey(unsigned int a, unsigned int b, unsigned int e) const
    {
        return m_OfKey[(size_t(a) * (m_N + 1) + b) * (m_N + 1) + e];
    }
    /// Orbit of a labelled configuration.
    uint32_t Of(unsigned int c00, unsigned int c01, unsigned int c10, unsigned int c11) const;
    /// Number of distinct labelled configurations in an orbit (1..8).
    unsigned int Size(uint32_t orbit) const { return m_Size[orbit]; }
    /// The orbit of (n, 0, 0, 0): both sites monomorphic.
    uint32_t BothMonomorphic() const { return Of(m_N, 0, 0, 0); }

    /// One representative per orbit with at least one segregating site, in
    /// output order: for second-site minor count b = 1 .. n/2, first-site
    /// minor count a = 0 .. b, c11 from high to low; first appearance wins.
    struct SRep {
        unsigned int m_C[4];
        uint32_t m_Orbit;
    };
    const std::vector<SRep>& Representatives() const { return m_Reps; }

private:
    unsigned int m_N;
    std::vector<uint32_t> m_OfKey;
    std::vector<unsigned int> m_Size;
    std::vector<SRep> m_Reps;
};

/// The estimated table: P[g][orbit] is the probability of the whole orbit at
/// grid rho g (so a single labelled configuration has P / Size(orbit)).
struct SLkTable {
    unsigned int m_N = 0;
    double m_Theta = 0;
    double m_RhoMax = 0;
    std::vector<double> m_Rho;                     ///< grid, ascending, from 0 to m_RhoMax
    std::vector<std::vector<double>> m_OrbitProb;  ///< [grid point][orbit]
    std::vector<double>
        m_EffectiveReps;  ///< importance-sampling effective sample size per grid point
};

/// Runs the Monte Carlo. Genealogy i (counted from 0) is simulated at
/// simulation rho SimulationRhos()[i % count] with a random stream that
/// depends on the seed and on i's block only. The genealogies are summed in
/// fixed chunks, and the chunks in order, so the table is the same for every
/// thread count.
class CLkTableBuilder {
public:
    /// Throws std::invalid_argument for options out of range.
    explicit CLkTableBuilder(const SLkTableOptions& opts);

    /// The rhos the genealogies are simulated at: 0 and a geometric ladder up
    /// to the largest grid rho.
    const std::vector<double>& SimulationRhos() const { return m_SimRho; }
    const CConfigOrbits& Orbits() const { return m_Orbits; }
    const std::vector<double>& Grid() const { return m_Grid; }

    /// Computes the table. `progress`, when given, is called every 100 ms
    /// from a thread of its own with the number of genealogies done, and
    /// last with (total, total) from the calling thread; calls never overlap.
    SLkTable Run(const std::function<void(uint64_t done, uint64_t total)>& progress = {}) const;

private:
    struct SAccumulator;
    void x_RunChunk(uint64_t chunk, SAccumulator& acc, std::atomic<uint64_t>& done) const;

    SLkTableOptions m_Opts;
    CConfigOrbits m_Orbits;
    std::vector<double> m_Grid;
    std::vector<double> m_SimRho;
};

/// Probabilities below this are written as this value, so that every
/// logarithm in the table is finite. Configurations that no simulated
/// genealogy can produce (four haplotypes without recombination) get it.
constexpr double kLkTableFloor = 1e-32;

/// Writes the table in the McVean layout: "n <lines>", "1 <theta>",
/// "<points> <rhomax>", a "Type" header of the grid, and one line
/// "idx # c00 c01 c10 c11 : x_1 .. x_K" per orbit with a segregating site,
/// x = ln P - ln(n! / (c00! c01! c10! c11!)), P floored at kLkTableFloor.
/// The layout carries only an even grid from 0 (std::invalid_argument
/// otherwise).
void WriteLkTable(const SLkTable& table, const CConfigOrbits& orbits, std::ostream& out);

/// Writes the table in the Hudson layout, which carries any grid: the header
/// "1 n K rho_1 .. rho_K theta <theta>" (readers of the layout stop after the
/// K-th grid value; nuvex takes the theta from there), then for each
/// f1 = 0 .. n and f2 = f1 .. n a block "freq: f1 f2" with one line
/// "rho: rho_k p .." per grid value: the probabilities of the configurations
/// with f1 and f2 chromosomes carrying allele 1 at the two sites, c11 rising
/// from max(0, f1 + f2 - n), floored at kLkTableFloor. Every configuration
/// is listed, both-monomorphic ones included, so the probabilities of a grid
/// value sum to 1 over the configurations and their site swaps.
void WriteLkTableHudson(const SLkTable& table, const CConfigOrbits& orbits, std::ostream& out);

/// True when the grid is the even one from 0 that the McVean layout carries.
bool IsEvenGrid(const std::vector<double>& grid);
