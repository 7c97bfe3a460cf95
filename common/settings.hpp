// q-scores as error probabilities, for every reader of calls (the columns,
// the site pairs, the simulation) and for the bad-call threshold of the run
// settings. The settings themselves are read from the command line once, by
// ReadRunSettings (cli/run_settings.hpp), and handed to the model and the
// column iterator explicitly (SModelSettings, CAssm_CI::SetCallFilter).
#pragma once

#include <cstdint>

/// Error probability of a q-score: 10^(-q/10) (q 0 gives 1).
double QualToErr(uint16_t q);

/// 10^(-badQ/10) + 1e-6: the error-probability threshold matching a q-score
/// threshold; the 1e-6 keeps a q-score equal to badQ on the good side.
double BadProbThreshold(int badQ);
