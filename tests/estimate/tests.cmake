nuvex_add_test(nuvex_estimate_tests
  estimate/find_mle_test.cpp
  estimate/grid_refine_test.cpp
  estimate/block_bootstrap_test.cpp
  estimate/curve_file_test.cpp
  estimate/rho_windows_test.cpp
  estimate/model_interval_test.cpp
)
