# The overview widget on screen: a full repaint, a pan step and a zoom step of
# a 1980-channel analysis with scales, overlay and log tags.
ostrela_add_bench(overview_widget ${CMAKE_CURRENT_LIST_DIR}/overview_widget_bench.cpp DEPS ostrela_overview)
