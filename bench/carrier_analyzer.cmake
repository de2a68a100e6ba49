# The RDS decoder (its back half in bits per second against the syndrome
# register alone; a 50 ms chunk against its resampling alone) and the carrier
# analyzer's work per second of wideband FM with one I/Q client, against its
# FFTs alone.
ostrela_add_bench(carrier_analyzer ${CMAKE_CURRENT_LIST_DIR}/carrier_analyzer_bench.cpp
  DEPS ostrela_radio ostrela_rds_synth Boost::boost)
