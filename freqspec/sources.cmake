target_sources(nuvex_core PRIVATE
  freqspec/freqspec.cpp
  freqspec/site_lik.cpp
  freqspec/theta_curves.cpp
)
