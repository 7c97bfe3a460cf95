nuvex_add_test(nuvex_data_tests
  data/assembly_test.cpp
  data/assembly_xml_test.cpp
  data/assm_ci_test.cpp
  data/column_test.cpp
  data/read_xml_writer_test.cpp
  data/simulated_data_test.cpp
)
