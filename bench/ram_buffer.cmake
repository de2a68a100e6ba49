# Readers of the analysis buffer in RAM: frames/s and MB/s, with the ratio to
# a plain memcpy of the same bytes in the same block size.
ostrela_add_bench(ram_buffer ${CMAKE_CURRENT_LIST_DIR}/ram_buffer_bench.cpp
  DEPS ostrela_recordings ostrela_synth)
