// Audio AGC of the output stage and its settings model: four settings groups
// with their defaults, the parameter table, sanitising of stored values, the
// stored form of differences, and the lookahead peak AGC itself.
#pragma once

#include "base/json_value.h"

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audio_agc {

using Record = json_value::Json;

inline constexpr double ATTACK_MS_MAX = 10;
inline constexpr double WFM_FULL_DEVIATION_GAIN_DB = -7;
inline constexpr double NFM_FULL_DEVIATION_GAIN_DB = 15;

inline constexpr double TARGET_LEVEL = 0.8;
extern const double TARGET_DB;  // 20 log10(TARGET_LEVEL)
inline constexpr double SEGMENT_SECONDS = 0.001;
inline constexpr double LOOKAHEAD_SECONDS = ATTACK_MS_MAX / 1000 + SEGMENT_SECONDS;
inline constexpr double ENVELOPE_SECONDS = 0.05;
inline constexpr double HANG_MARGIN = 1.4125375446227544;  // 3 dB
inline constexpr double GAIN_CEILING_DB = 200.0;

// One group's settings; max_gain_db without a value means no limit.
struct AgcSettings {
    bool enabled = true;
    double attack_ms = 3;
    double hang_ms = 0;
    double decay_s = 2.0;
    std::optional<double> max_gain_db;
    double slope_db = 0.0;
    double manual_gain_db = 40;

    bool operator==(const AgcSettings&) const = default;
    Record to_record() const;  // the seven keys in record order
};

// Group name -> its settings.
using SettingsAll = std::map<std::string, AgcSettings>;

struct Parameter {
    const char* key;
    const char* label;
    double minimum;
    double maximum;
    double step;
    const char* unit;
};

// Group names with their demodulators, in group order (AM, SSB, WFM, NFM).
const std::vector<std::pair<std::string, std::vector<std::string>>>& GROUPS();
// Group name -> title shown by the dialog.
const std::map<std::string, std::string>& GROUP_TITLES();
// The adjustable keys, in record order (all but "enabled").
const std::array<Parameter, 6>& PARAMETERS();

bool is_group(const std::string& name);
std::string group_of(const std::optional<std::string>& demodulator, bool wide_fm = true);
AgcSettings defaults(const std::optional<std::string>& group = std::nullopt);
// A complete, in-range record from any stored value; never throws.
AgcSettings sanitize(const Record& settings, const std::optional<std::string>& group = std::nullopt);
// The value of one of PARAMETERS() (max_gain_db: none means no limit).
std::optional<double> value_of(const AgcSettings& s, const std::string& key);
// Sets one of PARAMETERS() as it is (no range check).
void set_value(AgcSettings& s, const std::string& key, double value);
SettingsAll load_all(const Record& stored);
Record to_store(const SettingsAll& settings_all);
Record to_record(const SettingsAll& settings_all);

// Segment length: the divisor of block_length closest to 1 ms of samples.
int _segment_length(int block_length, double sample_rate);

// Lookahead peak AGC on blocks of a fixed length. Mono and stereo share one
// gain; the output is the input delayed by latency_seconds. process() does
// not allocate.
class AudioAgc {
public:
    AudioAgc(double sample_rate, int block_length, const Record& settings = Record());

    // Levels one block in place: left (and right unless empty), each
    // block_length samples.
    void process(std::span<float> left, std::span<float> right = {});
    void set_settings(const Record& settings);
    void set_settings(const AgcSettings& settings) { settings_ = settings; }
    void reset();

    std::optional<double> current_gain_db() const { return last_gain_db_; }
    const AgcSettings& settings() const { return settings_; }

    double sample_rate;
    int block_length;
    int segment;
    int segments_per_block;
    double segment_seconds;
    int lookahead;
    int envelope;
    double latency_seconds;

private:
    int _attack_segments() const;
    int _hang_segments() const;
    double _decay_alpha() const;
    double _gain_cap_db() const;
    void _raw_gains(int attack);
    void _smooth(int attack);

    AgcSettings settings_;
    // running state
    std::vector<float> delay_l_, delay_r_;
    std::vector<double> required_;  // e - 1 + L kept requirements
    std::optional<double> gain_;
    int hang_left_ = 0;
    std::vector<double> history_;  // L values, empty when absent
    std::optional<double> last_gain_db_;
    // work buffers, sized once
    std::vector<float> work_l_, work_r_;
    std::vector<double> needed_, raw_, smoothed_, sequence_;
};

}  // namespace audio_agc
