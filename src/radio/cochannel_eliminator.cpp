/*
 * Suppresses one of several AM stations sharing a channel, working on complex samples counted on
 * an absolute clock n. process() appends the new samples to raw, averages them down into history,
 * and at intervals looks there for carriers with a zero-padded FFT. strong_first() then puts the
 * carrier to remove at the front, and choose_target() names the one to keep. eliminate_into()
 * subtracts the front carrier's estimate near that carrier; farther out it nulls the dominant
 * direction of mirrored bin pairs and partly restores the target. Output lags the input because
 * filters and smoothing look ahead, and reset() must mark a break in the input.
 */
#include "radio/cochannel_eliminator.h"

#include "devices/sdr_device_module.h"
#include "dsp/windows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <numeric>

namespace cochannel_eliminator {

namespace {

constexpr double kPi = std::numbers::pi;

// C++ division truncates toward zero, but sample positions before the stream's start are negative
// and need the lower cell: -7 by 4 gives q = -1 with remainder -3, so -2 is returned. b must not
// be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Follows from floor_div by negating twice: -7 by 4 becomes -floor_div(7, 4) = -1.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

// In the default rounding mode ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int round_half_even(double v) { return int(std::nearbyint(v)); }

// The smallest 2^a 3^b 5^c not below n: lengths FFTW transforms fast.
std::size_t fast_length(std::size_t n)
{
    // Tries lengths upward and divides out 2, 3 and 5; a remainder of 1 means no other prime
    // factor. For n = 11 the 11 stays, then 12 reduces to 1 and is returned. Zero is treated as 1.
    for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
        std::size_t r = m;
        for (std::size_t p : {2u, 3u, 5u})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

// out[i] = in[i] * exp(j 2 pi cycles (first + i)); the phasor is computed
// afresh every 1024 samples so that rounding does not build up.
void rotate(std::span<const Complex> in, std::span<Complex> out, double cycles, double first)
{
    constexpr std::size_t kAnchor = 1024;
    const Complex step = std::polar(1.0, 2 * kPi * cycles);
    for (std::size_t a = 0; a < in.size(); a += kAnchor) {
        const double turns = cycles * (first + double(a));
        // The whole turns are dropped before multiplying by 2 pi, since first can be a large
        // sample index and the phase would otherwise lose digits.
        Complex ph = std::polar(1.0, 2 * kPi * (turns - std::floor(turns)));
        const std::size_t end = std::min(in.size(), a + kAnchor);
        for (std::size_t i = a; i < end; ++i) {
            out[i] = in[i] * ph;
            ph *= step;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- settings

const Record& DEFAULTS()
{
    // Built on first call. sanitize() starts from a copy of this record, so a key missing here
    // would have no fallback there.
    static const Record d = {{"restore_db", 4.0}, {"search_hz", 12.0}};
    return d;
}

const std::map<std::string, Limit>& LIMITS()
{
    static const std::map<std::string, Limit> l = {{"restore_db", {0.0, 10.0, 0.5}}, {"search_hz", {2.0, 80.0, 1.0}}};
    return l;
}

// Starts from the defaults and overwrites the known keys, so the result has both keys and nothing
// else. A restore_db of 25 becomes 10, while a value that is absent or yields no number keeps its
// default.
Record sanitize(const Record& settings)
{
    Record out = DEFAULTS();
    if (!settings.is_object())
        return out;
    for (const char* key : {"restore_db", "search_hz"}) {
        if (!settings.contains(key))
            continue;
        const auto value = sdr_device_module::number(settings[key], std::nullopt);
        // std::clamp passes a NaN through, because its comparisons are false, so non-finite values
        // must be turned away first.
        if (!value || !std::isfinite(*value))
            continue;
        const Limit& limit = LIMITS().at(key);
        out[key] = std::clamp(*value, limit.minimum, limit.maximum);
    }
    return out;
}

// --------------------------------------------------------- carrier functions

std::vector<double> _band_taps(int side, double half_bw, double fs)
{
    const std::size_t length = std::size_t(2 * side + 1);
    // At least eight times the filter length, so the impulse response has room to die away before
    // it wraps round. A side of 10 gives 21 taps and 256 points.
    const std::size_t nfft = std::bit_ceil(8 * length);
    fftw_planner::InplacePair plan;
    plan.make(nfft);
    Complex* buf = plan.data();
    const double edge = half_bw * 0.5;
    for (std::size_t k = 0; k < nfft; ++k) {
        const double f = double(k < nfft / 2 ? k : nfft - k) * fs / double(nfft);
        // The response is 1 up to half of half_bw, 0.5 at half_bw and 0 from 1.5 times half_bw,
        // with a cosine-shaped slope between.
        const double mask = std::clamp((half_bw + edge - f) / (2 * edge), 0.0, 1.0);
        buf[k] = 0.5 - 0.5 * std::cos(kPi * mask);
    }
    plan.backward();
    const auto taper = windows::kaiser(length, 8.0, true);
    std::vector<double> taps(length);
    for (int d = -side; d <= side; ++d) {
        // The inverse transform leaves negative times at the end of the buffer: d = -1 is read
        // from nfft - 1.
        const std::size_t at = d < 0 ? nfft - std::size_t(-d) : std::size_t(d);
        taps[std::size_t(d + side)] = buf[at].real() * taper[std::size_t(d + side)];
    }
    // Dividing by the sum sets the gain at 0 Hz and also cancels the factor nfft that the unscaled
    // inverse transform leaves in.
    const double sum = std::accumulate(taps.begin(), taps.end(), 0.0);
    for (double& t : taps)
        t /= sum;
    return taps;
}

// Convenience form with throwaway work space, so buffer and plan are built anew on each call.
std::vector<double> detect_carriers(std::span<const Complex> history, double fs, double search_hz)
{
    DetectWork work;
    return detect_carriers(history, fs, search_hz, work);
}

// Returns carrier frequencies within search_hz of 0 Hz, strongest first. Peaks of the windowed
// spectrum must pass a prominence test, a level floor relative to the strongest, a minimum spacing
// and the mirror test.
std::vector<double> detect_carriers(std::span<const Complex> history, double fs, double search_hz, DetectWork& work)
{
    const std::size_t n = history.size();
    const std::size_t pad = 8 * n;
    // The plan is bound to this buffer and length, so both are replaced together. This comes
    // before the samples are written, as FFTW planning may overwrite the array.
    if (work.length != pad) {
        work.buffer = fftw_planner::alloc_complex(pad);
        work.forward = fftw_planner::plan_inplace(pad, work.buffer.get(), FFTW_FORWARD);
        work.length = pad;
    }
    Complex* buf = reinterpret_cast<Complex*>(work.buffer.get());
    if (work.window.size() != n)
        work.window = windows::hann(n, true);
    const std::vector<double>& w = work.window;
    for (std::size_t m = 0; m < n; ++m)
        buf[m] = history[m] * w[m];
    // Padding to eight times the length puts the lines fs / (8 n) apart, which gives the parabola
    // fit below closely spaced points.
    std::fill(buf + n, buf + pad, Complex());
    fftw_execute(work.forward.get());

    // the lines inside the search range, ascending in frequency; only the
    // lines up to two past the range's own count of them on either side of
    // 0 Hz can be inside it
    const std::size_t half = pad / 2;
    const double lines = search_hz * double(pad) / fs;
    const std::size_t reach = lines >= 0 && lines + 2 < double(half) ? std::size_t(std::ceil(lines)) + 2 : half;
    std::vector<double> freq, level;
    for (std::size_t i = half - reach; i < std::min(pad, half + reach + 1); ++i) {
        // i counts lines from the most negative frequency up, k is the FFT's own order: i = half
        // is k = 0, and i = half - 1 is k = pad - 1, one line below 0 Hz.
        const std::size_t k = (i + pad / 2) % pad;
        const double f = k < pad / 2 ? double(k) * fs / double(pad) : (double(k) - double(pad)) * fs / double(pad);
        if (std::abs(f) < search_hz) {
            freq.push_back(f);
            // The tiny addend keeps the logarithm finite for a line of exactly zero power.
            level.push_back(10 * std::log10(std::norm(buf[k]) + 1e-300));
        }
    }
    const std::size_t m = level.size();
    // each line's lowest level out to the nearest higher line on either side
    // (the bases of a peak's prominence), one pass each way
    std::vector<double> left_low(m), right_low(m);
    std::vector<std::size_t> higher;
    // higher is a stack of lines with falling levels. Lines not above the current one are popped
    // and hand over their minimum, so each line is pushed and popped at most once per pass. For
    // levels 5, 1, 3 the third line pops the 1, stops at the 5 and records 1.
    const auto lowest_to_higher = [&](std::size_t i, std::vector<double>& low) {
        double least = level[i];
        while (!higher.empty() && level[higher.back()] <= level[i]) {
            least = std::min(least, low[higher.back()]);
            higher.pop_back();
        }
        low[i] = least;
        higher.push_back(i);
    };
    for (std::size_t i = 0; i < m; ++i)
        lowest_to_higher(i, left_low);
    // The backward pass needs an empty stack; leftovers from the forward pass would lie on the
    // wrong side.
    higher.clear();
    for (std::size_t i = m; i-- > 0;)
        lowest_to_higher(i, right_low);
    struct Peak {
        std::size_t at;
        double level;
    };
    std::vector<Peak> peaks;
    for (std::size_t i = 1; i + 1 < m; ++i) {
        if (!(level[i - 1] < level[i]))
            continue;
        std::size_t ahead = i + 1;
        while (ahead < m - 1 && level[ahead] == level[i])
            ++ahead;
        if (level[ahead] < level[i]) {
            const std::size_t at = (i + ahead - 1) / 2;
            // Prominence is measured from the higher of the two bases, so a ripple on the flank of
            // a strong carrier does not pass as a carrier itself.
            if (level[at] - std::max(left_low[at], right_low[at]) >= PROMINENCE_DB)
                peaks.push_back({at, level[at]});
        }
        i = ahead - 1;
    }
    // The order matters twice: the floor test can stop at the first peak that is too weak, and the
    // spacing test keeps the stronger of two close peaks. Equal levels stay in ascending
    // frequency.
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.level > b.level; });
    std::vector<double> found;
    const double spacing = m > 1 ? freq[1] - freq[0] : 0.0;
    for (const Peak& p : peaks) {
        if (p.level < peaks.front().level + FLOOR_DB)
            break;
        double f = freq[p.at];
        const double l0 = level[p.at - 1], l1 = level[p.at], l2 = level[p.at + 1];
        // The vertex of a parabola through three levels gives the frequency between lines. Levels
        // 8, 10, 9 give a denominator of -3 and a shift of +1/6 line. Three equal levels have no
        // vertex, so the line's own frequency stays.
        const double denominator = l0 - 2 * l1 + l2;
        if (denominator != 0)
            f += 0.5 * (l0 - l2) / denominator * spacing;
        if (std::all_of(found.begin(), found.end(), [&](double g) { return std::abs(f - g) >= MIN_SPACING_HZ; }))
            found.push_back(f);
    }
    if (found.empty())
        return found;
    // sidebands of the strongest carrier's modulation lie in mirrored pairs around it
    const double f0 = found[0];
    std::vector<bool> mirrored(found.size(), false);
    // Starts at 1 because the strongest carrier is the mirror's centre and must stay. With f0 =
    // 0.5, peaks at 3.5 and -2.5 sum to 2 f0, and both are dropped.
    for (std::size_t i = 1; i < found.size(); ++i)
        for (std::size_t j = 1; j < found.size(); ++j)
            if (j != i && found[j] != found[i] && std::abs(2 * f0 - found[i] - found[j]) < MIRROR_TOLERANCE_HZ)
                mirrored[i] = true;
    std::vector<double> kept;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (!mirrored[i])
            kept.push_back(found[i]);
    return kept;
}

// Puts the carrier to suppress in front. A manual frequency takes the nearest detected carrier
// within SAME_CARRIER_HZ, using its measured value; otherwise the manual value itself leads the
// list, even when nothing was detected. The others keep their order.
std::vector<double> strong_first(std::span<const double> carriers, std::optional<double> manual_hz)
{
    std::vector<double> out;
    if (!manual_hz)
        return {carriers.begin(), carriers.end()};
    if (!carriers.empty()) {
        const double nearest = *std::min_element(carriers.begin(), carriers.end(), [&](double a, double b) {
            return std::abs(a - *manual_hz) < std::abs(b - *manual_hz);
        });
        if (std::abs(nearest - *manual_hz) < SAME_CARRIER_HZ) {
            out.push_back(nearest);
            for (double c : carriers)
                if (c != nearest)
                    out.push_back(c);
            return out;
        }
    }
    out.push_back(*manual_hz);
    out.insert(out.end(), carriers.begin(), carriers.end());
    return out;
}

// Picks the carrier whose station is to be put back, or none. Without a selection it is the second
// in the list; a selection close to the front carrier gives none, since that station is the one
// being removed.
std::optional<double> choose_target(std::span<const double> carriers, std::optional<double> selected_hz)
{
    // The minimum keeps the offset valid for an empty list.
    const auto others = carriers.subspan(std::min<std::size_t>(1, carriers.size()));
    if (!selected_hz)
        return others.empty() ? std::nullopt : std::optional<double>(others.front());
    if (!carriers.empty() && std::abs(*selected_hz - carriers.front()) < SAME_CARRIER_HZ)
        return std::nullopt;
    if (!others.empty()) {
        const double nearest = *std::min_element(others.begin(), others.end(), [&](double a, double b) {
            return std::abs(a - *selected_hz) < std::abs(b - *selected_hz);
        });
        if (std::abs(nearest - *selected_hz) < SAME_CARRIER_HZ)
            return nearest;
    }
    // This frequency may be absent from the list; eliminate_into() then adds it to the carriers it
    // estimates.
    return *selected_hz;
}

// ------------------------------------------------------------ the eliminator

// Buffers and plans of the elimination, kept between blocks.
struct CochannelEliminator::Work {
    fftw_planner::InplacePair frame;  // nperseg points
    fftw_planner::InplacePair zone;   // the carriers' zone convolution
    // No real half width is negative, so the first block is sure to build the zone response.
    double zone_half_width = -1;
    std::vector<Complex> zone_response;  // FFT of the zone lowpass at zone.n points
    // x starts low_side samples before the analysis window; low_all, u1 and y start with the
    // window. v1 and v2 hold one row of bin pairs per frame, spectra one full transform per output
    // frame.
    std::vector<Complex> x, low_all, u1, y, v1, v2, spectra, ola, mixed;
    std::vector<double> r11, r22;
    std::vector<Complex> r12;
    std::vector<std::vector<Complex>> estimates;
    std::vector<double> freqs;
    // carrier estimation
    std::vector<Complex> slice, input, turned;
    std::vector<std::vector<Complex>> turns, decimated;
    DetectWork detect;  // the same length every second once the history is full
};

CochannelEliminator::CochannelEliminator(double sample_rate, int overlap_)
    : fs(sample_rate), overlap(overlap_), work_(std::make_unique<Work>())
{
    dec = std::max(round_half_even(fs / DECIMATED_HZ), 1);
    fs_dec = fs / dec;
    // The power of two nearest to FRAME_S on a logarithmic scale. The exponent is rounded, not the
    // length.
    nperseg = 1 << round_half_even(std::log2(fs * FRAME_S));
    hop = nperseg / 4;
    window.resize(std::size_t(nperseg));
    // The periodic form of the Hann window, divided by nperseg and not nperseg - 1, so that its
    // shifted squares add up to a constant.
    for (int k = 0; k < nperseg; ++k)
        window[std::size_t(k)] = 0.5 - 0.5 * std::cos(2 * kPi * k / nperseg);
    double energy = 0;
    for (double w : window)
        energy += w * w;
    // The window is applied before and after the transform, so overlapping frames sum to the
    // squared window: energy of 3/8 nperseg over a hop of nperseg / 4 gives 1.5, which
    // eliminate_into() divides out.
    ola_norm = energy / hop;
    smooth = std::max(round_half_even(SMOOTH_S * fs / hop), 1);
    carrier_side = std::max(round_half_even(CARRIER_SUPPORT_S * fs_dec), 1);
    carrier_taps = _band_taps(carrier_side, CARRIER_HALF_BW, fs_dec);
    low_side = round_half_even(LOW_SUPPORT_S * fs);
    const std::int64_t filters = std::max<std::int64_t>(std::int64_t(carrier_side + 4) * dec, low_side);
    // Farthest sample needed on either side of an output range: one frame, the smoothing frames
    // and the longer of the two filter supports. Raising a support without raising this would make
    // eliminate_into() read zeros past the newest sample.
    const std::int64_t reach = nperseg + std::int64_t(smooth) * hop + filters;
    back = reach;
    delay = reach + overlap;
    // set_settings() asks for an immediate detection, and the reset after it clears that request,
    // so a new object first gathers DETECT_EVERY_S of input.
    set_settings(DEFAULTS());
    reset(false);
}

CochannelEliminator::~CochannelEliminator() = default;

bool CochannelEliminator::matches(double sample_rate, int overlap_) const
{
    return sample_rate == fs && overlap_ == overlap;
}

// restore_db becomes a power ratio: 4 dB gives about 2.51. Zero leaves max_gain empty, which
// switches off the restoration and the choice of a target.
void CochannelEliminator::set_settings(const Record& settings)
{
    settings_ = sanitize(settings);
    const double restore = settings_["restore_db"].get<double>();
    max_gain = restore > 0 ? std::optional<double>(std::pow(10.0, restore / 10)) : std::nullopt;
    const double search = settings_["search_hz"].get<double>();
    // A changed range makes the carriers out of date, so the timer is set to expire with the next
    // block. The same value leaves the timer running.
    if (!search_hz || *search_hz != search) {
        search_hz = search;
        since_detect = DETECT_EVERY_S * fs;
    }
}

// Applies from the next process() call and survives reset().
void CochannelEliminator::set_manual_carrier(std::optional<double> hz) { manual_hz = hz; }

// Marks a break in the input. With continuing set, the clock, the averages and the detected
// carriers live on, so suppression can resume without a new search; raw samples are dropped in
// both cases, as they do not join up with what follows.
void CochannelEliminator::reset(bool continuing)
{
    if (!continuing) {
        n = 0;
        history.clear();
        history_start = 0;
        pending.clear();
        carriers.clear();
        since_detect = 0;
    }
    // Must follow the clearing of n. process() passes samples through until its window lies wholly
    // after this point.
    stream_start = n;
    raw.clear();
    raw_head = 0;
    raw_start = n;
    suppressed_hz_.reset();
}

// Keeps the clocks in step: n equals (history_start + history.size()) * dec + pending.size().
// carriers_into() relies on this to turn a history index into a time.
void CochannelEliminator::_take(std::span<const Complex> core)
{
    raw.insert(raw.end(), core.begin(), core.end());
    n += std::int64_t(core.size());
    // means of dec samples each; the ones left over wait for the next core
    const std::size_t d = std::size_t(dec);
    std::size_t used = 0;
    if (!pending.empty()) {
        // Completes the mean begun by earlier blocks. With dec = 10, 7 samples pending and a core
        // of 25, 3 are used here, two full means follow and 2 samples wait.
        used = std::min(core.size(), d - pending.size());
        pending.insert(pending.end(), core.begin(), core.begin() + std::ptrdiff_t(used));
        if (pending.size() == d) {
            Complex sum = 0;
            for (const Complex& v : pending)
                sum += v;
            history.push_back(sum / double(dec));
            pending.clear();
        }
    }
    const std::size_t chunks = (core.size() - used) / d;
    for (std::size_t c = 0; c < chunks; ++c) {
        Complex sum = 0;
        for (std::size_t i = 0; i < d; ++i)
            sum += core[used + c * d + i];
        history.push_back(sum / double(dec));
    }
    pending.insert(pending.end(), core.begin() + std::ptrdiff_t(used + chunks * d), core.end());
    const std::size_t keep = std::size_t(std::floor(HISTORY_S * fs_dec)) + 2 * std::size_t(carrier_side) + 4;
    if (history.size() > keep) {
        const std::size_t drop = history.size() - keep;
        history.erase(history.begin(), history.begin() + std::ptrdiff_t(drop));
        // Moves with the erased front so that the remaining entries keep their absolute index.
        history_start += std::int64_t(drop);
    }
    since_detect += double(core.size());
    // While the history is too short the timer goes on growing, so the search runs with the first
    // block that brings enough of it.
    if (since_detect >= DETECT_EVERY_S * fs && double(history.size()) >= MIN_HISTORY_S * fs_dec) {
        since_detect = 0;
        const std::size_t span = std::min(history.size(), std::size_t(std::floor(HISTORY_S * fs_dec)));
        carriers = detect_carriers(std::span<const Complex>(history).last(span), fs_dec, *search_hz, work_->detect);
    }
}

// Forgets samples before needed_from by moving raw_head. raw_start is the absolute index of the
// sample at raw_head, so the two must advance together.
void CochannelEliminator::_trim(std::int64_t needed_from)
{
    const std::int64_t live = std::int64_t(raw.size() - raw_head);
    const std::int64_t drop = std::min<std::int64_t>(needed_from - raw_start, live);
    if (drop <= 0)
        return;
    raw_head += std::size_t(drop);
    raw_start += drop;
    // compact only once the dead front outgrows the live part: amortised O(1) per sample
    if (raw_head >= raw.size() - raw_head) {
        raw.erase(raw.begin(), raw.begin() + std::ptrdiff_t(raw_head));
        raw_head = 0;
    }
}

// Copies the samples from start up to but not including stop; positions that are not held become
// zero. out must have room for stop - start samples.
void CochannelEliminator::raw_into(std::int64_t start, std::int64_t stop, std::span<Complex> out) const
{
    std::fill(out.begin(), out.end(), Complex());
    const std::int64_t lo = std::max(start, raw_start);
    const std::int64_t hi = std::min(stop, raw_start + std::int64_t(raw.size() - raw_head));
    const auto live = raw.begin() + std::ptrdiff_t(raw_head);
    if (hi > lo)
        std::copy(live + std::ptrdiff_t(lo - raw_start), live + std::ptrdiff_t(hi - raw_start),
                  out.begin() + std::ptrdiff_t(lo - start));
}

std::vector<Complex> CochannelEliminator::_raw(std::int64_t start, std::int64_t stop) const
{
    std::vector<Complex> out(std::size_t(stop - start));
    raw_into(start, stop, out);
    return out;
}

std::vector<std::vector<Complex>> CochannelEliminator::_carriers(std::span<const double> freqs, std::int64_t start,
                                                                 std::int64_t stop) const
{
    std::vector<std::vector<Complex>> out;
    carriers_into(freqs, start, stop, out);
    return out;
}

// Estimates each carrier as a complex wave at the input rate. The averaged history is turned to 0
// Hz for one carrier, the others' estimates are subtracted, and a narrow lowpass leaves its slowly
// varying amplitude and phase. Though const, it writes to the shared work space, so calls on one
// object must not overlap.
void CochannelEliminator::carriers_into(std::span<const double> freqs, std::int64_t start, std::int64_t stop,
                                        std::vector<std::vector<Complex>>& out) const
{
    Work& w = *work_;
    const std::size_t count = freqs.size();
    out.resize(count);
    const std::size_t length = std::size_t(stop - start);
    for (auto& e : out)
        e.assign(length, Complex());
    if (count == 0)
        return;
    const std::int64_t cs = carrier_side;
    // The margin of three filter supports keeps the shortened sums at the ends away from the
    // wanted range, as far as the history reaches.
    const std::int64_t j0 = floor_div(start, dec) - 3 * cs - 2;
    const std::int64_t j1 = floor_div(stop, dec) + 3 * cs + 3;
    // Rounds up to skip a mean that straddles a break: with dec = 10 and stream_start = 25, the
    // mean of samples 20 to 29 is mixed and the first usable index is 3.
    const std::int64_t first = std::max(history_start, ceil_div(stream_start, dec));
    const std::int64_t lo = std::max(j0, first);
    const std::int64_t hi = std::min(j1, history_start + std::int64_t(history.size()));
    if (hi <= lo)
        return;
    const std::size_t L = std::size_t(hi - lo);
    const auto x = std::span<const Complex>(history).subspan(std::size_t(lo - history_start), L);

    // turns[k][j] = exp(-2 pi i f_k t_j), t_j the centre of decimated sample lo + j
    const double centre = double(dec - 1) / 2;
    w.turns.resize(count);
    w.decimated.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        w.turns[k].resize(L);
        for (std::size_t j = 0; j < L; ++j) {
            const double turns = -freqs[k] * (double(lo + std::int64_t(j)) * dec + centre) / fs;
            w.turns[k][j] = std::polar(1.0, 2 * kPi * (turns - std::floor(turns)));
        }
        w.decimated[k].assign(L, Complex());
    }
    // A lone carrier has no others to subtract, so further passes would repeat the same result.
    const int passes = count >= 2 ? CARRIER_PASSES : 1;
    w.input.resize(L);
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t k = 0; k < count; ++k) {
            for (std::size_t j = 0; j < L; ++j) {
                Complex others = 0;
                for (std::size_t o = 0; o < count; ++o)
                    if (o != k)
                        others += w.decimated[o][j] * std::conj(w.turns[o][j]);
                // Estimates updated earlier in the same pass are already used here. In the first
                // pass the front carrier is estimated with nothing subtracted, which is why the
                // list's order matters.
                w.input[j] = (x[j] - others) * w.turns[k][j];
            }
            auto& est = w.decimated[k];
            for (std::size_t i = 0; i < L; ++i) {
                Complex s = 0;
                // The sum shrinks at the ends of the stretch and is not rescaled, so samples
                // beyond them count as zero.
                const std::int64_t dlo = std::max<std::int64_t>(-cs, -std::int64_t(i));
                const std::int64_t dhi = std::min<std::int64_t>(cs, std::int64_t(L - 1 - i));
                for (std::int64_t d = dlo; d <= dhi; ++d)
                    s += carrier_taps[std::size_t(d + cs)] * w.input[std::size_t(std::int64_t(i) + d)];
                est[i] = s;
            }
        }
    // linear interpolation to the input rate, turned back to each carrier's frequency
    w.turned.resize(length);
    for (std::size_t k = 0; k < count; ++k) {
        const auto& est = w.decimated[k];
        for (std::size_t i = 0; i < length; ++i) {
            const double pos = (double(start + std::int64_t(i)) - centre) / dec - double(lo);
            // Outside the averaged stretch the nearest estimate is held, which also covers a
            // stretch of a single sample.
            if (pos <= 0) {
                w.turned[i] = est.front();
            } else if (pos >= double(L - 1)) {
                w.turned[i] = est.back();
            } else {
                const std::size_t j = std::size_t(pos);
                const double frac = pos - double(j);
                w.turned[i] = est[j] + (est[j + 1] - est[j]) * frac;
            }
        }
        // Uses the absolute start, matching the absolute times in turns, so the wave has the
        // input's phase.
        rotate(w.turned, out[k], freqs[k] / fs, double(start));
    }
}

namespace {

struct Zone {
    double half_width;
    int first_bin;
};

// The zone is centred on the front carrier and reaches past the farthest other one. Rounding up to
// steps of 10 Hz lets drifting carriers share one cached filter: a reach of 23.4 gives 30, if
// LOW_ZONE_HZ is not larger. freqs must not be empty.
Zone zone_of(std::span<const double> freqs, double fs, int nperseg)
{
    const double f1 = freqs.front();
    double reach = 0;
    for (double f : freqs)
        reach = std::max(reach, std::abs(f - f1));
    reach += LOW_ZONE_MARGIN_HZ;
    const double half_width = std::max(LOW_ZONE_HZ, 10.0 * std::ceil(reach / 10.0));
    const double bin_hz = fs / nperseg;
    // The first bin above the half width: 30 Hz with bins of 12 Hz gives bin 3, at 36 Hz.
    return {half_width, int(std::floor(half_width / bin_hz)) + 1};
}

}  // namespace

// Gives the zone filter as direct taps. Turning them up to the front carrier's frequency equals
// turning the input down, filtering, and turning it back as eliminate_into() does.
std::pair<std::vector<Complex>, int> CochannelEliminator::_low_zone(std::span<const double> freqs)
{
    const Zone z = zone_of(freqs, fs, nperseg);
    auto it = low_taps.find(z.half_width);
    if (it == low_taps.end())
        it = low_taps.emplace(z.half_width, _band_taps(low_side, z.half_width, fs)).first;
    std::vector<Complex> taps(it->second.size());
    for (int k = -low_side; k <= low_side; ++k)
        taps[std::size_t(k + low_side)] =
            it->second[std::size_t(k + low_side)] * std::polar(1.0, 2 * kPi * freqs.front() * k / fs);
    return {std::move(taps), z.first_bin};
}

std::vector<Complex> CochannelEliminator::_eliminate(std::int64_t start, std::int64_t stop,
                                                     std::span<const double> carriers_,
                                                     std::optional<double> target_hz)
{
    std::vector<Complex> out(std::size_t(stop - start));
    eliminate_into(start, stop, carriers_, target_hz, out);
    return out;
}

// Writes the cleaned samples from start up to stop. The part near the front carrier loses just
// that carrier's estimate; the rest is processed in frames relative to the carrier's phase and
// added back. carriers_ must not be empty, and its first entry is the one removed.
void CochannelEliminator::eliminate_into(std::int64_t start, std::int64_t stop, std::span<const double> carriers_,
                                         std::optional<double> target_hz, std::span<Complex> result)
{
    Work& w = *work_;
    const std::int64_t nps = nperseg;
    // Frame m is centred on m * hop, and these are the frames touching the output range. With
    // frames of 1024, hops of 256 and start = 2000, the first is 6, covering 1024 to 2047; frame 5
    // ends at 1791.
    const std::int64_t m_first = ceil_div(start - nps / 2 + 1, hop);
    const std::int64_t m_last = floor_div(stop + nps / 2 - 1, hop);
    // The covariance of the outer output frames needs smooth more frames on either side.
    const std::int64_t m_lo = m_first - smooth, m_hi = m_last + smooth;
    const std::int64_t w0 = m_lo * hop - nps / 2, w1 = m_hi * hop + nps / 2;
    const std::size_t W = std::size_t(w1 - w0);
    const std::size_t S = std::size_t(low_side);

    w.freqs.assign(carriers_.begin(), carriers_.end());
    // The target goes to the end, so index 0 remains the carrier to remove.
    if (target_hz && std::find(w.freqs.begin(), w.freqs.end(), *target_hz) == w.freqs.end())
        w.freqs.push_back(*target_hz);
    const Zone zone = zone_of(w.freqs, fs, nperseg);
    const double f1 = w.freqs.front();

    // the carriers' zone: the input turned down by f1, through the zone
    // lowpass (FFT convolution, fully overlapping part), turned back up
    const std::size_t Lx = W + 2 * S;
    w.x.resize(Lx);
    raw_into(w0 - std::int64_t(S), w1 + std::int64_t(S), w.x);
    w.zone.make(fast_length(Lx));
    const std::size_t N = w.zone.size();
    // The response depends on both the filter and the transform length. It is built in the same
    // buffer the signal uses, so this has to finish before the samples are loaded.
    if (w.zone_half_width != zone.half_width || w.zone_response.size() != N) {
        auto it = low_taps.find(zone.half_width);
        if (it == low_taps.end())
            it = low_taps.emplace(zone.half_width, _band_taps(low_side, zone.half_width, fs)).first;
        Complex* buf = w.zone.data();
        std::fill(buf, buf + N, Complex());
        std::copy(it->second.begin(), it->second.end(), buf);
        w.zone.forward();
        w.zone_response.assign(buf, buf + N);
        w.zone_half_width = zone.half_width;
    }
    {
        Complex* buf = w.zone.data();
        rotate(w.x, std::span<Complex>(buf, Lx), -f1 / fs, 0.0);
        std::fill(buf + Lx, buf + N, Complex());
        w.zone.forward();
        const double scale = 1.0 / double(N);
        for (std::size_t k = 0; k < N; ++k)
            buf[k] *= w.zone_response[k] * scale;
        w.zone.backward();
        w.low_all.resize(W);
        // The first 2 S results lack full overlap or have wrapped round, so they are skipped.
        // Result 2 S belongs to input S, hence the phase starts at S to undo the downward turn
        // exactly.
        rotate(std::span<const Complex>(buf + 2 * S, W), w.low_all, f1 / fs, double(S));
    }
    const auto x = std::span<const Complex>(w.x).subspan(S, W);

    carriers_into(w.freqs, w0, w1, w.estimates);
    const auto& c1 = w.estimates[0];
    w.u1.resize(W);
    w.y.resize(W);
    for (std::size_t j = 0; j < W; ++j) {
        // The phase of the front carrier alone. Removing it from y gives that station's amplitude
        // modulation conjugate-symmetric bins, so it shows up as one common direction in the
        // pairs. The small addend turns a zero estimate into zero and not NaN.
        w.u1[j] = c1[j] / (std::abs(c1[j]) + 1e-30);
        w.y[j] = (x[j] - w.low_all[j]) * std::conj(w.u1[j]);
    }

    // frames and their bin pairs; pairs stay below half the frame
    const std::size_t F = std::size_t(m_hi - m_lo + 1);
    const std::size_t G = std::size_t(m_last - m_first + 1);
    // Stopping below half the frame keeps bins k and nps - k distinct. If the zone reaches past
    // TOP_HZ, B is 0 and no pairs are nulled.
    const int k_last = std::min(int(std::floor(TOP_HZ / (fs / nps))), int(nps / 2) - 1);
    const std::size_t B = k_last >= zone.first_bin ? std::size_t(k_last - zone.first_bin + 1) : 0;
    w.frame.make(std::size_t(nps));
    Complex* fb = w.frame.data();
    w.v1.resize(F * B);
    w.v2.resize(F * B);
    w.spectra.resize(G * std::size_t(nps));
    for (std::size_t f = 0; f < F; ++f) {
        const Complex* src = w.y.data() + f * std::size_t(hop);
        for (std::size_t i = 0; i < std::size_t(nps); ++i)
            fb[i] = src[i] * window[i];
        w.frame.forward();
        for (std::size_t b = 0; b < B; ++b) {
            const std::size_t k = std::size_t(zone.first_bin) + b;
            w.v1[f * B + b] = fb[k];
            // The mirrored bin is conjugated so that symmetric sidebands give equal values in v1
            // and v2.
            w.v2[f * B + b] = std::conj(fb[std::size_t(nps) - k]);
        }
        if (f >= std::size_t(smooth) && f < std::size_t(smooth) + G)
            std::copy(fb, fb + nps, w.spectra.begin() + std::ptrdiff_t((f - std::size_t(smooth)) * std::size_t(nps)));
    }

    // covariance of each pair summed over 2 smooth + 1 frames (running sums)
    w.r11.assign(G * B, 0.0);
    w.r22.assign(G * B, 0.0);
    w.r12.assign(G * B, Complex());
    const std::size_t span = 2 * std::size_t(smooth) + 1;
    for (std::size_t b = 0; b < B; ++b) {
        double s11 = 0, s22 = 0;
        Complex s12 = 0;
        for (std::size_t f = 0; f < F; ++f) {
            const Complex a = w.v1[f * B + b], c = w.v2[f * B + b];
            s11 += std::norm(a);
            s22 += std::norm(c);
            s12 += a * std::conj(c);
            // Takes out the frame that leaves the sum. With smooth = 2, span is 5: frames 0 to 4
            // fill g = 0, centred on frame 2, and at frame 5 frame 0 is subtracted.
            if (f >= span) {
                const Complex ao = w.v1[(f - span) * B + b], co = w.v2[(f - span) * B + b];
                s11 -= std::norm(ao);
                s22 -= std::norm(co);
                s12 -= ao * std::conj(co);
            }
            if (f + 1 >= span) {
                const std::size_t g = f + 1 - span;
                w.r11[g * B + b] = s11;
                w.r22[g * B + b] = s22;
                w.r12[g * B + b] = s12;
            }
        }
    }

    // null along the principal direction, and the listened station put back
    const bool restore = target_hz && max_gain;
    std::size_t target_index = 0;
    if (restore)
        target_index = std::size_t(std::find(w.freqs.begin(), w.freqs.end(), *target_hz) - w.freqs.begin());
    // Bounds the restored amplitude: x / (x * x + r) peaks at 1 / (2 sqrt(r)), which here is the
    // square root of max_gain. For 4 dB, r is about 0.1 and the peak about 1.58.
    const double regulariser = restore ? 1.0 / (4 * *max_gain) : 0.0;
    for (std::size_t g = 0; g < G; ++g) {
        Complex d1 = 0, d2 = 0;
        if (restore) {
            // The target's phase relative to the front carrier is read at the frame's centre. Its
            // sidebands then lie along (e, conj(e)), a vector of length one.
            const std::size_t c = std::size_t((m_first + std::int64_t(g)) * hop - w0);
            const Complex ut = w.estimates[target_index][c];
            const Complex e = ut / (std::abs(ut) + 1e-30) * std::conj(w.u1[c]) / std::sqrt(2.0);
            d1 = e;
            d2 = std::conj(e);
        }
        Complex* Z = w.spectra.data() + g * std::size_t(nps);
        for (std::size_t b = 0; b < B; ++b) {
            const double r11 = w.r11[g * B + b], r22 = w.r22[g * B + b];
            const Complex r12 = w.r12[g * B + b];
            const double half = (r11 - r22) / 2;
            // The larger eigenvalue of the 2 x 2 covariance; (r12, lmax - r11) is its eigenvector.
            // With all three entries 1, lmax is 2 and the direction is (1, 1) before scaling.
            const double lmax = (r11 + r22) / 2 + std::sqrt(half * half + std::norm(r12));
            Complex a = r12, bb = lmax - r11;
            // Uncorrelated bins can make that vector zero: r11 = 3, r22 = 1, r12 = 0 gives (0, 0).
            // The bin with more power is then taken as the direction.
            if (std::abs(r12) <= 1e-12 * (r11 + r22 + 1e-300)) {
                a = r11 >= r22 ? 1.0 : 0.0;
                bb = r11 >= r22 ? 0.0 : 1.0;
            }
            const double norm = std::sqrt(std::norm(a) + std::norm(bb)) + 1e-300;
            a /= norm;
            bb /= norm;
            const std::size_t f = g + std::size_t(smooth);
            const Complex v1 = w.v1[f * B + b], v2 = w.v2[f * B + b];
            // rho is what remains of the pair across the principal direction; z1 and z2 rebuild
            // the pair from that part alone.
            const Complex rho = -bb * v1 + a * v2;
            Complex z1 = -std::conj(bb) * rho, z2 = std::conj(a) * rho;
            if (restore) {
                // gg is the share of the target's direction that survived the null, and mk
                // estimates the target's modulation from it. The share lost along the null is then
                // added back. When both stations point the same way gg nears zero, so little is
                // restored.
                const Complex gg = -bb * d1 + a * d2;
                const Complex mk = std::conj(gg) * rho / (std::norm(gg) + regulariser);
                const Complex along = std::conj(a) * d1 + std::conj(bb) * d2;
                z1 += a * along * mk;
                z2 += bb * along * mk;
            }
            const std::size_t k = std::size_t(zone.first_bin) + b;
            Z[k] = z1;
            // Undoes the conjugation made when v2 was filled.
            Z[std::size_t(nps) - k] = std::conj(z2);
        }
    }

    // rebuild: inverse transforms, window, overlap-add
    const std::size_t length = std::size_t(stop - start);
    // The spare frame on each side takes frames that start before the output range or end after
    // it, so the offset s cannot be negative.
    w.ola.assign(length + 2 * std::size_t(nps), Complex());
    const std::int64_t base = m_first * hop - nps / 2;
    const double inv = 1.0 / double(nps);
    for (std::size_t g = 0; g < G; ++g) {
        std::copy(w.spectra.begin() + std::ptrdiff_t(g * std::size_t(nps)),
                  w.spectra.begin() + std::ptrdiff_t((g + 1) * std::size_t(nps)), fb);
        w.frame.backward();
        const std::int64_t s = base + std::int64_t(g) * hop - (start - nps);
        Complex* dst = w.ola.data() + s;
        for (std::size_t i = 0; i < std::size_t(nps); ++i)
            dst[i] += fb[i] * (inv * window[i]);
    }
    const std::size_t r0 = std::size_t(start - w0);
    const double inv_norm = 1.0 / ola_norm;
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t r = r0 + i;
        const Complex sb = w.ola[std::size_t(nps) + i] * inv_norm;
        // low_all still holds the other carriers, so just the front one is subtracted. The
        // sidebands get the front carrier's phase back, which was taken out in y.
        result[i] = w.low_all[r] - c1[r] + sb * w.u1[r];
    }
}

// Replaces the block by the cleaned signal, delayed by delay samples. The block carries overlap
// samples at both ends that neighbouring blocks share, so just its core is new input; it must be
// at least twice overlap long.
void CochannelEliminator::process(std::span<Complex> block, bool enabled, std::optional<double> selected_hz)
{
    const std::size_t ov = std::size_t(overlap);
    const std::int64_t length = std::int64_t(block.size());
    // Has to come before anything writes to the block. It also runs while disabled, so history and
    // carriers are ready when suppression is switched on.
    _take(block.subspan(ov, block.size() - 2 * ov));
    const std::int64_t stop = n - delay + std::int64_t(ov);
    const std::int64_t start = stop - length;
    _trim(start - back - length);
    suppressed_hz_.reset();
    // Here the block stays as it came, without the delay that the other two paths apply.
    if (!enabled)
        return;
    const auto list = strong_first(carriers, manual_hz);
    // Soon after a break the analysis window would still reach samples before stream_start, so the
    // delayed input goes out unprocessed. The same holds when no carrier is known.
    if (list.empty() || start - back < stream_start) {
        raw_into(start, stop, block);
        return;
    }
    suppressed_hz_ = list.front();
    const std::optional<double> target = max_gain ? choose_target(list, selected_hz) : std::nullopt;
    eliminate_into(start, stop, list, target, block);
}

}  // namespace cochannel_eliminator
