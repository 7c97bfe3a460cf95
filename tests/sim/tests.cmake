nuvex_add_test(nuvex_layout_sim_tests
  sim/layout_sim_test.cpp
)
