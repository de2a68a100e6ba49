# The station lists: the ILGRadio list A indexed on load (against reading
# the file and finding its lines alone), the MWLIST database per line,
# get_entries, a channel's first build and the daily update check.
ostrela_add_bench(station_lists ${CMAKE_CURRENT_LIST_DIR}/station_lists_bench.cpp
  DEPS ostrela_stations ostrela_station_lists)
