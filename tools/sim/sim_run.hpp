// One nuvex-sim run: simulates every contig (one coalescent history of all
// samples' chromosomes, so the samples come from one population), then each
// sample's reads, and writes the reads (XML, SAM or BAM), the DTD, the
// reference sequences and the truth files.
#pragma once

#include <iosfwd>

#include "tools/sim/sim_options.hpp"

/// Runs the simulation and writes every file into opts.m_OutDir (created if
/// needed); a one-line summary goes to `log`. Contig c draws its random
/// numbers from stream c of the seed, so a contig's data do not depend on the
/// other contigs or on the format. Throws std::runtime_error when a file
/// cannot be written and std::invalid_argument for options out of range.
void RunSim(const SSimOptions& opts, std::ostream& log);
