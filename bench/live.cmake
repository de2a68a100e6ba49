# The live session: one publication of the live analysis document for 10
# minutes and 10 hours of rows (ms, bytes encoded), and the live analysis's
# CPU per second of a 2 MS/s two-channel capture.
ostrela_add_bench(live ${CMAKE_CURRENT_LIST_DIR}/live_bench.cpp DEPS ostrela_live ostrela_live_fixture)
target_include_directories(bench_live PRIVATE ${CMAKE_CURRENT_LIST_DIR})
