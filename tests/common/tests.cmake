nuvex_add_test(nuvex_common_tests
  common/indexed_cache_test.cpp
  common/parallel_test.cpp
)
