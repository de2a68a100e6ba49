# Whole imports of synthetic 10-minute recordings (2 MS/s, 16-bit, one and two
# I/Q channels, f10k and f9k) against the same reads and FFTs in a tight loop.
ostrela_add_bench(import ${CMAKE_CURRENT_LIST_DIR}/import_bench.cpp
  DEPS ostrela_analysis ostrela_synth)
