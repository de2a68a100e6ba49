/*
 * Passes reads and writes of channel settings on to the analysis companion data and the player's
 * map, adding the analysis name where data is kept per analysis. Without companion data, reads
 * give neutral answers and writes are dropped, so callers need no null checks of their own.
 * Co-channel settings go through the same sanitize step in both directions.
 */
#include "player/channel_settings.h"

#include "radio/cochannel_eliminator.h"

namespace channel_settings {

// Neither pointer is owned and both may be null; what they point to must outlive this object.
ChannelSettings::ChannelSettings(info_data::InfoData* info, std::string analysis,
                                 player_controller::PlayerParameters* player_parameters)
    : info_(info), analysis_(std::move(analysis)), player_parameters_(player_parameters)
{
}

std::pair<std::optional<double>, std::optional<Date>> ChannelSettings::player_position()
{
    // Without data both halves of the pair are empty.
    if (!info_)
        return {};
    return info_->get_player_data(analysis_);
}

void ChannelSettings::set_player_position(double frequency_khz, Date date)
{
    if (info_)
        info_->set_player_data(frequency_khz, date, analysis_);
}

std::optional<std::string> ChannelSettings::demodulator()
{
    return info_ ? info_->get_demodulator(analysis_) : std::nullopt;
}

std::shared_ptr<player_controller::PlayerParameters::Entry> ChannelSettings::player_parameters(double frequency_khz)
{
    // Each call makes a new empty entry, so what a caller writes into it is not found by the next
    // call.
    if (!player_parameters_)
        return std::make_shared<player_controller::PlayerParameters::Entry>(
            player_controller::PlayerParameters::Entry::object());
    return player_parameters_->entry(frequency_khz);
}

Record ChannelSettings::cochannel_settings(double frequency_khz)
{
    // Without data an empty record is sanitized too, so the caller gets a result of the same
    // making either way.
    return cochannel_eliminator::sanitize(info_ ? info_->get_cochannel_settings(frequency_khz) : Record());
}

double ChannelSettings::fsam_offset_hz(double frequency_khz)
{
    if (!info_)
        return 0;
    // A reference into the stored list, not a copy. An entry that is missing or not a number
    // becomes 0 in the list itself, so this read can change the data.
    Record& entry = info_->get_fsam_offset_list(analysis_)[info_data::channel_key(frequency_khz)];
    if (!entry.is_number())
        entry = 0;
    return entry.get<double>();
}

void ChannelSettings::set_fsam_offset_hz(double frequency_khz, double offset_hz)
{
    // Uses the same channel_key as fsam_offset_hz, which is what lets that method find the value
    // again.
    if (info_)
        info_->get_fsam_offset_list(analysis_)[info_data::channel_key(frequency_khz)] = offset_hz;
}

std::optional<std::pair<double, Record>> ChannelSettings::phasing(double frequency_khz)
{
    return info_ ? info_->get_phasing_data(frequency_khz) : std::nullopt;
}

std::shared_ptr<info_data::Notebook> ChannelSettings::notebook(double frequency_khz)
{
    // Callers must expect a null notebook when no analysis is loaded.
    return info_ ? info_->get_notebook(analysis_, frequency_khz) : nullptr;
}

void ChannelSettings::set_demodulator(const std::string& demodulator)
{
    if (info_)
        info_->set_demodulator(demodulator, analysis_);
}

void ChannelSettings::set_phasing(double frequency_khz, double phase, const Record& balance)
{
    if (info_)
        info_->set_phasing_data(frequency_khz, phase, balance);
}

void ChannelSettings::set_cochannel_settings(double frequency_khz, const Record& settings)
{
    if (!info_)
        return;
    // Cleaned before the comparison, so input that differs from the defaults just in what sanitize
    // corrects also counts as default. Such settings are handed over as an empty record, and
    // cochannel_settings sanitizes whatever it reads back.
    const Record cleaned = cochannel_eliminator::sanitize(settings);
    info_->set_cochannel_settings(frequency_khz, cleaned == cochannel_eliminator::DEFAULTS() ? Record() : cleaned);
}

std::optional<std::pair<Record, Date>> ChannelSettings::diversity_measurement(double frequency_khz,
                                                                              const std::string& kind)
{
    return info_ ? info_->get_diversity_measurement(frequency_khz, kind) : std::nullopt;
}

void ChannelSettings::set_diversity_measurement(double frequency_khz, const std::string& kind, Date date,
                                                const Record& values)
{
    if (info_)
        info_->set_diversity_measurement(frequency_khz, kind, date, values);
}

} // namespace channel_settings
