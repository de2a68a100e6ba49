/*
 * Shows the one-line question as a modal popup and hands back its answer. show_dialog() keeps the
 * callback and the popup in file-wide variables, so one question is tracked at a time. Return, the
 * two buttons and a close request all lead to on_commit(), which passes the text or nothing to
 * report(); that closes the popup and then calls the caller back.
 */
#include "ui/dialog_string_input.h"

#include "ui/text_fields.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace dialog_string_input {

namespace {
QPointer<gui::Popup> g_popup;
Callback g_dialog_callback;

void report(const std::optional<QString>& text)
{
    // Closing comes first, so that a question asked by the callback is not dismissed in place of
    // this one.
    if (g_popup)
        g_popup->dismiss();
    auto callback = g_dialog_callback;  // the callback may ask again
    if (callback)
        callback(text);
}

QLineEdit* make_field(QWidget* parent, const QString& title)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName("ti_string");
    text_fields::tell_cut(field, "The text", title.toStdString());
    return field;
}
} // namespace

void show_dialog(const QString& title, const std::array<QString, 2>& action_list, Callback dialog_callback,
                 const QString& input_string, bool select_all, std::optional<std::pair<int, int>> cursor_pos,
                 std::optional<std::pair<int, int>> selection, gui::PopupHost* host)
{
    g_dialog_callback = std::move(dialog_callback);
    auto* content =
        new StringInputDialog(&report, action_list, input_string, select_all, cursor_pos, selection, title);
    auto* popup = gui::modal_popup(title, content, QSize(680, 150));
    // dismiss() takes true as a refusal, so false lets the popup close. The content is a child of
    // the popup and is still there when this runs.
    popup->set_on_dismiss([content] {
        content->stop_focus();
        return false;
    });
    g_popup = popup;
    popup->open(host);
}

StringInputDialog::StringInputDialog(std::function<void(const std::optional<QString>&)> callback,
                                     const std::array<QString, 2>& action_list, const QString& input_string,
                                     bool select_all, std::optional<std::pair<int, int>> cursor_pos,
                                     std::optional<std::pair<int, int>> selection, const QString& title)
    : callback_(std::move(callback)),
      select_all_(select_all),
      cursor_pos_(cursor_pos),
      selection_(selection),
      ti_string_(make_field(this, title)),
      focus_(ti_string_)
{
    auto* box = gui::vbox(this, gui::dp(10));
    box->addWidget(ti_string_, 1);
    auto* row = gui::hbox(nullptr);
    auto* abort = new QPushButton(action_list[0]);
    abort->setObjectName("btn_abort");
    auto* commit = new QPushButton(action_list[1]);
    commit->setObjectName("btn_commit");
    row->addWidget(abort, 1);
    row->addWidget(commit, 1);
    box->addLayout(row, 1);
    text_fields::set_whole_text(ti_string_, input_string);
    connect(ti_string_, &QLineEdit::returnPressed, this, &StringInputDialog::on_enter);
    connect(abort, &QPushButton::clicked, this, [this] { on_commit(false); });
    connect(commit, &QPushButton::clicked, this, [this] { on_commit(true); });

    // The cursor is set before the selection, which moves it again when there is one. Only the
    // column counts, as a single line has no rows.
    focus_.set_on_step([this] {
        if (cursor_pos_)
            ti_string_->setCursorPosition(cursor_pos_->first);
        apply_selection();
    });
    focus_.set_on_refocus([this] { apply_selection(); });
    focus_.schedule_step(0.05);
}

void StringInputDialog::apply_selection()
{
    if (select_all_) {
        ti_string_->selectAll();
    } else if (selection_) {
        // setSelection() wants a length: (2, 5) becomes start 2, length 3, and marks characters 2
        // to 4.
        const auto [start, end] = *selection_;
        ti_string_->setCursorPosition(end);
        ti_string_->setSelection(start, end - start);
    }
}

void StringInputDialog::on_enter() { on_commit(true); }

void StringInputDialog::on_commit(bool ok)
{
    // Blank text leaves the popup open and the focus checks running. The trim is for this test
    // alone: other text is handed on with its outer spaces.
    if (ok && ti_string_->text().trimmed().isEmpty())
        return;
    focus_.stop();
    callback_(ok ? std::optional<QString>(ti_string_->text()) : std::nullopt);
}

} // namespace dialog_string_input
