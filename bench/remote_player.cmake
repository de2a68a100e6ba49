# The remote player's record over the real main window, against a copy of it.
ostrela_add_bench(remote_player ${CMAKE_CURRENT_LIST_DIR}/remote_player_bench.cpp DEPS ostrela_remote ostrela_window)
target_include_directories(bench_remote_player PRIVATE ${CMAKE_SOURCE_DIR}/tests)
