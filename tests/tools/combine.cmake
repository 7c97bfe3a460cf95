# End-to-end tests of the interval, the windows, the region jobs and
# nuvex-combine, on a sample simulated at test time.
nuvex_add_test(nuvex_combine_tests
  tools/combine_e2e_test.cpp
)
add_dependencies(nuvex_combine_tests nuvex-combine nuvex-sim)
target_compile_definitions(nuvex_combine_tests PRIVATE
  NUVEX_COMBINE_BINARY="$<TARGET_FILE:nuvex-combine>"
  NUVEX_SIM_BINARY="$<TARGET_FILE:nuvex-sim>")
