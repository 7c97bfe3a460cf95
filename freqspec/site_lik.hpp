// SiteLik: the probability of one column's calls under a frequency-spectrum
// model, the term the spectrum likelihood sums over the window's columns
// (theta by -joint-est, the theta curves of nuvex-spectrum).
#pragma once

class CColumn;
class CFreqSpectrum;

/// Probability of the column's calls under `spectrum`: sum over k of
/// col.m_MinorLik[k] * spectrum(k, n) with n = len - 1 (building the vector
/// when empty, which the column keeps); with trustObs, spectrum(minor count,
/// n) of the calls as they are.
double SiteLik(CColumn& col, const CFreqSpectrum& spectrum, bool trustObs);

/// ln SiteLik, with the column's m_MinorLogScale added back (not with trustObs).
double SiteLogLik(CColumn& col, const CFreqSpectrum& spectrum, bool trustObs);
