nuvex_add_test(nuvex_model_tests
  model/qual_cfg_test.cpp
  model/error_patterns_test.cpp
  model/pair_store_test.cpp
  model/pair_walk_test.cpp
  model/depth_filter_test.cpp
  model/nuvex_model_test.cpp
)
