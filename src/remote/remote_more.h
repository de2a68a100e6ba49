// What a tablet's More Options does to the PC: the contrast of the overview
// or of the carrier view, the overview, carrier view, noise map and clock
// offset analysis as images written beside the analysis and handed out as
// downloads, deleting the analysis, the sampling rate offset compensation and
// manual tuning, and the logbook's export, import and synchronisation. Every
// check and word is the PC dialog's own, every action the main window's.
// GUI thread.
//
// remote_more.cpp: tables, helpers, contrast, images, deletion;
// remote_more_tuning.cpp: compensation and manual tuning;
// remote_more_logbook.cpp: export, import and synchronisation.
#pragma once

#include "analysis/analysis_deletion.h"
#include "remote/remote_parts.h"
#include "remote/remote_protocol.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrelaWindow {
class OstrelaWindow;
}

namespace remote_more {

using Json = remote_protocol::Json;
// (path, inline, kept until the offer ends) -> the URL path of the offered file.
using OfferDownload = remote_parts::PartsContext::OfferDownload;
// The temporary folders of the tablet's log exports begin so.
inline constexpr const char* EXPORT_FOLDER_PREFIX = "ostrela_export_";

class MoreError : public remote_protocol::CommandFailed {
public:
    using CommandFailed::CommandFailed;
};

class RemoteMore : public remote_parts::RemoteMore {
public:
    explicit RemoteMore(ostrelaWindow::OstrelaWindow& window, OfferDownload offer_download = {});

    remote_parts::Table<remote_parts::Method> commands() override;
    remote_parts::Table<remote_parts::ReplyingMethod> deferred_commands() override;

    // ---- contrast and images
    // more.options: {analysis_loaded, have_calibration, analysis_deletable}
    Json options(const Json& args);
    // more.contrast: the overview's {min, hil, max, defaults}, or with a true
    // carrier_view the carrier view's {contrast, threshold, defaults}
    Json contrast(const Json& args);
    // more.set_contrast: min, hil, max as the contrast dialog's Apply takes them
    Json set_contrast(const Json& args);
    // more.set_cv_contrast: contrast, threshold 0..100 -> {changed}
    Json set_cv_contrast(const Json& args);
    // more.save_image: the overview (logs: with log names) or the carrier view
    // {key, channel, xray} -> download record
    Json save_image(const Json& args);
    // more.noise_map, more.offset_analysis -> download record
    Json noise_map(const Json& args);
    Json offset_analysis(const Json& args);

    // ---- deleting the analysis (more.delete_analysis): the answer now, or
    // none when reply gives it once the deletion has ended
    std::optional<Json> delete_analysis(const Json& args, const remote_parts::Reply& reply);
    void _deleted(const analysis_deletion::DeletionPlan& plan, const remote_parts::Reply& reply,
                  const analysis_deletion::DeletionResult& result);

    // ---- compensation and manual tuning
    // more.sampling_rate_offset: {buttons, mode, values}
    Json sampling_rate_offset(const Json& args);
    // more.set_sampling_rate_offset: mode[, values] -> {mode, values}
    Json set_sampling_rate_offset(const Json& args);
    // more.manual_tuning: what the manual tuning dialog opens with
    Json manual_tuning(const Json& args);
    // more.manual_tuning_execute: frequency, date (ms), live -> {}
    Json manual_tuning_execute(const Json& args);
    // The two offsets as texts with four decimals, "" for one not known.
    static Json _values(const std::array<std::optional<double>, 2>& values);

    // ---- the logbook
    // logbook.export_form: the Export Logs dialog's fields for a format
    Json export_form(const Json& args);
    // logbook.export: the file written as the PC writes it -> {url, name, count[, warning]}
    // answered once the logs are collected and the file written off the GUI thread
    std::optional<Json> export_(const Json& args, const remote_parts::Reply& reply);
    // logbook.import, logbook.sync: path -> the merge's six counts, once
    // the logbooks are merged and written
    std::optional<Json> logbook_import(const Json& args, const remote_parts::Reply& reply);
    std::optional<Json> logbook_sync(const Json& args, const remote_parts::Reply& reply);
    std::optional<Json> _merge_logbook(const Json& args, const std::string& merge_mode,
                                       const remote_parts::Reply& reply);

    // The window, refused while it holds no analysis with a path.
    ostrelaWindow::OstrelaWindow& _analysis();
    // The file offered to be saved: {url, name}.
    // `keep` goes with the offer (a temporary folder that holds the file).
    Json _download(const std::filesystem::path& path, std::shared_ptr<const void> keep = {});

    ostrelaWindow::OstrelaWindow& window;
    OfferDownload offer_download;
    // the plan of the last deletion that ended with something left, for its Retry
    std::optional<analysis_deletion::DeletionPlan> _failed_deletion;

private:
    // _deleted bound to the plan and the reply, safe to call after this part has gone.
    std::function<void(const analysis_deletion::DeletionResult&)> _on_deleted(
        const analysis_deletion::DeletionPlan& plan, const remote_parts::Reply& reply);
    // deleted true, or deleted false with the retry question.
    static Json _deletion_answer(const analysis_deletion::DeletionResult& result);
    const std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
    // The offsets of the mode in force, none where the built-in estimate is missing.
    std::array<std::optional<double>, 2> _offsets_in_force() const;
};

} // namespace remote_more
