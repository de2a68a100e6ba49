// "Export Logs": the export format, date and frequency ranges, QTH and
// location filters, user ID and output folder of an export of the logbook;
// "Export Logs" checks the fields, writes the file, shows it in the file
// manager and remembers the format's settings. Refusals are message boxes
// and keep the popup open. GUI thread.
#pragma once

#include "logbook/log_export.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/progress_popup.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QBoxLayout;
class QLineEdit;
class QPushButton;

namespace dialog_log_export {

// The opener's command function: ("logbook_export_result", the text) after a
// successful export.
using Callback = std::function<void(const std::string& command, const std::string& value)>;

// Opens the one Export Logs popup (default host when null).
void show_dialog(Callback callback, gui::PopupHost* host = nullptr);
// "CLOSE" dismisses the popup; other commands are ignored.
void _callback(const std::string& command, const std::optional<std::string>& message = std::nullopt);

class _LogExportDialog : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    static constexpr const char* USER_ID_SRC_DEFAULT = log_export::USER_ID_DEFAULT;
    static constexpr const char* USER_ID_SRC_QTH = log_export::USER_ID_QTH;
    static constexpr const char* USER_ID_SRC_OMIT = log_export::USER_ID_OMIT;

    // callback(command, result text): "CLOSE", with the text of a
    // successful export.
    using CloseCallback = std::function<void(const std::string&, const std::optional<std::string>&)>;
    explicit _LogExportDialog(CloseCallback callback, QWidget* parent = nullptr);

    void prepare_date(bool have_previous_date);
    void on_format(const std::string& key);
    void on_userid_btn(const std::string& source);
    void on_set_qth_filter();
    void on_set_location_filter();
    void on_date_button(const std::string& selection);
    void on_abort();
    // Checks the fields and starts the export; false when a field was
    // refused (a box says why) or an export runs.
    bool _validate_and_store_input();
    // A successful export closes with "Logs exported to <path>".
    void on_ok();
    // The logs collected and the file written on the logbook's reader,
    // behind a progress popup; on_exported tells what it came to.
    void do_log_export(const std::string& date_begin, const std::string& date_end, double frequency_khz_min,
                       double frequency_khz_max, const std::string& user_id, const std::string& output_folder);
    // An export asked for, and what it came to.
    struct Exported {
        std::string format_key, date_begin, date_end;
        double frequency_khz_min = 0, frequency_khz_max = 0;
        std::string user_id, output_folder;
        std::size_t count = 0;  // logs taken
        std::vector<std::string> unresolved_qths;
        log_export::Unheld unheld;  // what the format could not hold
        std::optional<std::filesystem::path> written;
        std::optional<std::pair<std::string, std::string>> failure;  // title, message
    };
    // The boxes of the export, the file shown and the settings kept; a
    // written export closes the popup.
    void on_exported(const Exported& exported);
    std::string get_ostrela_help() override { return "log_export.html"; }
    void ostrela_close_request() override { on_abort(); }

    log_export::Json log_export_settings;
    std::vector<QPushButton*> format_button_list;
    std::optional<std::vector<std::string>> qth_filter;
    std::optional<std::vector<std::string>> location_filter;
    std::string user_id_source = USER_ID_SRC_DEFAULT;
    std::string current_format_key;
    std::optional<std::filesystem::path> written_path;  // of the last successful export

    QLineEdit* ti_date_begin;
    QLineEdit* ti_date_end;
    QLineEdit* ti_frequency_min;
    QLineEdit* ti_frequency_max;
    QLineEdit* ti_user_id;
    QLineEdit* ti_output_folder;
    gui::ElidedButton* btn_qth_filter;
    gui::ElidedButton* btn_location_filter;
    std::vector<std::pair<std::string, QPushButton*>> date_buttons;    // Full, Last, Next, User
    std::vector<std::pair<std::string, QPushButton*>> userid_buttons;  // default, qth, omit

private:
    void fill_format_box(QBoxLayout* box);
    CloseCallback callback_;
    std::unique_ptr<progress_popup::ProgressPopup> progress_;  // while an export runs
};

namespace detail {
// The date "today" the date ranges end on (YYYY-MM-DD); none: the current
// UTC date.
void set_today(std::optional<std::string> today);
} // namespace detail

} // namespace dialog_log_export
