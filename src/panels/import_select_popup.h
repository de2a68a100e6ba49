// The recording selection popup "Import Recordings into Ostrela": drives,
// the path field, folder rows and one row per recording of the folder, the
// nine selection buttons, "Advanced", Cancel and Import. The rules live in
// analysis/dialog_import_select; this is their screen. GUI thread.
#pragma once

#include "analysis/dialog_import_select.h"
#include "runtime/polled_work.h"
#include "ui/folder_reading.h"
#include "ui/gui_popup.h"
#include "ui/row_list.h"

#include "base/json_value.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace import_select_popup {

// "import_selection_done" with the record of the selected recordings.
using Callback = std::function<void(const std::string& command, const dialog_import_select::ImportSelection&)>;

// Shown in the file list of a folder that holds no recording.
inline constexpr const char* NO_RECORDINGS_HINT =
    "No recordings in this folder. Walk into the folder of your I/Q recordings, pick a drive on the left "
    "(your home folder is one of them), or type a folder into Import Path and press Enter.";

// The folder's rows, however many recordings it holds, are drawn by one list
// (row_list), only those in sight: "[dir] name" rows open their folder on a
// double press; a recording's row shows its file name (shortened in the
// middle) and its header data, its background the selection, its text
// colour an unusable recording, and a press (or double press) reads the
// Shift state of its own event. A folder is read off the window's thread
// (folder_reading): its rows come as they are read, and they are selected,
// and the selection and Import buttons taken, once the whole folder is read.
class ImportSelectDialog : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    using ContentCallback =
        std::function<void(const std::string& command, const std::optional<dialog_import_select::ImportSelection>&)>;
    ImportSelectDialog(ContentCallback callback_func, const std::optional<std::vector<std::string>>& select_files,
                       const std::optional<std::string>& select_path);

    void set_path(const std::string& path);
    void load_filelist();
    void update_buttons();
    void update_path_drive_buttons();
    // A press on row `index`, with the Shift state of its event.
    void on_file_label_clicked(std::size_t index, bool is_double_click, bool shift);
    void on_select(const std::string& action);
    void on_import();
    void on_cancel();
    void on_advanced_options();
    void ostrela_close_request() override { on_cancel(); }
    std::string get_ostrela_help() override { return "import.html"; }

    const std::string& path() const { return path_; }
    const dialog_import_select::Selection& selection() const { return selection_; }
    const std::vector<std::pair<std::string, std::string>>& drives() const { return drives_; }
    QPushButton* button(const QString& name) const;
    // The folders' rows first, then the recordings'.
    row_list::RowList* rows() const { return rows_; }
    // Whether the folder shown is still being read.
    bool reading() const { return reading_.running(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Puts the advanced settings back into the stored import parameters.
    void store_advanced_settings();
    void refresh_rows();
    row_list::Row row(std::size_t index) const;
    void on_row(std::size_t index, bool is_double_click);
    void show_rows();
    void take(dialog_import_select::EntriesPiece piece);
    void read_all(const std::vector<std::string>& preselect);

    ContentCallback callback_func_;
    std::vector<std::string> select_files_;
    std::string path_;
    json_value::Json import_parameters_;
    bool first_ = true;
    bool platform_windows_;
    std::vector<std::pair<std::string, std::string>> drives_;
    std::vector<QPushButton*> drive_buttons_;
    dialog_import_select::Selection selection_;
    // the folders listed before the recordings: shown name and folder opened
    std::vector<std::pair<std::string, std::string>> folder_rows_;
    int data_width_ = 0;
    QString fixed_font_name_;
    QFont fixed_font_;
    QFont local_font_;
    QLineEdit* ti_pathname_;
    QVBoxLayout* drive_list_space_;
    row_list::RowList* rows_;
    QLabel* no_recordings_;
    QPushButton* btn_import_;
    std::size_t names_listed_ = 0;
    folder_reading::Reading reading_{this};
};

namespace detail {
// The queue every recording selection reads its folders on (tests).
polled_work::Queue& readings();
}  // namespace detail

// Opens the popup over 0.9 of the window (in `host`, else the default host).
// select_files: recordings to preselect (their folder opens); select_path: a
// folder to open; neither: the stored import folder. Cancel and Escape close
// it without calling dialog_callback.
void show_dialog(Callback dialog_callback, const std::optional<std::vector<std::string>>& select_files = std::nullopt,
                 const std::optional<std::string>& select_path = std::nullopt, gui::PopupHost* host = nullptr);

// The popup opened last, while it exists.
gui::Popup* open_popup();

} // namespace import_select_popup
