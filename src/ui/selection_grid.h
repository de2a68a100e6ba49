// The frame of the pickers that narrow a long list while the user types:
// "Search:" with its field on top, a scrolled grid of buttons under
// headings, "Close" at the bottom, the field keeping the keyboard focus, and
// the list of recently chosen entries in the preferences. The language and
// country pickers build on it.
#pragma once

#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QLineEdit;

namespace selection_grid {

using Choice = std::pair<std::string, std::string>;  // (designation, symbol)
// "select" with the choice, or "close".
using Callback = std::function<void(const std::string& command, const Choice& data)>;

// Moves symbol to the front of the recently chosen list, or puts it there
// and cuts the list to size entries.
void update_recent(std::vector<std::string>& recent, const std::string& symbol, std::size_t size);

class SelectionGrid : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    static constexpr int cols = 2;
    static constexpr std::size_t lru_size = 8;

    // Search as typed: the text in lower case, then the grid anew.
    void on_text(const QString& text);
    // Enter: the only entry left is chosen, else the focus comes back.
    void on_text_validate();
    void on_select(const std::string& designation, const std::string& symbol);
    void on_close();
    void ostrela_close_request() override { on_close(); }
    // The symbol to the front of the recent list, which is stored.
    void update_lru(const std::string& symbol);
    virtual void fill_list() = 0;
    void stop_focus() { focus_.stop(); }

protected:
    // Builds the frame and reads the recent list of preference log/lru_key;
    // the subclass fills the grid and then calls start_focus.
    SelectionGrid(Callback callback, std::string lru_key, QWidget* parent);
    // The one entry the search left, else none.
    virtual std::optional<Choice> single_match() const = 0;

    void start_focus();
    void clear_grid();
    // A heading on a row of its own.
    void insert_heading(const QString& text);
    // One button per (text, press) pair, row by row; the last row is filled up.
    void insert_buttons(const std::vector<std::pair<QString, std::function<void()>>>& buttons);
    void insert_filler(int count);

    Callback callback_;
    std::string lru_key_;
    std::vector<std::string> lru_;
    QString search_text_;
    QLineEdit* ti_searchfield_;
    gui::FocusKeeper focus_;

private:
    QGridLayout* grid_;
    int cells_ = 0;
};

// The popup of one kind of picker and its opener's callback; the newest
// opening replaces both.
class PickerPopup {
public:
    void open(SelectionGrid* content, const QString& title, Callback callback, gui::PopupHost* host);
    // "close" dismisses the popup; every other command goes to the opener.
    void callback_func(const std::string& command, const Choice& data);

private:
    QPointer<gui::Popup> popup_;
    Callback callback_;
};

} // namespace selection_grid
