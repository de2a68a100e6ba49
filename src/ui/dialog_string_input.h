// Asks for one line of text: a field with a proposed text, a give-up and an
// accept button named by the caller. The callback gets the text as typed, or
// none when the user gave up, after the popup has closed.
#pragma once

#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <utility>

class QLineEdit;
class QPushButton;

namespace dialog_string_input {

using Callback = std::function<void(const std::optional<QString>& text)>;

// action_list: {give-up button, accept button}. cursor_pos: (column, row);
// selection: (start, end) character indices, ignored with select_all.
void show_dialog(const QString& title, const std::array<QString, 2>& action_list, Callback dialog_callback,
                 const QString& input_string, bool select_all = false,
                 std::optional<std::pair<int, int>> cursor_pos = std::nullopt,
                 std::optional<std::pair<int, int>> selection = std::nullopt, gui::PopupHost* host = nullptr);

class StringInputDialog : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    // `title` heads the notice of a paste beyond the field's limit.
    StringInputDialog(std::function<void(const std::optional<QString>&)> callback,
                      const std::array<QString, 2>& action_list, const QString& input_string, bool select_all,
                      std::optional<std::pair<int, int>> cursor_pos, std::optional<std::pair<int, int>> selection,
                      const QString& title);

    void on_enter();
    // ok: accept (a blank text is ignored) or give up.
    void on_commit(bool ok);
    void ostrela_close_request() override { on_commit(false); }
    void apply_selection();
    // Ends the focus re-checks (the popup is closing).
    void stop_focus() { focus_.stop(); }

private:
    std::function<void(const std::optional<QString>&)> callback_;
    bool select_all_;
    std::optional<std::pair<int, int>> cursor_pos_;
    std::optional<std::pair<int, int>> selection_;
    QLineEdit* ti_string_;
    gui::FocusKeeper focus_;
};

} // namespace dialog_string_input
