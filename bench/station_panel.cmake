# The shortwave schedules and the Database panel: loading the EiBi and AOKI
# schedules and EiBi's README, a channel's first build, update_list of 300
# rows, a passband that reaches the same stations and a carrier report.
ostrela_add_bench(station_panel ${CMAKE_CURRENT_LIST_DIR}/station_panel_bench.cpp
  DEPS ostrela_panels ostrela_stations ostrela_station_lists)
