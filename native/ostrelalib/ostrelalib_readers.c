/* ostrelalib: recording file readers (POSIX): synchronous, asynchronous
 * read-ahead and plan-driven. */
#define _GNU_SOURCE
#define OSTRELALIB_BUILD
#include "ostrelalib_internal.h"

#include <aio.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/uio.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#endif

/* ------------------------------------------------------------------------ */
/* Files                                                                     */

static int open_read_only(const char* path)
{
    int fd;
    do
        fd = open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

static int file_size_of(int fd, int64_t* size)
{
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0)
        return 0;
    *size = (int64_t)end;
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Synchronous reader                                                        */

struct or_io_file {
    int fd;
    uint8_t value_size;
    uint8_t value_type;
    int64_t file_size;
    uint8_t* buffer;
    uint64_t capacity;
    or_convert convert;
};

OSTRELALIB_API or_io_file* io_file_open(const or_path_char* path, uint8_t value_size,
                                        uint8_t value_type)
{
    if (!path || value_size == 0)
        return NULL;
    or_io_file* h = calloc(1, sizeof *h);
    if (!h)
        return NULL;
    h->value_size = value_size;
    h->value_type = value_type;
    h->convert = or_convert_for_this_cpu();
    h->fd = open_read_only(path);
    if (h->fd < 0 || !file_size_of(h->fd, &h->file_size)) {
        if (h->fd >= 0)
            close(h->fd);
        free(h);
        return NULL;
    }
    return h;
}

OSTRELALIB_API int io_file_read(or_io_file* h, uint64_t file_pos, size_t count, float* out,
                                uint32_t* status)
{
    set_status(status, OR_READ_OK);
    if (!h || !out) {
        set_status(status, OR_READ_ERR_ARGUMENT);
        return 0;
    }
    if (count == 0)
        return 1;
    size_t bytes;
    if (!mul_size(count, h->value_size, &bytes)) {
        set_status(status, OR_READ_ERR_ARGUMENT);
        return 0;
    }
    const uint64_t size = (uint64_t)h->file_size;
    if (file_pos >= size || bytes > size - file_pos) {
        set_status(status, file_pos >= size ? OR_READ_ERR_PAST_EOF : OR_READ_ERR_SHORT_READ);
        return 0;
    }
    /* float32 units are already what out holds: they are read straight into
     * it, without the byte buffer and its copy */
    const int direct = h->value_type == OR_VALUE_FLOAT && h->value_size == sizeof(float);
    uint8_t* raw = (uint8_t*)out;
    if (!direct) {
        if (h->capacity < bytes) {
            uint8_t* grown = realloc(h->buffer, bytes);
            if (!grown) {
                set_status(status, OR_READ_ERR_NO_MEMORY);
                return 0;
            }
            h->buffer = grown;
            h->capacity = bytes;
        }
        raw = h->buffer;
    }
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = pread(h->fd, raw + done, bytes - done, (off_t)(file_pos + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            set_status(status, errno ? (uint32_t)errno : OR_READ_ERR_SHORT_READ);
            return 0;
        }
        if (n == 0) {
            set_status(status, OR_READ_ERR_SHORT_READ);
            return 0;
        }
        done += (size_t)n;
    }
    if (!direct && or_copy_data(h->convert, h->value_type, h->value_size, count, raw, out) == 0) {
        set_status(status, OR_READ_ERR_FORMAT);
        return 0;
    }
    return 1;
}

OSTRELALIB_API void io_file_close(or_io_file* h)
{
    if (!h)
        return;
    close(h->fd);
    free(h->buffer);
    free(h);
}

/* ------------------------------------------------------------------------ */
/* Asynchronous transfers (POSIX AIO, completion polled, never cancelled)   */

/* glibc runs the requests of one descriptor one after another on one helper
 * thread. The readers hold a second descriptor of the file (a duplicate), so
 * a transfer of SPLIT_MIN bytes or more goes out as two halves that two
 * threads copy at once: from the page cache one thread's copy is slower than
 * the caller's conversion. Smaller transfers take the descriptors in turn. */
#define SPLIT_MIN ((size_t)64 << 10)
#define SPLIT_ALIGN ((size_t)4096)

typedef struct or_lanes {
    int fd[2]; /* fd[1] == fd[0] when no duplicate could be made */
    uint32_t turn;
} or_lanes;

static void lanes_init(or_lanes* l)
{
    l->fd[0] = l->fd[1] = INVALID_FD;
    l->turn = 0;
}

/* Takes over fd; a failed duplicate leaves one lane. */
static void lanes_open(or_lanes* l, int fd)
{
    l->fd[0] = fd;
    l->fd[1] = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (l->fd[1] < 0)
        l->fd[1] = fd;
}

static void lanes_close(or_lanes* l)
{
    if (l->fd[1] >= 0 && l->fd[1] != l->fd[0])
        close(l->fd[1]);
    if (l->fd[0] >= 0)
        close(l->fd[0]);
    lanes_init(l);
}

/* One transfer: one or two requests for consecutive bytes. */
typedef struct or_transfer {
    struct aiocb cb[2];
    size_t first_length; /* bytes asked of cb[0] */
    uint8_t parts;       /* requests issued */
} or_transfer;

static int request_start(struct aiocb* cb, int fd, uint8_t* data, size_t length,
                         uint64_t position)
{
    memset(cb, 0, sizeof *cb);
    cb->aio_fildes = fd;
    cb->aio_buf = data;
    cb->aio_nbytes = length;
    cb->aio_offset = (off_t)position;
    cb->aio_sigevent.sigev_notify = SIGEV_NONE;
    return aio_read(cb) == 0;
}

/* Waits for one request; returns its bytes, or -1 with the reason in *error. */
static ssize_t request_wait(struct aiocb* cb, uint32_t* error)
{
    int e;
    while ((e = aio_error(cb)) == EINPROGRESS) {
        const struct aiocb* list[1] = {cb};
        aio_suspend(list, 1, NULL);
    }
    if (e < 0)
        e = errno;
    const ssize_t n = aio_return(cb);
    if (e != 0 || n < 0) {
        const int reason = e != 0 ? e : errno;
        *error = reason != 0 ? (uint32_t)reason : OR_READ_ERR_SHORT_READ;
        return -1;
    }
    return n;
}

/* Starts the transfer; on failure nothing is left running and errno holds
 * the reason. */
static int transfer_start(or_transfer* t, or_lanes* lanes, uint8_t* data, size_t length,
                          uint64_t position)
{
    t->parts = 0;
    t->first_length = 0;
    size_t first = length;
    int fd = lanes->fd[0];
    if (lanes->fd[1] != lanes->fd[0]) {
        if (length >= SPLIT_MIN)
            first = length / 2 / SPLIT_ALIGN * SPLIT_ALIGN;
        else
            fd = lanes->fd[lanes->turn];
        lanes->turn ^= 1u;
    }
    t->parts = 0;
    t->first_length = first;
    if (!request_start(&t->cb[0], fd, data, first, position))
        return 0;
    t->parts = 1;
    if (first < length) {
        if (!request_start(&t->cb[1], lanes->fd[1], data + first, length - first, position + first)) {
            const int reason = errno;
            uint32_t ignored;
            request_wait(&t->cb[0], &ignored);
            t->parts = 0;
            errno = reason;
            return 0;
        }
        t->parts = 2;
    }
    return 1;
}

static int transfer_running(or_transfer* t)
{
    for (uint8_t i = 0; i < t->parts; ++i)
        if (aio_error(&t->cb[i]) == EINPROGRESS)
            return 1;
    return 0;
}

/* Waits for every request of the transfer; returns the bytes delivered from
 * its start (the second half counts only after a whole first half), or -1
 * with the first failure's reason in *error. */
static ssize_t transfer_wait(or_transfer* t, uint32_t* error)
{
    if (t->parts == 0)
        return 0;
    const ssize_t first = request_wait(&t->cb[0], error);
    uint32_t second_error = 0;
    const ssize_t second = t->parts == 2 ? request_wait(&t->cb[1], &second_error) : 0;
    t->parts = 0;
    if (first < 0)
        return -1;
    if ((size_t)first < t->first_length)
        return first;
    if (second < 0) {
        *error = second_error;
        return -1;
    }
    return first + second;
}

/* ------------------------------------------------------------------------ */
/* Read-ahead reader                                                         */

/* Transfers a read may leave running: three keep both descriptors' threads
 * busy while the caller converts a fourth buffer (two left them idle for a
 * wake-up after every read). */
#define READ_AHEAD_IN_FLIGHT 3

typedef struct or_buffer {
    uint8_t pending; /* transfer issued, outcome not collected */
    uint8_t valid;   /* holds the bytes of a completed transfer */
    uint64_t stamp;
    uint64_t byte_count; /* requested while pending, delivered once completed */
    uint64_t file_pos;
    uint8_t* data;
    or_transfer transfer;
} or_buffer;

struct or_asyncio_file {
    or_lanes lanes;
    uint8_t value_size;
    uint8_t value_type;
    uint32_t last_error;
    uint32_t buffer_count;
    uint64_t use_counter;
    int64_t file_size;
    uint64_t buffer_size;
    or_convert convert;
    or_buffer buffers[MAX_BUFFERS];
    /* the buffers, one after another */
    uint8_t* region;
    size_t region_size;
    int region_mapped;
};

static int buffer_covers(const or_buffer* b, uint64_t position)
{
    return (b->pending || b->valid) && b->file_pos <= position &&
           position - b->file_pos < b->byte_count;
}

static or_buffer* first_covering(or_asyncio_file* h, uint64_t position)
{
    for (uint32_t i = 0; i < h->buffer_count; ++i)
        if (buffer_covers(&h->buffers[i], position))
            return &h->buffers[i];
    return NULL;
}

static int file_request_buffer(or_asyncio_file* h, or_buffer* b, uint64_t position)
{
    const uint64_t size = (uint64_t)h->file_size;
    if (position >= size) {
        h->last_error = OR_READ_ERR_PAST_EOF;
        return 0;
    }
    uint64_t length = size - position;
    if (length > h->buffer_size)
        length = h->buffer_size;
    length -= length % h->value_size;
    if (length == 0) {
        h->last_error = OR_READ_ERR_PAST_EOF;
        return 0;
    }
    if (!transfer_start(&b->transfer, &h->lanes, b->data, (size_t)length, position)) {
        h->last_error = errno ? (uint32_t)errno : OR_READ_ERR_SHORT_READ;
        return 0;
    }
    b->byte_count = length;
    b->file_pos = position;
    b->stamp = h->use_counter++;
    b->pending = 1;
    b->valid = 0;
    return 1;
}

static int file_wait_buffer(or_asyncio_file* h, or_buffer* b)
{
    if (!b->pending)
        return b->valid;
    const ssize_t n = transfer_wait(&b->transfer, &h->last_error);
    b->pending = 0;
    if (n < 0) {
        b->valid = 0;
        b->byte_count = 0;
        return 0;
    }
    b->byte_count = (uint64_t)n;
    b->valid = 1;
    return 1;
}

/* Collects finished transfers and starts new ones ahead of position, into
 * free buffers only, while fewer than most are running. */
static void fill_read_ahead(or_asyncio_file* h, uint64_t position, const or_buffer* excluded,
                            uint32_t most)
{
    uint32_t running = 0;
    for (uint32_t i = 0; i < h->buffer_count; ++i) {
        or_buffer* b = &h->buffers[i];
        if (!b->pending)
            continue;
        if (transfer_running(&b->transfer))
            ++running;
        else
            file_wait_buffer(h, b);
    }
    const uint64_t size = (uint64_t)h->file_size;
    for (uint32_t step = 0; step < h->buffer_count && position < size; ++step) {
        const or_buffer* covering = first_covering(h, position);
        if (covering) {
            position = covering->file_pos + covering->byte_count;
            continue;
        }
        if (running >= most)
            break;
        or_buffer* free_buffer = NULL;
        for (uint32_t i = 0; i < h->buffer_count && !free_buffer; ++i) {
            or_buffer* b = &h->buffers[i];
            if (b != excluded && !b->pending && !b->valid)
                free_buffer = b;
        }
        if (!free_buffer || !file_request_buffer(h, free_buffer, position))
            break;
        ++running;
        position = free_buffer->file_pos + free_buffer->byte_count;
    }
}

/* The buffer a read takes over: a free one, else the least recently used
 * filled one, else the oldest in flight after waiting for it. */
static or_buffer* reclaim_buffer(or_asyncio_file* h)
{
    or_buffer* oldest_filled = NULL;
    or_buffer* oldest_pending = NULL;
    for (uint32_t i = 0; i < h->buffer_count; ++i) {
        or_buffer* b = &h->buffers[i];
        if (!b->pending && !b->valid)
            return b;
        if (b->valid && (!oldest_filled || b->stamp < oldest_filled->stamp))
            oldest_filled = b;
        if (b->pending && (!oldest_pending || b->stamp < oldest_pending->stamp))
            oldest_pending = b;
    }
    if (oldest_filled) {
        oldest_filled->valid = 0;
        return oldest_filled;
    }
    if (oldest_pending) {
        file_wait_buffer(h, oldest_pending);
        oldest_pending->valid = 0;
        return oldest_pending;
    }
    return NULL;
}

/* Transfers are waited for, never cancelled: glibc's aio_cancel of a queued
 * request that heads its descriptor's queue leaves the requests behind it
 * queued with no thread to run them, and a later wait hangs for ever. */
static void drop_buffer(or_asyncio_file* h, or_buffer* b)
{
    if (b->pending)
        file_wait_buffer(h, b);
    b->valid = 0;
    b->byte_count = 0;
}

static void asyncio_file_free(or_asyncio_file* h)
{
    if (!h)
        return;
    for (int i = 0; i < MAX_BUFFERS; ++i) {
        or_buffer* b = &h->buffers[i];
        if (b->pending)
            drop_buffer(h, b);
    }
#if defined(__linux__)
    if (h->region_mapped)
        munmap(h->region, h->region_size);
    else
#endif
        free(h->region);
    lanes_close(&h->lanes);
    free(h);
}

/* One region for all read-ahead buffers. Where the system has them it is
   made of huge pages: buffers of many megabytes otherwise fault in a page of
   4 KiB at a time on their first read. */
static int allocate_region(or_asyncio_file* h)
{
    size_t total;
    if (!mul_size(h->buffer_size, h->buffer_count, &total))
        return 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t huge = (size_t)2 << 20;
    if (total >= huge && total <= SIZE_MAX - huge) {
        const size_t size = (total + huge - 1) / huge * huge;
        void* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            madvise(p, size, MADV_HUGEPAGE);
            h->region = p;
            h->region_size = size;
            h->region_mapped = 1;
            return 1;
        }
    }
#endif
    h->region = malloc(total);
    return h->region != NULL;
}

OSTRELALIB_API or_asyncio_file* asyncio_file_open(const or_path_char* path, uint64_t file_pos,
                                                  uint8_t value_size, uint8_t value_type,
                                                  size_t prefetch_value_count,
                                                  unsigned int buffer_count)
{
    if (!path || value_size == 0 || prefetch_value_count == 0)
        return NULL;
    size_t buffer_size;
    if (!mul_size(prefetch_value_count, value_size, &buffer_size))
        return NULL;
    or_asyncio_file* h = calloc(1, sizeof *h);
    if (!h)
        return NULL;
    lanes_init(&h->lanes);
    h->value_size = value_size;
    h->value_type = value_type;
    h->buffer_count = buffer_count < 2 ? 2 : buffer_count > MAX_BUFFERS ? MAX_BUFFERS : buffer_count;
    h->use_counter = 1;
    h->buffer_size = buffer_size;
    h->convert = or_convert_for_this_cpu();
    const int fd = open_read_only(path);
    if (fd < 0 || !file_size_of(fd, &h->file_size)) {
        if (fd >= 0)
            close(fd);
        asyncio_file_free(h);
        return NULL;
    }
#if defined(__APPLE__)
    fcntl(fd, F_RDAHEAD, 1);
#else
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    lanes_open(&h->lanes, fd);
    if (!allocate_region(h)) {
        asyncio_file_free(h);
        return NULL;
    }
    for (uint32_t i = 0; i < h->buffer_count; ++i)
        h->buffers[i].data = h->region + (size_t)i * buffer_size;
    fill_read_ahead(h, file_pos, NULL, 2);
    return h;
}

OSTRELALIB_API int asyncio_file_read(or_asyncio_file* h, uint64_t file_pos, size_t value_count,
                                     float* out, uint32_t* status)
{
    set_status(status, OR_READ_OK);
    if (!h || !out) {
        set_status(status, OR_READ_ERR_ARGUMENT);
        return 0;
    }
    h->last_error = 0;
    if (value_count == 0)
        return 1;
    size_t bytes;
    uint64_t end;
    if (!mul_size(value_count, h->value_size, &bytes) || !add_u64(file_pos, bytes, &end)) {
        h->last_error = OR_READ_ERR_ARGUMENT;
        set_status(status, OR_READ_ERR_ARGUMENT);
        return 0;
    }
    size_t remaining = value_count;
    while (remaining > 0) {
        or_buffer* b = first_covering(h, file_pos);
        if (b) {
            int usable = b->pending ? file_wait_buffer(h, b) : b->valid;
            /* at least one whole unit from file_pos: a unit that straddles
             * the end of a buffer is read afresh from its own position */
            usable = usable && b->file_pos <= file_pos &&
                     b->file_pos + b->byte_count - file_pos >= h->value_size;
            if (!usable) {
                if (h->last_error == 0)
                    h->last_error = OR_READ_ERR_SHORT_READ;
                b = NULL;
            }
        }
        if (!b) {
            b = reclaim_buffer(h);
            if (!b) {
                h->last_error = OR_READ_ERR_NO_BUFFER;
                set_status(status, OR_READ_ERR_NO_BUFFER);
                return 0;
            }
            if (!file_request_buffer(h, b, file_pos) || !file_wait_buffer(h, b)) {
                set_status(status, h->last_error ? h->last_error : OR_READ_ERR_SHORT_READ);
                return 0;
            }
        }
        const uint64_t buffer_end = b->file_pos + b->byte_count;
        if (file_pos < b->file_pos || file_pos >= buffer_end) {
            h->last_error = OR_READ_ERR_SHORT_READ;
            set_status(status, OR_READ_ERR_SHORT_READ);
            return 0;
        }
        b->stamp = h->use_counter++;
        uint64_t n = (buffer_end - file_pos) / h->value_size;
        if (n > remaining)
            n = remaining;
        if (n == 0) {
            h->last_error = OR_READ_ERR_SHORT_READ;
            set_status(status, OR_READ_ERR_SHORT_READ);
            return 0;
        }
        const size_t written = or_copy_data(h->convert, h->value_type, h->value_size, (size_t)n,
                                         b->data + (file_pos - b->file_pos), out);
        if (written == 0) {
            h->last_error = OR_READ_ERR_FORMAT;
            set_status(status, OR_READ_ERR_FORMAT);
            return 0;
        }
        out += written;
        remaining -= (size_t)n;
        file_pos += n * h->value_size;
        for (uint32_t i = 0; i < h->buffer_count; ++i) {
            or_buffer* done = &h->buffers[i];
            if (done->valid && !done->pending && done->file_pos + done->byte_count <= file_pos)
                done->valid = 0;
        }
        fill_read_ahead(h, file_pos, b, READ_AHEAD_IN_FLIGHT);
    }
    return 1;
}

OSTRELALIB_API int asyncio_file_seek(or_asyncio_file* h, uint64_t file_pos)
{
    if (!h)
        return 0;
    uint64_t window;
    uint64_t window_end;
    if (__builtin_mul_overflow((uint64_t)h->buffer_count, h->buffer_size, &window) ||
        !add_u64(file_pos, window, &window_end))
        window_end = UINT64_MAX;
    for (uint32_t i = 0; i < h->buffer_count; ++i) {
        or_buffer* b = &h->buffers[i];
        if (!b->pending && !b->valid)
            continue;
        const uint64_t end = b->file_pos + b->byte_count;
        if (end <= file_pos || b->file_pos >= window_end)
            drop_buffer(h, b);
    }
    fill_read_ahead(h, file_pos, NULL, 1);
    return 1;
}

OSTRELALIB_API void asyncio_file_close(or_asyncio_file* h)
{
    asyncio_file_free(h);
}

/* ------------------------------------------------------------------------ */
/* Plan-driven reader                                                        */

typedef struct or_slot {
    uint8_t pending; /* transfer issued, outcome not collected */
    uint8_t holds;   /* the slot has been given window index */
    uint64_t index;
    uint64_t byte_count; /* requested while pending, delivered once completed */
    uint32_t error;
    uint8_t* data;
    or_transfer transfer;
} or_slot;

struct or_planio_file {
    or_lanes lanes;
    uint8_t value_size;
    uint8_t value_type;
    uint32_t depth;
    int64_t file_size;
    uint64_t slot_size;
    or_plan_entry_t* plan;
    uint64_t count;
    or_convert convert;
    uint8_t* piece; /* a window read when asked passes through it, whichever slot holds it */
    uint8_t advise; /* windows ahead get read-ahead advice: their data may not be cached */
    or_slot slots[MAX_BUFFERS];
};

/* On Linux a window is read by planio_file_read itself, when asked for, in
 * pieces of this size that stay in the cache while they are converted; the
 * kernel reads ahead what is not in the page cache yet (POSIX_FADV_WILLNEED
 * when the window is issued). Handing cached bytes to an AIO helper thread
 * and waiting for it costs more CPU than the copy, and a window copied ahead
 * has left the cache by the time it is converted. Elsewhere windows go out
 * as AIO transfers. */
#if defined(__linux__)
#define PLAN_READ_WHEN_ASKED 1
#else
#define PLAN_READ_WHEN_ASKED 0
#endif
#define DEFERRED_PIECE ((size_t)64 << 10)

static or_slot* slot_of(or_planio_file* h, uint64_t index)
{
    return &h->slots[index % h->depth];
}

static void plan_issue(or_planio_file* h, uint64_t index)
{
    if (index >= h->count)
        return;
    or_slot* s = slot_of(h, index);
    s->error = 0;
    s->holds = 0;
    const or_plan_entry_t* e = &h->plan[index];
    const uint64_t size = (uint64_t)h->file_size;
    if (e->file_pos >= size) {
        s->error = OR_READ_ERR_PAST_EOF;
        return;
    }
    /* at most 2^32 units of at most 255 bytes: no overflow in 64 bits */
    uint64_t length = (uint64_t)e->value_count * h->value_size;
    if (size - e->file_pos < length) {
        length = size - e->file_pos;
        length -= length % h->value_size;
    }
    if (length == 0) {
        s->error = OR_READ_ERR_PAST_EOF;
        return;
    }
    if (length > h->slot_size) {
        s->error = OR_READ_ERR_TOO_LARGE;
        return;
    }
#if PLAN_READ_WHEN_ASKED
    if (h->advise)
        posix_fadvise(h->lanes.fd[0], (off_t)e->file_pos, (off_t)length, POSIX_FADV_WILLNEED);
    s->byte_count = length;
    s->index = index;
    s->holds = 1;
    return;
#endif
    if (!transfer_start(&s->transfer, &h->lanes, s->data, (size_t)length, e->file_pos)) {
        s->error = errno ? (uint32_t)errno : OR_READ_ERR_SHORT_READ;
        return;
    }
    s->byte_count = length;
    s->index = index;
    s->pending = 1;
    s->holds = 1;
}

static int plan_wait(or_slot* s)
{
    if (!s->pending)
        return s->holds;
    const ssize_t n = transfer_wait(&s->transfer, &s->error);
    s->pending = 0;
    if (n < 0) {
        s->holds = 0;
        s->byte_count = 0;
        return 0;
    }
    s->byte_count = (uint64_t)n;
    return 1;
}

static int slot_holds(const or_slot* s, uint64_t index)
{
    return s->holds && s->index == index;
}

/* Makes the slots hold windows first .. first + depth - 1. */
static void plan_prime(or_planio_file* h, uint64_t first)
{
    for (uint32_t k = 0; k < h->depth; ++k) {
        const uint64_t i = first + k;
        if (i >= h->count)
            break;
        or_slot* s = slot_of(h, i);
        if (slot_holds(s, i))
            continue;
        if (s->pending)
            plan_wait(s);
        s->holds = 0;
        plan_issue(h, i);
    }
}

#if PLAN_READ_WHEN_ASKED
/* Read-ahead advice walks the page cache over the whole window, which costs
 * more than the copy when the recording is cached (as one just recorded or
 * read is). So advice starts only when the first window's first byte is not
 * in the cache, or when a read finds bytes that are not. */
static int cached_at(int fd, uint64_t position)
{
    uint8_t byte;
    struct iovec v = {&byte, 1};
    return preadv2(fd, &v, 1, (off_t)position, RWF_NOWAIT) == 1;
}

/* pread, from the cache alone while no advice is given: bytes that are not
 * there turn advice on and are read as usual. */
static ssize_t read_piece(or_planio_file* h, uint8_t* to, size_t count, uint64_t position)
{
    if (!h->advise) {
        struct iovec v = {to, count};
        const ssize_t n = preadv2(h->lanes.fd[0], &v, 1, (off_t)position, RWF_NOWAIT);
        if (n == (ssize_t)count || (n >= 0 && position + (uint64_t)n >= (uint64_t)h->file_size))
            return n;
        h->advise = 1;
        if (n > 0)
            return n;
    }
    return pread(h->lanes.fd[0], to, count, (off_t)position);
}
#endif

static void planio_file_free(or_planio_file* h)
{
    if (!h)
        return;
    for (int i = 0; i < MAX_BUFFERS; ++i) {
        or_slot* s = &h->slots[i];
        if (s->pending)
            plan_wait(s);  /* waited for, not cancelled: see drop_buffer */
        free(s->data);
    }
    free(h->piece);
    lanes_close(&h->lanes);
    free(h->plan);
    free(h);
}

OSTRELALIB_API or_planio_file* planio_file_open(const or_path_char* path, uint8_t value_size,
                                                uint8_t value_type, const or_plan_entry_t* plan,
                                                size_t count, unsigned int depth)
{
    if (!path || value_size == 0 || !plan || count == 0)
        return NULL;
    if (depth == 0)
        depth = 1;
    if (depth > MAX_BUFFERS)
        depth = MAX_BUFFERS;
    if (depth > count)
        depth = (unsigned int)count;
    size_t plan_bytes;
    if (!mul_size(count, sizeof *plan, &plan_bytes))
        return NULL;
    or_planio_file* h = calloc(1, sizeof *h);
    if (!h)
        return NULL;
    lanes_init(&h->lanes);
    h->value_size = value_size;
    h->value_type = value_type;
    h->depth = depth;
    h->count = count;
    h->convert = or_convert_for_this_cpu();
    h->plan = malloc(plan_bytes);
    if (!h->plan) {
        planio_file_free(h);
        return NULL;
    }
    memcpy(h->plan, plan, plan_bytes);
    const int fd = open_read_only(path);
    if (fd < 0 || !file_size_of(fd, &h->file_size)) {
        if (fd >= 0)
            close(fd);
        planio_file_free(h);
        return NULL;
    }
    lanes_open(&h->lanes, fd);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t bytes = (uint64_t)h->plan[i].value_count * value_size;
        if (bytes > h->slot_size)
            h->slot_size = bytes;
    }
    if (h->slot_size == 0 || h->slot_size > SIZE_MAX) {
        planio_file_free(h);
        return NULL;
    }
#if PLAN_READ_WHEN_ASKED
    /* windows read when asked are read one at a time, a piece at a time: one
     * buffer serves every slot */
    h->piece = malloc(h->slot_size > DEFERRED_PIECE ? DEFERRED_PIECE : (size_t)h->slot_size);
    if (!h->piece) {
        planio_file_free(h);
        return NULL;
    }
    h->advise = !cached_at(fd, h->plan[0].file_pos);
#else
    for (uint32_t i = 0; i < depth; ++i) {
        h->slots[i].data = malloc((size_t)h->slot_size);
        if (!h->slots[i].data) {
            planio_file_free(h);
            return NULL;
        }
    }
#endif
    plan_prime(h, 0);
    return h;
}

/* A window read and converted piece by piece; the values
 * written, or 0 with the reason in *status. */

static size_t plan_read_deferred(or_planio_file* h, or_slot* s, float* out, uint32_t* status)
{
    const uint64_t position = h->plan[s->index].file_pos;
    const size_t piece = DEFERRED_PIECE / h->value_size * h->value_size;
    size_t done = 0;
    size_t written = 0;
    uint32_t error = 0;
    while (done < s->byte_count) {
        const size_t want = s->byte_count - done < piece ? (size_t)(s->byte_count - done) : piece;
        size_t got = 0;
        while (got < want) {
            const ssize_t n = read_piece(h, h->piece + got, want - got, position + done + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = n < 0 && errno ? (uint32_t)errno : OR_READ_ERR_SHORT_READ;
                break;
            }
            got += (size_t)n;
        }
        const size_t units = got / h->value_size;
        if (units > 0) {
            const size_t w = or_copy_data(h->convert, h->value_type, h->value_size, units, h->piece, out + written);
            if (w == 0) {
                set_status(status, OR_READ_ERR_FORMAT);
                return 0;
            }
            written += w;
            done += units * h->value_size;
        }
        if (got < want)
            break;
    }
    const uint64_t units = done / h->value_size;
    if (units == 0) {
        set_status(status, error ? error : OR_READ_ERR_SHORT_READ);
        return 0;
    }
    set_status(status, units < h->plan[s->index].value_count ? OR_READ_ERR_SHORT_READ : OR_READ_OK);
    return written;
}

OSTRELALIB_API size_t planio_file_read(or_planio_file* h, size_t index, float* out,
                                       uint32_t* status)
{
    set_status(status, OR_READ_OK);
    if (!h || !out || index >= h->count) {
        set_status(status, OR_READ_ERR_ARGUMENT);
        return 0;
    }
    or_slot* s = slot_of(h, index);
    if (!slot_holds(s, index))
        plan_prime(h, index);
    if (PLAN_READ_WHEN_ASKED && slot_holds(s, index)) {
        const size_t written = plan_read_deferred(h, s, out, status);
        s->holds = 0;
        plan_issue(h, index + h->depth);
        return written;
    }
    if (slot_holds(s, index) && plan_wait(s)) {
        const uint64_t n = s->byte_count / h->value_size;
        const uint32_t read_status =
            n < h->plan[index].value_count ? OR_READ_ERR_SHORT_READ : OR_READ_OK;
        if (n == 0) {
            set_status(status, s->error ? s->error : read_status);
            return 0;
        }
        const size_t written = or_copy_data(h->convert, h->value_type, h->value_size, (size_t)n, s->data, out);
        set_status(status, written == 0 ? OR_READ_ERR_FORMAT : read_status);
        s->holds = 0;
        plan_issue(h, index + h->depth);
        return written;
    }
    set_status(status, s->error ? s->error : OR_READ_ERR_SHORT_READ);
    return 0;
}

OSTRELALIB_API void planio_file_close(or_planio_file* h)
{
    planio_file_free(h);
}
