# Sample readers: frames/s and MB/s per reader kind, with the ratio to plain
# pread of the same bytes measured in the same run.
ostrela_add_bench(readers ${CMAKE_CURRENT_LIST_DIR}/readers_bench.cpp
  DEPS ostrela_recordings ostrela_synth)
