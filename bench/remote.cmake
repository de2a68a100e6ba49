# The Web Interface: a delta broadcast to 8 clients, replacing an unchanged
# state, stopping with clients connected, and a large download over TLS.
ostrela_add_bench(remote ${CMAKE_CURRENT_LIST_DIR}/remote_bench.cpp DEPS ostrela_remote ostrela_remote_fake)
ostrela_add_bench(remote_download ${CMAKE_CURRENT_LIST_DIR}/remote_download_bench.cpp DEPS ostrela_remote ostrela_remote_fake)
foreach(b bench_remote bench_remote_download)
  target_include_directories(${b} PRIVATE ${CMAKE_SOURCE_DIR}/tests/remote)
  target_compile_definitions(${b} PRIVATE OSTRELA_BUILD_TREE="${CMAKE_BINARY_DIR}")
  add_dependencies(${b} ostrela_resources)
endforeach()
