// A set of block curves with what they were computed with: the output of one
// surface pass (or of several region jobs of one contig, combined), from
// which the refined rho, its bootstrap interval and rho along the contig are
// computed. Sets of region jobs combine exactly when their settings agree and
// their first-site ranges share no block.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "estimate/block_bootstrap.hpp"
#include "model/likelihood_model.hpp"

struct SCurveSet {
    std::string m_Model;            ///< recombination model name, "gc" or "crossover"
    double m_Theta = 0;             ///< theta per position the curves were computed at
    double m_Tract = 0;             ///< mean gene-conversion tract length
    std::string m_PairSettings;     ///< the settings that decide the pairs, as text
    std::string m_Table;            ///< the likelihood table's file name (information only)
    std::vector<double> m_GridRho;  ///< every grid rho, increasing
    size_t m_GridPoints = 0;        ///< the grid points kept (a prefix of m_GridRho)
    /// Block index ranges [first, last] whose first sites were analysed,
    /// ascending and disjoint; blocks without pairs have no curve.
    std::vector<std::pair<uint32_t, uint32_t>> m_Covered;
    SBlockCurves m_Curves;  ///< the blocks that hold pairs, increasing index
    /// The median stretch of positions one chromosome's reads span in the
    /// window (the pairs' typical span); 0: not recorded.
    uint32_t m_ReadSpan = 0;
};

/// The set with blocks of `blockLen` positions, a multiple of its own block
/// length: each new block sums the curves (in block order) and the pairs of
/// the blocks it holds.
SCurveSet MergeBlocks(const SCurveSet& set, uint32_t blockLen);

/// The bootstrap's block length for the whole of `set` by the rule of
/// ChooseBlockLength (the window: its covered blocks; the span: its read
/// span), rounded up to a multiple of its own block length.
uint32_t ChooseSetBlockLength(const SCurveSet& set);

/// The grid rhos of the kept points.
std::vector<double> KeptRho(const SCurveSet& set);

/// The curves of the blocks with an index in [first, last] that hold pairs,
/// in block order.
TCurveRefs CurvesIn(const SCurveSet& set, uint32_t first, uint32_t last);

/// Pairs of the blocks with an index in [first, last].
uint64_t PairsIn(const SCurveSet& set, uint32_t first, uint32_t last);

/// The rho of `curves` summed in order and refined as the -surface result
/// is (no warnings); NaN when `curves` is empty.
double CurvesRho(const SCurveSet& set, const TCurveRefs& curves);

/// One set from `sets` (named by `names` in messages): the curves of all
/// blocks, the kept grid points of the shortest grid. Throws
/// std::runtime_error naming the files when the model, theta, tract
/// length, pair settings, block length or grid differ, or when two sets
/// cover the same block.
SCurveSet CombineCurveSets(const std::vector<SCurveSet>& sets,
                           const std::vector<std::string>& names);
