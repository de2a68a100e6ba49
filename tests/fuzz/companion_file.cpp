// The analysis companion file (.ori) as the main window reads it: the input
// is the file's text. A file that loads saves and loads back with the same
// selection, and keeps what it held; the player's entries read without fault.
#include "fuzz_support.h"

#include "analysis/info_data.h"
#include "base/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::scratch() / "X.ori";
    fuzz::write_file(path, fuzz::text(data, size));
    info_data::InfoData info;
    if (info.load(path.string()) != info_data::InfoData::LoadOutcome::loaded)
        return 0;
    const auto analysis = info.get_active_analysis();
    const auto selection = info.get_active_iq_channel_selection();
    const auto before = json_writer::load_file(path);
    if (info.save())
        __builtin_trap();
    info_data::InfoData again;
    if (again.load(path.string()) != info_data::InfoData::LoadOutcome::loaded ||
        again.get_active_analysis() != analysis || again.get_active_iq_channel_selection() != selection)
        __builtin_trap();
    const auto after = json_writer::load_file(path);
    for (const auto& [key, value] : before.items())
        if (!after.contains(key) || json_writer::dumps(after[key]) != json_writer::dumps(value))
            __builtin_trap();
    const std::string shown = analysis.value_or("analysis_10k");
    const auto [frequency_khz, date] = again.get_player_data(shown);
    const double channel = frequency_khz.value_or(999);
    again.get_demodulator(shown);
    again.get_fsam_offset_list(shown)[info_data::channel_key(channel)] = 1.0;
    again.get_phasing_data(channel);
    again.get_diversity_measurement(channel, "AUTO");
    again.get_cochannel_settings(channel);
    return 0;
}
