/*
 * Shows a popup with columns of buttons and turns a press into a command word for the opener or
 * into an action carried out here. The path of a command is button, MoreOptions, its callback_,
 * then _callback, which dismisses the popup and passes the word on. The actions handled here send
 * "CLOSE" first, which takes the same path but stops before the opener. The popup and the opener's
 * callback are kept once for the whole module, so a new opening replaces both.
 */
#include "window/dialog_more_options.h"

#include "base/atomic_file.h"
#include "base/osapi_directories.h"
#include "base/perf.h"
#include "os/osapi_shell.h"
#include "panels/dialog_qth_manager.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace dialog_more_options {

namespace {

// Stays set after the popup has closed, until the next show_dialog replaces it.
Callback dialog_callback_;
// Turns null by itself when the popup is deleted, which happens on close.
QPointer<gui::Popup> popup_;

constexpr int kColumnHeight = 228;
// Rows of a column including its title, so a column has room for six entries.
constexpr int kRows = 7;

struct Entry {
    const char* text;
    std::function<void(MoreOptions&)> press;  // empty: a filler
    bool enabled = true;
};

// Keeps only the pointer, so word must outlive the button; the callers pass string literals.
std::function<void(MoreOptions&)> command(const char* word)
{
    return [word](MoreOptions& options) { options.on_action(word); };
}

// Writes the report into a new perfstat_*.txt in the temporary folder, whole
// before it has its name: the path; std::system_error naming the file and the
// reason when it could not be made or written (nothing is left of it).
std::string write_perf_report(const std::string& text)
{
    std::error_code ec;
    // The overload with an error code does not throw, so the failure can be raised below with a
    // text of its own.
    const auto folder = std::filesystem::temp_directory_path(ec);
    if (ec)
        throw std::system_error(ec, "no temporary folder");
    return atomic_file::write_new(folder, "perfstat_", ".txt", text).string();
}

} // namespace

// The flags are read once, while the buttons are made. A change in the analysis shows only in a
// newly opened dialog.
MoreOptions::MoreOptions(std::function<void(const std::string&)> callback, bool analysis_loaded,
                         bool all_channels_mode, bool have_calibration_data, bool analysis_deletable, bool exports)
    : callback_(std::move(callback))
{
    // Exports need both a loaded analysis and the caller's permission; saving with logs asks for
    // all_channels_mode on top of that.
    const bool exporting = analysis_loaded && exports;
    // The whole content of the dialog: a new button is a new line here, and entries without a
    // third value are enabled.
    const std::vector<std::pair<const char*, std::vector<Entry>>> columns = {
        {"Analysis",
         {{"Contrast", command("contrast_settings"), analysis_loaded},
          {"Save Noise Map", command("noise_map"), exporting},
          {"Show I/Q Files", command("show_recording"), analysis_loaded},
          {"Save as Image", command("save_image"), exporting},
          {"Save Image with Logs", command("save_image_logs"), exporting && all_channels_mode},
          {"Delete Analysis", command("delete_analysis"), analysis_deletable}}},
        {"Logbook",
         {{"Logbook Viewer", command("show_logbook")},
          {"Import Logbook", command("logbook_import")},
          {"Synchronize Logbooks", command("logbook_sync")},
          {"Export Logbook", command("logbook_export")},
          {"Show Logbook Folder", [](MoreOptions& o) { o.on_show_logbook_folder(); }}}},
        {"SDR Sampling Rate Offset",
         {{"Compensation Options", command("sdr_clock_compensation"), all_channels_mode && analysis_loaded},
          {"Save Offset Analysis", command("sdr_clock_compensation_analysis"),
           analysis_loaded && have_calibration_data}}},
        {"ETC",
         {{"Manual Tuning", command("manual_tuning"), analysis_loaded},
          {"Setup", command("show_setup")},
          {"Manage QTHs", [](MoreOptions& o) { o.on_qth_manager(); }},
          {"Show audio recording folder", command("show_audio_recording_folder")},
          {"Performance statistics", [](MoreOptions& o) { o.on_performance_statistics(); }},
          {"Diagnose playback", command("playback_diagnostics"), analysis_loaded}}},
    };

    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    row->setSpacing(gui::dp(10));
    for (const auto& [title, entries] : columns) {
        auto* column = new QWidget(this);
        column->setAutoFillBackground(true);
        QPalette palette = column->palette();
        palette.setColor(QPalette::Window, QColor(60, 60, 60));
        column->setPalette(palette);
        column->setFixedHeight(gui::dp(kColumnHeight));
        auto* box = new QVBoxLayout(column);
        box->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
        box->setSpacing(gui::dp(3));
        box->addWidget(new QLabel(title, column), 1);
        for (const Entry& entry : entries) {
            auto* button = new QPushButton(entry.text, column);
            button->setEnabled(entry.enabled);
            button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
            // The action is copied into the lambda because the table is gone when the constructor
            // returns. It runs on pressed, so when the mouse button goes down and not on its
            // release.
            connect(button, &QPushButton::pressed, this, [this, press = entry.press] { press(*this); });
            box->addWidget(button, 1);
        }
        // Fills short columns so that their buttons are as high as those of full ones. Counting
        // starts after the title and the entries: "Logbook" with five entries gets one stretch
        // (6), the sampling rate column with two gets four (3 to 6), and a column with six gets
        // none.
        for (std::size_t filler = entries.size() + 1; filler < kRows; ++filler)
            box->addStretch(1);
        row->addWidget(column, 1);
    }
    layout->addLayout(row);
    layout->addSpacing(gui::dp(30));
    auto* close = new QPushButton("Close", this);
    close->setFixedHeight(gui::dp(35));
    connect(close, &QPushButton::pressed, this, [this] { on_close(); });
    layout->addWidget(close);
}

// Finds by the visible text, through all levels of children, so "Close" is found as well. The
// first match wins, and a changed caption must be changed for the callers too.
QPushButton* MoreOptions::button(const QString& text) const
{
    for (auto* b : findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void MoreOptions::on_show_logbook_folder()
{
    // Closes the dialog before the file browser comes up.
    callback_("CLOSE");
    osapi_shell::open_file_browser(osapi_directories::get_logbook_path().string());
}

void MoreOptions::on_qth_manager()
{
    callback_("CLOSE");
    dialog_qth_manager::show_dialog();
}

// Closes the dialog first, so the boxes below don't open over it. From then on the method uses no
// member, since the popup that holds this object may be on its way out.
void MoreOptions::on_performance_statistics()
{
    callback_("CLOSE");
    const auto text = perf::get_perf_string();
    // No text means no statistics have been gathered so far; nothing is written then.
    if (!text) {
        query_dialog::dialog_ok("Error", "Performance statistics data is not available yet.");
        return;
    }
    std::string path;
    try {
        path = write_perf_report(*text);
    } catch (const std::system_error& e) {
        // The text of the exception follows on a line of its own and names the reason.
        query_dialog::dialog_ok("Error", std::string("The performance statistics could not be written to the "
                                                     "temporary folder:\n") +
                                             e.what());
        return;
    }
    // Both actions hold a copy of the path, because they run after this method has returned.
    query_dialog::dialog_choice2(
        "Performance Statistics Saved", "Performance Statistics has been saved:\n" + path + ".",
        {"Show in Explorer", [path] { osapi_shell::open_file_browser(path); }},
        {"Open", [path] { osapi_shell::open_generic(path); }});
}

// The popup goes first, so that a command which opens another dialog doesn't find this one still
// in front. "CLOSE" ends here and never reaches the opener, and an empty opener's callback is
// skipped.
void _callback(const std::string& command)
{
    if (popup_)
        popup_->dismiss();
    if (command != "CLOSE" && dialog_callback_)
        dialog_callback_(command, nullptr);
}

void show_dialog(Callback dialog_callback, bool analysis_loaded, bool all_channels_mode, bool have_calibration_data,
                 bool analysis_deletable, bool exports)
{
    dialog_callback_ = std::move(dialog_callback);
    auto* content = new MoreOptions(_callback, analysis_loaded, all_channels_mode, have_calibration_data,
                                    analysis_deletable, exports);
    auto* popup = new gui::Popup("More Options", content, QSize(gui::dp(1000), gui::dp(393)));
    // Deletes the popup on close, which is what clears popup_; a plain pointer would be left
    // dangling.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->set_auto_dismiss(true);
    popup_ = popup;
    popup->open();
}

// The test of is_open matters because a closed popup can live on until Qt deletes it, and popup_
// is not null until then.
gui::Popup* open_popup() { return popup_ && popup_->is_open() ? popup_.data() : nullptr; }

} // namespace dialog_more_options
