# End-to-end tests of the interval, the windows, the region jobs and
# nuvex-combine, on a sample simulated at test time.
nuvex_add_test(nuvex_combine_tests
  tools/combine_e2e_test.cpp
)
add_dependencies(nuvex_combine_tests nuvex-combine)
target_compile_definitions(nuvex_combine_tests PRIVATE
  NUVEX_COMBINE_BINARY="$<TARGET_FILE:nuvex-combine>")

# End-to-end tests of the theta curves (nuvex-spectrum) and the estimate of
# several contigs (nuvex-genome).
nuvex_add_test(nuvex_genome_tests
  tools/genome_e2e_test.cpp
)
add_dependencies(nuvex_genome_tests nuvex-combine nuvex-genome nuvex-spectrum nuvex-bam2xml)
target_compile_definitions(nuvex_genome_tests PRIVATE
  NUVEX_COMBINE_BINARY="$<TARGET_FILE:nuvex-combine>"
  NUVEX_GENOME_BINARY="$<TARGET_FILE:nuvex-genome>"
  NUVEX_SPECTRUM_BINARY="$<TARGET_FILE:nuvex-spectrum>"
  NUVEX_BAM2XML_BINARY="$<TARGET_FILE:nuvex-bam2xml>")
