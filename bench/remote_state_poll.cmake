# The remote session's periodic work: an unchanged state poll, a display tick
# with the carrier picture changing, and an audio block from the radio's
# queue to the tablet's send queue.
ostrela_add_bench(remote_state_poll ${CMAKE_CURRENT_LIST_DIR}/remote_state_poll_bench.cpp DEPS ostrela_remote)
target_include_directories(bench_remote_state_poll PRIVATE ${CMAKE_SOURCE_DIR}/tests/remote)
