// The document on screen as the window keeps it: this instance's hold on
// it, its companion file written only while the document is this
// instance's and still there, and a last save before the crash window.
#include "window/ostrelaWindow.h"

#include "ui/query_dialog.h"

#include <exception>
#include <filesystem>

namespace ostrelaWindow {

namespace fs = std::filesystem;

namespace {

constexpr const char* IN_USE_TITLE = "Analysis In Use";
constexpr const char* GONE_TITLE = "Analysis Document Gone";

std::string gone_text(const std::string& path)
{
    return "The analysis document\n" + path +
           "\nhas been deleted or moved away.\nIts notes and settings are no longer saved.";
}

} // namespace

void OstrelaWindow::info_data_save()
{
    if (!info_data || companion_read_only_ || document_is_gone())
        return;
    info_data_update();
    const auto failure = info_data->save();
    if (!failure)
        return;
    // the close goes on: told with the other saves it could not make
    if (_close_started) {
        not_saved_at_close(*failure);
        return;
    }
    // the data at the time of the retry is written
    query_dialog::dialog_choice2("File access error", *failure, {"Abort", {}}, {"Retry", [this] { info_data_save(); }});
}

void OstrelaWindow::hold_document()
{
    document_gone_ = false;
    document_hold_ = csv_path ? document_lock::acquire(*csv_path) : nullptr;
    const bool held_elsewhere = csv_path && !document_hold_;
    if (held_elsewhere && !companion_read_only_)
        query_dialog::dialog_ok(IN_USE_TITLE, *csv_path +
                                                  "\nis open in another Ostrela window.\nNotes and settings changed "
                                                  "here are not saved; those of the other window are kept.");
    companion_read_only_ = held_elsewhere;
}

bool OstrelaWindow::document_is_gone()
{
    if (document_gone_)
        return true;
    // a live session writes its document anew, and a kept recording's
    // document is on its way to the path
    if (!csv_path || !info_data || live_session || _recording_switch)
        return false;
    std::error_code ec;
    if (fs::exists(*csv_path, ec) || ec)
        return false;
    document_gone_ = true;
    if (_close_started)
        not_saved_at_close(gone_text(*csv_path));
    else
        query_dialog::dialog_ok(GONE_TITLE, gone_text(*csv_path));
    return true;
}

void OstrelaWindow::save_before_crash()
{
    // no window is left to ask or tell: standard error and the debug log are
    _closing = true;
    _close_started = true;
    if (!info_data || companion_read_only_ || document_is_gone())
        return;
    try {
        info_data_update();
        if (const auto failure = info_data->save())
            not_saved_at_close(*failure);
    } catch (const std::exception& e) {
        not_saved_at_close("The companion file could not be saved: " + std::string(e.what()));
    }
}

} // namespace ostrelaWindow
