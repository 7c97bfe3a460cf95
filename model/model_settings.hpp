// The model's settings apart from the table and the reads: how a pair's
// recombination parameter is formed, and the walk and work settings that the
// run hands to CNUVEXmodel. Kept apart from the model so that the option
// table and the run settings need not include it.
#pragma once

#include <cstdint>
#include <string>

#include "common/settings.hpp"

/// How a pair's recombination parameter is formed from rho per position.
enum ERecombModel { eGeneConversion = 0, eCrossover = 1 };

/// Default memory budget of the collected site pairs, in MB.
constexpr uint64_t kDefaultMemBudgetMB = 4096;

/// Chromosomes per group of a pair deeper than the table, unless set. A
/// term's cost grows steeply with its chromosomes seen at one site only (the
/// completions of a partial configuration), so groups of about the size of
/// a pair at depth 10 keep the cost per chromosome at that of ordinary data.
constexpr unsigned int kDefaultGroupSize = 20;

/// Settings of the model's walk and of its work (the defaults are the program's).
struct SModelSettings {
    double m_SmallProb = 1e-4;    ///< relative cut-off of the error-pattern enumeration
    unsigned int m_SiteIncr = 1;  ///< step of the first site, at least 1
    unsigned int m_MaxBad = 5;    ///< bad observations kept per pair
    /// An observation is bad when its error probability exceeds this.
    double m_BadProbThreshold = BadProbThreshold(20);
    bool m_TrustObs = false;     ///< take the observed configurations as they are
    unsigned int m_Threads = 1;  ///< threads of collection and evaluation, at least 1
    uint64_t m_MemBudget = kDefaultMemBudgetMB << 20;  ///< bytes of pairs kept in memory
    std::string m_TempDir;  ///< where pairs beyond the budget go; empty: $TMPDIR or /tmp
    /// Pairs deeper than the group size are split into groups (false: dropped).
    bool m_SplitDeep = true;
    /// Chromosomes per group of a split pair, at least 2, and every pair
    /// deeper than it is split; 0: pairs deeper than the table are split into
    /// groups of at most kDefaultGroupSize (or the table's depth when smaller).
    unsigned int m_GroupSize = 0;
    /// Positions deeper than this multiple of the window's median depth are
    /// left out of the pairs and the spectrum; 0: none.
    double m_MaxDepthRatio = 0;
};
