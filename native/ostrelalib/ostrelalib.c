/* ostrelalib: per-sample signal loops and recording file readers (POSIX). */
#define _GNU_SOURCE
#define OSTRELALIB_BUILD
#include "ostrelalib.h"

#include <aio.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/uio.h>
#endif

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "ostrelalib reads little-endian samples with native loads"
#endif

#define MAX_BUFFERS 16
#define INVALID_FD (-1)

/* ------------------------------------------------------------------------ */
/* Checked arithmetic                                                        */

static int mul_size(size_t a, size_t b, size_t* result)
{
    return !__builtin_mul_overflow(a, b, result);
}

static int add_u64(uint64_t a, uint64_t b, uint64_t* result)
{
    return !__builtin_add_overflow(a, b, result);
}

static void set_status(uint32_t* status, uint32_t code)
{
    if (status)
        *status = code;
}

/* ------------------------------------------------------------------------ */
/* Conversion of stored units to float32                                     */

#define SCALE_2_7 (1.0f / 128.0f)
#define SCALE_2_15 (1.0f / 32768.0f)
#define SCALE_2_31 (1.0f / 2147483648.0f)

/* Whole groups first: fixed trip counts let the compiler vectorise them
 * without a scalar epilogue; the rest goes unit by unit. */
#define GROUP_8BIT 16
#define GROUP_16BIT 8
#define GROUP_24BIT 8
#define GROUP_32BIT 4

static void convert_s8(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_8BIT <= count; i += GROUP_8BIT)
        for (size_t k = 0; k < GROUP_8BIT; ++k)
            dst[i + k] = (float)(int8_t)src[i + k] * SCALE_2_7;
    for (; i < count; ++i)
        dst[i] = (float)(int8_t)src[i] * SCALE_2_7;
}

static void convert_u8(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_8BIT <= count; i += GROUP_8BIT)
        for (size_t k = 0; k < GROUP_8BIT; ++k)
            dst[i + k] = (float)src[i + k] * SCALE_2_7 - 1.0f;
    for (; i < count; ++i)
        dst[i] = (float)src[i] * SCALE_2_7 - 1.0f;
}

static inline int16_t load_s16(const uint8_t* p)
{
    int16_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static void convert_s16(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_16BIT <= count; i += GROUP_16BIT) {
        int16_t v[GROUP_16BIT];
        memcpy(v, src + 2 * i, sizeof v);
        for (size_t k = 0; k < GROUP_16BIT; ++k)
            dst[i + k] = (float)v[k] * SCALE_2_15;
    }
    for (; i < count; ++i)
        dst[i] = (float)load_s16(src + 2 * i) * SCALE_2_15;
}

/* b0 b1 b2 placed in the upper three bytes of a 32-bit integer. */
static inline float s24_value(const uint8_t* p)
{
    uint32_t u = ((uint32_t)p[0] << 8) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 24);
    return (float)(int32_t)u * SCALE_2_31;
}

static void convert_s24(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_24BIT <= count; i += GROUP_24BIT)
        for (size_t k = 0; k < GROUP_24BIT; ++k)
            dst[i + k] = s24_value(src + 3 * (i + k));
    for (; i < count; ++i)
        dst[i] = s24_value(src + 3 * i);
}

static void convert_s32(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_32BIT <= count; i += GROUP_32BIT) {
        int32_t v[GROUP_32BIT];
        memcpy(v, src + 4 * i, sizeof v);
        for (size_t k = 0; k < GROUP_32BIT; ++k)
            dst[i + k] = (float)v[k] * SCALE_2_31;
    }
    for (; i < count; ++i) {
        int32_t v;
        memcpy(&v, src + 4 * i, sizeof v);
        dst[i] = (float)v * SCALE_2_31;
    }
}

/* Four 18-bit values in 9 bytes: the upper 16 bits of value k in bytes 2k and
 * 2k+1, the two low bits of every value in byte 8 (value 0 in bits 7-6). The
 * value sits in bits 6..23 of a 32-bit integer with half a step (bit 5) added. */
static void convert_packed18(size_t count, const uint8_t* src, float* dst)
{
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* unit = src + 9 * i;
        int16_t upper[4];
        memcpy(upper, unit, sizeof upper);
        const uint32_t low = unit[8];
        for (int k = 0; k < 4; ++k) {
            const int32_t bits = (int32_t)((low >> (6 - 2 * k)) & 3u);
            const int32_t v = (int32_t)upper[k] * 256 + bits * 64 + 32;
            dst[4 * i + (size_t)k] = (float)v * SCALE_2_31;
        }
    }
}

static void convert_f64(size_t count, const uint8_t* src, float* dst)
{
    size_t i = 0;
    for (; i + GROUP_32BIT <= count; i += GROUP_32BIT) {
        double v[GROUP_32BIT];
        memcpy(v, src + 8 * i, sizeof v);
        for (size_t k = 0; k < GROUP_32BIT; ++k)
            dst[i + k] = (float)v[k];
    }
    for (; i < count; ++i) {
        double v;
        memcpy(&v, src + 8 * i, sizeof v);
        dst[i] = (float)v;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define HAVE_AVX2_KERNELS 1

/* AVX2 present and its register state enabled by the operating system. */
static int cpu_has_avx2(void)
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return 0;
    unsigned xcr0, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 6u) != 6u)
        return 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return 0;
    return (b & bit_AVX2) != 0;
}

#define AVX2 __attribute__((target("avx2")))

AVX2 static size_t avx2_s8(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_7);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_cvtepi8_epi32(_mm_loadl_epi64((const __m128i*)(src + i)));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
    }
    return i;
}

AVX2 static size_t avx2_u8(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_7);
    const __m256 one = _mm256_set1_ps(1.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(src + i)));
        _mm256_storeu_ps(dst + i, _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v), scale), one));
    }
    return i;
}

AVX2 static size_t avx2_s16(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_15);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i raw = _mm256_loadu_si256((const __m256i*)(src + 2 * i));
        const __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(raw));
        const __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(raw, 1));
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(lo), scale));
        _mm256_storeu_ps(dst + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(hi), scale));
    }
    return i;
}

/* Eight 3-byte units per step, taken as two 16-byte loads of four units
 * each; the second load reaches 4 bytes past the group, so the loop stops
 * while two more units remain. */
AVX2 static size_t avx2_s24(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_31);
    const __m256i place = _mm256_setr_epi8(
        -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
        -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    size_t i = 0;
    for (; i + 10 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(src + 3 * i));
        const __m128i b = _mm_loadu_si128((const __m128i*)(src + 3 * i + 12));
        const __m256i v = _mm256_shuffle_epi8(_mm256_set_m128i(b, a), place);
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
    }
    return i;
}

/* Two packed units (eight values) per step from two 16-byte loads; the
 * second reaches 7 bytes past the pair, so the loop stops while one more
 * unit remains. Upper words go to bits 8..23 sign-extended, the low bits of
 * value k are shifted up by 2k into bits 6..7, and bit 5 is the half step. */
AVX2 static size_t avx2_packed18(size_t count, const uint8_t* src, float* dst)
{
    const __m256 scale = _mm256_set1_ps(SCALE_2_31);
    const __m256i upper_bytes = _mm256_setr_epi8(
        -1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7,
        -1, -1, 0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, 6, 7);
    const __m256i low_byte = _mm256_setr_epi8(
        8, -1, -1, -1, 8, -1, -1, -1, 8, -1, -1, -1, 8, -1, -1, -1,
        8, -1, -1, -1, 8, -1, -1, -1, 8, -1, -1, -1, 8, -1, -1, -1);
    const __m256i low_shift = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m256i low_mask = _mm256_set1_epi32(0xC0);
    const __m256i half = _mm256_set1_epi32(32);
    size_t i = 0;
    for (; i + 3 <= count; i += 2) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(src + 9 * i));
        const __m128i b = _mm_loadu_si128((const __m128i*)(src + 9 * i + 9));
        const __m256i raw = _mm256_set_m128i(b, a);
        const __m256i upper = _mm256_srai_epi32(_mm256_shuffle_epi8(raw, upper_bytes), 8);
        const __m256i low = _mm256_and_si256(
            _mm256_sllv_epi32(_mm256_shuffle_epi8(raw, low_byte), low_shift), low_mask);
        const __m256i v = _mm256_or_si256(_mm256_or_si256(upper, low), half);
        _mm256_storeu_ps(dst + 4 * i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
    }
    return i;
}
#endif

/* Whether the pair converts, and the floats one unit yields (0: unsupported). */
static size_t floats_per_unit(uint8_t value_type, uint8_t value_size)
{
    switch (value_type) {
    case OR_VALUE_SIGNED:
        return (value_size >= 1 && value_size <= 4) ? 1 : 0;
    case OR_VALUE_UNSIGNED:
        return value_size == 1 ? 1 : value_size == 9 ? 4 : 0;
    case OR_VALUE_FLOAT:
        return value_size == 4 ? 1 : 0;
    case OR_VALUE_DOUBLE:
        return value_size == 8 ? 1 : 0;
    default:
        return 0;
    }
}

/* Vector kernels chosen once per handle at open. */
typedef struct or_convert {
    int avx2;
} or_convert;

static or_convert convert_for_this_cpu(void)
{
    or_convert c = {0};
#if HAVE_AVX2_KERNELS
    c.avx2 = cpu_has_avx2();
#endif
    return c;
}

/* Converts count stored units; returns the floats written, 0 for an
 * unsupported pair (nothing written then). The vector kernels take the bulk
 * and the portable loops the rest, with the same values. */
static size_t copy_data(or_convert how, uint8_t value_type, uint8_t value_size, size_t count,
                        const uint8_t* src, float* dst)
{
    const size_t per_unit = floats_per_unit(value_type, value_size);
    if (per_unit == 0 || count == 0)
        return 0;
    size_t done = 0;
    const int kind = value_type * 16 + value_size;
#if HAVE_AVX2_KERNELS
    if (how.avx2) {
        switch (kind) {
        case OR_VALUE_SIGNED * 16 + 1: done = avx2_s8(count, src, dst); break;
        case OR_VALUE_SIGNED * 16 + 2: done = avx2_s16(count, src, dst); break;
        case OR_VALUE_SIGNED * 16 + 3: done = avx2_s24(count, src, dst); break;
        case OR_VALUE_UNSIGNED * 16 + 1: done = avx2_u8(count, src, dst); break;
        case OR_VALUE_UNSIGNED * 16 + 9: done = avx2_packed18(count, src, dst); break;
        default: break;
        }
    }
#else
    (void)how;
#endif
    const size_t rest = count - done;
    src += done * value_size;
    dst += done * per_unit;
    switch (kind) {
    case OR_VALUE_SIGNED * 16 + 1: convert_s8(rest, src, dst); break;
    case OR_VALUE_SIGNED * 16 + 2: convert_s16(rest, src, dst); break;
    case OR_VALUE_SIGNED * 16 + 3: convert_s24(rest, src, dst); break;
    case OR_VALUE_SIGNED * 16 + 4: convert_s32(rest, src, dst); break;
    case OR_VALUE_UNSIGNED * 16 + 1: convert_u8(rest, src, dst); break;
    case OR_VALUE_UNSIGNED * 16 + 9: convert_packed18(rest, src, dst); break;
    case OR_VALUE_FLOAT * 16 + 4: memcpy(dst, src, rest * sizeof(float)); break;
    case OR_VALUE_DOUBLE * 16 + 8: convert_f64(rest, src, dst); break;
    default: return 0;
    }
    return count * per_unit;
}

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

OSTRELALIB_API int ostrelalib_abi_version(void)
{
    return OSTRELALIB_ABI_VERSION;
}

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
    h->convert = convert_for_this_cpu();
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
    if (!direct && copy_data(h->convert, h->value_type, h->value_size, count, raw, out) == 0) {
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
        free(b->data);
    }
    lanes_close(&h->lanes);
    free(h);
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
    h->convert = convert_for_this_cpu();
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
    for (uint32_t i = 0; i < h->buffer_count; ++i) {
        h->buffers[i].data = malloc(buffer_size);
        if (!h->buffers[i].data) {
            asyncio_file_free(h);
            return NULL;
        }
    }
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
        const size_t written = copy_data(h->convert, h->value_type, h->value_size, (size_t)n,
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
    h->convert = convert_for_this_cpu();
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
    /* a window read when asked passes a piece at a time: a slot needs no more */
    const size_t slot_bytes = PLAN_READ_WHEN_ASKED && h->slot_size > DEFERRED_PIECE ? DEFERRED_PIECE
                                                                                     : (size_t)h->slot_size;
    for (uint32_t i = 0; i < depth; ++i) {
        h->slots[i].data = malloc(slot_bytes);
        if (!h->slots[i].data) {
            planio_file_free(h);
            return NULL;
        }
    }
    plan_prime(h, 0);
    return h;
}

/* A window read and converted piece by piece through its slot; the values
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
            const ssize_t n = pread(h->lanes.fd[0], s->data + got, want - got, (off_t)(position + done + got));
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
            const size_t w = copy_data(h->convert, h->value_type, h->value_size, units, s->data, out + written);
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
        const size_t written = copy_data(h->convert, h->value_type, h->value_size, (size_t)n, s->data, out);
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

/* ------------------------------------------------------------------------ */
/* Phase-locked loops                                                        */

#define PI 3.14159265358979323846

/* One loop step shared by both loops: advances the state by the error of the
 * previous sample and measures this sample's error against the oscillator
 * (c, s) of the phase before the update. */
static inline void pll_step(double re, double im, double bandwidth, double beta, double* freq,
                            double* phase, double* phase_difference, double* c, double* s)
{
    *s = sin(PI * *phase);
    *c = cos(PI * *phase);
    *freq += bandwidth * *phase_difference;
    *phase += beta * *phase_difference + *freq;
    if (*phase >= 2.0 || *phase <= -2.0)
        *phase = fmod(*phase, 2.0);
    *phase_difference = atan2(im * *c - re * *s, re * *c + im * *s);
}

OSTRELALIB_API double pll_core(double* data, int count, double bandwidth, double beta,
                               double* freq, double* phase, double* phase_difference,
                               int fshift)
{
    if (count <= 0)
        return 0.0;
    double f = *freq, p = *phase, d = *phase_difference;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        double* x = data + 2 * (size_t)i;
        const double re = x[0], im = x[1];
        double c, s;
        pll_step(re, im, bandwidth, beta, &f, &p, &d, &c, &s);
        if (fshift) {
            x[0] = re * c + im * s + 1.0;
            x[1] = im * c - re * s;
        } else {
            x[0] = re + c;
            x[1] = im + s;
        }
        sum += f;
    }
    *freq = f;
    *phase = fmod(p, 2.0);
    *phase_difference = d;
    return sum / count;
}

OSTRELALIB_API void pll_core_passive(const double* data, int count, double bw, double* freq,
                                     double* phase, double* phase_difference, double* vco)
{
    const double beta = sqrt(bw);
    double f = *freq, p = *phase, d = *phase_difference;
    for (int i = 0; i < count; ++i) {
        const double* x = data + 2 * (size_t)i;
        double c, s;
        pll_step(x[0], x[1], bw, beta, &f, &p, &d, &c, &s);
        vco[2 * (size_t)i] = c;
        vco[2 * (size_t)i + 1] = s;
    }
    *freq = f;
    *phase = fmod(p, 2.0);
    *phase_difference = d;
}

/* ------------------------------------------------------------------------ */
/* Mixers                                                                    */

#define RENORM_INTERVAL 1024

/* One Newton step of the oscillator back towards unit magnitude. */
static inline void renormalise_d(double* re, double* im)
{
    const double g = (3.0 - (*re * *re + *im * *im)) * 0.5;
    *re *= g;
    *im *= g;
}

OSTRELALIB_API void mixer32(float* data, int count, double angle, float* osc_real,
                            float* osc_imag)
{
    if (count <= 0)
        return;
    const double rr = cos(angle), ri = sin(angle);
    const double r2r = rr * rr - ri * ri, r2i = 2 * rr * ri;
    const float r4r = (float)(r2r * r2r - r2i * r2i), r4i = (float)(2 * r2r * r2i);
    const float rfr = (float)rr, rfi = (float)ri;
    /* The float lanes start afresh every RENORM_INTERVAL samples from an
       oscillator kept in double, so the rounding of r^4 to float (up to 1e-8
       rad a sample) never adds up into a frequency error. */
    double mre = *osc_real, mim = *osc_imag;
    for (int start = 0; start < count; start += RENORM_INTERVAL) {
        const int n = count - start < RENORM_INTERVAL ? count - start : RENORM_INTERVAL;
        float* block = data + 2 * (size_t)start;
        /* four lanes o, o r, o r^2, o r^3, each advanced by r^4 per group */
        float lr[4], li[4];
        {
            double ore = mre, oim = mim;
            for (int k = 0; k < 4; ++k) {
                lr[k] = (float)ore;
                li[k] = (float)oim;
                const double t = ore * rr - oim * ri;
                oim = ore * ri + oim * rr;
                ore = t;
            }
        }
#if defined(__x86_64__)
        const int groups = n / 4;
#else
        const int groups = 0; /* other processors run the sample-by-sample rule */
#endif
        for (int g = 0; g < groups; ++g) {
            float* x = block + 8 * (size_t)g;
            for (int k = 0; k < 4; ++k) {
                const float xr = x[2 * k], xi = x[2 * k + 1];
                x[2 * k] = xr * lr[k] - xi * li[k];
                x[2 * k + 1] = xr * li[k] + xi * lr[k];
            }
            for (int k = 0; k < 4; ++k) {
                const float t = lr[k] * r4r - li[k] * r4i;
                li[k] = lr[k] * r4i + li[k] * r4r;
                lr[k] = t;
            }
        }
        float ore = lr[0], oim = li[0];
        for (int i = groups * 4; i < n; ++i) {
            float* x = block + 2 * (size_t)i;
            const float xr = x[0], xi = x[1];
            x[0] = xr * ore - xi * oim;
            x[1] = xr * oim + xi * ore;
            const float t = ore * rfr - oim * rfi;
            oim = ore * rfi + oim * rfr;
            ore = t;
        }
        /* the oscillator after these n samples, in double; renormalised
           after every RENORM_INTERVAL samples of the call */
        const double cr = cos(n * angle), ci = sin(n * angle);
        const double t = mre * cr - mim * ci;
        mim = mre * ci + mim * cr;
        mre = t;
        if (n == RENORM_INTERVAL)
            renormalise_d(&mre, &mim);
    }
    *osc_real = (float)mre;
    *osc_imag = (float)mim;
}

OSTRELALIB_API void mixer64(double* data, int count, double angle, double* osc_real,
                            double* osc_imag)
{
    if (count <= 0)
        return;
    const double rr = cos(angle), ri = sin(angle);
    /* two lanes o, o r, each advanced by r^2 per pair */
    double lr[2], li[2];
    lr[0] = *osc_real;
    li[0] = *osc_imag;
    lr[1] = lr[0] * rr - li[0] * ri;
    li[1] = lr[0] * ri + li[0] * rr;
    const double r2r = rr * rr - ri * ri, r2i = 2 * rr * ri;
    int counter = 0;
#if defined(__x86_64__)
    const int pairs = count / 2;
#else
    const int pairs = 0;
#endif
    for (int g = 0; g < pairs; ++g) {
        double* x = data + 4 * (size_t)g;
        for (int k = 0; k < 2; ++k) {
            const double xr = x[2 * k], xi = x[2 * k + 1];
            x[2 * k] = xr * lr[k] - xi * li[k];
            x[2 * k + 1] = xr * li[k] + xi * lr[k];
        }
        for (int k = 0; k < 2; ++k) {
            const double t = lr[k] * r2r - li[k] * r2i;
            li[k] = lr[k] * r2i + li[k] * r2r;
            lr[k] = t;
        }
        counter += 2;
        if (counter == RENORM_INTERVAL) {
            for (int k = 0; k < 2; ++k)
                renormalise_d(&lr[k], &li[k]);
            counter = 0;
        }
    }
    double ore = lr[0], oim = li[0];
    for (int i = pairs * 2; i < count; ++i) {
        double* x = data + 2 * (size_t)i;
        const double xr = x[0], xi = x[1];
        x[0] = xr * ore - xi * oim;
        x[1] = xr * oim + xi * ore;
        const double t = ore * rr - oim * ri;
        oim = ore * ri + oim * rr;
        ore = t;
        if (++counter == RENORM_INTERVAL) {
            renormalise_d(&ore, &oim);
            counter = 0;
        }
    }
    *osc_real = ore;
    *osc_imag = oim;
}

/* ------------------------------------------------------------------------ */
/* FM co-channel split trellis                                               */

/* floor() without a library call on the baseline instruction set, exact for
 * every value; huge values and NaN take the library's floor. */
static inline double floor_fast(double x)
{
    if (!(fabs(x) < 0x1p52))
        return floor(x);
    const double t = (double)(int64_t)x;
    return t > x ? t - 1.0 : t;
}

/* x reduced to [-pi, pi). */
static inline double wrap_phase(double x)
{
    return x - 2 * PI * floor_fast(x / (2 * PI) + 0.5);
}

/* A survivor's step history is its newest step v followed by the window w
 * of the state it continues (newest first): h[0] = v, h[i] = w[i - 1]. The
 * prediction sums c[i] h[i] in four partial sums, lane i mod 4. */
static inline double predict(const double* c, double v, const double* w, int order)
{
    double s0 = c[0] * v, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    if (order >= 4) {
        s1 = c[1] * w[0];
        s2 = c[2] * w[1];
        s3 = c[3] * w[2];
        for (i = 4; i + 4 <= order; i += 4) {
            s0 += c[i] * w[i - 1];
            s1 += c[i + 1] * w[i];
            s2 += c[i + 2] * w[i + 1];
            s3 += c[i + 3] * w[i + 2];
        }
    } else {
        i = 1;
    }
    for (; i < order; ++i)
        s0 += c[i] * w[i - 1];
    return (s0 + s1) + (s2 + s3);
}

static void predict_all(const double* c1, const double* c2, const double* vp, const double* vq,
                        double* const* wp, double* const* wq, size_t n_states, int order, double* pred_p,
                        double* pred_q)
{
    for (size_t m = 0; m < n_states; ++m) {
        pred_p[m] = predict(c1, vp[m], wp[m], order);
        pred_q[m] = predict(c2, vq[m], wq[m], order);
    }
}

#if HAVE_AVX2_KERNELS
/* The same sums with the four partial sums as the lanes of one vector, each
 * lane adding its products in the same order (no fused multiply-add), so
 * the results are the portable loop's to the bit. Four states at a time keep
 * eight independent sums in flight (two at the end of an odd pair count). A window has a readable place before it. */
AVX2 static inline __m256d first_four(double v, const double* w)
{
    return _mm256_blend_pd(_mm256_loadu_pd(w - 1), _mm256_set1_pd(v), 1);
}

AVX2 static inline double lane_sum(__m256d s)
{
    double l[4];
    _mm256_storeu_pd(l, s);
    return (l[0] + l[1]) + (l[2] + l[3]);
}

AVX2 static void predict_all_avx2(const double* c1, const double* c2, const double* vp, const double* vq,
                                  double* const* wp, double* const* wq, size_t n_states, int order,
                                  double* pred_p, double* pred_q)
{
    if (order < 4 || order % 4 != 0 || n_states % 2 != 0) {
        predict_all(c1, c2, vp, vq, wp, wq, n_states, order, pred_p, pred_q);
        return;
    }
    const __m256d k1 = _mm256_loadu_pd(c1), k2 = _mm256_loadu_pd(c2);
    size_t m = 0;
    for (; m + 4 <= n_states; m += 4) {
        const double *a0 = wp[m], *b0 = wq[m], *a1 = wp[m + 1], *b1 = wq[m + 1];
        const double *a2 = wp[m + 2], *b2 = wq[m + 2], *a3 = wp[m + 3], *b3 = wq[m + 3];
        __m256d sp0 = _mm256_mul_pd(k1, first_four(vp[m], a0));
        __m256d sq0 = _mm256_mul_pd(k2, first_four(vq[m], b0));
        __m256d sp1 = _mm256_mul_pd(k1, first_four(vp[m + 1], a1));
        __m256d sq1 = _mm256_mul_pd(k2, first_four(vq[m + 1], b1));
        __m256d sp2 = _mm256_mul_pd(k1, first_four(vp[m + 2], a2));
        __m256d sq2 = _mm256_mul_pd(k2, first_four(vq[m + 2], b2));
        __m256d sp3 = _mm256_mul_pd(k1, first_four(vp[m + 3], a3));
        __m256d sq3 = _mm256_mul_pd(k2, first_four(vq[m + 3], b3));
        for (int i = 4; i < order; i += 4) {
            const __m256d l1 = _mm256_loadu_pd(c1 + i), l2 = _mm256_loadu_pd(c2 + i);
            sp0 = _mm256_add_pd(sp0, _mm256_mul_pd(l1, _mm256_loadu_pd(a0 + i - 1)));
            sq0 = _mm256_add_pd(sq0, _mm256_mul_pd(l2, _mm256_loadu_pd(b0 + i - 1)));
            sp1 = _mm256_add_pd(sp1, _mm256_mul_pd(l1, _mm256_loadu_pd(a1 + i - 1)));
            sq1 = _mm256_add_pd(sq1, _mm256_mul_pd(l2, _mm256_loadu_pd(b1 + i - 1)));
            sp2 = _mm256_add_pd(sp2, _mm256_mul_pd(l1, _mm256_loadu_pd(a2 + i - 1)));
            sq2 = _mm256_add_pd(sq2, _mm256_mul_pd(l2, _mm256_loadu_pd(b2 + i - 1)));
            sp3 = _mm256_add_pd(sp3, _mm256_mul_pd(l1, _mm256_loadu_pd(a3 + i - 1)));
            sq3 = _mm256_add_pd(sq3, _mm256_mul_pd(l2, _mm256_loadu_pd(b3 + i - 1)));
        }
        pred_p[m] = lane_sum(sp0);
        pred_q[m] = lane_sum(sq0);
        pred_p[m + 1] = lane_sum(sp1);
        pred_q[m + 1] = lane_sum(sq1);
        pred_p[m + 2] = lane_sum(sp2);
        pred_q[m + 2] = lane_sum(sq2);
        pred_p[m + 3] = lane_sum(sp3);
        pred_q[m + 3] = lane_sum(sq3);
    }
    for (; m < n_states; m += 2) {
        const double *a0 = wp[m], *b0 = wq[m], *a1 = wp[m + 1], *b1 = wq[m + 1];
        __m256d sp0 = _mm256_mul_pd(k1, first_four(vp[m], a0));
        __m256d sq0 = _mm256_mul_pd(k2, first_four(vq[m], b0));
        __m256d sp1 = _mm256_mul_pd(k1, first_four(vp[m + 1], a1));
        __m256d sq1 = _mm256_mul_pd(k2, first_four(vq[m + 1], b1));
        for (int i = 4; i < order; i += 4) {
            const __m256d l1 = _mm256_loadu_pd(c1 + i), l2 = _mm256_loadu_pd(c2 + i);
            sp0 = _mm256_add_pd(sp0, _mm256_mul_pd(l1, _mm256_loadu_pd(a0 + i - 1)));
            sq0 = _mm256_add_pd(sq0, _mm256_mul_pd(l2, _mm256_loadu_pd(b0 + i - 1)));
            sp1 = _mm256_add_pd(sp1, _mm256_mul_pd(l1, _mm256_loadu_pd(a1 + i - 1)));
            sq1 = _mm256_add_pd(sq1, _mm256_mul_pd(l2, _mm256_loadu_pd(b1 + i - 1)));
        }
        pred_p[m] = lane_sum(sp0);
        pred_q[m] = lane_sum(sq0);
        pred_p[m + 1] = lane_sum(sp1);
        pred_q[m + 1] = lane_sum(sq1);
    }
}
#endif

/* The windows survivors continue, of both stations, newest first, in
 * buffers with HISTORY_ROOM spare places in front: a window is written only
 * for a state that some next state continues (one of few: the survivors
 * soon share their past), by writing one value in front of the window it
 * continued, or, when another state continued that window too, into a copy.
 * Both stations' buffers are assigned alike. */
#define HISTORY_ROOM 512

typedef struct histories {
    double* pool;     /* per station 2 * n_states buffers of cap values */
    size_t cap;       /* values per buffer */
    size_t station;   /* values of one station's buffers */
    size_t top;       /* start of a window written at the top of a buffer */
    size_t* buf;      /* buffer of each window */
    size_t* pos;      /* start of each window */
    size_t* new_buf;
    size_t* new_pos;
    uint8_t* base;    /* per state: the window its history continues */
    uint8_t* new_base;
    uint8_t* window_of;  /* per state: its own window, written this step, or 255 */
    uint8_t* kept;       /* per buffer: a next window lives in it */
    uint8_t* taken;      /* per old window: a first state took its buffer over */
    size_t windows;      /* windows in use */
    double** wp;         /* per state: the window its history continues */
    double** wq;
} histories;

static void free_histories(histories* h)
{
    free(h->pool);
    free(h->buf);
    free(h->wp);
}

static int make_histories(histories* h, size_t n_states, size_t order)
{
    memset(h, 0, sizeof *h);
    h->cap = order + HISTORY_ROOM;
    h->top = HISTORY_ROOM;
    size_t values;
    if (!mul_size(2 * n_states, h->cap, &h->station) || !mul_size(2, h->station, &values))
        return 0;
    h->pool = calloc(values, sizeof(double));
    h->buf = malloc(4 * n_states * sizeof(size_t) + 7 * n_states);
    h->wp = malloc(2 * n_states * sizeof(double*));
    if (!h->pool || !h->buf || !h->wp) {
        free_histories(h);
        return 0;
    }
    h->pos = h->buf + n_states;
    h->new_buf = h->pos + n_states;
    h->new_pos = h->new_buf + n_states;
    h->base = (uint8_t*)(h->new_pos + n_states);
    h->new_base = h->base + n_states;
    h->window_of = h->new_base + n_states;
    h->kept = h->window_of + n_states;
    h->taken = h->kept + 2 * n_states;
    h->wq = h->wp + n_states;
    /* every state starts from one window of zeros */
    h->windows = 1;
    h->buf[0] = 0;
    h->pos[0] = h->top;
    for (size_t k = 0; k < n_states; ++k) {
        h->base[k] = 0;
        h->wp[k] = h->pool + h->top;
        h->wq[k] = h->wp[k] + h->station;
    }
    return 1;
}

/* Next state j continues state back[j]. The windows of the states continued
 * are written: state k's newest steps vp[k], vq[k] before the window it
 * continued. Then each next state's history continues its predecessor's window. */
static void advance_histories(histories* h, size_t n_states, size_t order, const uint8_t* back,
                              const double* vp, const double* vq)
{
    memset(h->window_of, 255, n_states);
    memset(h->taken, 0, h->windows);
    memset(h->kept, 0, 2 * n_states);
    /* the states continued, in order of first use; the first of them on each old window takes its buffer */
    uint8_t order_of[256];
    uint8_t first[256];
    size_t count = 0;
    for (size_t j = 0; j < n_states; ++j) {
        const uint8_t k = back[j];
        if (h->window_of[k] != 255)
            continue;
        h->window_of[k] = (uint8_t)count;
        order_of[count] = k;
        first[count] = !h->taken[h->base[k]];
        if (first[count]) {
            h->taken[h->base[k]] = 1;
            h->kept[h->buf[h->base[k]]] = 1;
        }
        ++count;
    }
    const size_t bytes = (order - 1) * sizeof(double);
    /* copies first, into buffers no next window keeps, before any window moves */
    size_t spare = 0;
    for (size_t n = 0; n < count; ++n) {
        if (first[n])
            continue;
        const size_t k = order_of[n];
        while (h->kept[spare])
            ++spare;
        h->kept[spare] = 1;
        const size_t from = h->buf[h->base[k]] * h->cap + h->pos[h->base[k]];
        double* to = h->pool + spare * h->cap + h->top;
        memcpy(to + 1, h->pool + from, bytes);
        memcpy(to + 1 + h->station, h->pool + h->station + from, bytes);
        to[0] = vp[k];
        to[h->station] = vq[k];
        h->new_buf[n] = spare;
        h->new_pos[n] = h->top;
    }
    for (size_t n = 0; n < count; ++n) {
        if (!first[n])
            continue;
        const size_t k = order_of[n];
        const size_t old = h->base[k];
        double* b = h->pool + h->buf[old] * h->cap;
        size_t at = h->pos[old];
        if (at < 2) {
            /* keep a readable place before the window */
            memmove(b + h->top + 1, b + at, bytes);
            memmove(b + h->station + h->top + 1, b + h->station + at, bytes);
            at = h->top + 1;
        }
        b[at - 1] = vp[k];
        b[h->station + at - 1] = vq[k];
        h->new_buf[n] = h->buf[old];
        h->new_pos[n] = at - 1;
    }
    for (size_t n = 0; n < count; ++n) {
        h->buf[n] = h->new_buf[n];
        h->pos[n] = h->new_pos[n];
    }
    h->windows = count;
    for (size_t j = 0; j < n_states; ++j) {
        const size_t w = h->window_of[back[j]];
        h->base[j] = (uint8_t)w;
        h->wp[j] = h->pool + h->buf[w] * h->cap + h->pos[w];
        h->wq[j] = h->wp[j] + h->station;
    }
}

/* One step of the search: for every state k the cheaper of its two
 * predecessors, the new cost, last phases and steps. */
typedef struct trellis_step_args {
    size_t n_states;
    double a0, a1, b0, b1;  /* candidate phases of this sample: strong 0, 1 and weak 0, 1 */
    double w1, w2;
    const double *cost, *last_p, *last_q, *pred_p, *pred_q;
    double *next_cost, *next_last_p, *next_last_q, *step_p, *step_q;
    uint8_t* back;
} trellis_step_args;

static void trellis_step(const trellis_step_args* s, size_t from)
{
    const size_t half = s->n_states / 2;
    for (size_t k = from; k < s->n_states; ++k) {
        const double a = (k & 1) ? s->a1 : s->a0;
        const double b = (k & 1) ? s->b1 : s->b0;
        const size_t m0 = k >> 1, m1 = m0 + half;
        const double ep0 = wrap_phase(a - s->last_p[m0] - s->pred_p[m0]);
        const double eq0 = wrap_phase(b - s->last_q[m0] - s->pred_q[m0]);
        const double j0 = ep0 * s->w1 * ep0 + s->cost[m0] + eq0 * s->w2 * eq0;
        const double ep1 = wrap_phase(a - s->last_p[m1] - s->pred_p[m1]);
        const double eq1 = wrap_phase(b - s->last_q[m1] - s->pred_q[m1]);
        const double j1 = ep1 * s->w1 * ep1 + s->cost[m1] + eq1 * s->w2 * eq1;
        const int take1 = j1 < j0;
        const size_t m = take1 ? m1 : m0;
        const double ep = take1 ? ep1 : ep0;
        const double eq = take1 ? eq1 : eq0;
        const double sp = ep + s->pred_p[m];
        const double sq = eq + s->pred_q[m];
        s->next_cost[k] = take1 ? j1 : j0;
        s->next_last_p[k] = s->a0 + wrap_phase(s->last_p[m] + sp - s->a0);
        s->next_last_q[k] = s->b0 + wrap_phase(s->last_q[m] + sq - s->b0);
        s->step_p[k] = wrap_phase(sp);
        s->step_q[k] = wrap_phase(sq);
        s->back[k] = (uint8_t)m;
    }
}

#if HAVE_AVX2_KERNELS
AVX2 static inline __m256d wrap_phase4(__m256d x)
{
    const __m256d two_pi = _mm256_set1_pd(2 * PI);
    const __m256d turns = _mm256_floor_pd(_mm256_add_pd(_mm256_div_pd(x, two_pi), _mm256_set1_pd(0.5)));
    return _mm256_sub_pd(x, _mm256_mul_pd(two_pi, turns));
}

/* values[m], values[m], values[m + 1], values[m + 1] */
AVX2 static inline __m256d pairs(const double* values, size_t m)
{
    return _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(values + m)), 0x50);
}

/* The same step four states at a time, with the portable step's operations
 * in its order (no fused multiply-add), so the results agree to the bit. */
AVX2 static void trellis_step_avx2(const trellis_step_args* s)
{
    const size_t half = s->n_states / 2;
    const __m256d a = _mm256_set_pd(s->a1, s->a0, s->a1, s->a0);
    const __m256d b = _mm256_set_pd(s->b1, s->b0, s->b1, s->b0);
    const __m256d a0 = _mm256_set1_pd(s->a0), b0 = _mm256_set1_pd(s->b0);
    const __m256d w1 = _mm256_set1_pd(s->w1), w2 = _mm256_set1_pd(s->w2);
    for (size_t k = 0; k < s->n_states; k += 4) {
        const size_t m0 = k >> 1, m1 = m0 + half;
        const __m256d lp0 = pairs(s->last_p, m0), lp1 = pairs(s->last_p, m1);
        const __m256d lq0 = pairs(s->last_q, m0), lq1 = pairs(s->last_q, m1);
        const __m256d pp0 = pairs(s->pred_p, m0), pp1 = pairs(s->pred_p, m1);
        const __m256d pq0 = pairs(s->pred_q, m0), pq1 = pairs(s->pred_q, m1);
        const __m256d c0 = pairs(s->cost, m0), c1 = pairs(s->cost, m1);
        const __m256d ep0 = wrap_phase4(_mm256_sub_pd(_mm256_sub_pd(a, lp0), pp0));
        const __m256d eq0 = wrap_phase4(_mm256_sub_pd(_mm256_sub_pd(b, lq0), pq0));
        const __m256d j0 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(ep0, w1), ep0), c0),
                                         _mm256_mul_pd(_mm256_mul_pd(eq0, w2), eq0));
        const __m256d ep1 = wrap_phase4(_mm256_sub_pd(_mm256_sub_pd(a, lp1), pp1));
        const __m256d eq1 = wrap_phase4(_mm256_sub_pd(_mm256_sub_pd(b, lq1), pq1));
        const __m256d j1 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(ep1, w1), ep1), c1),
                                         _mm256_mul_pd(_mm256_mul_pd(eq1, w2), eq1));
        const __m256d take1 = _mm256_cmp_pd(j1, j0, _CMP_LT_OQ);
        const __m256d ep = _mm256_blendv_pd(ep0, ep1, take1);
        const __m256d eq = _mm256_blendv_pd(eq0, eq1, take1);
        const __m256d sp = _mm256_add_pd(ep, _mm256_blendv_pd(pp0, pp1, take1));
        const __m256d sq = _mm256_add_pd(eq, _mm256_blendv_pd(pq0, pq1, take1));
        const __m256d lp = _mm256_blendv_pd(lp0, lp1, take1);
        const __m256d lq = _mm256_blendv_pd(lq0, lq1, take1);
        _mm256_storeu_pd(s->next_cost + k, _mm256_blendv_pd(j0, j1, take1));
        _mm256_storeu_pd(s->next_last_p + k,
                         _mm256_add_pd(a0, wrap_phase4(_mm256_sub_pd(_mm256_add_pd(lp, sp), a0))));
        _mm256_storeu_pd(s->next_last_q + k,
                         _mm256_add_pd(b0, wrap_phase4(_mm256_sub_pd(_mm256_add_pd(lq, sq), b0))));
        _mm256_storeu_pd(s->step_p + k, wrap_phase4(sp));
        _mm256_storeu_pd(s->step_q + k, wrap_phase4(sq));
        const int taken = _mm256_movemask_pd(take1);
        for (int i = 0; i < 4; ++i)
            s->back[k + (size_t)i] = (uint8_t)((taken >> i) & 1 ? m1 + (size_t)(i >> 1) : m0 + (size_t)(i >> 1));
    }
}
#endif

OSTRELALIB_API int fm_split_sequence(const double* p0, const double* p1, const double* q0,
                                     const double* q1, int size, const double* c1,
                                     const double* c2, int order, double w1, double w2,
                                     unsigned int bits, uint8_t* pick)
{
    if (size < 1 || order < 1 || bits < 1 || bits > 8)
        return -1;
    const size_t n_states = (size_t)1 << bits;
    size_t pointer_bytes;
    if (!mul_size(n_states, (size_t)size, &pointer_bytes))
        return -1;
    histories h;
    const int made = make_histories(&h, n_states, (size_t)order);
    double* values = calloc(12 * n_states, sizeof(double));
    uint8_t* back = malloc(pointer_bytes);
    if (!made || !values || !back) {
        if (made)
            free_histories(&h);
        free(values);
        free(back);
        return -1;
    }
    double* cost = values;
    double* last_p = values + n_states;
    double* last_q = values + 2 * n_states;
    double* next_cost = values + 3 * n_states;
    double* next_last_p = values + 4 * n_states;
    double* next_last_q = values + 5 * n_states;
    double* pred_p = values + 6 * n_states;
    double* pred_q = values + 7 * n_states;
    double* step_p = values + 8 * n_states;   /* each state's newest steps */
    double* step_q = values + 9 * n_states;
    double* next_step_p = values + 10 * n_states;
    double* next_step_q = values + 11 * n_states;
#if HAVE_AVX2_KERNELS
    const int avx2 = cpu_has_avx2();
#endif

    for (size_t k = 0; k < n_states; ++k) {
        last_p[k] = p0[0];
        last_q[k] = q0[0];
    }
    for (int t = 1; t < size; ++t) {
#if HAVE_AVX2_KERNELS
        if (avx2)
            predict_all_avx2(c1, c2, step_p, step_q, h.wp, h.wq, n_states, order, pred_p, pred_q);
        else
#endif
            predict_all(c1, c2, step_p, step_q, h.wp, h.wq, n_states, order, pred_p, pred_q);
        uint8_t* back_t = back + (size_t)t * n_states;
        const trellis_step_args step = {n_states, p0[t], p1[t], q0[t], q1[t], w1, w2, cost, last_p, last_q,
                                        pred_p, pred_q, next_cost, next_last_p, next_last_q, next_step_p,
                                        next_step_q, back_t};
#if HAVE_AVX2_KERNELS
        if (avx2 && n_states >= 4)
            trellis_step_avx2(&step);
        else
#endif
            trellis_step(&step, 0);
        double best = 1e300;
        for (size_t k = 0; k < n_states; ++k)
            if (next_cost[k] < best)
                best = next_cost[k];
        advance_histories(&h, n_states, (size_t)order, back_t, step_p, step_q);
        for (size_t k = 0; k < n_states; ++k)
            next_cost[k] -= best;
        double* swap;
        swap = cost; cost = next_cost; next_cost = swap;
        swap = last_p; last_p = next_last_p; next_last_p = swap;
        swap = last_q; last_q = next_last_q; next_last_q = swap;
        swap = step_p; step_p = next_step_p; next_step_p = swap;
        swap = step_q; step_q = next_step_q; next_step_q = swap;
    }
    size_t f = 0;
    for (size_t k = 1; k < n_states; ++k)
        if (cost[k] < cost[f])
            f = k;
    for (int t = size - 1; t >= 1; --t) {
        pick[t] = (uint8_t)(f & 1);
        f = back[(size_t)t * n_states + f];
    }
    pick[0] = 0;
    free_histories(&h);
    free(values);
    free(back);
    return 0;
}
