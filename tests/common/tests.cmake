nuvex_add_test(nuvex_common_tests
  common/parallel_test.cpp
)
