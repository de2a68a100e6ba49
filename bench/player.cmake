# Click-to-audio: restart_player on a recording in the page cache to the first
# block the output stream takes, through the real radio processes.
ostrela_add_bench(player ${CMAKE_CURRENT_LIST_DIR}/player_bench.cpp DEPS ostrela_player ostrela_synth)
target_include_directories(bench_player PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/tests
  ${CMAKE_SOURCE_DIR}/tests/player)

# The carrier strip: a carrier analysis taken in, and a view change.
ostrela_add_bench(carrier_widget ${CMAKE_CURRENT_LIST_DIR}/carrier_widget_bench.cpp DEPS ostrela_player)
target_include_directories(bench_carrier_widget PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The bandpass display: a drag move, a paint, and the release of due spectra.
ostrela_add_bench(bandpass_widget ${CMAKE_CURRENT_LIST_DIR}/bandpass_widget_bench.cpp DEPS ostrela_player)
target_include_directories(bench_bandpass_widget PRIVATE ${CMAKE_CURRENT_LIST_DIR})
