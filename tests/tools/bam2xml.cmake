# Tests of the converter nuvex-bam2xml, in-process and through its executable.
nuvex_add_test(nuvex_bam2xml_tests
  tools/bam2xml_test.cpp
  tools/bam2xml_e2e_test.cpp
)
target_link_libraries(nuvex_bam2xml_tests PRIVATE nuvex_bam2xml)
target_compile_definitions(nuvex_bam2xml_tests PRIVATE
  NUVEX_BAM2XML="$<TARGET_FILE:nuvex-bam2xml>")
add_dependencies(nuvex_bam2xml_tests nuvex-bam2xml)
