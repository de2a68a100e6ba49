/* ostrelalib: per-sample signal loops: phase-locked loops, mixers and the FM
 * co-channel split trellis. The recording readers and the unit conversion
 * are in ostrelalib_readers.c and ostrelalib_convert.c. */
#define _GNU_SOURCE
#define OSTRELALIB_BUILD
#include "ostrelalib_internal.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

OSTRELALIB_API int ostrelalib_abi_version(void)
{
    return OSTRELALIB_ABI_VERSION;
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

/* The four lanes o, o r, o r^2, o r^3 of a span that starts at oscillator o. */
static inline void mixer32_lanes(double mre, double mim, double rr, double ri, float* lr, float* li)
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

#if HAVE_AVX2_KERNELS
#define MIXER32_SPANS 4

/* MIXER32_SPANS whole spans of RENORM_INTERVAL samples at once, each with
 * its own four lanes (lr, li: four per span, the spans one after another).
 * Every span's lanes are a chain of their own, so two spans share a vector
 * and two vectors run side by side instead of one chain waiting on itself;
 * each lane sees the operations of the one-span loop in the same order (no
 * fused multiply-add), so the samples are that loop's to the bit. */
AVX2 static void mixer32_spans_avx2(float* data, const float* lr, const float* li, float r4r, float r4i)
{
    const __m256 kr = _mm256_set1_ps(r4r), ki = _mm256_set1_ps(r4i);
    __m256 ar = _mm256_loadu_ps(lr), ai = _mm256_loadu_ps(li);         /* spans 0 and 1 */
    __m256 br = _mm256_loadu_ps(lr + 8), bi = _mm256_loadu_ps(li + 8); /* spans 2 and 3 */
    float* s0 = data;
    float* s1 = data + 2 * RENORM_INTERVAL;
    float* s2 = data + 4 * RENORM_INTERVAL;
    float* s3 = data + 6 * RENORM_INTERVAL;
    for (int g = 0; g < RENORM_INTERVAL / 4; ++g) {
        const size_t at = 8 * (size_t)g;
#define MIXER32_PAIR(p, q, lr_, li_)                                                              \
    do {                                                                                          \
        const __m256 u = _mm256_loadu_ps((p) + at), v = _mm256_loadu_ps((q) + at);               \
        const __m256 lo = _mm256_permute2f128_ps(u, v, 0x20), hi = _mm256_permute2f128_ps(u, v, 0x31); \
        const __m256 xr = _mm256_shuffle_ps(lo, hi, 0x88), xi = _mm256_shuffle_ps(lo, hi, 0xdd); \
        const __m256 yr = _mm256_sub_ps(_mm256_mul_ps(xr, lr_), _mm256_mul_ps(xi, li_));         \
        const __m256 yi = _mm256_add_ps(_mm256_mul_ps(xr, li_), _mm256_mul_ps(xi, lr_));         \
        const __m256 e = _mm256_unpacklo_ps(yr, yi), f = _mm256_unpackhi_ps(yr, yi);            \
        _mm256_storeu_ps((p) + at, _mm256_permute2f128_ps(e, f, 0x20));                          \
        _mm256_storeu_ps((q) + at, _mm256_permute2f128_ps(e, f, 0x31));                          \
        const __m256 t = _mm256_sub_ps(_mm256_mul_ps(lr_, kr), _mm256_mul_ps(li_, ki));          \
        li_ = _mm256_add_ps(_mm256_mul_ps(lr_, ki), _mm256_mul_ps(li_, kr));                     \
        lr_ = t;                                                                                  \
    } while (0)
        MIXER32_PAIR(s0, s1, ar, ai);
        MIXER32_PAIR(s2, s3, br, bi);
#undef MIXER32_PAIR
    }
}

static int mixer32_use_avx2(void)
{
    static int known = -1; /* cpuid traps to the hypervisor in a VM: asked once */
    int v = __atomic_load_n(&known, __ATOMIC_RELAXED);
    if (v < 0) {
        v = or_cpu_has_avx2();
        __atomic_store_n(&known, v, __ATOMIC_RELAXED);
    }
    return v;
}
#endif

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
    int start = 0;
#if HAVE_AVX2_KERNELS
    if (count >= MIXER32_SPANS * RENORM_INTERVAL && mixer32_use_avx2()) {
        /* whole spans, MIXER32_SPANS at a time: their starts come from the
           double oscillator alone, so they are known before any is mixed */
        const double cr = cos(RENORM_INTERVAL * angle), ci = sin(RENORM_INTERVAL * angle);
        for (; count - start >= MIXER32_SPANS * RENORM_INTERVAL; start += MIXER32_SPANS * RENORM_INTERVAL) {
            float lr[4 * MIXER32_SPANS], li[4 * MIXER32_SPANS];
            for (int b = 0; b < MIXER32_SPANS; ++b) {
                mixer32_lanes(mre, mim, rr, ri, lr + 4 * b, li + 4 * b);
                const double t = mre * cr - mim * ci;
                mim = mre * ci + mim * cr;
                mre = t;
                renormalise_d(&mre, &mim);
            }
            mixer32_spans_avx2(data + 2 * (size_t)start, lr, li, r4r, r4i);
        }
    }
#endif
    for (; start < count; start += RENORM_INTERVAL) {
        const int n = count - start < RENORM_INTERVAL ? count - start : RENORM_INTERVAL;
        float* block = data + 2 * (size_t)start;
        /* four lanes o, o r, o r^2, o r^3, each advanced by r^4 per group */
        float lr[4], li[4];
        mixer32_lanes(mre, mim, rr, ri, lr, li);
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
    const int avx2 = or_cpu_has_avx2();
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
