// The per-channel settings of the view on screen: the player's per-frequency
// map and what the analysis companion data keeps per analysis and channel.
// A settings object holds references only and is made anew for each use.
#pragma once

#include "analysis/info_data.h"
#include "player/player_controller.h"

#include <optional>
#include <string>
#include <utility>

namespace channel_settings {

using player_controller::Date;
using player_controller::Record;

class ChannelSettings : public player_controller::ChannelSettings {
public:
    // `info`: the companion data, null while no analysis is loaded;
    // `player_parameters`: the player's map, or null for fresh entries.
    ChannelSettings(info_data::InfoData* info, std::string analysis,
                    player_controller::PlayerParameters* player_parameters);

    // False for a view that keeps nothing per channel.
    virtual bool stores() const { return true; }
    // (frequency kHz, date) the player was last at on this analysis.
    std::pair<std::optional<double>, std::optional<Date>> player_position();
    void set_player_position(double frequency_khz, Date date);
    std::optional<std::string> demodulator();

    std::shared_ptr<player_controller::PlayerParameters::Entry> player_parameters(double frequency_khz) override;
    Record cochannel_settings(double frequency_khz) override;
    double fsam_offset_hz(double frequency_khz) override;
    void set_fsam_offset_hz(double frequency_khz, double offset_hz) override;
    std::optional<std::pair<double, Record>> phasing(double frequency_khz) override;
    std::shared_ptr<info_data::Notebook> notebook(double frequency_khz) override;
    void set_demodulator(const std::string& demodulator) override;
    void set_phasing(double frequency_khz, double phase, const Record& balance) override;
    void set_cochannel_settings(double frequency_khz, const Record& settings) override;
    std::optional<std::pair<Record, Date>> diversity_measurement(double frequency_khz,
                                                                 const std::string& kind) override;
    void set_diversity_measurement(double frequency_khz, const std::string& kind, Date date,
                                   const Record& values) override;

private:
    info_data::InfoData* info_;
    std::string analysis_;
    player_controller::PlayerParameters* player_parameters_;
};

// A view without per-channel settings (the Spectrum view): fresh entries,
// defaults, nothing stored.
class NoChannelSettings final : public ChannelSettings {
public:
    NoChannelSettings() : ChannelSettings(nullptr, {}, nullptr) {}
    bool stores() const override { return false; }
};

} // namespace channel_settings
