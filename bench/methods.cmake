# Analysis methods: the MW Carriers line (carrier window of 2e7 points) with
# its ratio to the bare single-precision FFT of the same length, and memory.
ostrela_add_bench(methods ${CMAKE_CURRENT_LIST_DIR}/methods_bench.cpp
  DEPS ostrela_analysis ostrela_synth PkgConfig::FFTW3F)
