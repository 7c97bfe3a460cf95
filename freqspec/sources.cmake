target_sources(nuvex_core PRIVATE
  freqspec/freqspec.cpp
)
