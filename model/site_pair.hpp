// The site pair as the walk hands it on (its configurations and their
// weights) and the record of what a walk did with pairs too deep for the
// table: shared by the walk, the pair collector and the model.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "twolocus/two_locus_config.hpp"

/// One site pair: distance and the weighted complete configurations it may
/// have come from (ascending byte order, natural-log weights).
struct SSitePair {
    uint32_t m_Pos = 0;  ///< first site; set by the walk, not kept by the pair store
    uint32_t m_Dist = 0;
    std::vector<std::pair<T2LocusConfig, double>> m_Cfgs;
};

/// What a walk over the site pairs dropped for depth.
struct SDepthDrops {
    bool m_Warned = false;   ///< the depth warning has been written
    uint64_t m_Pairs = 0;    ///< pairs kept or dropped for depth
    uint64_t m_TooDeep = 0;  ///< pairs dropped: more chromosomes than the table's depth
    uint64_t m_Split = 0;    ///< pairs split into groups of at most the group size
    uint64_t m_Groups = 0;   ///< terms those pairs gave
    unsigned m_Deepest = 0;  ///< most chromosomes seen in one pair
};
