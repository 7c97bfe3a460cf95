target_sources(nuvex_core PRIVATE
  data/assembly.cpp
  data/assembly_xml.cpp
  data/read_xml_writer.cpp
  data/assm_ci.cpp
  data/read_spans.cpp
  data/column.cpp
  data/fs_dist_file.cpp
)
