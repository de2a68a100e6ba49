// The analysis companion file (.ori) as the main window reads it: the input
// is the file's text. A file that loads saves, loads back with the same
// selection and saves again to the same text; a contrast and a note stored
// for an analysis read back; the accessors read what was loaded without fault.
#include "fuzz_support.h"

#include "base/helpers_dates.h"
#include "analysis/info_data.h"
#include "base/json_writer.h"

#include <fstream>
#include <sstream>

namespace {

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::scratch() / "X.ori";
    fuzz::write_file(path, fuzz::text(data, size));
    info_data::InfoData info;
    if (info.load(path.string()) != info_data::InfoData::LoadOutcome::loaded) {
        // what could not be read is never written over
        if (!info.save() || read_text(path) != fuzz::text(data, size))
            __builtin_trap();
        return 0;
    }
    const auto analysis = info.get_active_analysis();
    const auto selection = info.get_active_iq_channel_selection();
    if (info.save())
        __builtin_trap();
    const std::string first = read_text(path);
    info_data::InfoData again;
    if (again.load(path.string()) != info_data::InfoData::LoadOutcome::loaded ||
        again.get_active_analysis() != analysis || again.get_active_iq_channel_selection() != selection ||
        again.analysis_list() != info.analysis_list())
        __builtin_trap();
    if (again.save() || read_text(path) != first)
        __builtin_trap();

    const std::string shown = analysis.value_or("analysis_10k");
    const info_data::Contrast contrast{5, 12, 40};
    again.view_settings(shown, {3, 15, 30}, {})->set_contrast(contrast.db_min, contrast.db_hil, contrast.db_max);
    const auto [frequency_khz, date] = again.get_player_data(shown);
    const double channel = frequency_khz.value_or(999);
    const info_data::Note note{date.value_or(helpers::DateTime{}), "n\xc3\xb6te"};
    again.get_notebook(shown, channel)->push_back(note);
    if (again.save())
        __builtin_trap();
    info_data::InfoData third;
    if (third.load(path.string()) != info_data::InfoData::LoadOutcome::loaded ||
        third.view_settings(shown, {3, 15, 30}, {})->contrast() != contrast ||
        third.get_notebook(shown, channel)->back() != note)
        __builtin_trap();

    third.get_demodulator(shown);
    third.get_markers(shown);
    third.get_carrierview_datastorage(shown);
    third.get_fsam_offset_list(shown)[info_data::channel_key(channel)] = 1.0;
    third.get_phasing_data(channel);
    for (const char* kind : {"AUTO", "NC", "MAP"})
        third.get_diversity_measurement(channel, kind);
    third.get_cochannel_settings(channel);
    return 0;
}
