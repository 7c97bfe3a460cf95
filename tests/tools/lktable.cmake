nuvex_add_test(nuvex_lktable_tests
  tools/lktable_test.cpp
)
target_link_libraries(nuvex_lktable_tests PRIVATE nuvex_lktable)
add_dependencies(nuvex_lktable_tests nuvex-lktable)
target_compile_definitions(nuvex_lktable_tests PRIVATE
  NUVEX_LKTABLE_BINARY="$<TARGET_FILE:nuvex-lktable>")
