// Error-pattern enumeration of one site pair: from the sorted, filtered
// observations of a CQualCfg to the complete configurations the reads may
// have come from, each with the log-probability of its error patterns
// divided by the configuration's multinomial coefficient.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "data/column.hpp"
#include "model/qual_cfg.hpp"
#include "twolocus/two_locus_config.hpp"

/// Weighted configurations of a pair, ascending byte order, natural-log weights.
typedef std::vector<std::pair<T2LocusConfig, double>> TWeightedCfgs;

/// Relabels alleles and sites so that allele 0 is the major allele at both
/// sites (ties broken by the pair counts) and the first site carries the
/// larger minor-allele count.
void StandardOrientation(T2LocusConfig& cfg);

/// True when the most probable error pattern of `qc` exceeds the cut-off
/// `smallProb` times its own probability, i.e. when the enumeration can
/// accept anything at all.
bool BestPatternPasses(const CQualCfg& qc, double smallProb);

/// Enumerates the error subsets of the observations of `qc` (which must not
/// be IsOverfull) by size and in lexicographic order, pruning those whose
/// probability is at most smallProb times the best pattern's; appends the
/// accepted configurations in standard orientation, the probabilities of
/// equal ones summed in discovery order (then one logarithm each), to `out`
/// in ascending byte order.
void EnumerateErrorPatterns(const CQualCfg& qc, double smallProb, TWeightedCfgs& out);

/// EnumerateErrorPatterns for the usual pair, in one pass over the
/// observations in any order (CQualCfg::AssignUnsorted): when no base is
/// more likely wrong than right and no three flips together pass the cut,
/// the accepted patterns are the observed configuration, the single flips
/// above the cut and the pairs of flips above it, whatever the order.
/// Appends the same configurations with the same weights (up to the order
/// of summation) and returns true; returns false, appending nothing, when
/// the pair needs the full enumeration (three flips may pass, many bases may
/// take part in a pair, a probability lies too near the cut to decide
/// without the observations' order, or smallProb is above one half).
bool EnumerateFewFlips(const CQualCfg& qc, double smallProb, TWeightedCfgs& out);

/// What ComputeSitePair asks of a pair before EnumerateFewFlips.
struct SFewFlipsLimits {
    double m_SmallProb = 1e-4;    ///< relative cut-off of the enumeration
    unsigned int m_MaxDepth = 0;  ///< most chromosomes of the pair
    unsigned int m_MaxBad = 0;    ///< most bases with error probability above m_BadProb
    double m_BadProb = 0;         ///< error probability of a bad base
};

/// EnumerateFewFlips straight from two sites' calls (both non-empty, ordered
/// by ChrBefore), without building a CQualCfg: the same observations in the
/// merge order of CQualCfg::AssignUnsorted. Returns true, appending what
/// EnumerateFewFlips appends for that CQualCfg and setting `chrCount` to the
/// pair's chromosomes, when the pair is not overfull, covers at most
/// m_MaxDepth chromosomes, has at most m_MaxBad bad bases and a chromosome
/// seen at both sites, and EnumerateFewFlips takes it; otherwise returns
/// false, appending nothing (`chrCount` is then unspecified).
bool EnumerateFewFlipsCalls(const std::vector<SBaseCall>& calls1,
                            const std::vector<SBaseCall>& calls2, const SFewFlipsLimits& limits,
                            TWeightedCfgs& out, unsigned& chrCount);

/// One site's calls as the one pass reads them (PrepareSiteCalls), made once
/// per site for all its pairs: what depends on the site alone is not
/// looked up again pair by pair.
struct SSiteCalls {
    std::vector<uint32_t> m_Chr;  ///< per call: its chromosome's index (ascending)
    std::vector<uint8_t> m_Alt;   ///< per call: 1 when its nucleotide is not the first call's
    std::vector<double> m_Ratio;  ///< per call: error probability over 1 less it
    double m_AllRight = 1;        ///< product of 1 less the error probabilities, in call order
    double m_Top[3] = {0, 0, 0};  ///< the three largest ratios, largest first
    unsigned m_Bad = 0;           ///< calls of error probability above the bad-base threshold
    /// At least one call, and none that the one pass cannot take (more
    /// likely wrong than right, or of subnormal error probability).
    bool m_Usable = false;
};

/// Fills `site` from `calls` (ordered by ChrBefore), counting as bad the
/// calls of error probability above `badProb`.
void PrepareSiteCalls(const std::vector<SBaseCall>& calls, double badProb, SSiteCalls& site);

/// EnumerateFewFlipsCalls on the two sites' prepared calls (prepared with
/// limits.m_BadProb): the same result.
bool EnumerateFewFlipsSites(const SSiteCalls& site1, const SSiteCalls& site2,
                            const SFewFlipsLimits& limits, TWeightedCfgs& out, unsigned& chrCount);

/// Switches the count of ErrorPatternCount on or off (off at the start: the
/// count costs time on every pair).
void CountErrorPatterns(bool on);

/// Number of error subsets evaluated by EnumerateErrorPatterns (and counted
/// for EnumerateFewFlips and EnumerateFewFlipsCalls as that enumeration would
/// have evaluated them) while the count was on (for tests and benchmarks).
uint64_t ErrorPatternCount();
