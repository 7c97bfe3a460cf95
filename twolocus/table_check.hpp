// Checks of a loaded likelihood table before a run uses it: the table must
// be a probability distribution over the configurations of its depth at every
// grid rho, and its theta must be a mutation rate per position.
#pragma once

#include "twolocus/two_locus_probs.hpp"

/// Largest distance of a table's total probability from 1 that is still
/// taken as 1: tables hold their values rounded to a few digits, and the
/// Monte Carlo ones carry sampling noise of about 1e-4 in their small values.
constexpr double kTableSumTolerance = 1e-3;

/// Throws std::runtime_error naming the first fault of the loaded table
/// `probs`: a theta outside (0, 1) ("its theta 5 does not lie between 0 and
/// 1"), probabilities of the table's depth whose sum at a grid rho differs
/// from 1 by more than kTableSumTolerance ("the probabilities of the
/// configurations of 20 chromosomes sum to 3 at rho 0, not 1"), or a value
/// that is not a number. The message is meant to follow "Invalid likelihood
/// table '<name>': ".
void CheckTable(const C2LocusProbs& probs);
