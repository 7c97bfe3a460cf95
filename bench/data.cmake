# Read data: XML loading rate, minor-count likelihoods of a deep column and
# the column walk over a long window.
nuvex_add_bench(nuvex_data_bench
  data_xml.cpp
  data_column.cpp
)
target_link_libraries(nuvex_data_bench PRIVATE benchmark::benchmark_main)
