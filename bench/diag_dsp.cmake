# Playback diagnosis: the DSP capacity block against the input stage's own
# block path, the raw read phase against plain pread of the same region, and
# the session log's event and summary costs.
ostrela_add_bench(diag_dsp ${CMAKE_CURRENT_LIST_DIR}/diag_dsp_bench.cpp
  DEPS ostrela_radio ostrela_synth)
