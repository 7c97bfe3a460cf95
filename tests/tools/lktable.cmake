nuvex_add_test(nuvex_lktable_tests
  tools/lktable_test.cpp
)
target_link_libraries(nuvex_lktable_tests PRIVATE nuvex_lktable)
# nuvex-lktable (NUVEX_LKTABLE_BINARY) is a dependency of every test program.
