# Max and Opt taken from a carrier view's diversity rows at the measurements'
# default lengths, against reading and decoding the same rows alone.
ostrela_add_bench(cv_diversity_measure ${CMAKE_CURRENT_LIST_DIR}/cv_diversity_measure_bench.cpp
  DEPS ostrela_carrierview)
