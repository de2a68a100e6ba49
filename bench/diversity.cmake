# Antenna diversity: one Max and one Opt measurement at their default lengths
# on a two-channel recording, against reading the samples alone.
ostrela_add_bench(diversity ${CMAKE_CURRENT_LIST_DIR}/diversity_bench.cpp DEPS ostrela_analysis ostrela_synth)
