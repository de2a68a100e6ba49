/* Accessors of the test build of ostrelalib (ostrelalib_probe.c); its exports
 * carry the prefix probe_. Include after ostrelalib.h. */
#ifndef OSTRELALIB_PROBE_H
#define OSTRELALIB_PROBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PROBE_FREE = 0, PROBE_IN_FLIGHT = 1, PROBE_FILLED = 2 };

/* A buffer's or a slot's state; position is a buffer's file position or the
 * plan index a slot holds. */
typedef struct probe_state {
    int state;
    uint64_t position;
    uint64_t byte_count;
} probe_state;

or_asyncio_file* probe_asyncio_file_open(const char* path, uint64_t file_pos, uint8_t value_size,
                                         uint8_t value_type, size_t prefetch_value_count,
                                         unsigned int buffer_count);
int probe_asyncio_file_read(or_asyncio_file* h, uint64_t file_pos, size_t value_count, float* out,
                            uint32_t* status);
int probe_asyncio_file_seek(or_asyncio_file* h, uint64_t file_pos);
void probe_asyncio_file_close(or_asyncio_file* h);
unsigned probe_asyncio_buffer_count(const or_asyncio_file* h);
probe_state probe_asyncio_buffer(const or_asyncio_file* h, unsigned i);
void probe_asyncio_settle(or_asyncio_file* h);
void probe_asyncio_remove_buffers(or_asyncio_file* h);

or_planio_file* probe_planio_file_open(const char* path, uint8_t value_size, uint8_t value_type,
                                       const or_plan_entry_t* plan, size_t count,
                                       unsigned int depth);
size_t probe_planio_file_read(or_planio_file* h, size_t index, float* out, uint32_t* status);
void probe_planio_file_close(or_planio_file* h);
unsigned probe_planio_depth(const or_planio_file* h);
probe_state probe_planio_slot(const or_planio_file* h, unsigned i);
void probe_planio_change_window(or_planio_file* h, size_t index, uint32_t value_count);

#ifdef __cplusplus
}
#endif

#endif
