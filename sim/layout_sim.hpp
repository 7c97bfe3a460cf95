// Samples drawn on a given read layout: the chromosomes, the reads' starts
// and lengths and their q-scores stay those of an assembly, and every base
// over a line of positions is drawn anew from a simulated sample, read
// wrongly with its q-score's error probability. The model-based interval
// re-estimates rho on such samples.
#pragma once

#include <cstdint>
#include <vector>

#include "data/assembly.hpp"
#include "sim/ancestry_sim.hpp"

class CLayoutSim {
public:
    /// The layout is `layout` (borrowed; it must outlive this object), the
    /// line its positions `first` .. `last` (last >= first); chromosomes with
    /// no read on the line are kept as they are.
    CLayoutSim(const CAssm& layout, uint32_t first, uint32_t last);

    /// Sampled chromosomes of the simulation: those with a read on the line
    /// (at least 2).
    unsigned int SampleSize() const;

    /// A copy of the layout with the bases on the line drawn anew from a
    /// sample of `opts` (m_N and m_Length are set here): the i-th chromosome
    /// with a read on the line carries the alleles of sampled chromosome i,
    /// and a base of q-score q is read as one of the other three, uniformly,
    /// with probability 10^(-q/10). Calls that are not A, C, G or T are kept.
    CAssm Draw(SAncestryOptions opts, CSimRandom& rng) const;

private:
    const CAssm& m_Layout;
    uint32_t m_First;
    uint32_t m_Length;
    /// Per chromosome of the layout: its sampled chromosome, or -1 when it
    /// has no read on the line.
    std::vector<int32_t> m_Sample;
    unsigned int m_Sampled = 0;
};
