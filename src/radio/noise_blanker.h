// The IF pulse blanker: its settings per group and the interface the
// processing stage drives. For now a pass-through stand-in: it blanks nothing
// but counts core samples, so its once-a-second report runs (0 events, 0 %
// blanked, 0 dB back-off).
#pragma once

#include <nlohmann/json.hpp>

#include <complex>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace noise_blanker {

using Settings = nlohmann::ordered_json;  // enabled, sensitivity, guard_ms, max_width_ms, max_blanked_pct, fill

// The built-in defaults of no group (switched on).
Settings defaults();

// Complete settings of every settings group (audio_agc::GROUPS) from a stored
// map of groups: anything that is not a map counts as empty, a missing group
// or key gets its default; "WFM" and "NFM" default to off.
std::map<std::string, Settings> load_all(const nlohmann::ordered_json& stored);

// What the preferences keep of the settings of every group: per group only
// the keys that differ from that group's defaults; groups without any are
// left out.
nlohmann::ordered_json to_store(const std::map<std::string, Settings>& settings_all);

struct Report {
    double events_per_second = 0;
    double percent_blanked = 0;
    double backoff_db = 0;
};

class NoiseBlanker {
public:
    explicit NoiseBlanker(const std::optional<Settings>& settings = std::nullopt);

    bool enabled() const;
    const Settings& settings() const { return settings_; }
    // Takes a complete copy; the state stays as it was.
    void set_settings(const Settings& settings);
    // A new stream: history, back-off and counters cleared; settings kept.
    void reset();
    // Blanks pulses of the block in place; data[core_start, core_stop) is the
    // block's own part, the part counted. Answers the number of events.
    int process(std::span<std::complex<double>> data, double sample_rate, std::size_t core_start,
                std::size_t core_stop);
    // (events/s, % blanked, back-off dB) once 1 s of core samples was counted
    // since the last report; then the counters start again.
    std::optional<Report> take_report(double sample_rate);

private:
    Settings settings_;
    double backoff_db_ = 0;
    std::int64_t events_ = 0;
    std::int64_t blanked_samples_ = 0;
    std::int64_t core_samples_ = 0;
};

}  // namespace noise_blanker
