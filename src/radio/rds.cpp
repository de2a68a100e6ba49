/*
 * Turns FM multiplex samples into Radio Data System station data: PI code, service name, radiotext
 * and an error rate. process_data collects samples and hands fixed-size blocks to rds_0, which
 * runs rds_1 (mixing, filtering, symbol timing), rds_2 (carrier loop, bits), rds_3 (block sync,
 * error repair, groups) and rds_4 (text), after which _report sends a message if a reported value
 * changed. Filter, loop and sync state is carried in members from one block to the next, so blocks
 * must arrive in order and rds_reset must come first. PI and text gather weighted evidence before
 * a result changes.
 */
#include "radio/rds.h"

#include "base/debug.h"
#include "dsp/fir_design.h"
#include "native/ostrela_lib.h"
#include "radio/radio_constants.h"
#include "radio/radio_messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace rds {

namespace {

// Generator polynomial of the 10 check bits, x^10+x^8+x^7+x^5+x^4+x^3+1. Bit 10 is set, so XORing
// it in whenever a register reaches 0x400 also clears that overflow bit.
constexpr int kGenerator = 0x5B9;

// Lookup values for rds_3, which updates a syndrome at every received bit and looks up repairs by
// syndrome instead of dividing each time.
struct Tables {
    // A 10-bit remainder times x, modulo the generator: mulx[0x200] is 0x400 ^ 0x5B9 = 0x1B9.
    std::array<int, 1024> mulx{};
    // What a 1 contributes on entering the 26-bit window: x^10 modulo the generator, 0x1B9.
    int syndrome_of_first_bit = 0;
    // What a 1 contributes while it is the oldest bit of the window; XORed out just before that
    // bit is shifted away.
    int syndrome_of_last_bit = 0;
    // block syndrome -> error pattern, 0 where none
    std::array<std::uint32_t, 1024> error_table{};
};

// Built on the first call and shared by all later ones; a function-local static is initialised
// once even when several threads arrive together.
const Tables& tables()
{
    static const Tables t = [] {
        Tables r;
        for (int x = 0; x < 1024; ++x) {
            int v = x << 1;
            if (v & 0x400)
                v ^= kGenerator;
            r.mulx[std::size_t(x)] = v & 1023;
        }
        r.syndrome_of_first_bit = _calc_syndrome(1, 26);
        r.syndrome_of_last_bit = _calc_syndrome(1u << 25, 26);
        // Syndromes that no listed burst produces keep the value 0, which rds_3 reads as "cannot
        // be repaired".
        for (const auto& [s, pattern] : _build_error_correction_table())
            r.error_table[std::size_t(s)] = pattern;
        return r;
    }();
    return t;
}

// The RDS basic character set, codes 0x20..0xFF (control codes, 0x7F and 0xFF empty).
const std::array<const char*, 256>& ebu_charset()
{
    static const std::array<const char*, 256> table = [] {
        std::array<const char*, 256> t{};
        t.fill("");
        // Covers 0x20..0x7E and differs from ASCII in places: 0x24 gives the currency sign, while
        // the dollar sign sits at 0xAB in the upper table.
        static const char* const ascii[95] = {
            " ", "!", "\"", "#", "\u00a4", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
            "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
            "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
            "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "\u2015", "_",
            "\u2551", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
            "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "\u00af"};
        for (int i = 0; i < 95; ++i)
            t[std::size_t(0x20 + i)] = ascii[i];
        static const char* const upper[127] = {
            // 0x80
            "\u00e1", "\u00e0", "\u00e9", "\u00e8", "\u00ed", "\u00ec", "\u00f3", "\u00f2",
            "\u00fa", "\u00f9", "\u00d1", "\u00c7", "\u015e", "\u00df", "\u00a1", "\u0132",
            // 0x90
            "\u00e2", "\u00e4", "\u00ea", "\u00eb", "\u00ee", "\u00ef", "\u00f4", "\u00f6",
            "\u00fb", "\u00fc", "\u00f1", "\u00e7", "\u015f", "\u011f", "\u0131", "\u0133",
            // 0xA0
            "\u00aa", "\u03b1", "\u00a9", "\u2030", "\u011e", "\u011b", "\u0148", "\u0151",
            "\u03c0", "\u20ac", "\u00a3", "$", "\u2190", "\u2191", "\u2192", "\u2193",
            // 0xB0
            "\u00ba", "\u00b9", "\u00b2", "\u00b3", "\u00b1", "\u0130", "\u0144", "\u0171",
            "\u00b5", "\u00bf", "\u00f7", "\u00b0", "\u00bc", "\u00bd", "\u00be", "\u00a7",
            // 0xC0
            "\u00c1", "\u00c0", "\u00c9", "\u00c8", "\u00cd", "\u00cc", "\u00d3", "\u00d2",
            "\u00da", "\u00d9", "\u0158", "\u010c", "\u0160", "\u017d", "\u00d0", "\u013f",
            // 0xD0
            "\u00c2", "\u00c4", "\u00ca", "\u00cb", "\u00ce", "\u00cf", "\u00d4", "\u00d6",
            "\u00db", "\u00dc", "\u0159", "\u010d", "\u0161", "\u017e", "\u0111", "\u0140",
            // 0xE0
            "\u00c3", "\u00c5", "\u00c6", "\u0152", "\u0177", "\u00dd", "\u00d5", "\u00d8",
            "\u00de", "\u014a", "\u0154", "\u0106", "\u015a", "\u0179", "\u0166", "\u00f0",
            // 0xF0 (0xFF empty)
            "\u00e3", "\u00e5", "\u00e6", "\u0153", "\u0175", "\u00fd", "\u00f5", "\u00f8",
            "\u00fe", "\u014b", "\u0155", "\u0107", "\u015b", "\u017a", "\u0167"};
        for (int i = 0; i < 127; ++i)
            t[std::size_t(0x80 + i)] = upper[i];
        return t;
    }();
    return table;
}

// Floor division by 2 (towards minus infinity).
int halve(int v)
{
    // Plain division would round -3 to -1; here it becomes -(4 / 2) = -2. As a result a tally of
    // -1 stays at -1 however often it is halved, while +1 drops to 0. Both read as a 0 bit, since
    // the voters set a bit only for a tally above zero.
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

// Four upper-case hex digits with leading zeros, so 0x232 gives "0232"; higher bits are masked off
// to keep the width fixed.
std::string hex4(int value)
{
    return fmt::format("{:04X}", value & 0xFFFF);
}

// Blanks and the control codes counted as white space, carriage return (0x0D) among them; _report
// trims these from the end of the radiotext.
bool is_white(std::uint8_t c)
{
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

bool finite(Complex c)
{
    return std::isfinite(c.real()) && std::isfinite(c.imag());
}

}  // namespace

// Remainder of x times x^10 modulo the generator, for the low mlen bits of x taken from the
// highest down. The second loop pushes in ten zero bits, which is the multiplication by x^10. For
// a 16-bit data word the result is its checkword before an offset word is added; for a 26-bit
// window it is the syndrome that rds_3 keeps up to date bit by bit.
int _calc_syndrome(std::uint32_t x, int mlen)
{
    int reg = 0;
    for (int i = mlen - 1; i >= 0; --i) {
        reg = (reg << 1) | int((x >> i) & 1u);
        if (reg & 0x400)
            reg ^= kGenerator;
    }
    for (int i = 0; i < 10; ++i) {
        reg <<= 1;
        if (reg & 0x400)
            reg ^= kGenerator;
    }
    return reg & 1023;
}

// Syndrome of a 26-bit error pattern as the block check in rds_3 sees it: the data part (bits
// 10..25) goes through the division and the check part is XORed in as it is. This lacks the extra
// factor x^10 of the sliding-window syndrome, so the two kinds of value must not be mixed.
int _block_syndrome(std::uint32_t error_pattern)
{
    return _calc_syndrome((error_pattern >> 10) & 0xFFFFu, 16) ^ int(error_pattern & 0x3FFu);
}

// Lists the error bursts of up to max_burst bits at each place in a block, keyed by syndrome.
// Lengths grow in the outer loop and emplace keeps an existing entry, so when two bursts share a
// syndrome the shorter one wins.
std::map<int, std::uint32_t> _build_error_correction_table(int max_burst)
{
    std::map<int, std::uint32_t> table;
    for (int length = 1; length <= max_burst; ++length)
        for (int start = 0; start <= 26 - length; ++start)
            for (std::uint32_t middle = 0; middle < (1u << std::max(0, length - 2)); ++middle) {
                // The first and last bit of a burst are always set and middle runs through the
                // bits between. Length 3 with middle 1 gives 4 | 1 | 2 = 7, and start 4 moves it
                // to 0x70.
                const std::uint32_t burst = length == 1 ? 1u : (1u << (length - 1)) | 1u | (middle << 1);
                const std::uint32_t pattern = burst << start;
                table.emplace(_block_syndrome(pattern), pattern);
            }
    // Syndrome 0 means an error-free block, so it must not lead to a repair.
    table.erase(0);
    return table;
}

// Requires a non-zero top hex digit: 0x0FFF is refused, 0x1000 accepted. This also keeps an
// all-zero word from becoming the station code.
bool _plausible_pi(int value)
{
    return (value >> 12) != 0;
}

// The table has an entry for each of the 256 byte values, so no range check is needed. Codes
// without a character add nothing, and others may add several bytes, so the output length can
// differ from the input length.
std::string _ebu_to_utf8(std::span<const std::uint8_t> ebu_string)
{
    const auto& set = ebu_charset();
    std::string out;
    for (const std::uint8_t c : ebu_string)
        out += set[c];
    return out;
}

// Convolves a low-pass with one biphase symbol, +1 for the first half and -1 for the second (sps 4
// gives +1 +1 -1 -1). An odd sps would make the halves unequal, hence the exception. The result
// has num_taps + sps - 1 taps.
std::vector<double> biphase_matched_filter(int sps, double sample_rate, double cutoff, int num_taps)
{
    if (sps % 2 != 0)
        throw std::invalid_argument("Samples per symbol must be even.");
    const auto lowpass = fir_design::firwin(std::size_t(num_taps), cutoff, "hamming", true, true, sample_rate);
    std::vector<double> pulse(std::size_t(sps), 1.0);
    for (int i = sps / 2; i < sps; ++i)
        pulse[std::size_t(i)] = -1.0;
    std::vector<double> taps(lowpass.size() + pulse.size() - 1, 0.0);
    for (std::size_t i = 0; i < lowpass.size(); ++i)
        for (std::size_t k = 0; k < pulse.size(); ++k)
            taps[i + k] += lowpass[i] * pulse[k];
    double energy = 0;
    for (const double t : taps)
        energy += t * t;
    // Scales the taps to unit energy (squares summing to 1), so the gain does not depend on the
    // filter length.
    const double norm = std::sqrt(energy);
    for (double& t : taps)
        t /= norm;
    return taps;
}

// Adds one received byte to the votes for a character position. slot[0..7] hold a signed tally per
// bit and slot[8] the total weight. The returned code is assembled from the bit majorities, so it
// can differ from the byte just received; no value means the evidence is still too thin or too
// divided.
std::optional<std::uint8_t> _vote_character(Slot& slot, std::uint8_t value)
{
    for (int k = 0; k < 8; ++k)
        slot[std::size_t(k)] += ((value >> k) & 1) ? _TEXT_WEIGHT : -_TEXT_WEIGHT;
    slot[8] += _TEXT_WEIGHT;
    // Halving the tallies and the total together bounds them and makes old votes fade, so a
    // changed character can win after a while.
    if (slot[8] > _TEXT_VOTE_DECAY)
        for (int& v : slot)
            v = halve(v);
    int confidence = std::abs(slot[0]);
    for (int k = 1; k < 8; ++k)
        confidence = std::min(confidence, std::abs(slot[std::size_t(k)]));
    // The weakest bit decides, and its net tally must be at least half the total weight. Before
    // any halving, 3 votes against 1 leave a net 2 of 4 and pass this test; 2 against 1 leave 1 of
    // 3 and fail.
    if (confidence < _TEXT_CONFIRM || 2 * confidence < slot[8])
        return std::nullopt;
    int code = 0;
    for (int k = 0; k < 8; ++k)
        if (slot[std::size_t(k)] > 0)
            code |= 1 << k;
    return std::uint8_t(code);
}

// ------------------------------------------------------------------ frame

void rds::rds_reset(double rate)
{
    // Must be set before reset_loops below, which builds the resampler from it.
    sample_rate = rate;
    rds_data_collect.clear();
    // The block number and bit counter are not cleared here: rds_3 reads them only while synced
    // and sets both before it turns sync on.
    rds_synced = false;
    rds_presync = false;
    rds_wrong_blocks_counter = 0;
    rds_clean_blocks_counter = 0;
    rds_blocks_counter = 0;
    rds_blocks_counter_sum = 0;
    rds_wrong_blocks_counter_sum = 0;
    rds_reg = 0;
    rds_running_syndrome = 0;
    rds_pi_candidates.clear();
    rds_pi_votes.fill(0);
    rds_pi_vote_weight = 0;
    rds_pi_confidence = 0;
    rds_pi_alignment_credit = 0;
    rds_pi_source.reset();
    rds_lastseen_offset_counter = 0;
    rds_lastseen_offset = 0;
    rds_group_assembly_started = false;
    rds_group_mask = 0;
    rds_global_bits_index = 0;
    rds_group.reset();
    rds_radiotext_AB_flag = 0;
    rds_result_pi = "____";
    // Eight characters match the four 2-bit addresses of type 0 groups, two characters each. The
    // votes are cleared along with the text so that nothing from an earlier station counts.
    rds_result_programservicename.assign(8, '_');
    rds_ps_votes.assign(8, Slot{});
    // The highest position rds_4 writes is 4 * 15 + 3 = 63, so 65 places hold any address it can
    // receive.
    rds_result_radiotext.assign(65, ' ');
    rds_radiotext_votes.assign(65, Slot{});
    rds_result_dict = Record::object();
    rds_result_pty.reset();
    rds_error_rate_avg.reset();
    rds_error_rate_avg_sum = 0;
    rds_error_rate_avg_count = 0;
    rds_block = 12000;
    reset_loops();
}

// Recovery used when a loop's state stops being finite. Counts each restart but prints only the
// first reason. Block sync, votes and decoded results are left alone, as only the signal path has
// to be rebuilt.
void rds::restart_loops(const char* why)
{
    ++loop_resets;
    if (!loops_reset_reported_) {
        loops_reset_reported_ = true;
        debug::debug_print(why);
    }
    reset_loops();
}

// The physical layer afresh: mixer, resampler, filter, gain, timing, carrier loop.
void rds::reset_loops()
{
    rds_mu = 0.01;
    rds_phase = 0;
    rds_freq = 0;
    rds_out = Complex(0.0, 0.0);
    // One symbol of zeros in front with the strobe placed after it, so the first midpoint, half a
    // symbol back, already lies inside the buffer.
    rds_sync_samples.assign(std::size_t(_RDS_SPS), Complex(0.0, 0.0));
    rds_sync_offset = _RDS_SPS;
    rds_timing_freq = 0.0;
    // Left empty so that the first chunk sets the gain directly instead of creeping up from a
    // made-up level.
    rds_agc_level.reset();
    rds_last_bit.reset();
    rds_oscillator_real = 1.0;
    rds_oscillator_imag = 0.0;
    rds_matched_filter = biphase_matched_filter(_RDS_SPS, _RDS_WORK_RATE);
    // The filter needs the previous taps - 1 inputs for its first output.
    rds_filter_state.assign(rds_matched_filter.size() - 1, Complex(0.0, 0.0));
    // Two channels carry the real and imaginary parts, which keeps them aligned through the rate
    // change.
    rds_resampler = std::make_unique<soxr_resampler::StreamResampler>(
        sample_rate, double(_RDS_WORK_RATE), 2, soxr_resampler::Quality::HQ, soxr_resampler::Input::Float64,
        soxr_resampler::Output::Float64);
}

// Entry point for each batch of multiplex samples, of any length. rate is used only when the state
// is rebuilt, so a new rate takes effect through restart_flag.
void rds::process_data(std::int64_t request_id, std::span<const float> data_in, double rate, bool restart_flag,
                       const OutputQueue& output_queue)
{
    if (!is_set() || restart_flag)
        rds_reset(rate);
    const std::size_t old = rds_data_collect.size();
    rds_data_collect.resize(old + data_in.size());
    std::size_t bad = 0;
    for (std::size_t i = 0; i < data_in.size(); ++i) {
        const double v = data_in[i];
        if (std::isfinite(v)) {
            rds_data_collect[old + i] = v;
        } else {
            // A single NaN or infinity would stay in the recursive gain and loop states, so it is
            // replaced before it gets there.
            rds_data_collect[old + i] = 0.0;
            ++bad;
        }
    }
    if (bad > 0) {
        non_finite_samples += std::int64_t(bad);
        if (!non_finite_reported_) {
            non_finite_reported_ = true;
            debug::debug_print(fmt::format("RDS: {} multiplex samples that were not finite replaced by zeros", bad));
        }
    }
    const std::size_t block = std::size_t(rds_block);
    std::size_t taken = 0;
    // Only whole blocks are processed and the rest waits for the next call: with blocks of 12000,
    // 5000 waiting plus 20000 new samples run two blocks and leave 1000. The spans point into
    // rds_data_collect, which is therefore trimmed only after the loop.
    while (rds_data_collect.size() - taken >= block) {
        rds_0(request_id, std::span<const double>(rds_data_collect).subspan(taken, block), output_queue);
        taken += block;
    }
    rds_data_collect.erase(rds_data_collect.begin(), rds_data_collect.begin() + std::ptrdiff_t(taken));
}

// Runs one block through the stages. Without symbols or bits it ends early and nothing is
// reported; without complete groups it still reports, because the error rate may have moved.
void rds::rds_0(std::int64_t request_id, std::span<const double> data_buffer, const OutputQueue& output_queue)
{
    const auto symbols = rds_1(request_id, data_buffer);
    if (symbols.empty())
        return;
    const auto bits = rds_2(request_id, symbols);
    if (bits.empty())
        return;
    const auto groups = rds_3(request_id, bits);
    if (!groups.empty())
        rds_4(request_id, groups);
    _report(request_id, output_queue);
}

void rds::_report(std::int64_t request_id, const OutputQueue& output_queue)
{
    // rds_3 restarts these sums on each call, so this is the share of unrepaired blocks in the
    // current chunk. No finished block, as before sync, counts as 1.0.
    const double fraction =
        rds_blocks_counter_sum > 0 ? double(rds_wrong_blocks_counter_sum) / double(rds_blocks_counter_sum) : 1.0;
    rds_error_rate_avg_sum += fraction;
    rds_error_rate_avg_count += 1;
    // Mean in whole percent, rounded down: fractions 1.0 and 0.5 give 75. After 40 reports the sum
    // restarts, so the next figure rests on one chunk alone.
    rds_error_rate_avg = int(rds_error_rate_avg_sum * 100 / rds_error_rate_avg_count);
    if (rds_error_rate_avg_count == 40) {
        rds_error_rate_avg_sum = 0;
        rds_error_rate_avg_count = 0;
    }

    const std::string ps = _ebu_to_utf8(rds_result_programservicename);
    std::size_t end = rds_result_radiotext.size();
    while (end > 0 && is_white(rds_result_radiotext[end - 1]))
        --end;
    const std::string text = _ebu_to_utf8(std::span<const std::uint8_t>(rds_result_radiotext).first(end));
    // The empty test comes first so that the fields are looked up only once they exist.
    const bool changed = rds_result_dict.empty() || rds_result_dict["pi"] != rds_result_pi ||
                         rds_result_dict["program_service_name"] != ps || rds_result_dict["radiotext"] != text ||
                         rds_result_dict["error_rate"] != *rds_error_rate_avg;
    if (!changed)
        return;
    rds_result_dict["pi"] = rds_result_pi;
    rds_result_dict["program_service_name"] = ps;
    rds_result_dict["radiotext"] = text;
    rds_result_dict["error_rate"] = *rds_error_rate_avg;
    if (output_queue)
        output_queue(radio_messages::info_message(radio_constants::RDS_DATA, request_id, rds_result_dict));
}

// ---------------------------------------------------- demodulation, timing

std::vector<Complex> rds::rds_1(std::int64_t, std::span<const double> samples)
{
    const std::size_t n = samples.size();
    mixed_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        mixed_[i] = std::complex<float>(float(samples[i]), 0.0f);
    // The step is -2 pi * 57000 / sample_rate, which moves the 57 kHz subcarrier to zero
    // frequency. The oscillator value is handed back and stored so that the phase runs on without
    // a jump into the next block.
    const auto osc = ostrela_lib::mixer32(mixed_, -114000.0 * std::numbers::pi / sample_rate, rds_oscillator_real,
                                          rds_oscillator_imag);
    rds_oscillator_real = osc.osc_real;
    rds_oscillator_imag = osc.osc_imag;

    interleaved_.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        interleaved_[2 * i] = mixed_[i].real();
        interleaved_[2 * i + 1] = mixed_[i].imag();
    }
    resampled_.resize(2 * rds_resampler->max_output_frames(n));
    // Counted in complex frames, not doubles. The resampler may hold its input back and return
    // none, which ends the block without an error.
    const std::size_t m = rds_resampler->process(interleaved_, resampled_);
    if (m == 0)
        return {};

    // matched filter over the kept inputs and this chunk
    const std::size_t taps = rds_matched_filter.size();
    const std::size_t kept = taps - 1;
    timing_.resize(kept + m);
    std::copy(rds_filter_state.begin(), rds_filter_state.end(), timing_.begin());
    for (std::size_t i = 0; i < m; ++i)
        timing_[kept + i] = Complex(resampled_[2 * i], resampled_[2 * i + 1]);
    filtered_.resize(m);
    double power = 0;
    const double* h = rds_matched_filter.data();
    // four outputs at a time, each a (re, im) pair summed over the taps in
    // the same order: four independent sums instead of one chain
    using Pair = double __attribute__((vector_size(16)));
    // Copies the two doubles with memcpy, so the source needs no vector alignment and no pointer
    // cast.
    auto load = [](const Complex* at) {
        Pair v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    auto put = [&](std::size_t i, double re, double im) {
        filtered_[i] = Complex(re, im);
        power += re * re + im * im;
    };
    std::size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        Pair s0 = {0, 0}, s1 = {0, 0}, s2 = {0, 0}, s3 = {0, 0};
        const Complex* x = timing_.data() + i + kept;
        for (std::size_t k = 0; k < taps; ++k) {
            const Pair c = {h[k], h[k]};
            const Complex* y = x - std::ptrdiff_t(k);
            s0 += c * load(y);
            s1 += c * load(y + 1);
            s2 += c * load(y + 2);
            s3 += c * load(y + 3);
        }
        put(i, s0[0], s0[1]);
        put(i + 1, s1[0], s1[1]);
        put(i + 2, s2[0], s2[1]);
        put(i + 3, s3[0], s3[1]);
    }
    // The one to three outputs left over when m is not a multiple of four.
    for (; i < m; ++i) {
        double re = 0, im = 0;
        const Complex* x = timing_.data() + i + kept;
        for (std::size_t k = 0; k < taps; ++k) {
            re += h[k] * x[-std::ptrdiff_t(k)].real();
            im += h[k] * x[-std::ptrdiff_t(k)].imag();
        }
        put(i, re, im);
    }
    // Must happen before the timing section, which reuses timing_ as its own buffer and overwrites
    // these inputs.
    std::copy(timing_.end() - std::ptrdiff_t(kept), timing_.end(), rds_filter_state.begin());

    // gain
    const double level = std::sqrt(power / double(m));
    // Moves a quarter of the way to the new RMS level: from 1.0 with a new 2.0 to 1.25. The
    // threshold below avoids dividing silence by almost nothing.
    rds_agc_level = rds_agc_level ? *rds_agc_level + 0.25 * (level - *rds_agc_level) : level;
    if (*rds_agc_level > 1e-20)
        for (auto& x : filtered_)
            x /= *rds_agc_level;
    // samples beyond any multiplex (float overflow in the mixer) would stall the timing loop
    const bool sane = std::isfinite(*rds_agc_level) && std::isfinite(power) &&
                      std::all_of(rds_filter_state.begin(), rds_filter_state.end(), finite);
    if (!sane) {
        restart_loops("RDS: the demodulator's state was not finite and starts afresh");
        return {};
    }

    // symbol timing (Gardner detector on linearly interpolated strobes)
    constexpr int half_symbol = _RDS_SPS / 2;
    std::vector<Complex>& buffer = timing_;
    buffer.assign(rds_sync_samples.begin(), rds_sync_samples.end());
    buffer.insert(buffer.end(), filtered_.begin(), filtered_.end());
    const std::int64_t total = std::int64_t(buffer.size());
    Complex previous = *rds_out;
    double mu = rds_mu;
    std::int64_t i_in = rds_sync_offset;
    std::vector<Complex> out;
    out.reserve(std::size_t(total / _RDS_SPS + 1));
    // The margin covers the next step too. An advance is at most _RDS_SPS + 0.15 and mu is below
    // 1, so i_in grows by no more than _RDS_SPS + 1 and still lies inside the buffer when the tail
    // is kept.
    while (i_in + _RDS_SPS + 2 < total) {
        const Complex value = buffer[std::size_t(i_in)] * (1 - mu) + buffer[std::size_t(i_in + 1)] * mu;
        const std::int64_t mid = i_in - half_symbol;
        const Complex midpoint = buffer[std::size_t(mid)] * (1 - mu) + buffer[std::size_t(mid + 1)] * mu;
        // With previous +1, value -1 and a midpoint of 0.2 the strobe is early: the error is 0.2 *
        // 2 = 0.4, and the next advance grows by 0.02 plus the slow correction. Two equal symbols
        // have no transition between them and give 0.
        double timing_error = std::clamp((std::conj(midpoint) * (previous - value)).real(), -2.0, 2.0);
        if (!std::isfinite(timing_error))
            timing_error = 0.0;  // an overflow of the product of two finite values
        out.push_back(value);
        previous = value;
        rds_timing_freq = std::clamp(rds_timing_freq + 0.001 * timing_error, -0.05, 0.05);
        const double advance = _RDS_SPS + rds_timing_freq + 0.05 * timing_error;
        mu += advance;
        const auto step = std::int64_t(mu);
        i_in += step;
        mu -= double(step);
    }
    rds_mu = mu;
    rds_out = previous;
    // Keeps one symbol before the next strobe, so its midpoint can still be interpolated in the
    // next chunk.
    const std::int64_t keep = std::max<std::int64_t>(0, i_in - _RDS_SPS);
    rds_sync_samples.assign(buffer.begin() + keep, buffer.end());
    rds_sync_offset = int(i_in - keep);

    if (!std::isfinite(rds_mu) || !std::isfinite(rds_timing_freq) || !finite(*rds_out)) {
        restart_loops("RDS: the demodulator's state was not finite and starts afresh");
        return {};
    }
    return out;
}

// Removes the remaining carrier offset with a second-order loop and decides one bit per symbol.
// The loop can lock half a turn off, which inverts every decision; the differential decoding at
// the end cancels that.
std::vector<std::uint8_t> rds::rds_2(std::int64_t, std::span<const Complex> samples)
{
    constexpr double loop_bandwidth = 0.01 * std::numbers::pi;
    constexpr double damping = 0.707;
    // Loop gains from bandwidth and damping: theta is about 0.0296, alpha (phase) about 0.042 and
    // beta (frequency) about 0.00088.
    const double theta = loop_bandwidth / (damping + 1 / (4 * damping));
    const double alpha = 1.414 * theta;
    const double beta = theta * theta;
    // Before block sync the frequency estimate is scaled by _RDS_FREQ_LEAK at each symbol; once
    // synced it is held without leakage.
    const double leak = rds_synced ? 1.0 : _RDS_FREQ_LEAK;
    double phase = rds_phase, freq = rds_freq;
    std::vector<std::uint8_t> d(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Complex y = samples[i] * Complex(std::cos(phase), -std::sin(phase));
        // The product of the in-phase and quadrature parts is zero when the symbol lies on the
        // real axis, and its sign is the same for +1 and -1 symbols.
        const double error = std::clamp(y.real() * y.imag(), -1.0, 1.0);
        freq = std::clamp(freq * leak + beta * error, -_RDS_MAX_FREQ_DEV, _RDS_MAX_FREQ_DEV);
        phase += freq + alpha * error;
        if (phase > std::numbers::pi)
            phase -= 2 * std::numbers::pi;
        else if (phase < -std::numbers::pi)
            phase += 2 * std::numbers::pi;
        d[i] = y.real() > 0 ? 1 : 0;
    }
    if (!std::isfinite(phase) || !std::isfinite(freq)) {
        restart_loops("RDS: the carrier loop's state was not finite and starts afresh");
        return {};
    }
    // Stored only after the check above, so a restart is not overwritten with the bad values.
    rds_phase = phase;
    rds_freq = freq;
    if (d.empty())
        return d;
    // The very first symbol has no predecessor and is compared with itself, giving a 0 bit.
    if (!rds_last_bit)
        rds_last_bit = d[0];
    std::vector<std::uint8_t> out(d.size());
    // Each bit is the change between neighbours: 1,1,0 after a 1 gives 0,0,1, and so does the
    // inverted 0,0,1 after a 0.
    out[0] = d[0] ^ *rds_last_bit;
    for (std::size_t i = 1; i < d.size(); ++i)
        out[i] = d[i] ^ d[i - 1];
    rds_last_bit = d.back();
    return out;
}

// ------------------------------------------------------------ PI evidence

void rds::_pi_sighting(int value, std::int64_t position, int weight)
{
    if (!_plausible_pi(value))
        return;
    auto found = rds_pi_candidates.find(value);
    if (found == rds_pi_candidates.end()) {
        if (rds_pi_candidates.size() > 64)
            std::erase_if(rds_pi_candidates, [&](const auto& entry) {
                return entry.second.position < position - _PI_CANDIDATE_LIFETIME;
            });
        rds_pi_candidates[value] = PiCandidate{weight, position};
        return;
    }
    PiCandidate& c = found->second;
    const std::int64_t distance = position - c.position;
    if (distance <= 0 || distance % _PI_BLOCK_SPACING != 0)
        return;
    c.weight += weight;
    c.position = position;
    if (c.weight >= _PI_BLIND_CONFIRM && c.weight > rds_pi_confidence) {
        rds_pi_confidence = c.weight;
        rds_pi_source = "blind";
        rds_result_pi = hex4(value);
    }
}

void rds::_pi_vote(int dataword, int weight)
{
    for (int k = 0; k < 16; ++k)
        rds_pi_votes[std::size_t(k)] += ((dataword >> k) & 1) ? weight : -weight;
    rds_pi_vote_weight += weight;
    if (rds_pi_vote_weight > _PI_VOTE_DECAY) {
        for (int& v : rds_pi_votes)
            v = halve(v);
        rds_pi_vote_weight /= 2;
        rds_pi_confidence /= 2;
    }
    int confidence = std::abs(rds_pi_votes[0]);
    for (int k = 1; k < 16; ++k)
        confidence = std::min(confidence, std::abs(rds_pi_votes[std::size_t(k)]));
    if (confidence < _PI_CONFIRM || confidence < rds_pi_confidence || 2 * confidence < rds_pi_vote_weight)
        return;
    int value = 0;
    for (int k = 0; k < 16; ++k)
        if (rds_pi_votes[std::size_t(k)] > 0)
            value |= 1 << k;
    if (!_plausible_pi(value))
        return;
    rds_pi_confidence = confidence;
    rds_pi_source = "vote";
    rds_result_pi = hex4(value);
}

// ----------------------------------------------------- block sync, groups

std::vector<Group> rds::rds_3(std::int64_t, std::span<const std::uint8_t> bits)
{
    const Tables& t = tables();
    rds_blocks_counter_sum = 0;
    rds_wrong_blocks_counter_sum = 0;
    std::vector<Group> result;
    std::uint32_t reg = rds_reg;
    int syndrome = rds_running_syndrome;
    const std::int64_t base_position = rds_global_bits_index;

    for (std::size_t index = 0; index < bits.size(); ++index) {
        const auto i = std::int64_t(index);
        const std::uint32_t bit = bits[index] & 1u;
        const std::uint32_t leaving = (reg >> 25) & 1u;
        reg = ((reg << 1) | bit) & 0x3FFFFFFu;
        if (leaving)
            syndrome ^= t.syndrome_of_last_bit;
        syndrome = t.mulx[std::size_t(syndrome)];
        if (bit)
            syndrome ^= t.syndrome_of_first_bit;

        if (!rds_synced) {
            if (syndrome == _SYNDROME_A || syndrome == _SYNDROME_C_PRIME)
                _pi_sighting(int((reg >> 10) & 0xFFFFu), base_position + i, _PI_WEIGHT_CLEAN);
            int j = 0;
            while (j < 5 && SYNDROMES[std::size_t(j)] != syndrome)
                ++j;
            if (j == 5)
                continue;
            if (!rds_presync) {
                rds_lastseen_offset = j;
                rds_lastseen_offset_counter = i;
                rds_presync = true;
                continue;
            }
            const int p = OFFSET_POS[std::size_t(rds_lastseen_offset)];
            const int q = OFFSET_POS[std::size_t(j)];
            const int block_distance = p >= q ? q + 4 - p : q - p;
            if (std::int64_t(block_distance) * 26 != i - rds_lastseen_offset_counter) {
                rds_presync = false;
            } else {
                rds_wrong_blocks_counter = 0;
                rds_clean_blocks_counter = 0;
                rds_blocks_counter = 0;
                rds_block_bit_counter = 0;
                rds_block_number = (q + 1) % 4;
                rds_group_assembly_started = false;
                rds_synced = true;
            }
            continue;
        }

        if (*rds_block_bit_counter < 25) {
            ++*rds_block_bit_counter;
            continue;
        }
        const int place = *rds_block_number;
        bool good_block = false;
        int dataword = int((reg >> 10) & 0xFFFFu);
        const int block_calculated_crc = _calc_syndrome(std::uint32_t(dataword), 16);
        const int checkword = int(reg & 0x3FFu);
        std::uint32_t correction = 0;
        const int candidates[2] = {place == 2 ? OFFSET_WORDS[2] : OFFSET_WORDS[std::size_t(place)], OFFSET_WORDS[4]};
        const int n_candidates = place == 2 ? 2 : 1;
        for (int c = 0; c < n_candidates; ++c) {
            const int block_syndrome = checkword ^ candidates[c] ^ block_calculated_crc;
            if (block_syndrome == 0) {
                good_block = true;
                correction = 0;
                break;
            }
            if (correction == 0)
                correction = t.error_table[std::size_t(block_syndrome)];
        }
        const bool clean = good_block;
        rds_clean_blocks_counter += clean;
        const int raw_dataword = dataword;
        if (!good_block && correction != 0) {
            dataword ^= int((correction >> 10) & 0xFFFFu);
            good_block = true;
        }
        if (!good_block) {
            ++rds_wrong_blocks_counter;
            ++rds_wrong_blocks_counter_sum;
        }
        if (place == 0) {
            if (good_block) {
                rds_pi_alignment_credit = _PI_ALIGNMENT_CREDIT;
                _pi_vote(dataword, clean ? _PI_WEIGHT_CLEAN : _PI_WEIGHT_REPAIRED);
            } else if (rds_pi_alignment_credit > 0) {
                --rds_pi_alignment_credit;
                _pi_vote(raw_dataword, _PI_WEIGHT_REPAIRED);
            }
            rds_group_assembly_started = true;
            rds_group.emplace();
            rds_group_mask = 0;
        }
        if (rds_group_assembly_started && good_block) {
            (*rds_group)[std::size_t(2 * place)] = std::uint8_t((dataword >> 8) & 0xFF);
            (*rds_group)[std::size_t(2 * place + 1)] = std::uint8_t(dataword & 0xFF);
            rds_group_mask |= 1 << place;
        }
        if (rds_group_assembly_started && place == 3) {
            if (rds_group_mask & _BLOCK_B)
                result.push_back(Group{*rds_group, rds_group_mask});
            rds_group_assembly_started = false;
        }
        rds_block_bit_counter = 0;
        rds_block_number = (place + 1) % 4;
        ++rds_blocks_counter;
        ++rds_blocks_counter_sum;
        if (rds_blocks_counter >= 50) {
            if (rds_wrong_blocks_counter > 35 || rds_clean_blocks_counter == 0) {
                rds_synced = false;
                rds_presync = false;
            }
            rds_blocks_counter = 0;
            rds_wrong_blocks_counter = 0;
            rds_clean_blocks_counter = 0;
        }
    }
    rds_reg = reg;
    rds_running_syndrome = syndrome;
    rds_lastseen_offset_counter -= std::int64_t(bits.size());
    rds_global_bits_index += std::int64_t(bits.size());
    return result;
}

void rds::_store_text(std::span<std::uint8_t> target, std::span<Slot> votes, int position, int word)
{
    for (int offset = 0; offset < 2; ++offset) {
        const auto index = std::size_t(position + offset);
        const auto code = std::uint8_t((word >> (8 - 8 * offset)) & 255);
        if (const auto decided = _vote_character(votes[index], code))
            target[index] = *decided;
    }
}

void rds::rds_4(std::int64_t, std::span<const Group> groups)
{
    for (const Group& g : groups) {
        const int b = g.bytes[2] * 256 + g.bytes[3];
        const int c = g.bytes[4] * 256 + g.bytes[5];
        const int d = g.bytes[6] * 256 + g.bytes[7];
        const int type = (b >> 12) & 15;
        const int version_b = (b >> 11) & 1;
        rds_result_pty = (b >> 5) & 31;
        if (type == 0) {
            const int address = b & 3;
            if (g.mask & _BLOCK_D)
                _store_text(rds_result_programservicename, rds_ps_votes, 2 * address, d);
        } else if (type == 2) {
            const int flag = (b >> 4) & 1;
            if (flag != rds_radiotext_AB_flag) {
                rds_result_radiotext.assign(65, ' ');
                rds_radiotext_votes.assign(65, Slot{});
            }
            rds_radiotext_AB_flag = flag;
            const int address = b & 15;
            if (version_b) {
                if (g.mask & _BLOCK_D)
                    _store_text(rds_result_radiotext, rds_radiotext_votes, 2 * address, d);
            } else {
                if (g.mask & _BLOCK_C)
                    _store_text(rds_result_radiotext, rds_radiotext_votes, 4 * address, c);
                if (g.mask & _BLOCK_D)
                    _store_text(rds_result_radiotext, rds_radiotext_votes, 4 * address + 2, d);
            }
        }
    }
}

}  // namespace rds
