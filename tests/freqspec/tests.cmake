nuvex_add_test(nuvex_freqspec_tests
  freqspec/freqspec_test.cpp
  freqspec/site_lik_test.cpp
  freqspec/theta_curves_test.cpp
)
