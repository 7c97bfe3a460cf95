nuvex_add_test(nuvex_twolocus_tests
  twolocus/two_locus_config_test.cpp
  twolocus/two_locus_load_test.cpp
  twolocus/two_locus_probs_test.cpp
)
