# Clock calibration: the built-in passive estimate at 2 and 10 MS/s against
# its five transforms and the bare read of its samples.
ostrela_add_bench(clock_calibration ${CMAKE_CURRENT_LIST_DIR}/clock_calibration_bench.cpp
  DEPS ostrela_analysis ostrela_synth PkgConfig::FFTW3)
