ostrela_add_bench(file_monitor ${CMAKE_CURRENT_LIST_DIR}/file_monitor_bench.cpp DEPS ostrela_devices ostrela_synth)
