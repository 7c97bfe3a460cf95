target_sources(nuvex_core PRIVATE
  data/assembly.cpp
  data/assembly_xml.cpp
  data/assm_ci.cpp
  data/column.cpp
)
