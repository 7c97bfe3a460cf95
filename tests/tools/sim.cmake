nuvex_add_test(nuvex_sim_tests
  tools/sim_test.cpp
)
target_link_libraries(nuvex_sim_tests PRIVATE nuvex_sim)
add_dependencies(nuvex_sim_tests nuvex-sim)
target_compile_definitions(nuvex_sim_tests PRIVATE NUVEX_SIM_BINARY="$<TARGET_FILE:nuvex-sim>")
