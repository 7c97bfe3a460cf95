target_sources(nuvex_core PRIVATE
  common/errors.cpp
  common/nuvex_assert.cpp
  common/parallel.cpp
  common/params.cpp
  common/settings.cpp
  common/gz_input_stream.cpp
  common/input_file.cpp
  common/vector_math.cpp
)
