// The window's carrier views: the generator of the analysis on screen,
// opening, drawing and closing stored views, their info box and the list
// under the Carrier Views button.
#include "window/ostrelaWindow.h"
#include "analysis/diversity.h"
#include "base/constants.h"

#include "analysis/analysis_modes.h"
#include "base/debug.h"
#include "base/helpers_dates.h"
#include "base/preferences.h"
#include "carrierview/carrier_info_box.h"
#include "carrierview/cv_batch.h"
#include "carrierview/cv_tiles.h"
#include "carrierview/dialog_carrier_view_selection.h"
#include "overview/analysis_interface.h"
#include "overview/overview_picture.h"
#include "player/player_controller.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"
#include "ui/status_bar.h"

#include <QPushButton>

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <utility>

namespace ostrelaWindow {

namespace {

// Seconds between two looks at a view being drawn in the pool, about 33 looks a second.
constexpr double CARRIER_VIEW_DRAWING_POLL_S = 0.03;
// The cancel of a running task starts 0.1 s after its request. At 0.2 s the list is built after
// that step, so the cancelled task is no longer offered.
constexpr double CARRIER_VIEW_LIST_REOPEN_S = 0.2;
constexpr const char* CARRIER_VIEW_TITLE = "Carrier View";
constexpr const char* NOT_DRAWN_TEXT =
    "This carrier view cannot be displayed: its picture could not be made. The debug log has the details.";

// The generator's tiles as the overview's picture draws them.
class TilesOnScreen : public overview_picture::CarrierViewTiles {
public:
    explicit TilesOnScreen(std::unique_ptr<cv_tiles::CarrierViewTiles> tiles) : tiles_(std::move(tiles)) {}
    std::unique_ptr<tiled_image::TiledImage> image(double zoom_x, double zoom_y, double base_frequency_zoom) override
    {
        // The vertical zoom is cut to a whole number here, so 2.9 draws like 2, while the
        // horizontal zoom keeps its fraction.
        return tiles_->image(zoom_x, static_cast<int>(zoom_y), base_frequency_zoom);
    }
    int grow() override { return static_cast<int>(tiles_->grow()); }
    int row_count() const override { return static_cast<int>(tiles_->size()); }

private:
    std::unique_ptr<cv_tiles::CarrierViewTiles> tiles_;
};

// The carrier-view info box in the overview's corner.
class InfoBoxOnScreen : public overview_widget::CarrierInfoBox {
public:
    explicit InfoBoxOnScreen(const overview_widget::CarrierInfoBoxArguments& arguments)
    {
        // The lambda below outlives this constructor, while the arguments are only borrowed, so it
        // needs its own copy of the callback.
        auto callback = arguments.callback;
        box_ = new carrier_info_box::CarrierInfoBox(
            arguments.iq_channel_selection.value_or(""), arguments.iq_channel_selections,
            [callback](const std::string& command, std::optional<bool> on) {
                // The overview's callback takes a plain bool. A press that carries no on/off state
                // arrives as false, which matters only for commands that read it.
                if (callback)
                    callback(command, on.value_or(false));
            },
            arguments.xray_state, arguments.auto_nc_state, this);
        // No layout ties the two widgets together: the outer one takes the inner box's size once,
        // here.
        resize(box_->size());
    }
    void set_info_text(const QString& text) override { box_->set_info_text(text.toStdString()); }
    void set_title(const QString& title) override { box_->set_title(title.toStdString()); }

private:
    carrier_info_box::CarrierInfoBox* box_;
};

// Turns the stored JSON of a view into the entry the analysis interface is made from. Missing
// fields do not fail: the date list stays empty and the numbers become 0.0.
analysis_interface::CarrierViewEntry entry_on_screen(const json_value::Json& parameters)
{
    analysis_interface::CarrierViewEntry entry;
    for (const auto& date : parameters.value("date_list", json_value::Json::array()))
        entry.date_list.push_back(helpers::string_to_date(date.get<std::string>()));
    entry.resolution_seconds = parameters.value("resolution_seconds", 0.0);
    entry.resolution_hz = parameters.value("resolution_hz", 0.0);
    entry.bandwidth_hz = parameters.value("bandwidth_hz", 0.0);
    entry.norm_frequency_khz = parameters.value("norm_frequency_khz", 0.0);
    return entry;
}

}  // namespace

// A stored view being drawn in the shared pool for the screen.
struct OstrelaWindow::CarrierViewDrawing {
    // Not owned and used only for comparison: each poll checks that this is still the generator in
    // charge of the view, and drops the drawing if it is not.
    cv_generator::Generator* generator = nullptr;
    std::unique_ptr<cv_tiles::CarrierViewTiles> tiles;
    ClockEvent event;
    // May be null for a redraw without a popup. Opening the finished view treats a set popup as
    // the sign of a fresh open.
    Popup popup;
    std::string analysis_name;
    std::string datakey;
    std::string iq_channel_selection;
    // Set only for the combined selection: the weights read from the generator when the drawing
    // was started, handed to the picture with the finished tiles.
    std::optional<cv_diversity::Weights> combiner_weights;
};

// Makes the generator on first use and returns the same one until it is released. Returns null
// while the container or the info data is missing, so callers have to check.
cv_generator::Generator* OstrelaWindow::carrier_view_generator()
{
    if (!_carrier_view_generator && dc && info_data) {
        // The generator is built on a reference to the container. This member holds the same
        // container, so that it stays alive even when dc moves on to another one.
        _carrier_view_container = dc;
        _carrier_view_generator = std::make_unique<cv_generator::Generator>(
            *dc, *info_data, [this](const std::string& command, const cv_generator::Record& value) {
                return carrier_view_generator_callback(command, value);
            });
        // A new generator knows nothing of the player's diversity setting, so combined views would
        // start from other weights than the ones being heard.
        const auto [phase, balance] = player->get_diversity_settings();
        _carrier_view_generator->set_combiner_weights(diversity::combiner_weights(phase, balance));
    }
    return _carrier_view_generator.get();
}

// Answers the generator's questions to the window. Only the frequency offset is served, from a
// value holding the frequency first and the date as text second; other commands get an empty
// record.
cv_generator::Record OstrelaWindow::carrier_view_generator_callback(const std::string& command,
                                                                    const cv_generator::Record& value)
{
    if (command != "get_frequency_offset")
        return cv_generator::Record();
    return cv_generator::Record(
        get_frequency_offset_hz(value.at(0).get<double>(), helpers::string_to_date(value.at(1).get<std::string>())));
}

// Ends everything that depends on the generator before dropping it: first the drawing for the
// screen, then a running generation together with its queue. The generator goes before the
// container, since it refers to it.
void OstrelaWindow::release_carrier_view_generator()
{
    if (!_carrier_view_generator)
        return;
    _cancel_carrier_view_drawing();
    if (_carrier_view_generator->is_busy()) {
        _carrier_view_generator->cancel();
        _carrier_view_queue.abort_all();
        status_bar->set_task_text();
    }
    _carrier_view_generator.reset();
    _carrier_view_container.reset();
}

void OstrelaWindow::carrier_view_generator_follow_container()
{
    // The held container changes only if the generator accepts the new one. Otherwise the
    // generator still refers to the old container, which must then stay held.
    if (_carrier_view_generator && dc && _carrier_view_generator->set_data_container(*dc))
        _carrier_view_container = dc;
}

// Builds the interface for a stored view from its JSON. Needs a loaded container, as dc is
// dereferenced unchecked. The caller has to expect std::invalid_argument when no interface can be
// made.
std::shared_ptr<analysis_interface::CarrierViewInterface> OstrelaWindow::carrier_view_interface(
    const Value& parameters) const
{
    // std::any gives its content back only under the exact type it was stored with, so the pointer
    // to a const entry is part of the contract with the interface factory.
    auto entry = std::make_shared<const analysis_interface::CarrierViewEntry>(entry_on_screen(parameters));
    return keeping_container(analysis_interface::create_interface_carrier_view(*dc, {std::any(entry)}));
}

// First of three steps: this one checks the key and puts up the popup, _carrier_view_open1 asks
// for the tiles, and _carrier_view_open2 puts the finished picture on screen. Between the last two
// the poll may run for a while.
void OstrelaWindow::carrier_view_open(const std::string& analysis_name, const std::string& datakey,
                                      const std::optional<std::string>& iq_channel_selection)
{
    auto* generator = carrier_view_generator();
    // a live view stored under its final key meanwhile has no entry under the old one
    if (!generator || !info_data->get_carrierview_datastorage(analysis_name).contains(datakey))
        return;
    std::optional<std::string> selection = iq_channel_selection;
    // Without a wanted channel the first one on offer is taken. If none is offered the selection
    // stays empty, and the next step labels the view "a".
    if (!selection)
        if (const auto offered = generator->get_available_iq_channel_selections(analysis_name, datakey);
            !offered.empty())
            selection = offered.front();
    Popup popup = open_progress_popup("Loading carrier view...", {}, CARRIER_VIEW_TITLE);
    // The delay gives the event loop a turn to show the popup before the tiles are asked for.
    // Everything checked above may have changed by then, so the next step checks again.
    Clock::instance().schedule_once(
        [this, popup, analysis_name, datakey, selection](double) {
            _carrier_view_open1(popup, analysis_name, datakey, selection);
        },
        0.1, this);
}

void OstrelaWindow::_carrier_view_open1(const Popup& popup, const std::string& analysis_name,
                                        const std::string& datakey,
                                        const std::optional<std::string>& iq_channel_selection)
{
    // Only one drawing is kept at a time. A newer request ends the older one and dismisses its
    // popup.
    _cancel_carrier_view_drawing();
    auto* generator = carrier_view_drawing_generator(analysis_name, datakey);
    if (!_carrier_view_generator || !generator ||
        !info_data->get_carrierview_datastorage(analysis_name).contains(datakey)) {
        // the analysis or the view went in the meantime
        if (popup)
            popup->dismiss();
        return;
    }
    std::unique_ptr<cv_tiles::CarrierViewTiles> tiles;
    // An exception and an empty result end the same way, with the message to the user; only the
    // exception leaves its reason in the debug log.
    try {
        tiles = generator->carrier_view_tiles(analysis_name, datakey, _carrier_view_enable_snr, iq_channel_selection,
                                              multiprocessing_pool);
    } catch (const std::exception& error) {
        debug::debug_print(std::string("Carrier view: cannot draw it: ") + error.what());
    }
    if (!tiles) {
        _carrier_view_not_drawn(popup);
        return;
    }
    const std::string selection = iq_channel_selection.value_or("a");
    std::optional<cv_diversity::Weights> combiner_weights;
    if (selection == analysis_modes::COMBINED)
        combiner_weights = generator->combiner_weights();
    // Tiles that are complete at once need no polling and go straight to the screen.
    if (!tiles->drawing()) {
        _carrier_view_open2(popup, analysis_name, datakey, selection, std::move(tiles), combiner_weights);
        return;
    }
    auto drawing = std::make_shared<CarrierViewDrawing>();
    drawing->generator = generator;
    drawing->tiles = std::move(tiles);
    drawing->popup = popup;
    drawing->analysis_name = analysis_name;
    drawing->datakey = datakey;
    drawing->iq_channel_selection = selection;
    drawing->combiner_weights = combiner_weights;
    // The drawing lives in the member, and the interval callback captures only the window.
    // Cancelling therefore just has to empty the member and stop the event.
    _carrier_view_drawing = drawing;
    drawing->event = Clock::instance().schedule_interval([this](double) { _poll_carrier_view_drawing(); },
                                                         CARRIER_VIEW_DRAWING_POLL_S, this);
}

// Runs at each tick of the interval until the tiles are complete, fail, or lose their generator.
// Each of these ends stops the interval through _cancel_carrier_view_drawing.
void OstrelaWindow::_poll_carrier_view_drawing()
{
    // A copy of the shared pointer: the cancel calls below empty the member, yet the tiles, the
    // popup and the names are still needed after them.
    const auto drawing = _carrier_view_drawing;
    if (!drawing)
        return;
    // If the generator was released, or another one now serves this view, the tiles belong to a
    // source that is gone. The drawing is dropped without a message.
    if (!_carrier_view_generator ||
        drawing->generator != carrier_view_drawing_generator(drawing->analysis_name, drawing->datakey)) {
        _cancel_carrier_view_drawing();
        return;
    }
    bool drawn = false;
    try {
        drawn = drawing->tiles->poll();
    } catch (const std::exception& error) {
        debug::debug_print(std::string("Carrier view: cannot draw it: ") + error.what());
        // The popup is left alone here because _carrier_view_not_drawn dismisses it before showing
        // its message.
        _cancel_carrier_view_drawing(false);
        _carrier_view_not_drawn(drawing->popup);
        return;
    }
    if (!drawn)
        return;
    // Stops the interval before the view is opened, so no further tick can find the same drawing.
    // The popup is kept, because the next step reads it as the sign of a fresh open and dismisses
    // it at the end.
    _cancel_carrier_view_drawing(false);
    _carrier_view_open2(drawing->popup, drawing->analysis_name, drawing->datakey, drawing->iq_channel_selection,
                        std::move(drawing->tiles), drawing->combiner_weights);
}

// Ends the current drawing, if there is one; calling it without a drawing does nothing. With
// dismiss false the popup is left for the caller, who still has a use for it.
void OstrelaWindow::_cancel_carrier_view_drawing(bool dismiss)
{
    // Moving the pointer out empties the member before anything is cancelled, so code reached from
    // the calls below finds no drawing left to cancel a second time.
    const auto drawing = std::move(_carrier_view_drawing);
    if (!drawing)
        return;
    drawing->event.cancel();
    if (drawing->tiles)
        drawing->tiles->cancel();
    if (dismiss && drawing->popup)
        drawing->popup->dismiss();
}

void OstrelaWindow::_carrier_view_not_drawn(const Popup& popup)
{
    if (popup)
        popup->dismiss();
    query_dialog::dialog_ok(CARRIER_VIEW_TITLE, NOT_DRAWN_TEXT);
}

// Last step of opening: builds the interface and the picture from the finished tiles, hands both
// to the overview, then brings the info box, side panels and live view in line with what is now on
// screen.
void OstrelaWindow::_carrier_view_open2(const Popup& popup, const std::string& analysis_name,
                                        const std::string& datakey, const std::string& iq_channel_selection,
                                        std::unique_ptr<cv_tiles::CarrierViewTiles> tiles,
                                        const std::optional<cv_diversity::Weights>& combiner_weights)
{
    update_player_marker();
    const Value& parameters = info_data->get_carrierview_datastorage(analysis_name).at(datakey);
    std::shared_ptr<analysis_interface::CarrierViewInterface> interface;
    // Made before the overview is touched, so a view whose interface cannot be built leaves the
    // present screen as it was.
    try {
        interface = carrier_view_interface(parameters);
    } catch (const std::invalid_argument& error) {
        debug::debug_print(std::string("Carrier view: cannot draw it: ") + error.what());
        _carrier_view_not_drawn(popup);
        return;
    }
    // True only if the live view is still running and this is the very view it is writing. A
    // finished live view is shown like other stored ones.
    const bool has_live_strip =
        _live_carrier_view && _live_carrier_view->is_running() && _live_carrier_view->is_view(datakey);
    auto picture = std::make_shared<overview_picture::CarrierViewPicture>(
        std::make_unique<TilesOnScreen>(std::move(tiles)), interface->channel_image_parameters, iq_channel_selection,
        datakey, combiner_weights, has_live_strip);
    // The overview gets a bare pointer. The member assigned next keeps the new interface alive,
    // and the previous one is let go only after the overview has been given its successor.
    const bool key_changed = overview_->enter_carrier_view(picture, interface.get());
    _carrier_view_interface = interface;
    overview_->show_carrier_view(key_changed);
    show_carrier_info_box(true, iq_channel_selection,
                          _carrier_view_generator->get_available_iq_channel_selections(analysis_name, datakey));
    if (popup) {
        // a fresh open points the panels at the view's channel, unless the player is on another
        const double channel_khz = parameters.value("norm_frequency_khz", 0.0);
        // With a view at 7074 kHz, the panels are updated if the player has no valid position or
        // stands at exactly 7074. A player at 7080 keeps the panels on its own channel.
        if (!coordinates_player.is_valid() || coordinates_player.frequency_khz() == channel_khz)
            update_side_panels(channel_khz);
    }
    follow_live_carrier_view_on_screen();
    update_live_carrier_view_title();
    if (popup)
        popup->dismiss();
    // the setting may have moved while the view was drawn
    if (!_combined_carrier_view_event.is_pending())
        _follow_combined_carrier_view(constants::STEP_SETTLE_SECONDS);
}

// Tells a drawing the user is waiting for from one that runs without a popup.
bool OstrelaWindow::_carrier_view_drawing_with_popup() const
{
    return _carrier_view_drawing && _carrier_view_drawing->popup;
}

// Shows or hides the box. Switches that do not apply to the view are left unset in the arguments
// rather than set to false, which keeps "not available" apart from "off".
void OstrelaWindow::show_carrier_info_box(bool show_widget, const std::optional<std::string>& iq_channel_selection,
                                          const std::optional<std::vector<std::string>>& iq_channel_selections)
{
    if (!show_widget) {
        overview_->show_carrier_info_box(false);
        return;
    }
    // The initialiser of a function's static runs once, so the factory is registered on the first
    // call that shows the box, before the overview needs it.
    static const bool factory_set = [] {
        overview_widget::set_carrier_info_box_factory(
            [](const overview_widget::CarrierInfoBoxArguments& arguments) { return new InfoBoxOnScreen(arguments); });
        return true;
    }();
    (void)factory_set;
    overview_widget::CarrierInfoBoxArguments arguments;
    arguments.iq_channel_selection = iq_channel_selection;
    arguments.iq_channel_selections = iq_channel_selections;
    // the box goes away on some of its own presses: answer after the press
    arguments.callback = [this](const std::string& command, bool enable) {
        Clock::instance().schedule_once([this, command, enable](double) { carrier_info_box_callback(command, enable); },
                                        0, this);
    };
    // The X-ray state needs a view on screen, since support is asked per analysis and key. It is
    // the inverse of the SNR flag: SNR enabled means X-ray off.
    const auto key = overview_->current_channel_image_key();
    if (_carrier_view_generator && active_analysis_name && key &&
        _carrier_view_generator->has_xray_support(*active_analysis_name, *key))
        arguments.xray_state = !_carrier_view_enable_snr;
    if (player->diversity_enabled())
        arguments.auto_nc_state = _carrier_view_auto_nc;
    overview_->show_carrier_info_box(true, arguments);
}

// Handles the presses of the info box. Whatever is not one of the three named commands is taken as
// a channel selection, so a new command needs its own branch ahead of the last one. A missing
// state counts as off.
void OstrelaWindow::carrier_info_box_callback(const std::string& command, std::optional<bool> enable)
{
    if (command == "close") {
        close_carrier_view();
    } else if (command == "xray") {
        on_xray_mode(enable.value_or(false));
    } else if (command == "auto_nc") {
        _carrier_view_auto_nc = enable.value_or(false);
        preferences::set_pref("gui", "carrier_view_auto_nc", _carrier_view_auto_nc);
    } else {
        reopen_carrier_view(command);
    }
}

// Also ends a drawing that has not reached the screen yet; otherwise the view would pop up after
// having been closed.
void OstrelaWindow::close_carrier_view()
{
    _cancel_carrier_view_drawing();
    if (overview_->is_carrier_view()) {
        // The overview leaves the view first, as it was given a bare pointer to the interface that
        // is released on the next line.
        overview_->leave_carrier_view();
        _carrier_view_interface.reset();
        overview_->show_overview_after_carrier_view();
    }
    follow_live_carrier_view_on_screen();
}

// Draws the view on screen again from its stored data, with the given channel or, without one, the
// channel shown now. Does nothing when no view is on screen.
void OstrelaWindow::reopen_carrier_view(const std::optional<std::string>& iq_channel_selection)
{
    const auto key = overview_->current_channel_image_key();
    if (!key || !active_analysis_name)
        return;
    carrier_view_open(*active_analysis_name, *key,
                      iq_channel_selection ? iq_channel_selection : overview_->channel_image_iq_selection());
}

void OstrelaWindow::on_contrast_settings_cv()
{
    if (overview_->is_carrier_view())
        reopen_carrier_view();
}

void OstrelaWindow::on_xray_mode(bool enable)
{
    // Set before reopening, because the flag is read when the tiles are asked for. It stays set
    // for views opened later.
    _carrier_view_enable_snr = !enable;
    reopen_carrier_view();
}

void OstrelaWindow::on_button_carrier_views() { show_carrier_views(false); }

void OstrelaWindow::show_carrier_views(bool is_reopen)
{
    if (!info_data || !active_analysis_name)
        return;
    std::vector<dialog_carrier_view_selection::PendingTask> tasks;
    const auto ids = _carrier_view_queue.pending_ids();
    const auto descriptions = _carrier_view_queue.pending_descriptions();
    // Ids and descriptions are two parallel lists, paired by position. The loop stops at the
    // shorter one, so no entry is read past its end.
    for (std::size_t i = 0; i < ids.size() && i < descriptions.size(); ++i)
        tasks.push_back({ids[i], descriptions[i]});
    dialog_carrier_view_selection::show_dialog(
        &info_data->get_carrierview_datastorage(*active_analysis_name), std::move(tasks), overview_->is_carrier_view(),
        is_reopen,
        [this](const std::string& command, const Value& data) { button_carrier_views_callback(command, data); });
}

void OstrelaWindow::button_carrier_views_callback(const std::string& command, const Value& data)
{
    if (command == "OPEN" && active_analysis_name)
        open_carrier_view_offering_live(*active_analysis_name, data.get<std::string>());
    else if (command == "SHOWANALYSIS")
        close_carrier_view();
    else if (command == "BATCH")
        show_carrier_view_batch_dialog();
    else if (command == "REMOVETASK") {
        const auto id = data.get<cv_generation_queue::TaskId>();
        // Three cases: a waiting task is simply taken out; the running one cannot be, so its
        // generation is cancelled; a task that is neither has finished meanwhile, and nothing is
        // left to do.
        if (!_carrier_view_queue.remove(id)) {
            if (!_carrier_view_queue.is_running(id))
                return;
            carrier_view_generator_callback_cancel();
        }
        Clock::instance().schedule_once([this](double) { show_carrier_views(true); }, CARRIER_VIEW_LIST_REOPEN_S, this);
    }
}

// ---- generation requests

namespace {

constexpr const char* GENERATION_TITLE = "Carrier View Generation";

// Writes a frequency as a reader expects it: the integer 7074 gives "7074" and 7074.5 gives
// "7074.5", where std::to_string would pad it to "7074.500000".
std::string plain_number(const json_value::Json& number)
{
    return number.is_number_integer() ? number.dump() : fmt::format("{}", number.get<double>());
}

// The generator takes plain dates, so an open end of the range is passed on as a
// default-constructed DateTime.
cv_generator::TimeRange run_range(const cv_generation_queue::TimeRangeRecord& time_range)
{
    return {time_range.begin.value_or(cv_generator::DateTime{}), time_range.end.value_or(cv_generator::DateTime{})};
}

}  // namespace

// Opens the generation dialog with a suggested time range. Two set marks win, then the range used
// last, then the whole recording if there is no earlier range.
void OstrelaWindow::on_generate_carrier_view(const Value& frequency_khz)
{
    if (!dc || !info_data || !active_analysis_name)
        return;
    auto time_range = _carrier_view_queue.last_time_range();
    // Both marks are needed: a single one does not make a range and is ignored.
    if (!_time_marks["start"].is_null() && !_time_marks["end"].is_null()) {
        time_range.begin = helpers::string_to_date(_time_marks["start"].get<std::string>());
        time_range.end = helpers::string_to_date(_time_marks["end"].get<std::string>());
    } else if (!time_range.begin) {
        time_range = {dc->date_begin, dc->date_end};
    }
    dialog_carrier_view_generation::Options options;
    // Without an interface the option keeps its default.
    if (auto* interface = analysis_interface())
        options.frequency_editable = interface->free_tuning();
    options.live_available = live_carrier_view() != nullptr;
    dialog_carrier_view_generation::show_dialog(
        *active_analysis_name, frequency_khz, *dc, info_data->get_carrierview_datastorage(*active_analysis_name),
        time_range, _carrier_view_queue.is_active(),
        [this](const std::string& command, const std::string& analysis_name, const std::optional<std::string>& key,
               const std::optional<dialog_carrier_view_generation::Request>& data) {
            carrier_view_dialog_callback(command, analysis_name, key, data);
        },
        options);
}

// Offers to extend the view on screen. The frequency comes from the stored entry and the key goes
// along in the options, so that the answer can come back as an extension of that view.
void OstrelaWindow::on_change_carrier_view_time_range()
{
    const auto key = overview_->current_channel_image_key();
    if (!dc || !info_data || !active_analysis_name || !key)
        return;
    const Value& storage = info_data->get_carrierview_datastorage(*active_analysis_name);
    if (!storage.contains(*key))
        return;
    const Value& entry = storage.at(*key);
    // Entries without a version field count as version 1, and so are refused as well.
    if (entry.value("version", 1) == 1) {
        query_dialog::dialog_ok("Change Time Range",
                                "This carrier view was made by an older version of Ostrela, whose views cannot be "
                                "extended.");
        return;
    }
    if (_live_carrier_view && _live_carrier_view->is_view(*key)) {
        query_dialog::dialog_ok("Change Time Range",
                                "This is the carrier view following the live session: its time range grows with the "
                                "recording.");
        return;
    }
    dialog_carrier_view_generation::Options options;
    options.extends = *key;
    dialog_carrier_view_generation::show_dialog(
        *active_analysis_name, entry.at("norm_frequency_khz"), *dc, storage, std::nullopt,
        _carrier_view_queue.is_active(),
        [this](const std::string& command, const std::string& analysis_name, const std::optional<std::string>& k,
               const std::optional<dialog_carrier_view_generation::Request>& data) {
            carrier_view_dialog_callback(command, analysis_name, k, data);
        },
        options);
}

// Shared answer of the generation and the extension dialog. A command that lacks the data or key
// it needs falls through and is ignored. For "EXTEND" the key names the view to lengthen, for
// "EXISTING" the view to open.
void OstrelaWindow::carrier_view_dialog_callback(const std::string& command, const std::string& analysis_name,
                                                 const std::optional<std::string>& key,
                                                 const std::optional<dialog_carrier_view_generation::Request>& data)
{
    if (command == "GENERATE" && data)
        on_carrier_view_generator(analysis_name, *data);
    else if (command == "EXTEND" && data && key)
        on_carrier_view_generator(analysis_name, *data, key);
    else if (command == "GENERATE_LIVE" && data)
        start_live_carrier_view(analysis_name, *data);
    else if (command == "EXISTING" && key)
        open_carrier_view_offering_live(analysis_name, *key);
}

void OstrelaWindow::show_carrier_view_batch_dialog()
{
    if (!dc || !active_analysis_name)
        return;
    std::optional<cv_generation_queue::TimeRangeRecord> marks;
    if (!_time_marks["start"].is_null() && !_time_marks["end"].is_null())
        marks = cv_generation_queue::TimeRangeRecord{helpers::string_to_date(_time_marks["start"].get<std::string>()),
                                                     helpers::string_to_date(_time_marks["end"].get<std::string>())};
    dialog_carrier_view_batch::show_dialog(
        *dc, *active_analysis_name, marks,
        [this](const std::string& command, const std::optional<dialog_carrier_view_batch::BatchRequest>& data) {
            carrier_view_batch_dialog_callback(command, data);
        });
}

void OstrelaWindow::carrier_view_batch_dialog_callback(const std::string& command,
                                                       const std::optional<dialog_carrier_view_batch::BatchRequest>& data)
{
    if (command != "GENERATE" || !data || !info_data)
        return;
    // Channels that already have a view with these settings are left out. If three are chosen and
    // one is stored, only two are generated.
    const auto missing = cv_batch::missing_frequencies(data->frequencies_khz, data->parameters, data->time_range,
                                                       info_data->get_carrierview_datastorage(data->analysis_name));
    if (missing.empty()) {
        query_dialog::dialog_ok("Carrier View Batch Generation",
                                "All selected channels already have a carrier view with these settings.");
        return;
    }
    _carrier_view_queue.remember_time_range(data->time_range);
    // The missing channels may be spread over several runs, which are queued together. The start
    // call below begins the first only if the queue is idle; otherwise they wait for their turn.
    _carrier_view_queue.append_batch(data->analysis_name,
                                     cv_batch::split_into_runs(missing, data->parameters, data->time_range),
                                     data->parameters, data->time_range);
    on_carrier_view_generator1_start_background(nullptr);
}

void OstrelaWindow::carrier_view_delete_current()
{
    // Read before closing, because the key describes the view on screen and closing takes that
    // view away.
    const auto key = overview_->current_channel_image_key();
    close_carrier_view();
    if (!info_data || !active_analysis_name || !key)
        return;
    // The key may be gone from the storage by now. The info data is saved only when an entry was
    // really erased.
    Value& storage = info_data->get_carrierview_datastorage(*active_analysis_name);
    if (!storage.contains(*key))
        return;
    storage.erase(*key);
    info_data_save();
}

bool OstrelaWindow::carrier_view_generation_running() const
{
    // A run in the foreground never enters the queue, so the queue alone would miss it; the
    // generator's busy flag covers that case.
    return _carrier_view_queue.is_active() || (_carrier_view_generator && _carrier_view_generator->is_busy());
}

// Guards an action that would end a generation. With nothing running the action proceeds at once;
// otherwise it proceeds only after the user agreed and the cancel has been carried out.
void OstrelaWindow::confirm_carrier_view_abort(const std::string& action, Proceed proceed)
{
    if (!carrier_view_generation_running()) {
        proceed();
        return;
    }
    // While the question is open, further requests are dropped together with their action, so
    // questions do not pile up.
    if (_carrier_view_abort_question_open)
        return;
    _carrier_view_abort_question_open = true;
    query_dialog::dialog_choice2(
        "Abort carrier view generation?", carrier_view_abort_text(action),
        {"Continue generation", [this] { _carrier_view_abort_question_open = false; }},
        {"Abort generation", [this, proceed] {
             _carrier_view_abort_question_open = false;
             carrier_view_generator_callback_cancel(true, proceed);
         }});
}

std::string OstrelaWindow::carrier_view_abort_text(const std::string& action) const
{
    // The count includes the running task, hence the minus one: 3 pending gives "the 2 queued
    // after it". The signed type lets an empty queue give -1 and not a huge number, and the
    // sentence is left out.
    const long long queued = static_cast<long long>(_carrier_view_queue.pending_count()) - 1;
    std::string text = action + " aborts the carrier view generation\nthat is running";
    if (queued > 0)
        text += ", and the " + std::to_string(queued) + " queued after it";
    text += ".";
    const std::string remaining =
        progress_estimator::format_remaining_time(_carrier_view_queue.progress.estimate_time_s());
    // The formatted time can start with blanks, which would indent the second line of the message.
    if (!remaining.empty())
        text += "\n" + remaining.substr(remaining.find_first_not_of(' '));
    return text;
}

// ---- generation runs

void OstrelaWindow::on_carrier_view_generator(const std::string& analysis_name,
                                              const dialog_carrier_view_generation::Request& cv_data,
                                              const std::optional<std::string>& extends)
{
    // Stays null for background runs, which report through the status bar only. The later steps
    // therefore check it before use.
    Popup popup;
    if (!cv_data.background) {
        // A foreground run stops playback before its popup goes up; a background run leaves the
        // player alone.
        player->halt_keeping_capture();
        popup = open_progress_popup("Processing...", [this] { carrier_view_generator_callback_cancel(); },
                                    QString::fromStdString("Carrier View Generation for " +
                                                           plain_number(cv_data.frequency_khz) + " kHz"));
    }
    // Taken now, because the scheduled step runs after this call has returned and must still know
    // whom to answer.
    const auto recipient = message_routing::current();
    Clock::instance().schedule_once(
        [this, popup, analysis_name, cv_data, recipient, extends](double) {
            on_carrier_view_generator1(popup, analysis_name, cv_data, recipient, extends);
        },
        0.1, this);
}

void OstrelaWindow::on_carrier_view_generator1(const Popup& popup, const std::string& analysis_name,
                                               const dialog_carrier_view_generation::Request& cv_data,
                                               const message_routing::Recipient& recipient,
                                               const std::optional<std::string>& extends)
{
    // Remembered even if the run fails to start, so the next generation dialog can suggest the
    // same range.
    _carrier_view_queue.remember_time_range(cv_data.time_range);
    if (cv_data.background) {
        _carrier_view_queue.append(analysis_name, cv_data.frequency_khz, cv_data.parameters, cv_data.time_range,
                                   recipient, extends);
        on_carrier_view_generator1_start_background(popup);
        return;
    }
    bool started = false;
    {
        // Messages shown while the run is being started go to the one who asked for it; the scope
        // ends before the polling begins.
        message_routing::addressed_to scope(recipient);
        started = start_carrier_view_generation(analysis_name, {cv_data.frequency_khz}, cv_data.parameters,
                                                cv_data.time_range, false, extends);
    }
    if (!started) {
        if (popup)
            popup->dismiss();
        return;
    }
    _carrier_view_queue.progress.reset();
    // The raised run number makes earlier polling chains end at their next step, so only one chain
    // follows the generator.
    on_carrier_view_generator2(popup, recipient, ++_carrier_view_run);
}

// Starts the next queued task that can be started, unless one is active already. The popup, if
// given, is passed on to the polling or dismissed when nothing starts.
void OstrelaWindow::on_carrier_view_generator1_start_background(const Popup& popup)
{
    if (!_carrier_view_queue.is_active()) {
        // A task that fails to start has already shown its message; it is abandoned and the next
        // one tried, so one bad task does not block the queue.
        while (const auto* task = _carrier_view_queue.take_next()) {
            message_routing::addressed_to scope(task->recipient);
            if (start_carrier_view_generation(task->analysis_name, task->frequencies_khz, task->parameters,
                                              task->time_range, true, task->extends)) {
                _carrier_view_queue.progress.reset();
                on_carrier_view_generator2(popup, {}, ++_carrier_view_run);
                return;
            }
            _carrier_view_queue.abandon_current();
        }
    }
    if (popup)
        popup->dismiss();
}

// Starts a new generation or, with extends set, the extension of that view. An extension does not
// pass on the frequencies and parameters given here. Returns false after telling the user why
// nothing started.
bool OstrelaWindow::start_carrier_view_generation(const std::string& analysis_name,
                                                  const std::vector<Value>& frequencies_khz, const Value& parameters,
                                                  const cv_generation_queue::TimeRangeRecord& time_range,
                                                  bool background, const std::optional<std::string>& extends)
{
    auto* generator = carrier_view_generator();
    if (!generator) {
        query_dialog::dialog_ok(GENERATION_TITLE, "No analysis is loaded to generate a carrier view from.");
        return false;
    }
    const auto [started, message] =
        extends ? generator->start_extension(analysis_name, *extends, run_range(time_range), analysis_dir(),
                                             dc->qth_name, background)
                : generator->start(analysis_name, frequencies_khz, parameters, run_range(time_range), analysis_dir(),
                                   dc->qth_name, background);
    if (!started)
        query_dialog::dialog_ok(GENERATION_TITLE, message);
    return started;
}

// One step of the polling chain: asks the generator for its state and schedules itself again while
// it answers "WAIT". The other answers end the chain, by showing an error or by storing and
// announcing the result.
void OstrelaWindow::on_carrier_view_generator2(const Popup& popup, const message_routing::Recipient& recipient,
                                               unsigned long long run)
{
    // If the generator was released or a newer run has begun, this chain is stale: with run 4 here
    // and 5 in the member it only dismisses its own popup.
    if (!_carrier_view_generator || run != _carrier_view_run) {
        if (popup)
            popup->dismiss();
        return;
    }
    const auto result = _carrier_view_generator->poll_result();
    // Cleared at each step and set again below while waiting, so no text is left behind when the
    // run ends.
    status_bar->set_task_text();
    const std::string kind = result.at(0).get<std::string>();
    if (kind == "WAIT") {
        // A "WAIT" record holds the progress in its second place and the seconds until the next
        // poll in its third, so the generator sets the pace.
        std::string label = _carrier_view_queue.progress.update(result.at(1).get<double>());
        if (_carrier_view_generator->waiting_for_cpu())
            label = label.empty() ? "(waiting for CPU time)" : label + " (waiting for CPU time)";
        if (popup)
            popup->set_text(QString::fromStdString("Processing... " + label));
        // An empty label means there is no estimate to show yet. A run without a description from
        // the queue leaves the status bar empty and reports through its popup.
        if (label.empty())
            status_bar->set_task_text("Preparing carrier view generation...");
        else if (const auto description = _carrier_view_queue.current_description())
            status_bar->set_task_text(QString::fromStdString("Carrier view " + *description + " kHz: " + label));
        Clock::instance().schedule_once(
            [this, popup, recipient, run](double) { on_carrier_view_generator2(popup, recipient, run); },
            result.at(2).get<double>(), this);
        return;
    }
    if (popup)
        popup->dismiss();
    if (kind == "ERROR") {
        // a failed run ends with a message; the program goes on
        query_dialog::dialog_ok(GENERATION_TITLE, result.at(1).get<std::string>());
        // A failed background task does not stop the ones queued behind it.
        if (_carrier_view_queue.is_active())
            on_carrier_view_generator1_next_background();
        return;
    }
    if (kind != "DONE" && kind != "DONE_FROMSTORAGE")
        return;
    const std::string analysis_name = result.at(1).get<std::string>();
    const std::string datakey = result.at(2).at(0).get<std::string>();
    // A result taken from storage brought nothing new, so only a fresh one is saved.
    if (kind == "DONE")
        info_data_save();
    // The exchange empties the message while reading it, so it is shown once and not again after
    // the next run.
    if (const auto message = std::exchange(_carrier_view_generator->export_message, std::nullopt))
        query_dialog::dialog_ok(GENERATION_TITLE, *message);
    // Asked before the queue branches, because a view on screen that has just been replaced by its
    // longer version needs neither opening nor a question.
    const bool followed = follow_extended_carrier_view(analysis_name, datakey);
    if (!_carrier_view_queue.is_active()) {
        // The result of a foreground run opens by itself only if no recipient is attached to the
        // request.
        if (!recipient && !followed)
            carrier_view_open(analysis_name, datakey);
        return;
    }
    // A batch gets one message at its end and no question for each view.
    if (_carrier_view_queue.completes_batch()) {
        query_dialog::dialog_ok(
            "Carrier view batch generation complete",
            std::string("The carrier views of the batch are ready. They are listed under the \"Carrier Views\" button") +
                (analysis_name != active_analysis_name ? " once the analysis they were made for is selected" : "") +
                ".");
    } else if (!followed && _carrier_view_queue.prompt_when_done() && info_data) {
        const Value& entry = info_data->get_carrierview_datastorage(analysis_name).at(datakey);
        const std::string text = "The carrier view generation for " + plain_number(entry.at("norm_frequency_khz")) +
                                 "kHz is ready to be viewed.";
        const auto view_now = [this, analysis_name, datakey] { carrier_view_open(analysis_name, datakey); };
        // The finished task still counts as pending, so more than 1 means others follow. Only then
        // is there a choice to silence the questions for all of them.
        if (_carrier_view_queue.pending_count() > 1)
            query_dialog::dialog_choice3("Carrier view generation complete", text,
                                         {"View later (all pending)", [this] { on_carrier_view_generator1_dont_ask(); }},
                                         {"View later", {}}, {"View now", view_now});
        else
            query_dialog::dialog_choice2("Carrier view generation complete", text, {"View later", {}},
                                         {"View now", view_now});
    }
    // Comes last: the batch, prompt and count checks above refer to the finished task, which stays
    // current until the queue advances.
    on_carrier_view_generator1_next_background();
}

// If the view on screen is the one that was extended, shows the new version in its place with the
// same channel. Returns true when it did, which tells the caller to neither open nor announce it.
bool OstrelaWindow::follow_extended_carrier_view(const std::string& analysis_name, const std::string& datakey)
{
    if (!_carrier_view_generator || !_carrier_view_generator->extended_datakey)
        return false;
    auto* picture = overview_->carrier_view();
    if (!picture || picture->datakey != *_carrier_view_generator->extended_datakey ||
        analysis_name != active_analysis_name)
        return false;
    carrier_view_open(analysis_name, datakey, overview_->channel_image_iq_selection());
    return true;
}

void OstrelaWindow::on_carrier_view_generator1_dont_ask() { _carrier_view_queue.suppress_prompts(); }

void OstrelaWindow::on_carrier_view_generator1_next_background()
{
    // "NEXT" starts the following task. The default covers the results that call for no action,
    // such as having nothing more to run.
    switch (_carrier_view_queue.advance()) {
    case cv_generation_queue::AdvanceResult::NEXT: on_carrier_view_generator1_start_background(nullptr); break;
    case cv_generation_queue::AdvanceResult::DESYNC: query_dialog::dialog_ok("Error", "Internal Error 1000"); break;
    default: break;
    }
}

// Puts up a popup and leaves the cancel itself to a second step 0.1 s later, so the popup can
// appear first. The action in proceed is carried along and run at the end of that step.
void OstrelaWindow::carrier_view_generator_callback_cancel(bool abort_all, Proceed proceed)
{
    Popup popup = open_progress_popup("Aborting carrier view generation...");
    Clock::instance().schedule_once(
        [this, popup, abort_all, proceed](double) { carrier_view_generator_callback_cancel2(popup, abort_all, proceed); },
        0.1, this);
}

void OstrelaWindow::carrier_view_generator_callback_cancel2(const Popup& popup, bool abort_all, const Proceed& proceed)
{
    // The generator is stopped before the queue moves on, since the next task uses the same
    // generator.
    if (_carrier_view_generator)
        _carrier_view_generator->cancel();
    popup->dismiss();
    // Either the whole queue is emptied, or only the current task is dropped and the next one
    // starts.
    if (abort_all) {
        _carrier_view_queue.abort_all();
        status_bar->set_task_text();
    } else {
        on_carrier_view_generator1_next_background();
    }
    // Runs after the generator and the queue have been dealt with, so an action waiting on the
    // abort does not meet the old run.
    if (proceed)
        proceed();
}

}  // namespace ostrelaWindow
