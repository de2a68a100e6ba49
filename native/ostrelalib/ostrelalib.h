/* ostrelalib: per-sample signal loops and recording file readers.
 *
 * Plain C interface, loaded at run time by the program. The library keeps no
 * global state: all state lives in a reader handle owned by the
 * caller or in arguments the caller passes and gets back. A handle is used by
 * one thread at a time; different handles are independent.
 */
#ifndef OSTRELALIB_H
#define OSTRELALIB_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(OSTRELALIB_BUILD)
#    define OSTRELALIB_API __declspec(dllexport)
#  else
#    define OSTRELALIB_API __declspec(dllimport)
#  endif
#else
#  define OSTRELALIB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define OSTRELALIB_ABI_VERSION 8

/* Reason codes stored in a read's status word; any other non-zero value is
 * an operating-system error number (errno). */
#define OR_READ_OK 0u
#define OR_READ_ERR_ARGUMENT 0xF0000001u   /* no handle, no destination, impossible request */
#define OR_READ_ERR_PAST_EOF 0xF0000002u   /* request starts at or past the end of the file */
#define OR_READ_ERR_TOO_LARGE 0xF0000003u  /* plan window larger than a slot */
#define OR_READ_ERR_SHORT_READ 0xF0000004u /* the file ended inside the request */
#define OR_READ_ERR_FORMAT 0xF0000005u     /* unsupported (value_type, value_size) */
#define OR_READ_ERR_NO_BUFFER 0xF0000006u  /* read-ahead found no buffer to reuse */
#define OR_READ_ERR_NO_MEMORY 0xF0000007u  /* synchronous byte buffer could not grow */

/* Stored unit kinds (value_type); value_size is the unit's width in bytes.
 * Supported pairs: (0,1) (0,2) (0,3) (0,4) signed, (1,1) unsigned byte,
 * (1,9) four packed 18-bit values, (2,4) float32, (3,8) float64. */
#define OR_VALUE_SIGNED 0
#define OR_VALUE_UNSIGNED 1
#define OR_VALUE_FLOAT 2
#define OR_VALUE_DOUBLE 3

/* One window of a plan-driven reader: 16 bytes, no implicit padding. */
typedef struct or_plan_entry_t {
    uint64_t file_pos;    /* byte position of the window in the file */
    uint32_t value_count; /* stored units of the window */
    uint32_t reserved;    /* 0, never read */
} or_plan_entry_t;

typedef struct or_io_file or_io_file;
typedef struct or_asyncio_file or_asyncio_file;
typedef struct or_planio_file or_planio_file;

/* Paths are null-terminated UTF-8 byte strings (UTF-16 on Windows). */
#if defined(_WIN32)
typedef wchar_t or_path_char;
#else
typedef char or_path_char;
#endif

OSTRELALIB_API int ostrelalib_abi_version(void);

/* Carrier phase-locked loop over count complex128 samples (interleaved
 * doubles). phase and freq in half turns (per sample), phase_difference in
 * radians; all three are read and written back. Rewrites every sample with a
 * locked unit carrier added (turned to zero frequency when fshift != 0).
 * Returns the mean of freq over the block, 0.0 for count <= 0. */
OSTRELALIB_API double pll_core(double* data, int count, double bandwidth, double beta,
                               double* freq, double* phase, double* phase_difference,
                               int fshift);

/* The same loop with beta = sqrt(bw), data only read; writes the oscillator's
 * unit phasor of every sample into vco (count complex128 values). */
OSTRELALIB_API void pll_core_passive(const double* data, int count, double bw, double* freq,
                                     double* phase, double* phase_difference, double* vco);

/* Multiplies count complex samples in place by a running oscillator that
 * advances by angle (radians per sample); the oscillator is written back. */
OSTRELALIB_API void mixer32(float* data, int count, double angle, float* osc_real,
                            float* osc_imag);
OSTRELALIB_API void mixer64(double* data, int count, double angle, double* osc_real,
                            double* osc_imag);

/* Viterbi search for the split signs of two co-channel FM stations over
 * 2^bits states (bits 1..8). Writes size picks (0 or 1). 0, or -1 for bad
 * arguments or no memory (pick untouched then). */
OSTRELALIB_API int fm_split_sequence(const double* p0, const double* p1, const double* q0,
                                     const double* q1, int size, const double* c1,
                                     const double* c2, int order, double w1, double w2,
                                     unsigned int bits, uint8_t* pick);

/* Synchronous reader. Reads return 1 on success, 0 on failure with the
 * reason in *status (status may be null). A read of count units writes count
 * floats, or 4 * count for the packed 18-bit kind. */
OSTRELALIB_API or_io_file* io_file_open(const or_path_char* path, uint8_t value_size,
                                        uint8_t value_type);
OSTRELALIB_API int io_file_read(or_io_file* handle, uint64_t file_pos, size_t count,
                                float* out, uint32_t* status);
OSTRELALIB_API void io_file_close(or_io_file* handle);

/* Read-ahead reader: buffer_count (2..16) buffers of prefetch_value_count
 * units each, read-ahead starting at file_pos. */
OSTRELALIB_API or_asyncio_file* asyncio_file_open(const or_path_char* path, uint64_t file_pos,
                                                  uint8_t value_size, uint8_t value_type,
                                                  size_t prefetch_value_count,
                                                  unsigned int buffer_count);
OSTRELALIB_API int asyncio_file_read(or_asyncio_file* handle, uint64_t file_pos,
                                     size_t value_count, float* out, uint32_t* status);
OSTRELALIB_API int asyncio_file_seek(or_asyncio_file* handle, uint64_t file_pos);
OSTRELALIB_API void asyncio_file_close(or_asyncio_file* handle);

/* Plan-driven reader: keeps up to depth (1..16) windows of the plan in
 * flight. A read returns the floats written, 0 on failure. */
OSTRELALIB_API or_planio_file* planio_file_open(const or_path_char* path, uint8_t value_size,
                                                uint8_t value_type, const or_plan_entry_t* plan,
                                                size_t count, unsigned int depth);
OSTRELALIB_API size_t planio_file_read(or_planio_file* handle, size_t index, float* out,
                                       uint32_t* status);
OSTRELALIB_API void planio_file_close(or_planio_file* handle);

#ifdef __cplusplus
}
#endif

#endif
