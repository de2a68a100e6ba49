// The program's chooser of files and folders: a path field, shortcut and
// drive buttons, the current folder's subfolders and matching files with a
// details column, and Cancel / folder / load buttons. One browser is open at
// a time; the chosen path reaches the caller's callback after the popup has
// closed. However many entries a folder has, its rows are drawn by one list
// (row_list), only those in sight: "[dir] name" rows open their folder on a
// double click, a file row is chosen by a click and loaded by a double
// click (a refused one takes neither). A folder is read off the window's
// thread (folder_reading): its rows come as they are read, under them
// "Reading the folder..." until the last.
#pragma once

#include "base/helpers_dates.h"
#include "runtime/polled_work.h"
#include "ui/folder_reading.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/row_list.h"

#include <QLabel>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dialog_file_browser {

// One listed file, as a details function receives it.
struct FileEntry {
    std::string path;          // the folder joined with name
    std::string name;
    helpers::DateTime date{};  // an instant; the list's sort key
    std::string description;   // the details column
    bool sel = false;
    bool error = false;        // refused by the details function: not selectable
};

// Fills an entry's date and description; answers whether the file can be
// chosen. A refused file shows "Incompatible File".
using FileDetails = std::function<bool(FileEntry&)>;
using Shortcut = std::pair<std::string, std::string>;  // (button title, folder)

// Details of an analysis document: the dates of its first and last recording
// file (UTC) and its receiving location. The document is read as a stream
// that stops after "file_list"; anything unreadable answers false.
bool filedetails_orl(FileEntry& file_entry);

// What filedetails_orl reads of a document's text; none when the text is not
// an analysis document with what it needs.
struct OrlDetails {
    std::string first_date;
    std::string last_date;
    std::optional<std::string> qth_name;
};
std::optional<OrlDetails> read_orl_details(std::string_view text);

// Shell-style match of a whole name: "*", "?" and "[...]" classes ("[!...]"
// negates, ranges "a-z"); no recursion into folders.
bool name_matches(std::string_view name, std::string_view pattern);

// One entry of a folder as its listing gives it: the name, whether it is a
// link, and what it is (for a link, what it leads to; not_found when that
// is gone).
struct FolderEntry {
    std::string_view name;
    bool link = false;
    std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

// One folder as a browser lists it: the subfolders (links to folders count,
// carrier-view data folders left out) sorted by name (on Windows in lower
// case), and the files matching the patterns (pattern by pattern, each name
// once; links to files count) passed through file_details (a refused one
// reads "Incompatible File"), oldest first. A folder that cannot be read has
// neither. keep, when given, passes each entry first. The folder is read
// once, each entry's type as the listing gives it (only a link or a file
// system that gives none is asked), and each file's date relative to the
// folder (a long listing's on a few threads). Any thread.
struct FolderListing {
    std::vector<std::string> folders;
    std::vector<FileEntry> files;
};
FolderListing list_folder(const std::string& path, const std::vector<std::string>& patterns,
                          const FileDetails& file_details, bool windows,
                          const std::function<bool(const FolderEntry&)>& keep = {});

// One folder read in pieces, as a browser shows it while it comes: the first
// piece holds the subfolders (as list_folder gives them) and how many files
// match; each later one some of those files with their dates and details,
// oldest first (equal dates in the listing's order), the pieces in the
// listing's order. A long folder's files come a stretch at a time, a piece
// about every tenth of a second of work. Stops when give answers false.
// Any thread.
struct FolderPiece {
    std::vector<std::string> folders;
    std::size_t files_listed = 0;
    std::vector<FileEntry> files;
};
void read_folder(const std::string& path, const std::vector<std::string>& patterns, const FileDetails& file_details,
                 bool windows, const std::function<bool(FolderPiece)>& give);

// The folder part of a path, its trailing separators aside; empty when there
// is none.
std::string parent_of(const std::string& path);
// The folder's path as its entries' paths begin: with one separator at its
// end, to which an entry's name is appended.
std::string entry_prefix(const std::string& folder);

// The file's birth time where the file system keeps one, else its last
// modification.
helpers::DateTime get_creation_date(const std::string& path_to_file);

// Opens the browser in host (default host when null) and returns at once.
void show_dialog(const std::string& path, const std::vector<std::string>& filter_list, const QString& title,
                 const QString& load_command, std::function<void(const std::string& path)> dialog_callback,
                 FileDetails file_details = {}, const std::vector<Shortcut>& extra_paths = {},
                 const std::optional<QString>& folder_command = std::nullopt, gui::PopupHost* host = nullptr);

// The popup of the browser opened last.
gui::Popup* current_popup();

namespace detail {
// The queue every browser reads its folders on, one after another (tests).
polled_work::Queue& readings();
}  // namespace detail

class FileBrowser : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    // command: "cancel", or "select" with the chosen path.
    using Report = std::function<void(const std::string& command, const std::string& selection)>;

    FileBrowser(const std::string& path, std::vector<std::string> filter_list, const QString& load_command,
                FileDetails file_details, std::vector<Shortcut> extra_paths, Report callback_func,
                const std::optional<QString>& folder_command = std::nullopt, QWidget* parent = nullptr);

    const std::string& path() const { return path_; }
    const std::vector<FileEntry>& file_list() const { return file_list_; }
    // The folder's rows: the parent and the subfolders first, then the files.
    row_list::RowList* rows() const { return rows_; }
    // Whether the folder shown is still being read.
    bool reading() const { return reading_.running(); }

    void set_path(const std::string& path);
    void open_drive(const std::string& drive);
    void on_path_input();
    void on_cancel();
    void ostrela_close_request() override { on_cancel(); }
    void load_filelist();
    void on_file_label_clicked(size_t index, bool is_double_click);
    void on_dir_label_clicked(const std::string& path);
    // The colours of a file's row: its selection and whether it was refused.
    static QColor bg_color(const FileEntry& file);
    static QColor text_color(const FileEntry& file);
    void on_load();
    void on_select_folder();

private:
    void update_buttons();
    void update_path_drive_buttons();
    row_list::Row row(std::size_t index) const;
    void on_row(std::size_t index, bool is_double_click);
    void show_rows();
    void take(FolderPiece piece);
    void read_all();

    std::string path_;
    std::vector<std::string> filter_list_;
    FileDetails file_details_;
    std::vector<Shortcut> extra_paths_;
    std::vector<QPushButton*> extra_path_buttons_;
    std::vector<std::pair<std::string, std::string>> drives_;
    std::vector<QPushButton*> drive_buttons_;
    Report callback_func_;
    std::vector<FileEntry> file_list_;
    // the folders listed before the files: shown name and folder opened
    std::vector<std::pair<std::string, std::string>> folder_rows_;
    int description_width_ = 0;
    QString fixed_font_family_;
    int fixed_font_size_;
    double fixed_font_character_width_;
    int label_height_;
    bool platform_windows_;

    QLineEdit* ti_pathname_;
    QLabel* label_left_column_;
    QVBoxLayout* drive_list_space_;
    row_list::RowList* rows_;
    QLabel* reading_note_;
    QPushButton* btn_load_;
    std::size_t files_listed_ = 0;
    folder_reading::Reading reading_{this};
};

} // namespace dialog_file_browser
