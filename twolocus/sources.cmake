target_sources(nuvex_core PRIVATE
  twolocus/two_locus_config.cpp
  twolocus/two_locus_probs.cpp
  twolocus/two_locus_probs_load.cpp
  twolocus/table_check.cpp
)
