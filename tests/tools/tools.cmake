# The shared command-line conventions of the extra tools: their option parser,
# and the conventions through their executables.
nuvex_add_test(nuvex_tools_tests
  tools/tool_args_test.cpp
  tools/option_parser_test.cpp
)
add_dependencies(nuvex_tools_tests nuvex-sim nuvex-lktable nuvex-bam2xml)
target_compile_definitions(nuvex_tools_tests PRIVATE
  NUVEX_VERSION="${PROJECT_VERSION}"
  NUVEX_SIM_BINARY="$<TARGET_FILE:nuvex-sim>"
  NUVEX_LKTABLE_BINARY="$<TARGET_FILE:nuvex-lktable>"
  NUVEX_BAM2XML_BINARY="$<TARGET_FILE:nuvex-bam2xml>")
