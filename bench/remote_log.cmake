# A tablet's log.save with a slow MWLIST post over the real main window: the
# longest GUI-thread gap against the save alone.
ostrela_add_bench(remote_log ${CMAKE_CURRENT_LIST_DIR}/remote_log_bench.cpp DEPS ostrela_remote ostrela_window)
target_include_directories(bench_remote_log PRIVATE ${CMAKE_SOURCE_DIR}/tests)
