/*
 * Keeps audio gain settings per group and applies a lookahead peak AGC to blocks of sound. Stored
 * records pass through sanitize(), which lays usable values over the group's defaults, while
 * to_store() reduces settings to their differences from them. In AudioAgc, process() joins the
 * delay line and the new block, turns segment peaks into wanted gains, lets _raw_gains() and
 * _smooth() shape them, and multiplies the delayed sound by the result. Delay line, requirements,
 * hang count and last gain carry over, so blocks must arrive in order.
 */
#include "radio/audio_agc.h"

#include "devices/sdr_device_module.h"
#include "radio/demodulators.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_agc {

const double TARGET_DB = 20.0 * std::log10(TARGET_LEVEL);

namespace {

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

// One of the adjustable keys but max_gain_db (which may hold no value).
template <class Settings>
auto& field(Settings& s, const std::string& key)
{
    if (key == "attack_ms")
        return s.attack_ms;
    if (key == "hang_ms")
        return s.hang_ms;
    if (key == "decay_s")
        return s.decay_s;
    if (key == "slope_db")
        return s.slope_db;
    return s.manual_gain_db;
}

// Whole numbers below 1e15 are written as integers, so 3.0 becomes 3 and 0.5 stays a fraction; the
// limit also keeps infinity away from the integer cast.
Record number(double v)
{
    if (v == std::floor(v) && std::abs(v) < 1e15)
        return Record(static_cast<std::int64_t>(v));
    return Record(v);
}

double round_half_even(double v) { return std::nearbyint(v); }

}  // namespace

std::optional<double> value_of(const AgcSettings& s, const std::string& key)
{
    if (key == "max_gain_db")
        return s.max_gain_db;
    return field(s, key);
}

void set_value(AgcSettings& s, const std::string& key, double value)
{
    if (key == "max_gain_db")
        s.max_gain_db = value;
    else
        field(s, key) = value;
}

Record AgcSettings::to_record() const
{
    Record r = Record::object();
    r["enabled"] = enabled;
    r["attack_ms"] = number(attack_ms);
    r["hang_ms"] = number(hang_ms);
    r["decay_s"] = decay_s;
    r["max_gain_db"] = max_gain_db ? number(*max_gain_db) : Record(nullptr);
    r["slope_db"] = slope_db;
    r["manual_gain_db"] = number(manual_gain_db);
    return r;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& GROUPS()
{
    // WFM and NFM hold the same demodulators; group_of() tells them apart by wide_fm.
    // GROUP_TITLES() reads entries 0 and 1 by position, so AM and SSB must stay first.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> groups{
        {"AM", demodulators::in_group("AM")},
        {"SSB", demodulators::in_group("SSB")},
        {"WFM", demodulators::in_group("FM")},
        {"NFM", demodulators::in_group("FM")}};
    return groups;
}

const std::map<std::string, std::string>& GROUP_TITLES()
{
    static const std::map<std::string, std::string> titles{{"AM", joined(GROUPS()[0].second)},
                                                           {"SSB", joined(GROUPS()[1].second)},
                                                           {"WFM", "wideband FM (broadcast)"},
                                                           {"NFM", "narrowband FM"}};
    return titles;
}

const std::array<Parameter, 6>& PARAMETERS()
{
    static const std::array<Parameter, 6> table{{
        {"attack_ms", "Attack", 0, ATTACK_MS_MAX, 1, "ms"},
        {"hang_ms", "Hang", 0, 2000, 50, "ms"},
        {"decay_s", "Decay", 0.05, 5.0, 0.05, "s"},
        {"max_gain_db", "Max. gain", 0, 120, 1, "dB"},
        {"slope_db", "Slope", 0, 10, 0.5, "dB/10dB"},
        {"manual_gain_db", "Manual gain", -20, 100, 1, "dB"},
    }};
    return table;
}

bool is_group(const std::string& name)
{
    for (const auto& [g, _] : GROUPS())
        if (g == name)
            return true;
    return false;
}

std::string group_of(const std::optional<std::string>& demodulator, bool wide_fm)
{
    // an unknown demodulator (or none) counts as AM
    const std::string group = demodulators::get(demodulator.value_or("AM")).group;
    if (group == "FM")
        return wide_fm ? "WFM" : "NFM";
    return group;
}

AgcSettings defaults(const std::optional<std::string>& group)
{
    AgcSettings s;
    if (group == "WFM" || group == "NFM") {
        const bool wide = *group == "WFM";
        s.enabled = false;
        s.decay_s = 5.0;
        s.max_gain_db = wide ? 15.0 : 35.0;
        s.manual_gain_db = wide ? WFM_FULL_DEVIATION_GAIN_DB : NFM_FULL_DEVIATION_GAIN_DB;
    }
    return s;
}

AgcSettings sanitize(const Record& settings, const std::optional<std::string>& group)
{
    AgcSettings s = defaults(group);
    if (!settings.is_object())
        return s;
    if (settings.contains("enabled"))
        s.enabled = sdr_device_module::truth(settings["enabled"]);
    for (const Parameter& p : PARAMETERS()) {
        if (!settings.contains(p.key))
            continue;
        const Record& v = settings[p.key];
        const std::string key = p.key;
        if (key == "max_gain_db" && v.is_null()) {
            s.max_gain_db.reset();
            continue;
        }
        // A value that gives no number leaves the default in place. NaN is dropped here because
        // the min/max clamp below would pass it on.
        const auto value = sdr_device_module::number(v, std::nullopt);
        if (!value || std::isnan(*value))
            continue;
        if (key == "max_gain_db") {
            // The top of the range means no limit: 120 or more clears the value, 119 is kept and
            // -5 becomes 0.
            if (*value >= p.maximum)
                s.max_gain_db.reset();
            else
                s.max_gain_db = std::min(std::max(*value, p.minimum), p.maximum);
            continue;
        }
        field(s, key) = std::min(std::max(*value, p.minimum), p.maximum);
    }
    return s;
}

SettingsAll load_all(const Record& stored)
{
    SettingsAll all;
    for (const auto& [group, _] : GROUPS())
        all[group] = sanitize(stored.is_object() && stored.contains(group) ? stored[group] : Record(), group);
    return all;
}

Record to_record(const SettingsAll& settings_all)
{
    Record r = Record::object();
    for (const auto& [group, _] : GROUPS())
        if (auto it = settings_all.find(group); it != settings_all.end())
            r[group] = it->second.to_record();
    return r;
}

// Keeps just what differs from the group's defaults, so AM with only the hang changed to 500 is
// stored as hang_ms 500 alone, and untouched groups are left out. load_all() fills the rest in
// again, so a changed default also reaches settings stored earlier.
Record to_store(const SettingsAll& settings_all)
{
    Record result = Record::object();
    for (const auto& [group, _] : GROUPS()) {
        const auto it = settings_all.find(group);
        const Record current = (it == settings_all.end() ? defaults(group) : it->second).to_record();
        const Record sane = sanitize(current, group).to_record();
        const Record base = defaults(group).to_record();
        Record diff = Record::object();
        for (auto i = sane.begin(); i != sane.end(); ++i) {
            const Record& d = base[i.key()];
            const bool same = (i->is_number() && d.is_number()) ? i->get<double>() == d.get<double>() : *i == d;
            if (!same)
                diff[i.key()] = *i;
        }
        if (!diff.empty())
            result[group] = diff;
    }
    return result;
}

// Tries each divisor, so a block splits into whole segments. At 48000 Hz the target is 48: a block
// of 960 gets 48, while 1024 gets 32, since 32 and 64 are equally far and the strict comparison
// keeps the smaller.
int _segment_length(int block_length, double sample_rate)
{
    const double target = sample_rate * SEGMENT_SECONDS;
    int best = 1;
    for (int d = 1; d <= block_length; ++d)
        if (block_length % d == 0 && std::abs(d - target) < std::abs(best - target))
            best = d;
    return best;
}

AudioAgc::AudioAgc(double sample_rate_, int block_length_, const Record& settings)
    : sample_rate(sample_rate_), block_length(block_length_)
{
    segment = _segment_length(block_length, sample_rate);
    segments_per_block = block_length / segment;
    segment_seconds = segment / sample_rate;
    // Segments of 48 samples at 48000 Hz give 11 segments, a delay of 11 ms. The 1e-09 keeps a
    // rounding error in the division from pushing a whole 11 up to 12.
    lookahead = std::max(2, static_cast<int>(std::ceil(LOOKAHEAD_SECONDS / segment_seconds - 1e-09)));
    envelope = std::max(1, static_cast<int>(round_half_even(ENVELOPE_SECONDS / segment_seconds)));
    latency_seconds = lookahead * segment / sample_rate;
    settings_ = sanitize(settings);
    const int m = segments_per_block;
    const std::size_t work = static_cast<std::size_t>(lookahead + m) * segment;
    work_l_.resize(work);
    work_r_.resize(work);
    // Layout in segments: envelope - 1 already played, then the delay line, then the new block.
    // With envelope 50, lookahead 11 and 20 segments per block that is 49 + 11 + 20 = 80 entries.
    needed_.resize(envelope - 1 + lookahead + m);
    raw_.resize(m + 1);
    smoothed_.resize(m + 1);
    sequence_.resize(lookahead + m + 1);
    reset();
}

// Keys missing from the record return to the general defaults, not to the current values; the
// running gain and delay line are kept.
void AudioAgc::set_settings(const Record& settings) { settings_ = sanitize(settings); }

void AudioAgc::reset()
{
    delay_l_.assign(static_cast<std::size_t>(lookahead) * segment, 0.0f);
    delay_r_.assign(static_cast<std::size_t>(lookahead) * segment, 0.0f);
    required_.assign(envelope - 1 + lookahead, GAIN_CEILING_DB);
    gain_.reset();
    hang_left_ = 0;
    history_.clear();
    last_gain_db_.reset();
}

int AudioAgc::_attack_segments() const
{
    const int a = static_cast<int>(round_half_even(settings_.attack_ms / 1000 / segment_seconds));
    // At most lookahead - 1, so that _raw_gains(), which reads this many segments ahead of the
    // last one, stays inside needed_.
    return std::clamp(a, 0, lookahead - 1);
}

int AudioAgc::_hang_segments() const
{
    return static_cast<int>(round_half_even(settings_.hang_ms / 1000 / segment_seconds));
}

// Share of the remaining distance covered per segment: 1 ms segments and a 2 s decay give about
// 0.0005. decay_s must be above zero; sanitize() keeps it at 0.05 or more.
double AudioAgc::_decay_alpha() const { return 1.0 - std::exp(-segment_seconds / settings_.decay_s); }

double AudioAgc::_gain_cap_db() const
{
    return settings_.max_gain_db ? *settings_.max_gain_db : GAIN_CEILING_DB;
}

// raw_ (m + 1 values, dB) from needed_: attack, hang and decay.
void AudioAgc::_raw_gains(int attack)
{
    // Output segment k has its requirement at needed_[envelope - 1 + k]. ahead is the lowest gain
    // wanted from there over the attack time; around also takes in the envelope - 1 segments
    // before it. The gain drops to ahead at once but climbs only towards around, so it does not
    // swell between nearby peaks.
    const int m = segments_per_block;
    const int e = envelope;
    const int hang = _hang_segments();
    const double alpha = _decay_alpha();
    std::optional<double> g = gain_;
    int h = std::min(hang_left_, hang);
    for (int k = 0; k <= m; ++k) {
        double ahead_db = needed_[e - 1 + k];
        for (int j = e - 1 + k; j <= e - 1 + k + attack; ++j)
            ahead_db = std::min(ahead_db, needed_[j]);
        double around_db = ahead_db;
        for (int j = k; j < e - 1 + k; ++j)
            around_db = std::min(around_db, needed_[j]);
        const double ahead = std::pow(10.0, ahead_db / 20);
        const double around = std::pow(10.0, around_db / 20);
        // The state is saved before the extra value at k == m is worked out, because the next
        // block handles that segment again as its k = 0.
        if (k == m) {
            gain_ = g;
            hang_left_ = h;
        }
        if (!g)
            g = around;
        if (ahead < *g) {
            g = ahead;
            h = hang;
        } else if (hang != 0 && ahead < *g * HANG_MARGIN) {
            // A peak within 3 dB of forcing a drop renews the hang. With no hang set this branch
            // is passed over, otherwise the gain would stop climbing there.
            h = hang;
        } else if (h > 0) {
            --h;
        } else if (around > *g) {
            *g += (around - *g) * alpha;
        }
        raw_[k] = 20 * std::log10(*g);
    }
}

// smoothed_ from raw_: moving average over attack + 1 segments.
void AudioAgc::_smooth(int attack)
{
    // While the settings hold, raw_[j - attack] to raw_[j] have each looked far enough ahead to
    // allow for segment j, so their average does not exceed the gain it can take. With attack 3, a
    // drop of 12 dB becomes four steps of 3 dB.
    const int m = segments_per_block;
    const int L = lookahead;
    if (history_.empty())
        history_.assign(L, raw_[0]);
    std::copy(history_.begin(), history_.end(), sequence_.begin());
    std::copy(raw_.begin(), raw_.end(), sequence_.begin() + L);
    if (attack == 0) {
        smoothed_ = raw_;
    } else {
        for (int j = 0; j <= m; ++j) {
            double sum = 0;
            for (int i = L + j - attack; i <= L + j; ++i)
                sum += sequence_[i];
            smoothed_[j] = sum / (attack + 1);
        }
    }
    // the last L values before raw[m]
    std::copy(sequence_.begin() + m, sequence_.begin() + m + L, history_.begin());
}

void AudioAgc::process(std::span<float> left, std::span<float> right)
{
    const bool stereo = !right.empty();
    const int m = segments_per_block;
    const int L = lookahead;
    const int e = envelope;
    const std::size_t delay_len = delay_l_.size();
    const std::size_t n = static_cast<std::size_t>(block_length);

    // working signal: delay line followed by the block
    std::copy(delay_l_.begin(), delay_l_.end(), work_l_.begin());
    std::copy(left.begin(), left.begin() + n, work_l_.begin() + delay_len);
    std::copy(delay_r_.begin(), delay_r_.end(), work_r_.begin());
    const std::span<const float> in_r = stereo ? std::span<const float>(right) : std::span<const float>(left);
    std::copy(in_r.begin(), in_r.begin() + n, work_r_.begin() + delay_len);

    // requirements: kept ones, then those of the new block's segments
    std::copy(required_.begin(), required_.end(), needed_.begin());
    const double slope = settings_.slope_db / 10;
    for (int s = 0; s < m; ++s) {
        float peak = 0.0f;
        const std::size_t base = delay_len + static_cast<std::size_t>(s) * segment;
        for (int i = 0; i < segment; ++i)
            peak = std::max(peak, std::max(std::abs(work_l_[base + i]), std::abs(work_r_[base + i])));
        const double peak_db = 20 * std::log10(std::max(static_cast<double>(peak), 1e-15));
        // A peak of 0.01 is -40 dB, so with slope_db 0 the wanted gain is about 38.1 dB. With
        // slope_db 3 it is about 26.1 dB, so that peaks 10 dB weaker come out 3 dB weaker.
        needed_[e - 1 + L + s] = TARGET_DB - (1 - slope) * peak_db;
    }
    // keep the uncapped requirements for the next block
    std::copy(needed_.end() - static_cast<std::ptrdiff_t>(required_.size()), needed_.end(), required_.begin());
    // Capping comes after the copy, so a changed max_gain_db also applies to segments measured
    // earlier.
    const double cap = _gain_cap_db();
    for (double& v : needed_)
        v = std::min(v, cap);

    const int attack = _attack_segments();
    if (settings_.enabled) {
        _raw_gains(attack);
    } else {
        std::fill(raw_.begin(), raw_.end(), settings_.manual_gain_db);
        // Leaves the manual gain as the starting point for when the AGC is switched on.
        gain_ = std::pow(10.0, settings_.manual_gain_db / 20);
        hang_left_ = 0;
    }
    _smooth(attack);

    const double previous = last_gain_db_ ? *last_gain_db_ : smoothed_[0];
    // Each segment edge takes the lower gain of its two neighbours, so the ramp inside a segment
    // stays at or below that segment's own value. With gains 20, 14 and 14 dB, the first segment
    // already falls from 20 to 14.
    double edge = std::min(previous, smoothed_[0]);
    for (int k = 0; k < m; ++k) {
        const double next = std::min(smoothed_[k], smoothed_[k + 1]);
        // gain in dB runs in a straight line across the segment
        const double g0 = std::pow(10.0, edge / 20);
        const double ratio = std::pow(10.0, (next - edge) / 20 / segment);
        double g = g0;
        const std::size_t base = static_cast<std::size_t>(k) * segment;
        for (int i = 0; i < segment; ++i) {
            left[base + i] = static_cast<float>(work_l_[base + i] * g);
            if (stereo)
                right[base + i] = static_cast<float>(work_r_[base + i] * g);
            g *= ratio;
        }
        edge = next;
    }
    std::copy(work_l_.end() - static_cast<std::ptrdiff_t>(delay_len), work_l_.end(), delay_l_.begin());
    std::copy(work_r_.end() - static_cast<std::ptrdiff_t>(delay_len), work_r_.end(), delay_r_.begin());
    // The value at index m belongs to the next block, so the last gain used here is the one at m -
    // 1.
    last_gain_db_ = smoothed_[m - 1];
}

}  // namespace audio_agc
