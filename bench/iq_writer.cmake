# The live I/Q writer: 2-channel 24-bit I/Q at 10 MS/s through the writer
# thread to disk and to the RAM buffer (MB/s, the writer thread's share of a
# core at 10 MS/s), and the cost of one rotation.
ostrela_add_bench(iq_writer ${CMAKE_CURRENT_LIST_DIR}/iq_writer_bench.cpp DEPS ostrela_recordings)
