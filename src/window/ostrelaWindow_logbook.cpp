// The window's side of Find in Logbook and of merging another logbook: the
// dialog opened from the Logbook panel and the More menu, a found log played,
// and the file browser of "Import Logbook" and "Synchronize Logbooks".
#include "base/preferences.h"
#include "panels/dialog_logbook.h"
#include "panels/logbook_widget.h"
#include "ui/dialog_file_browser.h"
#include "ui/progress_popup.h"
#include "ui/status_bar.h"
#include "window/ostrelaWindow.h"

#include <QPointer>

#include <filesystem>

namespace ostrelaWindow {

void OstrelaWindow::show_logbook_dialog()
{
    dialog_logbook::show_dialog(
        [this](const logbook_container::EntryPtr& log) {
            // only a moment of the recording on screen can be played
            if (!dc || !log->date || !dc->get_file_list_index_for_date(*log->date)) {
                status_bar->set_info_text("No recording file found", true);
                return;
            }
            logbook_widget_callback("set_player", log);
        },
        popup_host_);
}

void OstrelaWindow::choose_logbook_file(const std::string& merge_mode)
{
    const bool sync = merge_mode == "sync";
    const auto folder = preferences::get_pref_checked("log", "logfile_import_path",
                                                      [](const Value& value) { return value.is_string(); });
    dialog_file_browser::show_dialog(
        folder.get<std::string>(), {"*.[jJ][sS][oO][nN]"},
        sync ? "Synchronize local and external logbook" : "Import logs from another logbook and add it to this logbook",
        sync ? "Synchronize Logbooks" : "Import Logs",
        [this, merge_mode](const std::string& path) { on_import_logbook(merge_mode, path); }, {}, {}, std::nullopt,
        popup_host_);
}

void OstrelaWindow::on_import_logbook(const std::string& merge_mode, const std::optional<std::string>& path,
                                      ImportDone done, bool want_unreadable)
{
    if (!path)
        return;
    preferences::set_pref("log", "logfile_import_path", std::filesystem::path(*path).parent_path().string());
    // both logbooks are read, merged and written on the logbook's writer: the window goes on
    const auto progress =
        open_progress_popup(merge_mode == "sync" ? "Synchronizing logbooks..." : "Importing logs...");
    QPointer<OstrelaWindow> self(this);
    logbook_container::get_logbook_container().import(
        *path, merge_mode, want_unreadable, [self, progress, done](const logbook_container::Imported& imported) {
            progress->dismiss();
            if (self) {
                if (self->logbook_widget)
                    self->logbook_widget->update_list();
                self->update_log_tags();
            }
            if (done)
                done(imported);
        });
}

} // namespace ostrelaWindow
