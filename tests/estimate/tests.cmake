nuvex_add_test(nuvex_estimate_tests
  estimate/find_mle_test.cpp
  estimate/grid_refine_test.cpp
)
