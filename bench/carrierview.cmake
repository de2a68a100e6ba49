# Carrier view of one MW channel (200 Hz, 0.1 Hz, 10 s) over a 2 MS/s 16-bit
# recording: wall time of the run against reading the same bytes and the
# rows' computation alone, spread over the run's workers.
ostrela_add_bench(carrierview ${CMAKE_CURRENT_LIST_DIR}/carrierview_bench.cpp DEPS ostrela_carrierview ostrela_synth)
