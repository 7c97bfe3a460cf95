// One whole run of the program, from the filled option table to the printed
// result.
#pragma once

#include "cli/options.hpp"

/// Performs the run the options ask for and returns the exit status (0).
/// Every failure is thrown as a standard exception for the entry point.
int RunDriver(const TOptionMap& options);
