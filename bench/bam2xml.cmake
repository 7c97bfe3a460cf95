# Throughput of nuvex-bam2xml on a synthetic BAM file of a million reads.
if(TARGET nuvex_bam2xml)
  nuvex_add_bench(nuvex_bam2xml_bench bam2xml_bench.cpp)
  target_link_libraries(nuvex_bam2xml_bench PRIVATE nuvex_bam2xml)
endif()
