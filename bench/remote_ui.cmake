# Mirrored dialogs: the flush of an unchanged dialog of 500 widgets against
# writing the JSON of its tree.
ostrela_add_bench(remote_ui ${CMAKE_CURRENT_LIST_DIR}/remote_ui_bench.cpp DEPS ostrela_remote ostrela_remote_fake)
target_include_directories(bench_remote_ui PRIVATE ${CMAKE_SOURCE_DIR}/tests/remote ${CMAKE_SOURCE_DIR}/tests)
