# Simulated samples with known truth: the coalescent with recombination, the
# sequences and the reads. nuvex-sim writes them to files; nuvex draws
# samples on the user's own read layout for the model-based interval.
target_sources(nuvex_core PRIVATE
  sim/ancestry_sim.cpp
  sim/read_sim.cpp
  sim/layout_sim.cpp
)

# The simulator writes the project's DTD beside its XML; its text is built in.
set(_nuvex_dtd ${CMAKE_SOURCE_DIR}/share/nuvex_r.dtd)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_nuvex_dtd})
file(READ ${_nuvex_dtd} NUVEX_DTD_TEXT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/nuvex_dtd_text.inc
     CONTENT "R\"NUVEXDTD(@NUVEX_DTD_TEXT@)NUVEXDTD\"\n" @ONLY)
target_include_directories(nuvex_core PRIVATE ${CMAKE_BINARY_DIR}/generated)
