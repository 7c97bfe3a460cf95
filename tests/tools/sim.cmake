nuvex_add_test(nuvex_sim_tests
  tools/sim_test.cpp
)
target_link_libraries(nuvex_sim_tests PRIVATE nuvex_sim)
# The BAM output is checked by converting it back with nuvex-bam2xml.
add_dependencies(nuvex_sim_tests nuvex-sim nuvex-bam2xml)
target_compile_definitions(nuvex_sim_tests PRIVATE
  NUVEX_BAM2XML_BINARY="$<TARGET_FILE:nuvex-bam2xml>")
