// The tablets' way into the PC's one player: every command is carried out by
// the player panel (or the main window) through the handler its own control
// calls, and the player record of the remote state is read back from the
// panel at every poll. Nothing of the panel is kept between calls.
//
// GUI thread only, like the panel.
#pragma once

#include "remote/remote_parts.h"
#include "remote/remote_protocol.h"

#include "base/helpers_dates.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QSlider;

namespace ostrelaWindow {
class OstrelaWindow;
}
namespace player_widget {
class PlayerWidget;
}
namespace player_controller {
class PlayerController;
}
namespace bandpass_widget {
class BandpassWidget;
}
namespace carrier_widget {
class CarrierViewWidget;
}
namespace gui {
class ValueSlider;
}
namespace ostrelaRadio {
class ostrelaRadio;
}

namespace remote_player {

using Json = remote_protocol::Json;

// A player command the panel cannot take: bad_args or unavailable.
class PlayerError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

// Jump in seconds to the panel's time-skip button.
inline constexpr std::array<std::pair<int, std::string_view>, 6> TIME_SKIPS{{{-30, "timeskip_n3"},
                                                                             {-10, "timeskip_n2"},
                                                                             {-5, "timeskip_n1"},
                                                                             {5, "timeskip_p1"},
                                                                             {10, "timeskip_p2"},
                                                                             {30, "timeskip_p3"}}};
// Zoom factor to the bandpass display's zoom button.
inline constexpr std::array<std::pair<int, std::string_view>, 3> ZOOMS{
    {{1, "btn_zoom_1"}, {2, "btn_zoom_2"}, {4, "btn_zoom_4"}}};
inline constexpr std::array<std::string_view, 3> DIVERSITY_BUTTONS{"AUTO", "NC", "MAP"};
inline constexpr std::array<std::string_view, 4> CHANNEL_STEPS{"left", "right", "back", "next"};

// The label text without the toolkit's markup tags ("[b]", "[/color]",
// "[size=24dp]"): a tag is "[", an optional "/", lower-case letters a-z, an
// optional "=" with anything but "]", then "]". Scanned left to right.
std::string plain(std::string_view text);
// Milliseconds since the epoch, a half to the even neighbour.
long long _epoch_ms(helpers::DateTime date);
// {value, min, max, step, disabled}
Json _slider(const gui::ValueSlider& slider);
Json _slider(const QSlider& slider);
// "A" and "B" as they are, a number rounded to three decimals.
Json _balance(const Json& balance);
// A whole number of kHz as an integer, any other as the real.
Json _khz(double khz);
// What a label shows, as plain text: its markup or its rich text stripped.
std::string label_plain(const QLabel& label);

class RemotePlayer : public remote_parts::RemotePlayer {
public:
    // The overview context actions a tablet may have carried out.
    static const std::array<std::string_view, 4> MENU;

    explicit RemotePlayer(ostrelaWindow::OstrelaWindow& window);

    remote_parts::Table<remote_parts::Method> commands() override;
    remote_parts::Table<remote_parts::ReplyingMethod> deferred_commands() override;
    Json state() override;
    std::optional<Spectrum> spectrum() override;
    double displayed_db_max() override;
    std::optional<Picture> carrier_picture() override;
    void set_tablet_carrier_view(bool shown) override;

    player_widget::PlayerWidget& widget() const;
    bandpass_widget::BandpassWidget& bandpass() const;

    // ---- the records of the player state
    Json bandpass_state() const;
    // none (null) without a carrier strip or before its first spectrum
    Json carrier_state() const;
    // none (null) without the RDS display
    Json rds_state() const;
    Json agc_state() const;
    Json noise_blanker_state() const;
    // none (null) before the first diversity map
    Json diversity_map_state() const;

    // ---- transport and panel controls
    Json play_pause(const Json& args);
    Json set_demodulator(const Json& args);
    Json press_demodulator(const Json& args);
    Json set_bandwidth(const Json& args);
    Json set_zoom(const Json& args);
    Json skip(const Json& args);
    Json loop(const Json& args);
    Json shift_time(const Json& args);
    Json set_volume(const Json& args);
    Json toggle_mute(const Json& args);
    Json set_highpass(const Json& args);
    Json set_blanker(const Json& args);
    Json set_balance(const Json& args);
    Json set_phase(const Json& args);

    // ---- AGC and noise blanker
    Json set_agc(const Json& args);
    Json agc_default(const Json& args);
    Json set_noise_blanker(const Json& args);
    Json noise_blanker_default(const Json& args);

    // ---- bandpass display and carrier strip
    Json set_bandpass(const Json& args);
    Json set_bandstops(const Json& args);
    Json set_carrier_offset(const Json& args);
    Json nudge_carrier(const Json& args);
    Json scroll_carrier(const Json& args);

    // ---- diversity
    Json diversity_ab(const Json& args);
    Json diversity_invert(const Json& args);
    Json diversity_measure(const Json& args);
    Json set_diversity(const Json& args);

    // ---- eliminator, binaural, recorder
    Json set_nce(const Json& args);
    Json set_binaural(const Json& args);
    // The recorder's switch and the answer to its question. A stop is
    // answered through `reply` with the save question once the recording is
    // complete (the controller's wait on the clock: the window answers
    // meanwhile), a save when it ends.
    std::optional<Json> set_recorder(const Json& args, const remote_parts::Reply& reply);

    // ---- overview points and keys
    Json play_at(const Json& args);
    Json menu(const Json& args);
    Json menu_action(const Json& args);
    Json step(const Json& args);
    Json go_to_start(const Json& args);
    Json return_to_live(const Json& args);
    Json listen_live(const Json& args);
    Json log_tags(const Json& args);

    // (khz, name) of a tablet's station, none for null.
    static std::optional<std::pair<double, std::string>> _station(const Json& station);
    // The save question for the recording that waits.
    static Json _name_question(const player_controller::PlayerController& controller, const std::string& text,
                               const std::string& file_name,
                               std::optional<std::pair<long long, long long>> selection = std::nullopt);
    // The values of a set_agc or set_noise_blanker after checking enabled and
    // values against the parameter keys.
    static Json _changes(const Json& args, const std::vector<std::string_view>& parameters);

private:
    player_controller::PlayerController& controller() const;
    // The panel's radio controller; unavailable without one.
    ostrelaRadio::ostrelaRadio& _radio() const;
    // Applies the noise blanker settings after a change of group.
    void _apply_noise_blanker(std::map<std::string, Json> settings_all, const std::string& group);
    void _time_skip(const Json& args, const char* mouse_button);
    void _set_slider(QSlider& slider, const Json& args);
    carrier_widget::CarrierViewWidget& _carrier() const;
    player_widget::PlayerWidget& _diversity() const;
    std::optional<Json> _save_recording(player_controller::PlayerController& controller, const Json& args,
                                        const remote_parts::Reply& reply);
    // What a switch of the recorder answers once no stop waits: the save
    // question filled in `request`, or its error thrown.
    static Json _recorder_answer(const player_controller::PlayerController& controller, const Json& request);
    // (channel frequency kHz, date) of a tablet's point on the active analysis.
    std::pair<double, helpers::DateTime> _point(const Json& args) const;

    ostrelaWindow::OstrelaWindow& window;
};

} // namespace remote_player
