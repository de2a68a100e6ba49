# Overview pictures: the fused row renderer per core, whole renderings of
# 10-hour analyses through the worker pool and the uploads, painting a
# viewport of the tiled picture, and a frequency strip of a wide raster.
ostrela_add_bench(overview ${CMAKE_CURRENT_LIST_DIR}/overview_bench.cpp DEPS ostrela_overview)
