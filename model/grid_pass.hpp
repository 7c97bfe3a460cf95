// CGridPass: sums over the stored site pairs. One pass over the pairs at
// the live points of the 50-point rho grid gives the grid's log-likelihoods
// and, with blocks, the curve of every block; SumAt gives the composite
// log-likelihood at one rho. Chunks are summed on any thread, each once,
// and their sums added in chunk order, so that results do not depend on
// the number of threads or on what was spilled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/compensated_sum.hpp"
#include "model/cfg_rows.hpp"
#include "model/likelihood_model.hpp"

class CPairStore;
struct SPairChunk;
struct SPairScratch;

class CGridPass {
public:
    /// Index of each distance of `dists` (ascending, distinct) in it, dense by distance.
    static std::vector<uint32_t> DistSlots(const std::vector<uint32_t>& dists);
    /// The composite log-likelihood of the pairs of `store`, a pair at
    /// distance d read at points[slots[d]]; on `threads` threads.
    static double SumAt(const CPairStore& store, const CCfgRows& cfgRows,
                        const std::vector<SRhoPoint>& points, const std::vector<uint32_t>& slots,
                        unsigned int threads);
    /// Where every distance of `dists` falls at grid points 0 .. gridSize-1,
    /// by distance (the points of one distance lie together, `alive` of
    /// them); pairRho(r, d) is the recombination parameter of a pair at
    /// distance d at point r. `alive` is the number of leading points whose
    /// parameters all stay within the table: rho grows with the point, so
    /// they are a prefix.
    static std::vector<SRhoPoint> GridPoints(const CCfgRows& cfgRows,
                                             const std::vector<uint32_t>& dists, size_t gridSize,
                                             const std::function<double(size_t, uint32_t)>& pairRho,
                                             size_t& alive);

    /// `points` from GridPoints, `slots` from DistSlots; `blockLen` 0 for no
    /// block curves.
    CGridPass(const CCfgRows& cfgRows, const std::vector<SRhoPoint>& points,
              const std::vector<uint32_t>& slots, size_t alive, size_t chunks, uint32_t blockLen);

    /// Sums the pairs of every chunk of `store` (`chunks` of them) on `threads` threads.
    void Run(const CPairStore& store, unsigned int threads);
    /// Adds each point's sum over all chunks to rows[r].m_LogLik.
    void AddTotals(SGridRow* rows) const;
    /// Appends the curve of every block, the parts of a block that straddles
    /// chunks added in chunk order.
    void AppendBlocks(SBlockCurves& blocks);

private:
    /// The sums of one block's pairs within one chunk.
    struct SPartial {
        uint32_t m_Index = 0;
        uint64_t m_Pairs = 0;
        std::vector<SCompensatedSum> m_Sums;
    };

    /// Sums the pairs of chunk c.
    void x_AddChunk(size_t c, const SPairChunk& chunk,
                    const std::vector<CCfgRows::SPointsLayout>& layouts, SPairScratch& scratch);
    /// The part of the block of `pos` in `parts` (the last one, or a new one).
    SPartial& x_Part(std::vector<SPartial>& parts, uint32_t pos) const;
    /// The log-likelihoods of pair k of `chunk` (weights from e) at every
    /// live point, into lls, the points of each distance laid out in
    /// `layouts`; returns the number of weights the pair keeps. With `sums`,
    /// a pair the four-point kernels take comes in two parts instead (split
    /// set): its largest terms in lls and the sums whose logarithms they add in sums.
    size_t x_PairLogLiks(const SPairChunk& chunk, size_t k, size_t e,
                         const std::vector<CCfgRows::SPointsLayout>& layouts, SPairScratch& scratch,
                         double* lls, double* sums, bool& split) const;

    const CCfgRows& m_CfgRows;
    const std::vector<SRhoPoint>& m_Points;
    const std::vector<uint32_t>& m_Slots;
    const size_t m_Alive;
    const uint32_t m_BlockLen;
    std::vector<std::vector<SCompensatedSum>> m_Curves;  ///< by chunk, by point
    std::vector<std::vector<SPartial>> m_BlockParts;     ///< by chunk
};
