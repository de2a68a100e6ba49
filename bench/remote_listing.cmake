# The tablet's Load listing: a folder of twenty 10-hour f10k documents, each
# opened and read for its dates, against reading the same files' bytes.
ostrela_add_bench(remote_listing ${CMAKE_CURRENT_LIST_DIR}/remote_listing_bench.cpp DEPS ostrela_remote)
target_include_directories(bench_remote_listing PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/window)
