/*
 * Builds an option popup from a form description and carries its edits back to the caller's
 * parameter record. The constructor turns each form item into a row and starts a working copy; a
 * toggle press changes that copy at once, while the text entries are read only on Save. on_close()
 * then copies the working record into the caller's and reports "save" or "cancel". Member receives
 * that report, closes the popup and runs the caller's callback. The caller's record is held by
 * reference, so it must outlive the widget.
 */
#include "panels/import_option_popup.h"

#include "panels/import_popup_frame.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace import_option_popup {

namespace {

using analysis_option_forms::FormItem;
using analysis_option_forms::Kind;

// alignment sets the horizontal side only; vertical centring is added to it.
QLabel* wrapped(const std::string& text, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* label = gui::plain_label(QString::fromStdString(text));
    label->setWordWrap(true);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// "edit_contrast_min" plus the contrast's name as suffix (" 9k" -> "_9k").
std::string name_suffix(const FormItem& item)
{
    std::string name = item.name;
    // For a name of blanks only, find_first_not_of gives npos and erase empties the string, so no
    // suffix is added.
    name.erase(0, name.find_first_not_of(' '));
    return name.empty() ? "" : "_" + name;
}

// "edit_off_channel", "edit_hide_channels", or with two grids
// "edit_hide_channels_9k" and "edit_hide_channels_10k".
std::string list_entry_id(const FormItem& item, bool two_hidden_lists)
{
    if (item.key == "off_channel_includes_khz")
        return "edit_off_channel";
    if (!two_hidden_lists)
        return "edit_hide_channels";
    const std::string prefix = "hidden_channels_"; // hidden_channels_<grid>_khz
    // The prefix is 16 characters long. With a two-character grid, "_khz" starts at 18, and 18 -
    // 16 = 2 characters are kept.
    return "edit_hide_channels_" + item.key.substr(prefix.size(), item.key.rfind("_khz") - prefix.size());
}

} // namespace

// The working copy takes the record as stored; the values from initial_values enter it row by row
// below, for choices only. Entry rows merely show theirs until Save reads them back.
ImportOptionPopup::ImportOptionPopup(std::string form_method, Value& parameters,
                                     std::function<void(const std::string&)> close_callback)
    : form_method_(std::move(form_method)), parameters_(parameters), parameters_work_(parameters),
      close_callback_(std::move(close_callback))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    layout->setSpacing(gui::dp(5));
    const auto* form = analysis_option_forms::form(form_method_);
    const Value shown = analysis_option_forms::initial_values(form_method_, parameters_);
    const auto count = [form](Kind kind) {
        return std::count_if(form->begin(), form->end(), [kind](const FormItem& item) { return item.kind == kind; });
    };
    // Forms of two grids (MW 9+10 kHz) get a gap before each grid's rows and
    // before the off-channel row; every form one after its choices.
    const bool two_grids = count(Kind::contrast) > 1;
    // The off-channel row is a list item too, so two hidden-channel lists make three in all; one
    // such list with the off-channel row gives two and keeps the plain id.
    const bool two_hidden_lists = count(Kind::list) > 2;
    // Starting as if a choice came before puts a gap above a form that opens with an entry row.
    Kind previous = Kind::choice;
    for (const auto& item : *form) {
        const bool gap = item.kind != Kind::choice
                         && (previous == Kind::choice
                             || (two_grids && (item.kind == Kind::contrast || item.key == "off_channel_includes_khz")));
        if (gap)
            layout->addSpacing(gui::dp(10));
        previous = item.kind;
        if (item.kind == Kind::choice) {
            auto* column = new QVBoxLayout;
            column->setSpacing(gui::dp(10));
            auto* label = wrapped(item.label);
            label->setFixedHeight(gui::dp(18));
            column->addWidget(label);
            auto* row = new QHBoxLayout;
            auto& row_buttons = buttons_[item.key];
            for (std::size_t i = 0; i < item.choices->size(); ++i) {
                auto* button = new QPushButton(QString::fromStdString((*item.choices)[i].second));
                button->setCheckable(true);
                button->setFixedHeight(gui::dp(35));
                connect(button, &QPushButton::pressed, this, [this, key = item.key, i] { on_togglebutton(key, i); });
                row->addWidget(button, 1);
                row_buttons.push_back(button);
            }
            column->addLayout(row);
            // 73 dp is label 18, spacing 10, buttons 35 and twice 5 of padding.
            layout->addWidget(import_popup_frame::grey_row(column, 73));
            // A stored value that is not offered becomes the row's fallback at once.
            const Value value = shown[item.key];
            // This goes into the caller's record as well, so it stays even if the popup is then
            // cancelled.
            parameters_[item.key] = value;
            parameters_work_[item.key] = value;
            for (std::size_t i = 0; i < item.choices->size(); ++i)
                row_buttons[i]->setChecked(value == Value((*item.choices)[i].first));
        } else if (item.kind == Kind::contrast) {
            auto* row = new QHBoxLayout;
            row->setSpacing(gui::dp(10));
            row->addWidget(wrapped(item.label), 3);
            const char* fields[] = {"dB min:", "dB highlight:", "dB max:"};
            const char* ids[] = {"edit_contrast_min", "edit_contrast_hil", "edit_contrast_max"};
            for (std::size_t i = 0; i < 3; ++i) {
                row->addWidget(wrapped(fields[i], Qt::AlignRight), 2);
                auto* edit = new QLineEdit(QString::fromStdString(shown[item.keys[i]].get<std::string>()));
                edit->setObjectName(QString::fromStdString(ids[i] + name_suffix(item)));
                // Each edit is filed under its own parameter key, which is how
                // _parse_edit_inputs() puts the text back in the right place.
                entries_[item.keys[i]] = edit;
                row->addWidget(edit, 1);
            }
            layout->addWidget(import_popup_frame::grey_row(row, 45));
        } else {
            auto* row = new QHBoxLayout;
            row->setSpacing(gui::dp(10));
            row->addWidget(wrapped(item.label), 1);
            auto* edit = new QLineEdit(QString::fromStdString(shown[item.key].get<std::string>()));
            edit->setObjectName(QString::fromStdString(list_entry_id(item, two_hidden_lists)));
            entries_[item.key] = edit;
            row->addWidget(edit, 1);
            layout->addWidget(import_popup_frame::grey_row(row, 45));
        }
    }
    layout->addStretch(1);
    auto* bottom = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"));
    auto* save = new QPushButton(tr("Save"));
    cancel->setObjectName("btn_cancel");
    save->setObjectName("btn_save");
    for (QPushButton* b : {cancel, save}) {
        b->setFixedHeight(gui::dp(40));
        bottom->addWidget(b, 1);
    }
    connect(cancel, &QPushButton::pressed, this, [this] { on_close(false); });
    connect(save, &QPushButton::pressed, this, [this] { on_close(true); });
    layout->addLayout(bottom);
}

void ImportOptionPopup::on_togglebutton(const std::string& key, std::size_t index)
{
    const auto* form = analysis_option_forms::form(form_method_);
    for (const auto& item : *form)
        if (item.kind == Kind::choice && item.key == key) {
            auto& row = buttons_.at(key);
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i]->setChecked(i == index);
            // The value stored is the choice's first half; the second is the text on the button.
            parameters_work_[key] = (*item.choices)[index].first;
        }
}

bool ImportOptionPopup::_parse_edit_inputs()
{
    // The texts go into a scratch copy, so a refused entry leaves parameters_work_ as it was.
    Value values = parameters_work_;
    for (const auto& [key, edit] : entries_)
        values[key] = edit->text().toStdString();
    auto [read, error] = analysis_option_forms::read(form_method_, values);
    if (error) {
        query_dialog::dialog_ok(analysis_option_forms::ERROR_TITLE, *error);
        return false;
    }
    // Only the keys that read() returns are replaced; the others keep their working values.
    for (const auto& [key, value] : read->items())
        parameters_work_[key] = value;
    return true;
}

void ImportOptionPopup::on_close(bool save)
{
    if (!save) {
        close_callback_("cancel");
        return;
    }
    // A refusal returns without calling close_callback_, which keeps the popup open for
    // correction.
    if (!_parse_edit_inputs())
        return;
    // Values are copied key by key into the caller's object, so a key absent from the working copy
    // is left alone.
    for (const auto& [key, value] : parameters_work_.items())
        parameters_[key] = value;
    close_callback_("save");
}

gui::Popup* open(ImportOptionPopup* content, const std::string& title_method, gui::PopupHost* host)
{
    return import_popup_frame::open_popup(QString::fromStdString(analysis_option_forms::title(title_method)), content,
                                          host);
}

// The closure reads popup_ and the callback when it runs, not when it is made. It has to: show()
// calls this before open() has returned the popup. Capturing this also requires the Member to
// outlive the popup's content.
std::function<void(const std::string&)> Member::close_callback()
{
    return [this](const std::string& command) {
        if (popup_)
            popup_->dismiss();
        if (command == "save" && dialog_closed_callback_)
            dialog_closed_callback_();
    };
}

} // namespace import_option_popup
