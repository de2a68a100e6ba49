/*
 * Shows the stored receiving locations as a selection list and adds, edits or deletes them in the
 * shared QTH container. show_dialog makes a QthManagerDataProvider and passes the functions
 * gathered by selector() to the generic selection dialog. A row carries its index in the store's
 * list, and entry_of turns that index back into the stored entry. edit_item gives a QthEditor a
 * copy of the entry; the editor checks the typed values and reports through its callback, which
 * updates or adds the entry and then closes. The file is written later, and told_of_write reports
 * what went wrong.
 */
#include "panels/dialog_qth_manager.h"

#include "base/user_text.h"
#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"
#include "ui/text_fields.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dialog_qth_manager {

namespace sel = dialog_generic_selector;

namespace {

// Places 0, 1, 4 and 5 must be A to Z, places 2 and 3 must be 0 to 9: "JO31AB" passes, "JOA1AB"
// fails at place 2. Small letters fail too, so input_error turns the text into capitals first.
bool is_locator(const QString& text)
{
    if (text.size() != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        const char16_t c = text[i].unicode();
        const bool digit_place = i == 2 || i == 3;
        if (digit_place ? !(c >= u'0' && c <= u'9') : !(c >= u'A' && c <= u'Z'))
            return false;
    }
    return true;
}

// An empty text passes, because the loop finds nothing to object to; input_error tests for empty
// on its own. The comparison with 0 to 9 turns away signs, inner blanks and the digits of other
// scripts.
bool is_number(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    return true;
}

std::string text_of(const QLineEdit* input) { return input->text().toStdString(); }
std::string trimmed(const QLineEdit* input) { return input->text().trimmed().toStdString(); }

// What the user is told of a change the store could not write, or of an
// unreadable file it kept aside: the file is written off the window's
// thread (it grows with the list), and this comes when it is done.
qth_container::SavedCallback told_of_write(const qth_container::QthContainer& store)
{
    // The path is copied into the callback, which runs later, when the write is done. The error
    // and the file kept aside are tested separately, so one write can bring up both messages.
    return [path = store.logbook_path](const qth_container::Saved& saved) {
        if (saved.error)
            query_dialog::dialog_ok("Error", "The receiving locations could not be saved to\n" + path + "\n" +
                                                 *saved.error + "\nCheck free disk space and access rights.");
        if (saved.aside)
            query_dialog::dialog_ok("Error", "Can not read corrupted file\n" + path + "\nIt was kept as\n" +
                                                 saved.aside->string());
    };
}

}  // namespace

std::string display_text(const QthEntry& entry)
{
    // the user's texts each in its own isolate among the program's words
    std::string text = user_text::in_line(entry.name);
    if (!entry.locator.empty())
        text += ", QTH Locator: " + user_text::in_line(entry.locator);
    if (!entry.mwlist_id.empty())
        text += ", MWLIST_ID: " + user_text::in_line(entry.mwlist_id);
    return text;
}

QthManagerDataProvider::QthManagerDataProvider(SelectCallback callback)
    : select_callback(std::move(callback)), qth_container(qth_container::get_qth_container())
{
}

sel::Item QthManagerDataProvider::item_at(std::size_t index) const
{
    // The index travels as the item's data, since entry_of needs it to find the entry again. It
    // must be below the size of the store's list.
    return {display_text(qth_container.get_qth_list().at(index)), std::nullopt, false,
            QVariant(static_cast<int>(index))};
}

void QthManagerDataProvider::load()
{
    // The rows are built in a local list and moved in whole, so item_list keeps its former content
    // until the new one is complete.
    std::vector<sel::Item> items;
    for (std::size_t i = 0; i < qth_container.get_qth_list().size(); ++i)
        items.push_back(item_at(i));
    item_list = std::move(items);
}

std::vector<sel::Item> QthManagerDataProvider::get_items()
{
    load();
    return *item_list;
}

QthEntry* QthManagerDataProvider::entry_of(const sel::Item& item) const
{
    // The store is a reference member, so this const method can still hand out a changeable entry.
    // The pointer leads into the store's own list, not to a copy.
    auto& list = qth_container.get_qth_list();
    const int index = item.data.toInt();
    // With 3 locations, index 2 gives the last entry and index 3 gives null, so a row left over
    // from a longer list finds nothing past the end.
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)]
                                                                        : nullptr;
}

void QthManagerDataProvider::select_item(const sel::Item& item)
{
    if (!select_callback)
        return;
    // The callback gets the stored entry itself by reference, so a change it makes there is a
    // change in the store's list.
    if (QthEntry* entry = entry_of(item))
        select_callback(*entry);
}

sel::EditorContent* QthManagerDataProvider::edit_item(const std::optional<sel::Item>& item_work,
                                                     std::function<void()> close_callback)
{
    // A row whose entry is no longer found counts as no row: the editor then starts from
    // get_new_entry(), and saving adds a location.
    const QthEntry* item_ref = item_work ? entry_of(*item_work) : nullptr;
    const QthEntry location = item_ref ? *item_ref : qth_container.get_new_entry();
    auto& store = qth_container;
    // The callback keeps a reference to the store and not to this provider, so the store must
    // outlive the editor.
    auto result = [&store, close_callback = std::move(close_callback)](const QthEntry* res_item_ref,
                                                                       const QthEntry* res_item_work) {
        if (res_item_work) {
            // The pointer leads to the editor's own item_work; the copy makes the value
            // independent of the editor while the store takes it over.
            const QthEntry work = *res_item_work;
            if (res_item_ref)
                store.update_entry(work, told_of_write(store));
            else
                store.add_qth_entry(work, told_of_write(store));
        }
        // Reached after a save and after a cancel. It comes last, so the store has been given the
        // change before the editor closes.
        close_callback();
    };
    return new QthEditor(qth_container, item_ref, location, std::move(result));
}

void QthManagerDataProvider::delete_item(const sel::Item& item)
{
    if (const QthEntry* entry = entry_of(item)) {
        // The uuid is copied first, because entry points into the very list from which the store
        // is about to remove it.
        const auto uuid = entry->uuid;
        qth_container.delete_qth_entry(uuid, told_of_write(qth_container));
    }
}

std::shared_ptr<sel::SelectorDataProvider> QthManagerDataProvider::selector()
{
    // These functions hold a plain pointer to the provider, so whoever keeps the selector must
    // keep the provider alive as well; show_dialog arranges that.
    auto p = std::make_shared<sel::SelectorDataProvider>();
    p->get_title = [this] { return get_title(); };
    p->get_items = [this] { return get_items(); };
    // Count and single rows come straight from the store, not from item_list, so they follow its
    // list without a call to load().
    p->count_items = [this] { return qth_container.get_qth_list().size(); };
    p->item_at = [this](std::size_t index) { return item_at(index); };
    p->get_ostrela_help = [this] { return get_ostrela_help(); };
    p->select_item = [this](const sel::Item& item) { select_item(item); };
    p->edit_item = [this](const std::optional<sel::Item>& item, std::function<void()> done) {
        return edit_item(item, std::move(done));
    };
    p->delete_item = [this](const sel::Item& item) { delete_item(item); };
    p->empty_hint = [] { return QString::fromStdString(EMPTY_HINT); };
    // a person looks for a location by its name or its locator
    p->search_text = [this](const sel::Item& item) {
        const QthEntry* entry = entry_of(item);
        return entry ? QString::fromStdString(entry->name + "\n" + entry->locator) : QString();
    };
    p->filter_hint = FILTER_HINT;
    return p;
}

QthEditor::QthEditor(qth_container::QthContainer& container, const QthEntry* ref, const QthEntry& work,
                     ResultCallback result, QWidget* parent)
    : sel::EditorContent(parent), callback(std::move(result)), qth_container(container), item_ref(ref),
      item_work(work)
{
    auto* outer = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    form->setVerticalSpacing(gui::dp(10));
    form->setColumnStretch(0, 2);
    form->setColumnStretch(1, 3);
    const QFont local(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())));
    int row = 0;
    // Adds one caption and input as the next grid row and returns the input. The id becomes the
    // object name, while the name without "(optional)" serves the message about a cut text.
    auto add_field = [&](const char* caption, const char* id, const char* name) {
        auto* label = new QLabel(caption);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setFixedHeight(gui::dp(30));
        auto* input = new QLineEdit;
        input->setObjectName(id);
        input->setFixedHeight(gui::dp(30));
        input->setFont(local);
        text_fields::tell_cut(input, name, INVALID_INPUT_TITLE);
        form->addWidget(label, row, 0);
        form->addWidget(input, row, 1);
        ++row;
        return input;
    };
    ti_name = add_field("Name:", "ti_name", "Name");
    ti_locator = add_field("QTH Locator (optional):", "ti_locator", "QTH Locator");
    ti_antenna = add_field("Antenna (optional):", "ti_antenna", "Antenna");
    ti_mwlist_id = add_field("MWLIST myAM Location (optional):", "ti_mwlist_id", "MWLIST myAM Location");
    ti_username_export = add_field("QTH-dependent User ID for Export (optional):", "ti_username_export",
                                   "QTH-dependent User ID for Export");
    // After the five fields row is 5, an empty row that takes up the spare height and keeps the
    // fields together at the top.
    form->setRowStretch(row, 1);
    outer->addLayout(form, 1);
    outer->addSpacing(gui::dp(50));
    auto* buttons = new QHBoxLayout;
    btn_close = new QPushButton(item_ref ? "Close" : "Abort");
    btn_close->setObjectName("btn_close");
    btn_save = new QPushButton(item_ref ? "Save Changes" : "Save QTH");
    btn_save->setObjectName("btn_save");
    for (auto* b : {btn_close, btn_save}) {
        b->setFixedHeight(gui::dp(30));
        buttons->addWidget(b, 1);
    }
    connect(btn_close, &QPushButton::clicked, this, [this] { on_button("close"); });
    connect(btn_save, &QPushButton::clicked, this, [this] { on_button("save"); });
    outer->addLayout(buttons);

    // a stored text longer than a field takes is shown (and saved) whole
    text_fields::set_whole_text(ti_name, QString::fromStdString(item_work.name));
    text_fields::set_whole_text(ti_locator, QString::fromStdString(item_work.locator));
    text_fields::set_whole_text(ti_mwlist_id, QString::fromStdString(item_work.mwlist_id));
    text_fields::set_whole_text(ti_antenna, QString::fromStdString(item_work.antenna));
    text_fields::set_whole_text(ti_username_export, QString::fromStdString(item_work.username_export));
}

std::optional<std::string> QthEditor::input_error() const
{
    const std::string name = trimmed(ti_name);
    if (name.empty())
        return "Name must not be empty";
    // An unchanged name is not looked up, since the search would find the edited location itself.
    // Editing "Home" and leaving the name passes; renaming it to "Work" is refused if "Work"
    // exists.
    if ((!item_ref || name != item_work.name) && qth_container.get_entry(std::nullopt, name))
        return "Name is already in use";
    const QString locator = ti_locator->text().toUpper().trimmed();
    if (!locator.isEmpty() && !is_locator(locator))
        return "QTH Locator must be empty or in the form \"LLNNLL\" (L=Letter, N=Number)";
    const QString mwlist_id = ti_mwlist_id->text().trimmed();
    if (!mwlist_id.isEmpty() && !is_number(mwlist_id))
        return "MWLIST ID must be empty or a number";
    return std::nullopt;
}

void QthEditor::on_button(const std::string& action)
{
    if (action != "save") {
        // Two nulls tell the receiver to store nothing and just close.
        callback(nullptr, nullptr);
        return;
    }
    if (const auto error = input_error()) {
        // The callback is not called here, so the editor stays open with the typed values for
        // correction.
        query_dialog::dialog_ok(INVALID_INPUT_TITLE, *error);
        return;
    }
    // The five typed fields are overwritten in the copy; the rest, such as the uuid, stays as it
    // came, which lets the store recognise the location.
    item_work.name = trimmed(ti_name);
    item_work.locator = ti_locator->text().toUpper().trimmed().toStdString();
    item_work.mwlist_id = trimmed(ti_mwlist_id);
    item_work.antenna = trimmed(ti_antenna);
    item_work.username_export = text_of(ti_username_export);
    callback(item_ref, &item_work);
}

void show_dialog(SelectCallback select_callback, gui::PopupHost* host)
{
    // The provider is shared because it must live on after this function returns. The replaced
    // get_title below holds a share of it, which also keeps the plain pointers in the selector's
    // other functions valid.
    auto provider = std::make_shared<QthManagerDataProvider>(std::move(select_callback));
    auto selector = provider->selector();
    // the selection list holds the provider as long as it lives
    selector->get_title = [provider] { return provider->get_title(); };
    sel::show_dialog(std::move(selector), host);
}

}  // namespace dialog_qth_manager
