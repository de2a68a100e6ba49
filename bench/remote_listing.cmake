# The tablet's Load listing: a folder of twenty 10-hour f10k documents, each
# opened and read for its dates, against reading the same files' bytes.
ostrela_add_bench(remote_listing ${CMAKE_CURRENT_LIST_DIR}/remote_listing_bench.cpp DEPS ostrela_remote)
target_include_directories(bench_remote_listing PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/window)

# A 100 000-file recording listing answered to a tablet in a process of its
# own: the resident memory kept afterwards and the peak, over the answer's size.
ostrela_add_bench(remote_listing_memory ${CMAKE_CURRENT_LIST_DIR}/remote_listing_memory_bench.cpp
  DEPS ostrela_remote ostrela_remote_fake)
target_include_directories(bench_remote_listing_memory PRIVATE ${CMAKE_SOURCE_DIR}/tests/remote)
target_compile_definitions(bench_remote_listing_memory PRIVATE OSTRELA_BUILD_TREE="${CMAKE_BINARY_DIR}")
add_dependencies(bench_remote_listing_memory ostrela_resources)

# Peers that never pair (idle TLS, trickled heads, a 16 MB header, upgrades
# without a hello) from a process of their own: the resident memory kept
# after they close and the peak, and a paired device's command after them.
ostrela_add_bench(remote_unpaired_memory ${CMAKE_CURRENT_LIST_DIR}/remote_unpaired_memory_bench.cpp
  DEPS ostrela_remote ostrela_remote_fake)
target_include_directories(bench_remote_unpaired_memory PRIVATE ${CMAKE_SOURCE_DIR}/tests/remote)
target_compile_definitions(bench_remote_unpaired_memory PRIVATE OSTRELA_BUILD_TREE="${CMAKE_BINARY_DIR}")
add_dependencies(bench_remote_unpaired_memory ostrela_resources)
