// Checks between loading and estimating: the data must give at least one
// site pair, and the likelihood table must reach the rho values those pairs
// need at the search's start. Without them a run would print the search's
// starting value or "inf" as if it were an estimate.
#pragma once

#include <cstdint>
#include <string>

#include "cli/run_settings.hpp"
#include "common/params.hpp"
#include "model/nuvex_model.hpp"

/// Throws std::runtime_error "no site pair usable for the estimate: <likely
/// cause>" when the walk over the model's window, with the pair settings of
/// `run`, keeps no pair. Stops at the first kept pair; the columns it builds
/// stay with the model.
void RequireSitePair(CNUVEXmodel& model, const SRunSettings& run);

/// Throws std::runtime_error when, at the starting parameters `start`, the
/// pairs' recombination parameter over the longest pair distance the window
/// allows lies beyond what the table `tableName` serves (1.5 times its last
/// grid value).
void RequireRhoReach(CNUVEXmodel& model, const SParams& start, uint32_t minDist,
                     const std::string& tableName);

/// The median, over the chromosomes with reads in positions `first`..`last`,
/// of the stretch their reads there span (last - first position + 1); 0 when
/// no read lies there.
uint32_t MedianChrSpan(const CAssm& assm, uint32_t first, uint32_t last);
