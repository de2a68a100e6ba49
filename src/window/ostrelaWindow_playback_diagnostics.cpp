// The window's side of the playback diagnosis: what it hands the dialog.
#include "base/preferences.h"
#include "player/dialog_playback_diagnostics.h"
#include "player/player_controller.h"
#include "radio/ostrelaRadio.h"
#include "radio/playback_diagnostics.h"
#include "ui/query_dialog.h"
#include "window/ostrelaWindow.h"

namespace ostrelaWindow {

void OstrelaWindow::show_playback_diagnostics()
{
    // the measurement must not compete with the reads it times: playback
    // gives up its file and its read-ahead first
    if (player->is_playing())
        player->halt(true, true);
    std::optional<std::int64_t> file_index;
    if (dc && coordinates_player.is_valid())
        if (const auto index = dc->get_file_list_index_for_date(*coordinates_player.date()))
            file_index = static_cast<std::int64_t>(*index);
    Value player_settings = app_.radio->player_settings;
    if (!player_settings.is_object())
        player_settings = Value::object();
    if (!player_settings.contains("demodulator") && player->demodulator)
        player_settings["demodulator"] = *player->demodulator;
    const auto cushion = preferences::get_pref_failsafe("player", "prefetch_cushion_seconds");
    const auto [config, error] = playback_diagnostics::build_config(
        dc.get(), player_settings, app_.radio->processing_blocks_per_second,
        cushion.is_number() ? cushion : Value(4.0), playback_diagnostics::DEFAULT_PROFILE, file_index,
        active_analysis_name.value_or(""));
    if (!config) {
        query_dialog::dialog_ok("Playback diagnosis", error);
        return;
    }
    dialog_playback_diagnostics::show_dialog(*config);
}

}  // namespace ostrelaWindow
