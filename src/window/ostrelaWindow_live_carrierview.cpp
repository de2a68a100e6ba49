// The carrier view a live session follows its recording with, as the window
// sees it: made on demand, started from the generation dialog, offered for
// continuing when opened again, stopped when it leaves the screen or the
// recording moves, polled at the pace its generator sets, and stored as an
// ordinary view when the session ends.
#include "window/ostrelaWindow.h"

#include "ui/query_dialog.h"
#include "ui/status_bar.h"

#include <utility>

namespace ostrelaWindow {

namespace {

constexpr const char* LIVE_TITLE = "Live Carrier View";

}  // namespace

OstrelaWindow::LiveCarrierView* OstrelaWindow::live_carrier_view()
{
    if (!_live_carrier_view && live_session && _live_view_active && dc && info_data) {
        _live_carrier_view_container = dc;
        _live_carrier_view = std::make_unique<LiveCarrierView>(
            *dc, *info_data, [this](const std::string& command, const cv_generator::Record& value) {
                return carrier_view_generator_callback(command, value);
            });
    }
    return _live_carrier_view.get();
}

void OstrelaWindow::start_live_carrier_view(const std::string& analysis_name,
                                            const dialog_carrier_view_generation::Request& cv_data)
{
    auto* view = live_carrier_view();
    if (!view) {
        query_dialog::dialog_ok(LIVE_TITLE, "There is no live session to follow any more.");
        return;
    }
    // the dialog's live range always has its start
    if (!cv_data.time_range.begin)
        return;
    const auto begin = *cv_data.time_range.begin;
    const std::string datakey = cv_live::live_datakey(cv_data.frequency_khz, cv_data.parameters, begin);
    if (view->is_another(analysis_name, datakey)) {
        const auto keys = view->finalize();
        _live_carrier_view_finalized(keys.first, keys.second);
    }
    view->start(analysis_name, cv_data.frequency_khz, cv_data.parameters, begin);
    schedule_live_carrier_view_poll(0);
    carrier_view_open(analysis_name, datakey);
}

void OstrelaWindow::open_carrier_view_offering_live(const std::string& analysis_name, const std::string& datakey)
{
    auto* view = _live_carrier_view.get();
    if (!view || view->is_running() || !live_session || view->analysis_name != analysis_name ||
        !view->is_view(datakey)) {
        carrier_view_open(analysis_name, datakey);
        return;
    }
    query_dialog::dialog_choice2(
        LIVE_TITLE,
        "This is the carrier view following the live session. Continue it?\nWhat was recorded since it was closed "
        "is generated first.",
        {"View only", [this, analysis_name, datakey] { carrier_view_open(analysis_name, datakey); }},
        {"Continue", [this, analysis_name, datakey] { continue_live_carrier_view(analysis_name, datakey); }});
}

void OstrelaWindow::continue_live_carrier_view(const std::string& analysis_name, const std::string& datakey)
{
    // the session may have ended while the question was open: the view went with it
    if (!_live_carrier_view || !_live_carrier_view->is_view(datakey))
        return;
    _live_carrier_view->resume();
    schedule_live_carrier_view_poll(0);
    carrier_view_open(analysis_name, datakey);
}

void OstrelaWindow::follow_live_carrier_view_on_screen()
{
    if (!_live_carrier_view || !_live_carrier_view->is_running() ||
        overview_->current_channel_image_key() == _live_carrier_view->datakey)
        return;
    _live_carrier_view->stop();
    status_bar->set_task_text({}, LIVE_CARRIER_VIEW_TASK);
    info_data_save();
}

void OstrelaWindow::schedule_live_carrier_view_poll(double delay)
{
    _live_carrier_view_event.cancel();
    _live_carrier_view_event =
        Clock::instance().schedule_once([this](double) { poll_live_carrier_view(); }, delay, this);
}

void OstrelaWindow::poll_live_carrier_view()
{
    _live_carrier_view_event = {};
    auto* view = _live_carrier_view.get();
    if (!view || !view->is_running()) {
        status_bar->set_task_text({}, LIVE_CARRIER_VIEW_TASK);
        return;
    }
    const auto result = view->poll();
    const std::string state = result.at(0).get<std::string>();
    if (state == "ERROR" || state == "READ_ERROR") {
        // the view stops with what it has; the session goes on
        view->stop();
        status_bar->set_task_text({}, LIVE_CARRIER_VIEW_TASK);
        show_live_carrier_view_stopped();
        query_dialog::dialog_ok(cv_live::ERROR_TITLE,
                                cv_live::error_text(view->frequency_khz, result.at(1).get<std::string>()));
        return;
    }
    if (state != "GREW" && state != "WAIT") {
        status_bar->set_task_text({}, LIVE_CARRIER_VIEW_TASK);
        if (!view->is_running())
            show_live_carrier_view_stopped();
        return;
    }
    if (state == "GREW")
        show_live_carrier_view_rows();
    status_bar->set_task_text(QString::fromStdString(view->behind_text().value_or("")), LIVE_CARRIER_VIEW_TASK);
    schedule_live_carrier_view_poll(result.back().get<double>());
}

void OstrelaWindow::show_live_carrier_view_rows()
{
    auto* picture = overview_->carrier_view();
    if (!picture || !_live_carrier_view || picture->datakey != _live_carrier_view->datakey || picture->grow() == 0)
        return;
    overview_->refresh_carrier_view();
    update_player_marker(false);
    update_live_carrier_view_title();
}

void OstrelaWindow::update_live_carrier_view_title()
{
    if (!_live_carrier_view || !_live_carrier_view->is_running())
        return;
    const auto* picture = overview_->carrier_view();
    if (!picture || picture->datakey != _live_carrier_view->datakey)
        return;
    overview_->set_carrier_info_title(picture->row_count() > 0 ? LIVE_TITLE : "Live: waiting for data");
}

void OstrelaWindow::show_live_carrier_view_stopped()
{
    const auto* picture = overview_->carrier_view();
    if (!picture || !_live_carrier_view || picture->datakey != _live_carrier_view->datakey)
        return;
    overview_->set_carrier_info_title("Carrier View");
    overview_->carrier_view_left_live();
    update_player_marker(false);
}

void OstrelaWindow::_pause_live_carrier_view_for_recording_switch()
{
    _live_carrier_view_resumes_after_switch = _live_carrier_view && _live_carrier_view->is_running();
    if (_live_carrier_view_resumes_after_switch)
        _live_carrier_view->stop();
}

void OstrelaWindow::_resume_live_carrier_view_after_recording_switch()
{
    if (!std::exchange(_live_carrier_view_resumes_after_switch, false) || !_live_carrier_view ||
        overview_->current_channel_image_key() != _live_carrier_view->datakey)
        return;
    _live_carrier_view->resume();
    schedule_live_carrier_view_poll(0);
    reopen_carrier_view();
}

void OstrelaWindow::end_live_carrier_view()
{
    // out first: closing the view while it is finalized finds none to stop
    auto view = std::move(_live_carrier_view);
    _live_carrier_view_event.cancel();
    _live_carrier_view_event = {};
    status_bar->set_task_text({}, LIVE_CARRIER_VIEW_TASK);
    if (view) {
        const auto keys = view->finalize();
        _live_carrier_view_finalized(keys.first, keys.second);
    }
    view.reset();
    _live_carrier_view_container.reset();
}

void OstrelaWindow::_live_carrier_view_finalized(const std::optional<std::string>& live_key,
                                                 const std::optional<std::string>& new_key)
{
    if (!live_key)
        return;
    if (auto* picture = overview_->carrier_view(); picture && picture->datakey == *live_key) {
        if (!new_key) {
            close_carrier_view();
        } else {
            picture->datakey = *new_key;
            overview_->set_carrier_info_title("Carrier View");
            overview_->carrier_view_left_live();
            update_player_marker(false);
        }
    }
    info_data_save();
}

void OstrelaWindow::live_carrier_view_follow_container()
{
    if (!_live_carrier_view || !dc)
        return;
    _live_carrier_view->extend(*dc);
    _live_carrier_view_container = dc;
}

cv_generator::Generator* OstrelaWindow::carrier_view_drawing_generator(const std::string& analysis_name,
                                                                       const std::string& datakey)
{
    if (_live_carrier_view && _live_carrier_view->is_running() && _live_carrier_view->analysis_name == analysis_name &&
        _live_carrier_view->datakey == datakey)
        return &_live_carrier_view->generator();
    return _carrier_view_generator.get();
}

}  // namespace ostrelaWindow
