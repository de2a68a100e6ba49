// The resources of a log: web addresses and files or folders on the PC, kept
// in the list dialog "Log Entry Resources" with an editor of one resource
// that takes only an address or an existing file or folder, and can pick a
// file with the file browser. The module stores nothing: it edits its
// caller's list of texts in place and tells the caller after every change.
#pragma once

#include "ui/dialog_generic_selector.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLineEdit;
class QPushButton;

namespace dialog_log_resources {

// The text of a new resource before the user types one.
inline constexpr const char* PLACEHOLDER = "https://...";

// Whether the text is a web address: it begins with http:// or https://,
// in any letter case.
bool is_address(std::string_view text);

// The message box (title, text) a resource text would get; none when its
// trimmed form may be stored: an address (http:// or https://, any letter
// case) or the path of an existing file or folder.
std::optional<std::pair<std::string, std::string>> resource_error(std::string_view text);

// Opens a log's resource with the desktop's opener, but only an http(s)
// address or an existing file or folder (a log may come from another
// logbook). False for anything else and when the opener cannot be started.
bool open_resource(const std::string& resource);

using Resources = std::shared_ptr<std::vector<std::string>>;

// The list dialog over log_resources: choosing a resource calls
// select_callback with its text; after each edit, addition or deletion the
// list is written back and update_callback called. In add mode the editor
// of a new resource opens over the list at once.
void show_dialog(Resources log_resources, std::function<void(const std::string&)> select_callback,
                 std::function<void()> update_callback, bool add_resource_mode, gui::PopupHost* host = nullptr);

// What the list dialog shows and does: the caller's resources as entries.
class LogResourceProvider : public std::enable_shared_from_this<LogResourceProvider> {
public:
    LogResourceProvider(Resources log_resources, std::function<void(const std::string&)> select_callback,
                        std::function<void()> update_callback, bool add_resource_mode);

    QString get_title() const { return "Log Entry Resources"; }
    std::vector<dialog_generic_selector::Item> get_items() const;
    void select_item(const dialog_generic_selector::Item& item);
    // The editor of the entry, or of a new resource for none.
    dialog_generic_selector::EditorContent* edit_item(const std::optional<dialog_generic_selector::Item>& item_work,
                                                     std::function<void()> close_callback);
    void delete_item(const dialog_generic_selector::Item& item);
    std::string get_ostrela_help() const { return "log_dialog.html"; }
    // Entries from the caller's list, and back.
    void load();
    void save();
    // The list dialog's view; it keeps this provider (made shared) alive.
    std::shared_ptr<dialog_generic_selector::SelectorDataProvider> selector();

    Resources log_resources;
    std::function<void(const std::string&)> select_callback;
    std::function<void()> update_callback;
    bool add_resource_mode;
    // shared with an open editor, which takes out and appends
    std::shared_ptr<std::vector<std::string>> log_entry_resource_list = std::make_shared<std::vector<std::string>>();
};

// The editor of one resource; the list changes only on a commit that passes.
class LogResourceEditor : public dialog_generic_selector::EditorContent,
                          public gui::CloseRequestHandler,
                          public gui::HelpPageProvider {
    Q_OBJECT
public:
    LogResourceEditor(std::shared_ptr<std::vector<std::string>> item_list, std::string item_work,
                      std::optional<std::string> item_replace, std::function<void()> close_callback,
                      QWidget* parent = nullptr);

    QString get_title() const override
    {
        return item_replace ? "Edit Log Entry Resource" : "Add Log Entry Resource";
    }
    QSize get_size() const override { return {700, 186}; }
    std::string get_ostrela_help() override { return "log_dialog.html"; }
    void ostrela_close_request() override { on_commit(false); }

    void on_enter();
    // false: ends without a change; true: checks and stores the text.
    void on_commit(bool ok);
    void on_browse();
    // The file browser's choice: stored at once; empty ends as Cancel.
    void on_select(const std::string& path);

    std::shared_ptr<std::vector<std::string>> item_list;
    std::string item_work;
    std::optional<std::string> item_replace;

    QLineEdit* ti_string;
    QPushButton* btn_abort;
    QPushButton* btn_commit;

private:
    std::function<void()> close_callback_;
    std::optional<gui::FocusKeeper> focus_;
};

} // namespace dialog_log_resources
