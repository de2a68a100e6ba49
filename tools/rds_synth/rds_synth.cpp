/*
 * Builds FM broadcasts from the inside out and stores them as an I/Q recording. write_recording
 * calls iq, which asks mpx for the frequency deviation of each station, sums it into a phase and
 * adds up the carriers and the noise. mpx takes its RDS bits from data_bits, which strings
 * together the groups of group_words and gives each word its checkword. Nothing is kept between
 * calls, and the random generators are seeded from the options, so a run can be repeated.
 */
#include "rds_synth.h"

#include "synth.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

namespace rds_synth {

namespace {

constexpr std::uint16_t OFFSET_A = 0x0FC, OFFSET_B = 0x198, OFFSET_C = 0x168, OFFSET_D = 0x1B4;
constexpr double kPi = std::numbers::pi;

// ASCII as the RDS basic set has it (the few codes that differ become a space).
std::uint8_t code_of(char c)
{
    // Unsigned, so that bytes from 0x80 up fail the range test below instead of being negative.
    // Each byte of a multi-byte character becomes a space of its own.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7D || u == '$')
        return 0x20;
    return u;
}

std::vector<std::uint8_t> ps_codes(const Station& s)
{
    // Prefilled with spaces, so a short name is padded and the four segments always have two codes
    // each.
    std::vector<std::uint8_t> codes(8, 0x20);
    for (std::size_t i = 0; i < s.ps.size() && i < 8; ++i)
        codes[i] = code_of(s.ps[i]);
    return codes;
}

// The RadioText up to its carriage return, in whole segments of four.
std::vector<std::uint8_t> rt_codes(const Station& s)
{
    std::vector<std::uint8_t> codes;
    for (std::size_t i = 0; i < s.rt.size() && i < 64; ++i)
        codes.push_back(code_of(s.rt[i]));
    // A full 64 codes go out without a carriage return and make 16 segments, the most that the
    // four address bits in group_words can number. A text of 16 characters becomes 17 codes,
    // padded to 20, so 5 segments. An empty text still gives one segment, which keeps the modulo
    // there from dividing by zero.
    if (codes.size() < 64)
        codes.push_back(0x0D);
    while (codes.size() % 4 != 0)
        codes.push_back(0x20);
    return codes;
}

// Low-pass taps (Hann-windowed sinc, unity gain at 0 Hz).
std::vector<double> lowpass(double cutoff_hz, double rate, std::size_t taps)
{
    std::vector<double> h(taps);
    // With an odd number of taps the middle is a whole index, so the filter is symmetric about one
    // tap and t is exactly 0 there, where the quotient below would be 0 / 0.
    const double mid = double(taps - 1) / 2;
    double sum = 0;
    for (std::size_t i = 0; i < taps; ++i) {
        const double t = double(i) - mid;
        const double x = 2 * cutoff_hz / rate * t;
        const double sinc = t == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(taps - 1));
        h[i] = sinc * w;
        sum += h[i];
    }
    for (double& v : h)
        v /= sum;
    return h;
}

}  // namespace

std::uint16_t checkword(std::uint16_t info, std::uint16_t offset_word)
{
    // remainder of info(x) x^10 by x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1
    unsigned reg = 0;
    // A shift register fed at its top end, which multiplies by x^10 without ten extra steps. 0x1B9
    // is the polynomial without its x^10 term, which the mask has already dropped. For info 1 only
    // the last step feeds back, leaving 0x1B9; with OFFSET_A the result is 0x145.
    for (int i = 15; i >= 0; --i) {
        const unsigned feedback = ((reg >> 9) & 1u) ^ ((info >> i) & 1u);
        reg = (reg << 1) & 0x3FFu;
        if (feedback)
            reg ^= 0x1B9u;
    }
    return std::uint16_t(reg ^ offset_word);
}

std::vector<std::uint16_t> group_words(const Station& s, std::int64_t g)
{
    const std::uint16_t pi = std::uint16_t(s.pi);
    constexpr std::uint16_t pty = 10;  // pop music
    if (g % 2 == 0) {
        const auto ps = ps_codes(s);
        // Even groups count through the four name segments: g = 0, 2, 4, 6 send 0 to 3, and g = 8
        // starts again.
        const int segment = int((g / 2) % 4);
        const std::uint16_t b = std::uint16_t((0 << 12) | (pty << 5) | (1 << 3) | segment);  // music
        const std::uint16_t d = std::uint16_t(ps[std::size_t(2 * segment)] << 8 | ps[std::size_t(2 * segment + 1)]);
        return {pi, b, 0xE0CD, d};
    }
    const auto rt = rt_codes(s);
    const int segments = int(rt.size() / 4);
    // Odd groups use the same halved count over the text's own number of segments: with 5 of them
    // g = 1 sends segment 0, g = 9 segment 4 and g = 11 segment 0 again.
    const int segment = int((g / 2) % segments);
    const std::uint16_t b = std::uint16_t((2 << 12) | (pty << 5) | segment);
    const auto at = std::size_t(4 * segment);
    return {pi, b, std::uint16_t(rt[at] << 8 | rt[at + 1]), std::uint16_t(rt[at + 2] << 8 | rt[at + 3])};
}

std::vector<std::uint8_t> data_bits(const Station& s, std::size_t count, double bit_error_rate, std::uint64_t seed)
{
    static constexpr std::uint16_t offsets[4] = {OFFSET_A, OFFSET_B, OFFSET_C, OFFSET_D};
    std::vector<std::uint8_t> bits;
    // Whole groups of 4 * 26 = 104 bits are appended, so the loop can overshoot count by up to 103
    // bits before the resize cuts them off.
    bits.reserve(count + 104);
    for (std::int64_t g = 0; bits.size() < count; ++g) {
        const auto words = group_words(s, g);
        for (int b = 0; b < 4; ++b) {
            const std::uint32_t block = std::uint32_t(words[std::size_t(b)]) << 10 | checkword(words[std::size_t(b)], offsets[b]);
            for (int i = 25; i >= 0; --i)
                bits.push_back(std::uint8_t((block >> i) & 1u));
        }
    }
    bits.resize(count);
    if (bit_error_rate > 0) {
        // The constant gives this generator another seed than the noise generator in iq, which
        // starts from the bare seed. The flips come after the checkwords are made, so they hit
        // information and checkword bits alike.
        std::mt19937_64 random(seed ^ 0x5244532D65727273ULL);
        std::bernoulli_distribution flip(bit_error_rate);
        for (auto& b : bits)
            if (flip(random))
                b ^= 1;
    }
    return bits;
}

std::vector<double> mpx(const Station& s, double rate, std::size_t samples, double bit_error_rate, std::uint64_t seed)
{
    std::vector<double> out(samples, 0.0);
    for (std::size_t n = 0; n < samples; ++n) {
        const double t = double(n) / rate;
        double v = 0;
        if (s.tone_hz > 0)
            v += s.tone_deviation_hz * std::sin(2 * kPi * s.tone_hz * t);
        if (s.pilot)
            v += s.pilot_deviation_hz * std::sin(2 * kPi * PILOT_HZ * t);
        out[n] = v;
    }
    if (!s.rds || samples == 0)
        return out;
    // differentially coded symbols as biphase, shaped by a 2.4 kHz low-pass
    const auto symbols = std::size_t(double(samples) / rate * SYMBOL_RATE) + 2;
    const auto data = data_bits(s, symbols, bit_error_rate, seed);
    std::vector<std::uint8_t> coded(data.size());
    std::uint8_t previous = 0;
    // Each coded bit is the data bit XOR the coded bit before: 1, 0, 1, 1 becomes 1, 1, 0, 1. A
    // receiver compares neighbours, so an inverted signal still gives the same data.
    for (std::size_t i = 0; i < data.size(); ++i)
        previous = coded[i] = data[i] ^ previous;
    std::vector<double> biphase(samples);
    for (std::size_t n = 0; n < samples; ++n) {
        const double at = double(n) / rate * SYMBOL_RATE;
        const auto k = std::size_t(at);
        const double sign = coded[k] ? 1.0 : -1.0;
        // The second half of each symbol has the opposite sign, so every symbol averages to about
        // zero and leaves the subcarrier itself suppressed.
        biphase[n] = at - double(k) < 0.5 ? sign : -sign;
    }
    const auto h = lowpass(2400.0, rate, 2 * std::size_t(rate / SYMBOL_RATE) + 1);
    const std::size_t half = h.size() / 2;
    for (std::size_t n = 0; n < samples; ++n) {
        double shaped = 0;
        // The limits keep n + k - half within the samples, as if silence lay on both sides.
        // Centring the filter on n means that it adds no delay.
        const std::size_t lo = n >= half ? 0 : half - n;
        const std::size_t hi = std::min(h.size(), samples + half - n);
        for (std::size_t k = lo; k < hi; ++k)
            shaped += h[k] * biphase[n + k - half];
        const double t = double(n) / rate;
        out[n] += s.rds_deviation_hz * shaped * std::sin(2 * kPi * 3 * PILOT_HZ * t);
    }
    return out;
}

std::vector<std::complex<double>> iq(const Options& o)
{
    // Written as !(seconds > 0) so that NaN is refused as well.
    if (o.rate <= 0 || !(o.seconds > 0))
        throw std::invalid_argument("rds_synth: the rate and the length must be above 0");
    const auto frames = std::size_t(std::llround(o.seconds * double(o.rate)));
    const double rate = double(o.rate);
    std::vector<std::complex<double>> out(frames);
    for (std::size_t k = 0; k < o.stations.size(); ++k) {
        const Station& s = o.stations[k];
        // Only the first station gets bit errors.
        const auto deviation = mpx(s, rate, frames, k == 0 ? o.bit_error_rate : 0.0, o.seed + k);
        double phase = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            out[n] += s.amplitude * std::polar(1.0, phase);
            // Frequency is summed into phase: a deviation of 15000 Hz at 250000 samples a second
            // turns the carrier by 0.06 of a circle per sample.
            phase += 2 * kPi * (s.offset_hz + deviation[n]) / rate;
            if (phase > kPi)
                phase -= 2 * kPi * std::floor((phase + kPi) / (2 * kPi));
        }
    }
    if (o.noise_rms > 0) {
        // Seeded without regard to the stations, so adding a second one leaves the noise as it
        // was.
        std::mt19937_64 random(o.seed);
        std::normal_distribution<double> gauss(0.0, o.noise_rms);
        for (auto& v : out)
            v += std::complex<double>(gauss(random), gauss(random));
    }
    return out;
}

std::filesystem::path write_recording(const std::filesystem::path& folder, const Options& o)
{
    // Runs first, so options that iq refuses throw before a folder or file is made.
    const auto samples = iq(o);
    synth::Recording r;
    r.format = synth::Format::Rcvr;
    r.kind = synth::SampleKind::PCM_16;
    r.signal.sampling_rate_hz = o.rate;
    r.signal.frames = std::int64_t(samples.size());
    r.center_frequency_hz = o.center_hz;
    r.file_name = o.file_name;
    const synth::Bytes head = synth::recording_head(r);
    std::filesystem::create_directories(folder);
    const auto path = folder / (o.file_name.empty() ? synth::default_file_name(r) : o.file_name);
    synth::Bytes bytes = head;
    const std::size_t at = bytes.size();
    bytes.resize(at + 4 * samples.size());
    auto q = [](double v) {
        // Full scale 1.0 is 32768, one more than the type holds, so the clamp must come before the
        // cast: 0.5 gives 16384, 1.0 gives 32767 and -1.0 gives -32768.
        return std::uint16_t(std::int16_t(std::clamp(std::nearbyint(v * 32768.0), -32768.0, 32767.0)));
    };
    for (std::size_t n = 0; n < samples.size(); ++n) {
        synth::put_u16(bytes, at + 4 * n, q(samples[n].real()));
        synth::put_u16(bytes, at + 4 * n + 2, q(samples[n].imag()));
    }
    synth::write_file(path, bytes);
    return path;
}

}  // namespace rds_synth
