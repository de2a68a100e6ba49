/*
 * Edits a list of addresses and paths through a selection dialog and an editor of one entry. The
 * provider works on its own copy of the caller's list: load fills it on construction, the editor
 * or delete_item changes it, and save writes it back into the caller's vector before
 * update_callback runs. The editor shares that working copy, changes it only after resource_error
 * has accepted the text, and reaches save through its close callback. Opening a resource applies
 * the address-or-existing-path test once more.
 */
#include "panels/dialog_log_resources.h"

#include "base/helpers_text.h"
#include "base/preferences.h"
#include "os/osapi_fontname.h"
#include "os/osapi_shell.h"
#include "ui/dialog_file_browser.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace dialog_log_resources {

namespace sel = dialog_generic_selector;
namespace fs = std::filesystem;

namespace {

// A path that cannot be queried gives false through the error_code overloads instead of an
// exception. A relative path is looked up from the process's current directory, and other kinds of
// file, such as devices or sockets, are refused.
bool file_or_folder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && (fs::is_regular_file(path, ec) || fs::is_directory(path, ec));
}

// Takes out one occurrence, so a resource listed twice keeps its other entry; a name that is not
// in the list changes nothing.
void remove_first(std::vector<std::string>& list, const std::string& name)
{
    if (const auto it = std::find(list.begin(), list.end(), name); it != list.end())
        list.erase(it);
}

} // namespace

bool is_address(std::string_view text)
{
    const auto starts = [text](std::string_view scheme) {
        // The size is tested first because this form of std::equal reads as many characters from
        // text as the scheme has.
        return text.size() >= scheme.size()
               && std::equal(scheme.begin(), scheme.end(), text.begin(), [](char s, char t) {
                      return s == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t);
                  });
    };
    return starts("http://") || starts("https://");
}

std::optional<std::pair<std::string, std::string>> resource_error(std::string_view text)
{
    const std::string trimmed(helpers::unicode_trim(text));
    if (trimmed == PLACEHOLDER)
        return std::pair<std::string, std::string>{"Invalid input", "Enter a valid URL or file path"};
    if (is_address(trimmed) || file_or_folder(trimmed))
        return std::nullopt;
    return std::pair<std::string, std::string>{"Invalid input", "File or directory does not exist"};
}

bool open_resource(const std::string& resource)
{
    // The test stands before the call, so the short circuit keeps other texts from the desktop's
    // opener. Nothing is trimmed here: an address with a leading space is refused, which is why
    // the editor stores the trimmed form.
    return (is_address(resource) || file_or_folder(resource)) && osapi_shell::open_generic(resource);
}

void show_dialog(Resources log_resources, std::function<void(const std::string&)> select_callback,
                 std::function<void()> update_callback, bool add_resource_mode, gui::PopupHost* host)
{
    // The provider must be owned by a shared_ptr before selector() runs, since shared_from_this
    // throws std::bad_weak_ptr otherwise.
    auto provider = std::make_shared<LogResourceProvider>(std::move(log_resources), std::move(select_callback),
                                                          std::move(update_callback), add_resource_mode);
    sel::show_dialog(provider->selector(), host);
}

// ---- the provider ----

LogResourceProvider::LogResourceProvider(Resources resources, std::function<void(const std::string&)> select,
                                         std::function<void()> update, bool add_mode)
    : log_resources(std::move(resources)), select_callback(std::move(select)), update_callback(std::move(update)),
      add_resource_mode(add_mode)
{
    load();
}

// Copies the texts, not the pointer, so the working list and the caller's vector stay separate
// until save. The caller's pointer must not be null.
void LogResourceProvider::load() { *log_entry_resource_list = *log_resources; }

void LogResourceProvider::save()
{
    // in place: the caller sees the change through the list it gave
    log_resources->clear();
    log_resources->insert(log_resources->end(), log_entry_resource_list->begin(), log_entry_resource_list->end());
}

std::vector<sel::Item> LogResourceProvider::get_items() const
{
    std::vector<sel::Item> items;
    for (const std::string& name : *log_entry_resource_list)
        items.push_back({name, std::nullopt, false, {}});
    return items;
}

void LogResourceProvider::select_item(const sel::Item& item)
{
    if (select_callback)
        select_callback(item.name);
}

sel::EditorContent* LogResourceProvider::edit_item(const std::optional<sel::Item>& item_work,
                                                  std::function<void()> close_callback)
{
    // Runs when the editor ends, by Cancel as well as by a commit, so the callback also comes when
    // nothing changed. The caller's list is written before update_callback, which can then read
    // the new state; the list dialog's own callback comes last.
    auto done = [this, close_callback = std::move(close_callback)] {
        save();
        if (update_callback)
            update_callback();
        close_callback();
    };
    // For an existing entry its name is both the start text and the text to replace; for a new
    // resource nothing is replaced and the editor only appends.
    return new LogResourceEditor(log_entry_resource_list, item_work ? item_work->name : PLACEHOLDER,
                                 item_work ? std::optional(item_work->name) : std::nullopt, std::move(done));
}

void LogResourceProvider::delete_item(const sel::Item& item)
{
    remove_first(*log_entry_resource_list, item.name);
    save();
    if (update_callback)
        update_callback();
}

std::shared_ptr<sel::SelectorDataProvider> LogResourceProvider::selector()
{
    auto p = std::make_shared<sel::SelectorDataProvider>();
    // the selection list keeps the provider as long as it lives
    const auto self = shared_from_this();
    // These functions hold strong references to the provider, while the provider keeps none to p,
    // so no ownership cycle arises. They also keep it alive for the plain this captured in
    // edit_item.
    p->get_title = [self] { return self->get_title(); };
    p->get_items = [self] { return self->get_items(); };
    p->get_ostrela_help = [self] { return self->get_ostrela_help(); };
    p->select_item = [self](const sel::Item& item) { self->select_item(item); };
    p->edit_item = [self](const std::optional<sel::Item>& item, std::function<void()> done) {
        return self->edit_item(item, std::move(done));
    };
    p->delete_item = [self](const sel::Item& item) { self->delete_item(item); };
    p->is_add_mode = [self] { return self->add_resource_mode; };
    return p;
}

// ---- the editor ----

LogResourceEditor::LogResourceEditor(std::shared_ptr<std::vector<std::string>> list, std::string work,
                                     std::optional<std::string> replace, std::function<void()> close_callback,
                                     QWidget* parent)
    : sel::EditorContent(parent), item_list(std::move(list)), item_work(std::move(work)),
      item_replace(std::move(replace)), close_callback_(std::move(close_callback))
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    box->setSpacing(gui::dp(5));
    auto* label = new QLabel("Enter URL or File path:");
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    box->addWidget(label, 1);

    auto* line = new QHBoxLayout;
    ti_string = new QLineEdit;
    text_fields::set_whole_text(ti_string, QString::fromStdString(item_work));
    text_fields::tell_cut(ti_string, "The URL or file path", "Invalid input");
    ti_string->setObjectName("ti_string");
    ti_string->setFont(QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font()))));
    ti_string->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(ti_string, &QLineEdit::returnPressed, this, [this] { on_enter(); });
    line->addWidget(ti_string, 5);
    auto* browse = new QPushButton("Browse...");
    browse->setObjectName("btn_browse");
    browse->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(browse, &QPushButton::clicked, this, [this] { on_browse(); });
    line->addWidget(browse, 1);
    box->addLayout(line, 1);

    auto* buttons = new QHBoxLayout;
    btn_abort = new QPushButton("Cancel");
    btn_abort->setObjectName("btn_abort");
    btn_commit = new QPushButton(item_replace ? "Save Changes" : "Add Resource");
    btn_commit->setObjectName("btn_commit");
    for (QPushButton* b : {btn_abort, btn_commit}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        buttons->addWidget(b, 1);
    }
    connect(btn_abort, &QPushButton::clicked, this, [this] { on_commit(false); });
    connect(btn_commit, &QPushButton::clicked, this, [this] { on_commit(true); });
    box->addLayout(buttons, 1);

    // The handlers are set before the first step is scheduled. With the whole text selected, the
    // first key typed replaces the placeholder or the old entry.
    focus_.emplace(ti_string, 0.1);
    const auto select_all = [this] { ti_string->selectAll(); };
    focus_->set_on_step(select_all);
    focus_->set_on_refocus(select_all);
    focus_->schedule_step(0.1);
}

// Enter in a blank field does nothing, whereas the commit button on the same field brings up the
// message box.
void LogResourceEditor::on_enter()
{
    if (!helpers::unicode_trim(ti_string->text().toStdString()).empty())
        on_commit(true);
}

void LogResourceEditor::on_commit(bool ok)
{
    // An empty callback marks an editor that has already ended, so a close request after a commit
    // returns here and cannot store the text twice.
    if (!close_callback_)
        return;
    if (ok) {
        const std::string text = ti_string->text().toStdString();
        // A refusal returns with the callback still set: the editor stays open and the list is
        // untouched.
        if (const auto error = resource_error(text)) {
            query_dialog::dialog_ok(error->first, error->second);
            return;
        }
        item_work = std::string(helpers::unicode_trim(text));
        // The new text goes to the end, not to the old place: changing A to C in {A, B} gives {B,
        // C}.
        if (item_replace)
            remove_first(*item_list, *item_replace);
        item_list->push_back(item_work);
    }
    // Stopped before the callback, which may end this editor. The callback leaves its member
    // before it is called, so a re-entry meets the guard above, and no member is used afterwards.
    focus_->stop();
    // once, however the editor ends
    std::exchange(close_callback_, {})();
}

void LogResourceEditor::on_browse()
{
    // The check for a string is what allows get<std::string>() below without a type error.
    const auto start = preferences::get_pref_checked("log", "resources_path",
                                                     [](const preferences::Value& v) { return v.is_string(); });
    // Turns null if the editor is destroyed while the file browser is open; a choice made then is
    // dropped.
    QPointer<LogResourceEditor> self(this);
    dialog_file_browser::show_dialog(
        start.get<std::string>(), {"*.*"}, "Select Resources for Log Entry", "Select",
        [self](const std::string& path) {
            if (self)
                self->on_select(path);
        },
        {}, {}, std::nullopt, gui::PopupHost::of(this));
}

void LogResourceEditor::on_select(const std::string& path)
{
    if (path.empty()) {
        on_commit(false);
        return;
    }
    // Put into the field first because on_commit reads its text from there.
    ti_string->setText(QString::fromStdString(path));
    // An address has no folder to remember. For /a/b.txt the browser's next start folder is /a,
    // kept even if the commit below refuses the path.
    if (!is_address(path))
        preferences::set_pref("log", "resources_path", fs::path(path).parent_path().string());
    on_commit(true);
}

} // namespace dialog_log_resources
