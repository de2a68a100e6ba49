// The RDS decoder of the carrier analyzer: wideband-FM multiplex in, PI,
// programme service name, RadioText and block error rate out. One object per
// process; each 12000-sample chunk of MPX runs through mixing and timing
// (rds_1), carrier recovery and bits (rds_2), block sync and error correction
// (rds_3) and group decoding (rds_4); rds_0 drives them and reports a record
// whenever one of its four values changed. Qt-free; fields are public so
// tests can look at the state.
#pragma once

#include "dsp/soxr_resampler.h"

#include "base/json_value.h"

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace rds {

using Record = json_value::Json;
using Complex = std::complex<double>;
// Where the decoder's RDS_DATA messages go (the carrier analyzer's info queue).
using OutputQueue = std::function<void(const Record&)>;

inline constexpr double _RDS_SYMBOL_RATE = 1187.5;
inline constexpr int _RDS_WORK_RATE = 19000;
inline constexpr int _RDS_SPS = int(_RDS_WORK_RATE / _RDS_SYMBOL_RATE);  // 16
inline constexpr double _RDS_MAX_FREQ_DEV = 0.35;
inline constexpr double _RDS_FREQ_LEAK = 0.9999;
inline constexpr int _SYNDROME_A = 383;
inline constexpr int _SYNDROME_C_PRIME = 748;
inline constexpr int _PI_WEIGHT_CLEAN = 4;
inline constexpr int _PI_WEIGHT_REPAIRED = 1;
inline constexpr int _PI_CONFIRM = 8;
inline constexpr int _PI_BLIND_CONFIRM = 12;
inline constexpr int _PI_BLOCK_SPACING = 52;
inline constexpr int _PI_VOTE_DECAY = 128;
inline constexpr std::int64_t _PI_CANDIDATE_LIFETIME = 12000;
inline constexpr int _PI_ALIGNMENT_CREDIT = 20;
inline constexpr int _BLOCK_A = 1, _BLOCK_B = 2, _BLOCK_C = 4, _BLOCK_D = 8;
inline constexpr int _TEXT_WEIGHT = 4;
inline constexpr int _TEXT_CONFIRM = 8;
inline constexpr int _TEXT_VOTE_DECAY = 12;

// Offsets A, B, C, D, C' by offset index 0..4.
inline constexpr std::array<int, 5> SYNDROMES = {383, 14, 303, 663, 748};
inline constexpr std::array<int, 5> OFFSET_WORDS = {252, 408, 360, 436, 848};
inline constexpr std::array<int, 5> OFFSET_POS = {0, 1, 2, 3, 2};

// Remainder (10 bits) of the mlen-bit word x times x^10 modulo the RDS generator.
int _calc_syndrome(std::uint32_t x, int mlen);
// The block syndrome a 26-bit error pattern produces.
int _block_syndrome(std::uint32_t error_pattern);
// Block syndrome -> error pattern of every single burst of 1..max_burst bits.
std::map<int, std::uint32_t> _build_error_correction_table(int max_burst = 5);

// Country code nibble not 0.
bool _plausible_pi(int value);
// Character codes 0..255 of the RDS basic set as UTF-8; control and empty codes vanish.
std::string _ebu_to_utf8(std::span<const std::uint8_t> ebu_string);
// Taps (unit energy) of one biphase symbol through a Hamming low-pass;
// std::invalid_argument "Samples per symbol must be even." for an odd sps.
std::vector<double> biphase_matched_filter(int sps, double sample_rate, double cutoff = 3000.0, int num_taps = 33);

// One position's vote: 8 bit accumulators and the total weight.
using Slot = std::array<int, 9>;
// The decided code, or none while the vote is open.
std::optional<std::uint8_t> _vote_character(Slot& slot, std::uint8_t value);

// A completed group: the four information words' bytes (high byte first) and
// the mask of the blocks received.
struct Group {
    std::array<std::uint8_t, 8> bytes{};
    int mask = 0;
};

struct PiCandidate {
    int weight = 0;
    std::int64_t position = 0;
};

class rds {
public:
    rds() = default;

    // Entry point, once per RDS block: resets on the first call and on a
    // restart, collects the samples and decodes every whole chunk of rds_block.
    void process_data(std::int64_t request_id, std::span<const float> data_in, double sample_rate,
                      bool restart_flag, const OutputQueue& output_queue);
    void rds_reset(double sample_rate);
    // One chunk of rds_block samples.
    void rds_0(std::int64_t request_id, std::span<const double> data_buffer, const OutputQueue& output_queue);
    // rds_0's end, once the chunk's blocks are counted and its groups decoded:
    // the chunk's error fraction into the run of 40, then the record
    // reported when one of its values changed.
    void _report(std::int64_t request_id, const OutputQueue& output_queue);
    // Symbols of a chunk (possibly none).
    std::vector<Complex> rds_1(std::int64_t request_id, std::span<const double> samples);
    // One data bit (0 or 1) per symbol.
    std::vector<std::uint8_t> rds_2(std::int64_t request_id, std::span<const Complex> samples);
    // Groups completed in these bits.
    std::vector<Group> rds_3(std::int64_t request_id, std::span<const std::uint8_t> bits);
    void rds_4(std::int64_t request_id, std::span<const Group> groups);
    void _pi_sighting(int value, std::int64_t position, int weight);
    void _pi_vote(int dataword, int weight);
    // Votes the two characters of `word` into positions position, position + 1.
    static void _store_text(std::span<std::uint8_t> target, std::span<Slot> votes, int position, int word);

    // Reset once (the first process_data resets an unset decoder).
    bool is_set() const { return rds_out.has_value(); }
    // MPX samples that were not finite, replaced by 0.
    std::int64_t non_finite_samples = 0;

    // ---- state (values of rds_reset)
    double sample_rate = 0;
    std::vector<double> rds_data_collect;
    double rds_mu = 0.01;
    double rds_phase = 0;
    double rds_freq = 0;
    std::optional<Complex> rds_out;
    std::vector<Complex> rds_sync_samples;
    int rds_sync_offset = _RDS_SPS;
    double rds_timing_freq = 0.0;
    std::optional<double> rds_agc_level;
    bool rds_synced = false;
    bool rds_presync = false;
    int rds_wrong_blocks_counter = 0;
    // blocks that passed their check unrepaired in that window: noise never
    // does, while a burst repair passes about a third of random blocks
    int rds_clean_blocks_counter = 0;
    int rds_blocks_counter = 0;
    int rds_blocks_counter_sum = 0;
    int rds_wrong_blocks_counter_sum = 0;
    std::uint32_t rds_reg = 0;
    int rds_running_syndrome = 0;
    std::map<int, PiCandidate> rds_pi_candidates;
    std::array<int, 16> rds_pi_votes{};
    int rds_pi_vote_weight = 0;
    int rds_pi_confidence = 0;
    int rds_pi_alignment_credit = 0;
    std::optional<std::string> rds_pi_source;
    std::int64_t rds_lastseen_offset_counter = 0;
    int rds_lastseen_offset = 0;
    bool rds_group_assembly_started = false;
    int rds_group_mask = 0;
    std::optional<std::uint8_t> rds_last_bit;
    double rds_oscillator_real = 1.0;
    double rds_oscillator_imag = 0.0;
    std::int64_t rds_global_bits_index = 0;
    std::optional<std::array<std::uint8_t, 8>> rds_group;
    int rds_radiotext_AB_flag = 0;
    std::string rds_result_pi = "____";
    std::vector<std::uint8_t> rds_result_programservicename;
    std::vector<Slot> rds_ps_votes;
    std::vector<std::uint8_t> rds_result_radiotext;
    std::vector<Slot> rds_radiotext_votes;
    Record rds_result_dict = Record::object();
    std::optional<int> rds_result_pty;
    std::optional<int> rds_error_rate_avg;
    double rds_error_rate_avg_sum = 0;
    int rds_error_rate_avg_count = 0;
    std::vector<double> rds_matched_filter;
    std::vector<Complex> rds_filter_state;  // the last taps - 1 inputs of the matched filter
    int rds_block = 12000;
    std::unique_ptr<soxr_resampler::StreamResampler> rds_resampler;
    // set by block sync when it locks
    std::optional<int> rds_block_bit_counter;
    std::optional<int> rds_block_number;

    // Times the demodulator's state went non-finite and started afresh.
    std::int64_t loop_resets = 0;

private:
    void reset_loops();
    // Counts, reports the first time, and starts the physical layer afresh.
    void restart_loops(const char* why);
    bool non_finite_reported_ = false;
    bool loops_reset_reported_ = false;
    // scratch kept between chunks
    std::vector<std::complex<float>> mixed_;
    std::vector<double> interleaved_, resampled_;
    std::vector<Complex> filtered_, timing_;
};

}  // namespace rds
