# The station lists: the ILGRadio list A indexed on load (against reading
# the file and finding its lines alone), the MWLIST database per line,
# get_entries, a channel's first build, the daily update check, and an EiBi
# schedule whose channels are aimed at a fixed-seed hash against random ones.
ostrela_add_bench(station_lists ${CMAKE_CURRENT_LIST_DIR}/station_lists_bench.cpp
  DEPS ostrela_stations ostrela_station_lists)
target_include_directories(bench_station_lists PRIVATE ${CMAKE_SOURCE_DIR}/tests)

# Huge lists: the peak memory of ostrela-stations and the memory a loaded
# list keeps, against the file's size.
ostrela_add_bench(station_list_memory ${CMAKE_CURRENT_LIST_DIR}/station_list_memory_bench.cpp
  DEPS ostrela_stations ostrela_station_lists)
target_compile_definitions(bench_station_list_memory PRIVATE OSTRELA_STATIONS="$<TARGET_FILE:ostrela-stations>")
add_dependencies(bench_station_list_memory ostrela-stations)
