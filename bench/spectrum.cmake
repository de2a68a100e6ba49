# Spectrum view: a line of a strip at 10 Hz / 0.1 s on a 2.4 MHz recording
# against its FFT and raw read, the noise baseline of such a line, composing and colouring a 2128 x 1328 screen,
# and the first screen of a one-hour recording from an empty tile cache.
ostrela_add_bench(spectrum ${CMAKE_CURRENT_LIST_DIR}/spectrum_bench.cpp DEPS ostrela_spectrum ostrela_overview ostrela_synth)
