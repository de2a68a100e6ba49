/* ostrelalib compiled into the test binary under other export names, with
 * accessors to the reader handles' buffers and slots, which the interface
 * keeps opaque. Lets the tests check read-ahead and plan bookkeeping. */
#define ostrelalib_abi_version probe_ostrelalib_abi_version
#define pll_core probe_pll_core
#define pll_core_passive probe_pll_core_passive
#define mixer32 probe_mixer32
#define mixer64 probe_mixer64
#define fm_split_sequence probe_fm_split_sequence
#define io_file_open probe_io_file_open
#define io_file_read probe_io_file_read
#define io_file_close probe_io_file_close
#define asyncio_file_open probe_asyncio_file_open
#define asyncio_file_read probe_asyncio_file_read
#define asyncio_file_seek probe_asyncio_file_seek
#define asyncio_file_close probe_asyncio_file_close
#define planio_file_open probe_planio_file_open
#define planio_file_read probe_planio_file_read
#define planio_file_close probe_planio_file_close

#include "ostrelalib.c"
#include "ostrelalib_convert.c"
#include "ostrelalib_readers.c"

#include "ostrelalib_probe.h"

unsigned probe_asyncio_buffer_count(const or_asyncio_file* h)
{
    return h->buffer_count;
}

probe_state probe_asyncio_buffer(const or_asyncio_file* h, unsigned i)
{
    const or_buffer* b = &h->buffers[i];
    probe_state s = {b->pending ? PROBE_IN_FLIGHT : b->valid ? PROBE_FILLED : PROBE_FREE,
                     b->file_pos, b->byte_count};
    return s;
}

/* Lets every transfer in flight finish in the operating system without
 * collecting it, so that the reader's next call finds none running. */
void probe_asyncio_settle(or_asyncio_file* h)
{
    for (unsigned i = 0; i < h->buffer_count; ++i) {
        if (!h->buffers[i].pending)
            continue;
        const or_transfer* t = &h->buffers[i].transfer;
        for (unsigned part = 0; part < t->parts; ++part) {
            const struct aiocb* cb = &t->cb[part];
            while (aio_error(cb) == EINPROGRESS) {
                const struct aiocb* list[1] = {cb};
                aio_suspend(list, 1, NULL);
            }
        }
    }
}

void probe_asyncio_remove_buffers(or_asyncio_file* h)
{
    h->buffer_count = 0;
}

unsigned probe_planio_depth(const or_planio_file* h)
{
    return h->depth;
}

/* The window slot i holds (PROBE_FREE when it holds none). */
probe_state probe_planio_slot(const or_planio_file* h, unsigned i)
{
    const or_slot* s = &h->slots[i];
    probe_state state = {!s->holds ? PROBE_FREE : s->pending ? PROBE_IN_FLIGHT : PROBE_FILLED,
                         s->index, s->byte_count};
    return state;
}

void probe_planio_change_window(or_planio_file* h, size_t index, uint32_t value_count)
{
    h->plan[index].value_count = value_count;
}
