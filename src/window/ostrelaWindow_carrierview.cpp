// The window's carrier views: the generator of the analysis on screen,
// opening, drawing and closing stored views, their info box and the list
// under the Carrier Views button.
#include "window/ostrelaWindow.h"

#include "base/debug.h"
#include "base/helpers.h"
#include "base/preferences.h"
#include "carrierview/carrier_info_box.h"
#include "carrierview/cv_tiles.h"
#include "carrierview/dialog_carrier_view_selection.h"
#include "overview/analysis_interface.h"
#include "overview/overview_picture.h"
#include "player/player_controller.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"

#include <QPushButton>

#include <any>

namespace ostrelaWindow {

namespace {

constexpr double CARRIER_VIEW_DRAWING_POLL_S = 0.03;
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
        auto callback = arguments.callback;
        box_ = new carrier_info_box::CarrierInfoBox(
            arguments.iq_channel_selection.value_or(""), arguments.iq_channel_selections,
            [callback](const std::string& command, std::optional<bool> on) {
                if (callback)
                    callback(command, on.value_or(false));
            },
            arguments.xray_state, arguments.auto_nc_state, this);
        resize(box_->size());
    }
    void set_info_text(const QString& text) override { box_->set_info_text(text.toStdString()); }
    void set_title(const QString& title) override { box_->set_title(title.toStdString()); }

private:
    carrier_info_box::CarrierInfoBox* box_;
};

analysis_interface::CarrierViewEntry entry_on_screen(const nlohmann::ordered_json& parameters)
{
    analysis_interface::CarrierViewEntry entry;
    for (const auto& date : parameters.value("date_list", nlohmann::ordered_json::array()))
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
    cv_generator::Generator* generator = nullptr;
    std::unique_ptr<cv_tiles::CarrierViewTiles> tiles;
    ClockEvent event;
    Popup popup;
    std::string analysis_name;
    std::string datakey;
    std::string iq_channel_selection;
};

cv_generator::Generator* OstrelaWindow::carrier_view_generator()
{
    if (!_carrier_view_generator && dc && info_data) {
        _carrier_view_container = dc;
        _carrier_view_generator = std::make_unique<cv_generator::Generator>(
            *dc, *info_data, [this](const std::string& command, const cv_generator::Record& value) {
                if (command != "get_frequency_offset")
                    return cv_generator::Record();
                return cv_generator::Record(get_frequency_offset_hz(
                    value.at(0).get<double>(), helpers::string_to_date(value.at(1).get<std::string>())));
            });
    }
    return _carrier_view_generator.get();
}

void OstrelaWindow::release_carrier_view_generator()
{
    if (!_carrier_view_generator)
        return;
    _cancel_carrier_view_drawing();
    if (_carrier_view_generator->is_busy())
        _carrier_view_generator->cancel();
    _carrier_view_generator.reset();
    _carrier_view_container.reset();
}

void OstrelaWindow::carrier_view_generator_follow_container()
{
    if (_carrier_view_generator && dc && _carrier_view_generator->set_data_container(*dc))
        _carrier_view_container = dc;
}

std::unique_ptr<analysis_interface::CarrierViewInterface> OstrelaWindow::carrier_view_interface(
    const Value& parameters) const
{
    auto entry = std::make_shared<const analysis_interface::CarrierViewEntry>(entry_on_screen(parameters));
    return analysis_interface::create_interface_carrier_view(*dc, {std::any(entry)});
}

void OstrelaWindow::carrier_view_open(const std::string& analysis_name, const std::string& datakey,
                                      const std::optional<std::string>& iq_channel_selection)
{
    auto* generator = carrier_view_generator();
    if (!generator)
        return;
    std::optional<std::string> selection = iq_channel_selection;
    if (!selection)
        if (const auto offered = generator->get_available_iq_channel_selections(analysis_name, datakey);
            !offered.empty())
            selection = offered.front();
    Popup popup = open_progress_popup("Loading carrier view...", {}, CARRIER_VIEW_TITLE);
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
    _cancel_carrier_view_drawing();
    auto* generator = _carrier_view_generator.get();
    if (!generator) {
        // the analysis went in the meantime
        if (popup)
            popup->dismiss();
        return;
    }
    std::unique_ptr<cv_tiles::CarrierViewTiles> tiles;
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
    if (!tiles->drawing()) {
        _carrier_view_open2(popup, analysis_name, datakey, selection, std::move(tiles));
        return;
    }
    auto drawing = std::make_shared<CarrierViewDrawing>();
    drawing->generator = generator;
    drawing->tiles = std::move(tiles);
    drawing->popup = popup;
    drawing->analysis_name = analysis_name;
    drawing->datakey = datakey;
    drawing->iq_channel_selection = selection;
    _carrier_view_drawing = drawing;
    drawing->event = Clock::instance().schedule_interval([this](double) { _poll_carrier_view_drawing(); },
                                                         CARRIER_VIEW_DRAWING_POLL_S, this);
}

void OstrelaWindow::_poll_carrier_view_drawing()
{
    const auto drawing = _carrier_view_drawing;
    if (!drawing)
        return;
    if (drawing->generator != _carrier_view_generator.get()) {
        _cancel_carrier_view_drawing();
        return;
    }
    bool drawn = false;
    try {
        drawn = drawing->tiles->poll();
    } catch (const std::exception& error) {
        debug::debug_print(std::string("Carrier view: cannot draw it: ") + error.what());
        _cancel_carrier_view_drawing(false);
        _carrier_view_not_drawn(drawing->popup);
        return;
    }
    if (!drawn)
        return;
    _cancel_carrier_view_drawing(false);
    _carrier_view_open2(drawing->popup, drawing->analysis_name, drawing->datakey, drawing->iq_channel_selection,
                        std::move(drawing->tiles));
}

void OstrelaWindow::_cancel_carrier_view_drawing(bool dismiss)
{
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

void OstrelaWindow::_carrier_view_open2(const Popup& popup, const std::string& analysis_name,
                                        const std::string& datakey, const std::string& iq_channel_selection,
                                        std::unique_ptr<cv_tiles::CarrierViewTiles> tiles)
{
    update_player_marker();
    const Value& parameters = info_data->get_carrierview_datastorage(analysis_name).at(datakey);
    std::shared_ptr<analysis_interface::CarrierViewInterface> interface;
    try {
        interface = carrier_view_interface(parameters);
    } catch (const std::invalid_argument& error) {
        debug::debug_print(std::string("Carrier view: cannot draw it: ") + error.what());
        _carrier_view_not_drawn(popup);
        return;
    }
    auto picture = std::make_shared<overview_picture::CarrierViewPicture>(
        std::make_unique<TilesOnScreen>(std::move(tiles)), interface->channel_image_parameters, iq_channel_selection,
        datakey);
    const bool key_changed = overview_->enter_carrier_view(picture, interface.get());
    _carrier_view_interface = interface;
    overview_->show_carrier_view(key_changed);
    show_carrier_info_box(true, iq_channel_selection,
                          _carrier_view_generator->get_available_iq_channel_selections(analysis_name, datakey));
    if (popup)
        popup->dismiss();
}

void OstrelaWindow::show_carrier_info_box(bool show_widget, const std::optional<std::string>& iq_channel_selection,
                                          const std::optional<std::vector<std::string>>& iq_channel_selections)
{
    if (!show_widget) {
        overview_->show_carrier_info_box(false);
        return;
    }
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
    const auto key = overview_->current_channel_image_key();
    if (_carrier_view_generator && active_analysis_name && key &&
        _carrier_view_generator->has_xray_support(*active_analysis_name, *key))
        arguments.xray_state = !_carrier_view_enable_snr;
    if (player->diversity_enabled())
        arguments.auto_nc_state = _carrier_view_auto_nc;
    overview_->show_carrier_info_box(true, arguments);
}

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

void OstrelaWindow::close_carrier_view()
{
    _cancel_carrier_view_drawing();
    if (!overview_->is_carrier_view())
        return;
    overview_->leave_carrier_view();
    _carrier_view_interface.reset();
    overview_->show_overview_after_carrier_view();
}

void OstrelaWindow::reopen_carrier_view(const std::optional<std::string>& iq_channel_selection)
{
    const auto key = overview_->current_channel_image_key();
    if (!key || !active_analysis_name)
        return;
    carrier_view_open(*active_analysis_name, *key,
                      iq_channel_selection ? iq_channel_selection : overview_->channel_image_iq_selection());
}

void OstrelaWindow::on_xray_mode(bool enable)
{
    _carrier_view_enable_snr = !enable;
    reopen_carrier_view();
}

void OstrelaWindow::on_button_carrier_views() { show_carrier_views(false); }

void OstrelaWindow::show_carrier_views(bool is_reopen)
{
    if (!info_data || !active_analysis_name)
        return;
    dialog_carrier_view_selection::show_dialog(
        &info_data->get_carrierview_datastorage(*active_analysis_name), {}, overview_->is_carrier_view(), is_reopen,
        [this](const std::string& command, const Value& data) { button_carrier_views_callback(command, data); });
}

void OstrelaWindow::button_carrier_views_callback(const std::string& command, const Value& data)
{
    if (command == "OPEN" && active_analysis_name)
        carrier_view_open(*active_analysis_name, data.get<std::string>());
    else if (command == "SHOWANALYSIS")
        close_carrier_view();
}

}  // namespace ostrelaWindow
