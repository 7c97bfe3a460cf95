target_sources(nuvex_core PRIVATE
  freqspec/freqspec.cpp
  freqspec/theta_curves.cpp
)
