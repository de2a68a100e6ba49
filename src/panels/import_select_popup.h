// The recording selection popup "Import Recordings into Ostrela": drives,
// the path field, folder rows and one row per recording of the folder, the
// nine selection buttons, "Advanced", Cancel and Import. The rules live in
// analysis/dialog_import_select; this is their screen. GUI thread.
#pragma once

#include "analysis/dialog_import_select.h"
#include "ui/gui_popup.h"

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

class ImportSelectDialog;

// Shown in the file list of a folder that holds no recording.
inline constexpr const char* NO_RECORDINGS_HINT =
    "No recordings in this folder. Walk into the folder of your I/Q recordings, pick a drive on the left "
    "(your home folder is one of them), or type a folder into Import Path and press Enter.";

// One recording: file name left, header data right; background shows the
// selection, text colour an unusable row. A press (or double press) reads
// the Shift state of its own event.
class ImportClickableFileLabel : public QWidget {
    Q_OBJECT
public:
    ImportClickableFileLabel(ImportSelectDialog* dialog, std::size_t index, int data_text_width, const QFont& font);
    void update_label();
    std::size_t index() const { return index_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ImportSelectDialog* dialog_;
    std::size_t index_;
    QLabel* name_;
    QLabel* data_;
    QColor bg_color_;
};

// A folder row "[dir] name"; a double press opens the folder.
class ImportClickableDirLabel : public QLabel {
    Q_OBJECT
public:
    ImportClickableDirLabel(const QString& directory, std::function<void()> callback, const QFont& font);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> callback_;
};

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
    ImportClickableFileLabel* file_row(std::size_t index) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Puts the advanced settings back into the stored import parameters.
    void store_advanced_settings();
    void refresh_rows();

    ContentCallback callback_func_;
    std::vector<std::string> select_files_;
    std::string path_;
    json_value::Json import_parameters_;
    bool first_ = true;
    bool platform_windows_;
    std::vector<std::pair<std::string, std::string>> drives_;
    std::vector<QPushButton*> drive_buttons_;
    dialog_import_select::Selection selection_;
    std::vector<ImportClickableFileLabel*> rows_;
    QString fixed_font_name_;
    QFont fixed_font_;
    QFont local_font_;
    QLineEdit* ti_pathname_;
    QVBoxLayout* drive_list_space_;
    QVBoxLayout* file_list_space_;
    QScrollArea* scrlv_files_;
    QPushButton* btn_import_;
};

// Opens the popup over 0.9 of the window (in `host`, else the default host).
// select_files: recordings to preselect (their folder opens); select_path: a
// folder to open; neither: the stored import folder. Cancel and Escape close
// it without calling dialog_callback.
void show_dialog(Callback dialog_callback, const std::optional<std::vector<std::string>>& select_files = std::nullopt,
                 const std::optional<std::string>& select_path = std::nullopt, gui::PopupHost* host = nullptr);

// The popup opened last, while it exists.
gui::Popup* open_popup();

} // namespace import_select_popup
