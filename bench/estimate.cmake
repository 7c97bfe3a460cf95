nuvex_add_bench(nuvex_estimate_bench ${CMAKE_CURRENT_LIST_DIR}/estimate_bench.cpp)
