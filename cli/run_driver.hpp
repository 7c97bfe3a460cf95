// One whole run of the program, from the run settings to the printed result.
#pragma once

#include "cli/run_settings.hpp"

/// Performs the run `run` asks for and returns the exit status (0). Every
/// failure, a bad option value of `run` included, is thrown as a standard
/// exception for the entry point.
int RunDriver(const SRunSettings& run);
