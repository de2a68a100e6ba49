# Reading JSON text and MessagePack, and merging, an object of N members set
# against N one-member objects of the same bytes; the library's own ordered
# object type as the peer at N = 10000; keys aimed at a fixed-seed hash
# against random ones.
ostrela_add_bench(json_objects ${CMAKE_CURRENT_LIST_DIR}/json_objects_bench.cpp DEPS ostrela_base)
target_include_directories(bench_json_objects PRIVATE ${CMAKE_SOURCE_DIR}/tests)
