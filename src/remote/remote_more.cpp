/*
 * Carries out a tablet's commands on the window's loaded analysis: reading and setting contrast,
 * exporting images, and deleting the analysis. Commands that can answer at once return their
 * result, while the deferred ones may ask a question first or answer later through a Reply. Work
 * on an analysis goes through one check that it is loaded, and image exports end in a download
 * offer for the file written. Deletion takes several calls: a question, a confirmation tied to the
 * analysis it was asked about, and, if files were left over, a retry with the plan remembered from
 * the failed attempt.
 */
#include "remote/remote_more.h"

#include "remote/remote_carrier.h"

#include "base/constants.h"
#include "carrierview/dialog_contrast_settings_cv.h"
#include "overview/analysis_interface.h"
#include "overview/dialog_contrast_settings.h"
#include "overview/export_image_clock_compensation.h"
#include "overview/export_image_noise_map.h"
#include "player/player_controller.h"
#include "window/ostrelaWindow.h"

#include <QString>

#include <cmath>
#include <utility>

namespace remote_more {

namespace fs = std::filesystem;
using remote_parts::arg;

namespace {

// A whole number of dB as an integer, so that the tablet sends it back as one.
Json db_value(double db)
{
    // -90.0 is sent as -90, while -90.5 stays a fraction. The bound keeps the value well inside
    // what a long long can hold, as a cast beyond that is undefined.
    if (std::isfinite(db) && db == std::trunc(db) && std::fabs(db) < 1e15)
        return static_cast<long long>(db);
    return db;
}

Json contrast_record(const info_data::Contrast& contrast)
{
    return {{"min", db_value(contrast.db_min)}, {"hil", db_value(contrast.db_hil)}, {"max", db_value(contrast.db_max)}};
}

// A contrast field as the dialog's text box would hold it.
QString field_text(const Json& value)
{
    // Null becomes an empty text box instead of an error here, so the dialog's own check decides
    // what an empty field means.
    return value.is_null() ? QString() : QString::fromStdString(remote_protocol::text_form(value));
}

} // namespace

RemoteMore::RemoteMore(ostrelaWindow::OstrelaWindow& window_, OfferDownload offer_download_)
    : window(window_), offer_download(std::move(offer_download_))
{
}

// These answer within the call, by return value or exception. A command that may have to wait
// belongs in deferred_commands.
remote_parts::Table<remote_parts::Method> RemoteMore::commands()
{
    return remote_parts::methods_of(*this, {
        {"more.options", &RemoteMore::options},
        {"more.contrast", &RemoteMore::contrast},
        {"more.set_contrast", &RemoteMore::set_contrast},
        {"more.set_cv_contrast", &RemoteMore::set_cv_contrast},
        {"more.save_image", &RemoteMore::save_image},
        {"more.noise_map", &RemoteMore::noise_map},
        {"more.offset_analysis", &RemoteMore::offset_analysis},
        {"more.sampling_rate_offset", &RemoteMore::sampling_rate_offset},
        {"more.set_sampling_rate_offset", &RemoteMore::set_sampling_rate_offset},
        {"more.manual_tuning", &RemoteMore::manual_tuning},
        {"more.manual_tuning_execute", &RemoteMore::manual_tuning_execute},
        {"logbook.export_form", &RemoteMore::export_form},
    });
}

// The lambdas hold this, so the table must not be used after the object has gone.
remote_parts::Table<remote_parts::ReplyingMethod> RemoteMore::deferred_commands()
{
    return {{"more.delete_analysis",
             [this](const Json& args, const remote_parts::Reply& reply) { return delete_analysis(args, reply); }},
            {"logbook.export",
             [this](const Json& args, const remote_parts::Reply& reply) { return export_(args, reply); }},
            {"logbook.import",
             [this](const Json& args, const remote_parts::Reply& reply) { return logbook_import(args, reply); }},
            {"logbook.sync",
             [this](const Json& args, const remote_parts::Reply& reply) { return logbook_sync(args, reply); }}};
}

// ---- helpers

ostrelaWindow::OstrelaWindow& RemoteMore::_analysis()
{
    // Callers count on this check: after it they use dc and *csv_path without testing them again.
    if (!window.dc || !window.csv_path || window.csv_path->empty())
        throw MoreError("unavailable", "there is no analysis loaded");
    return window;
}

Json RemoteMore::_download(const fs::path& path, std::shared_ptr<const void> keep)
{
    // Without the server's function there is no way to hand out a file. The answer names the file
    // without its folder; the tablet fetches it by the url.
    if (!offer_download)
        throw MoreError("unavailable", "downloads need the server");
    return Json{{"url", offer_download(path, false, std::move(keep))}, {"name", path.filename().string()}};
}

// ---- contrast

Json RemoteMore::options(const Json&)
{
    // loaded guards the access to dc in the next entry, which would otherwise go through a null
    // pointer.
    const bool loaded = window.dc != nullptr;
    return Json{{"analysis_loaded", loaded},
                {"have_calibration", loaded && window.dc->have_calibration},
                {"analysis_deletable", window.can_delete_analysis()}};
}

Json RemoteMore::contrast(const Json& args)
{
    // The carrier view's colours are settings of the program, so this branch works without a
    // loaded analysis; the overview's contrast below needs one.
    if (remote_protocol::truthy(arg(args, "carrier_view"))) {
        const Json scheme = dialog_contrast_settings_cv::read_scheme();
        const Json& defaults = constants::carrier_view_color_scheme;
        return Json{{"contrast", scheme["contrast"]},
                    {"threshold", scheme["threshold"]},
                    {"defaults", {{"contrast", defaults.at("contrast")}, {"threshold", defaults.at("threshold")}}}};
    }
    auto* interface = _analysis().analysis_interface_regular.get();
    if (!interface)
        throw MoreError("unavailable", "there is no analysis loaded");
    Json result = contrast_record(interface->get_contrast());
    result["defaults"] = contrast_record(interface->get_contrast_import_default());
    return result;
}

Json RemoteMore::set_contrast(const Json& args)
{
    auto* interface = _analysis().analysis_interface_regular.get();
    if (!interface)
        throw MoreError("unavailable", "there is no analysis loaded");
    // The values pass as text through the same check as the dialog's boxes, so both accept the
    // same input. The order is min, hil, max.
    const auto checked = dialog_contrast_settings::check_contrast(
        field_text(arg(args, "min")), field_text(arg(args, "hil")), field_text(arg(args, "max")));
    if (!checked.contrast)
        throw MoreError("bad_args", checked.message);
    // Equal values are skipped, which spares the window the work of applying a contrast it already
    // shows.
    if (!(*checked.contrast == interface->get_contrast())) {
        interface->set_contrast(checked.contrast->db_min, checked.contrast->db_hil, checked.contrast->db_max);
        window.on_contrast_settings_applied();
    }
    return Json::object();
}

// Checks the keys in turn and collects the differences before storing anything, so one bad value
// leaves the whole scheme as it was.
Json RemoteMore::set_cv_contrast(const Json& args)
{
    const Json scheme = dialog_contrast_settings_cv::read_scheme();
    Json changed = Json::object();
    for (const char* key : dialog_contrast_settings_cv::DialogContrastSettingsCV::_keys) {
        const Json& value = arg(args, key);
        // Written as "not inside the range" so that a NaN, for which both comparisons are false,
        // is refused as well.
        if (!value.is_number() || !(value.get<double>() >= 0 && value.get<double>() <= 100))
            throw MoreError("bad_args", std::string(key) + " must be 0..100");
        // Fractions are cut off before the comparison: 45.9 becomes 45 and counts as unchanged if
        // 45 is stored.
        const int whole = static_cast<int>(std::trunc(value.get<double>()));
        if (scheme[key] != whole)
            changed[key] = whole;
    }
    // With nothing different, neither the store nor the window is touched, and the answer says so.
    if (changed.empty())
        return Json{{"changed", false}};
    dialog_contrast_settings_cv::store_values(changed);
    window.on_contrast_settings_cv();
    return Json{{"changed", true}};
}

// ---- images

Json RemoteMore::save_image(const Json& args)
{
    auto& w = _analysis();
    const Json& descriptor = arg(args, "carrier_view");
    // Starts as a failure, so a path that writes no image ends in the same error below.
    std::pair<bool, std::string> written{false, ""};
    if (remote_protocol::truthy(descriptor)) {
        const Json& channel = arg(descriptor, "channel");
        if (!descriptor.is_object() || !(channel.is_null() || channel.is_string()))
            throw MoreError("bad_args", "carrier_view is {key, channel, xray}");
        const Json& key = arg(descriptor, "key");
        // Points into the window's own storage, not at a copy. It stays null when there is no
        // analysis data, the key is not text or the view is not stored, and one message covers
        // these cases.
        Json* stored = nullptr;
        if (w.info_data && w.active_analysis_name && key.is_string()) {
            Json& store = w.info_data->get_carrierview_datastorage(*w.active_analysis_name);
            if (const auto entry = store.find(key.get<std::string>()); entry != store.end())
                stored = &*entry;
        }
        if (!stored)
            throw MoreError("unavailable", "no such carrier view");
        // A missing generator leaves written as a failure, and an exception from the export is
        // turned into one, so the tablet sees the general message in both cases.
        if (auto* generator = w.carrier_view_generator()) {
            try {
                written = generator->export_image(
                    *w.active_analysis_name, key.get<std::string>(), w.analysis_dir(),
                    arg(*stored, "norm_frequency_khz"), w.dc->qth_name,
                    !remote_protocol::truthy(arg(descriptor, "xray")),
                    channel.is_string() ? std::optional(channel.get<std::string>()) : std::nullopt);
            } catch (const std::exception&) {
                written.first = false;
            }
        }
    } else {
        // The views are kept in a local because their address is passed on. Without info_data a
        // null pointer goes along instead, which tells "no views available" from an empty set.
        auto views = w.info_data ? w.info_data->stored_views() : ostrelaWindow::OstrelaWindow::StoredViews();
        written = w.save_overview_image(remote_protocol::truthy(arg(args, "logs")), w.info_data ? &views : nullptr);
    }
    if (!written.first)
        throw MoreError("unavailable", "Failed to create image.");
    return _download(written.second);
}

Json RemoteMore::noise_map(const Json&)
{
    auto& w = _analysis();
    auto views = w.info_data ? w.info_data->stored_views() : ostrelaWindow::OstrelaWindow::StoredViews();
    // The second value has two meanings: the path of the image on success, the reason on failure.
    // It must not be offered as a download before ok has been tested.
    const auto [ok, result] = export_image_noise_map::start(*w.csv_path, w.active_analysis_name.value_or(""),
                                                            w.info_data ? &views : nullptr);
    if (!ok)
        throw MoreError("unavailable", result);
    return _download(result);
}

Json RemoteMore::offset_analysis(const Json&)
{
    auto& w = _analysis();
    // dc can be used directly since _analysis has checked it. The calibration is a further
    // condition that a loaded analysis need not meet.
    if (!w.dc->have_calibration)
        throw MoreError("unavailable", "the analysis has no calibration data");
    // As with the noise map, result is the reason when ok is false and the image's path otherwise.
    const auto [ok, result] = export_image_clock_compensation::start(*w.csv_path);
    if (!ok)
        throw MoreError("unavailable", result);
    return _download(result);
}

// ---- deleting the analysis

std::optional<Json> RemoteMore::delete_analysis(const Json& args, const remote_parts::Reply& reply)
{
    namespace del = analysis_deletion;
    // The plan is taken out of the member, so it serves for one retry; if files remain again,
    // _deleted puts it back. A retry without a remembered plan, or with one the window refuses, is
    // answered with an error.
    if (remote_protocol::truthy(arg(args, "retry"))) {
        auto plan = std::exchange(_failed_deletion, std::nullopt);
        // the window forgets the plan at any load and a while after its end
        if (!plan || !window.retry_delete_analysis(*plan, _on_deleted(*plan, reply)))
            throw MoreError("unavailable", "There is nothing left to delete.");
        return std::nullopt;
    }
    // Checked on every call that is not a retry, also the one bringing the confirmation, because a
    // live session or a recording may have started since the question was shown.
    if (!window.can_delete_analysis())
        throw MoreError("unavailable", "This analysis cannot be deleted (not during a live session).");
    if (window.player->recorder_on)
        throw MoreError("unavailable", del::STOP_RECORDING_TEXT);
    const del::DeletionPlan plan = window.delete_analysis_plan();
    const Json& confirm = arg(args, "confirm");
    if (confirm.is_null())
        return Json{{"deleted", false},
                    {"ask", remote_protocol::make_question(
                                "confirm", del::TITLE, plan.description(),
                                {{del::CANCEL_BUTTON, std::nullopt}, {del::DELETE_BUTTON, Json(*window.csv_path)}})}};
    // The delete button's value is the path of the analysis in question. If A was loaded when the
    // question was asked and B is loaded now, the paths differ and B is left alone.
    if (confirm != Json(*window.csv_path))
        throw MoreError("unavailable", "Another analysis was loaded in the meantime. Nothing was deleted.");
    // Deleting has to wait until a running generation is dealt with. If refusal gives an answer,
    // it goes to the tablet as it is and the deletion does not start.
    const remote_carrier::GenerationAbort abort(window, args, "Deleting the analysis");
    if (auto refused = abort.refusal("deleted"))
        return refused;
    // The window is captured instead of this, so the deferred deletion does not depend on this
    // object; the plan is copied for the same reason.
    auto& w = window;
    abort.then([&w, plan, on_done = _on_deleted(plan, reply)] { w.delete_analysis(plan, on_done); });
    return std::nullopt;
}

// Makes the callback shared by the first deletion and the retry. It holds copies of plan and
// reply, since the caller's are gone by the time the deletion ends.
std::function<void(const analysis_deletion::DeletionResult&)> RemoteMore::_on_deleted(const analysis_deletion::DeletionPlan& plan,
                                                                  const remote_parts::Reply& reply)
{
    // the answer goes out even when this part has gone with its session meanwhile
    return [alive = std::weak_ptr<const int>(alive_), this, plan, reply](const analysis_deletion::DeletionResult& result) {
        if (alive.lock())
            _deleted(plan, reply, result);
        else
            reply(_deletion_answer(result));
    };
}

// Also called after the object has gone, so it must use nothing but its argument. An incomplete
// deletion becomes a question whose answer returns as "retry", which delete_analysis tests first.
Json RemoteMore::_deletion_answer(const analysis_deletion::DeletionResult& result)
{
    namespace del = analysis_deletion;
    if (!result.incomplete())
        return Json{{"deleted", true}};
    return Json{{"deleted", false},
                {"ask", remote_protocol::make_question("retry", del::TITLE, result.description() + del::RETRY_TEXT,
                                                       {{del::CLOSE_BUTTON, std::nullopt},
                                                        {del::RETRY_BUTTON, Json(true)}})}};
}

void RemoteMore::_deleted(const analysis_deletion::DeletionPlan& plan, const remote_parts::Reply& reply,
                          const analysis_deletion::DeletionResult& result)
{
    // The plan is remembered before the answer goes out, so that a quick "retry" from the tablet
    // finds it. A complete deletion leaves nothing to remember.
    if (result.incomplete())
        _failed_deletion = plan;
    reply(_deletion_answer(result));
}

} // namespace remote_more
