// Process-wide settings. They start with fixed defaults at static
// initialisation; the run driver overwrites them from the command line before
// any likelihood is computed, and everything else only reads them.
#pragma once

/// Relative cut-off of the error-pattern enumeration (option -small); 0 until set.
extern double g_SmallProb;
/// Step of the first site in the site-pair walk (option -site-incr); 0 until set.
extern unsigned int g_SiteIncr;
/// q-scores below this are bad calls (option -bad-q); 20 at start-up.
extern int g_BadQ;
/// Largest number of bad calls kept per column and per site pair (option -maxbad); 5.
extern unsigned int g_MaxBad;
/// An observation is bad when its error probability exceeds this:
/// 10^(-g_BadQ/10) + 1e-6, i.e. 0.010001 at start-up; 1.000001 under -trust-obs.
extern double g_BadProbThreshold;

/// 10^(-badQ/10) + 1e-6: the error-probability threshold matching a q-score
/// threshold; the 1e-6 keeps a q-score equal to badQ on the good side.
double BadProbThreshold(int badQ);
