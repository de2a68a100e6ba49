# One log whose public details hold 10 or 100 MB against the same log with
# 1 KB, where the window and a tablet show it: the Logbook panel, Find in
# Logbook's list, logbook.get, log.open and the log editor.
ostrela_add_bench(log_fields ${CMAKE_CURRENT_LIST_DIR}/log_fields_bench.cpp DEPS ostrela_remote ostrela_window)
target_include_directories(bench_log_fields PRIVATE ${CMAKE_SOURCE_DIR}/tests)
