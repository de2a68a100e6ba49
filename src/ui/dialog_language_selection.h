// "Select Language": the languages of the ISO 639-2 table narrowed by a
// search text, the recently picked ones above the others; a pick with a click
// or, when one language is left, with Enter.
#pragma once

#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/language_container.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QLineEdit;

namespace dialog_language_selection {

// command "select" with (English name, alpha3b); called while the popup is
// still open, just before it closes. Not called on Close or Escape.
using Callback = std::function<void(const std::string& command, const std::pair<std::string, std::string>& data)>;

// Opens the picker (default host when null). A language table that cannot be
// read is told in an "Error" box instead.
void show_dialog(Callback callback, gui::PopupHost* host = nullptr);

class DialogLanguageSelection : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    static constexpr int cols = 2;
    static constexpr size_t lru_size = 8;

    // Reads the recent list and the table (which may throw) and fills the grid.
    DialogLanguageSelection(std::function<void(const std::string&, const std::pair<std::string, std::string>&)> callback,
                            QWidget* parent = nullptr);

    void on_text(const QString& text);
    void on_text_validate();
    void on_select(const std::string& designation, const std::string& symbol);
    void on_close();
    void ostrela_close_request() override { on_close(); }
    void fill_list();
    void update_lru(const std::string& symbol);
    void stop_focus() { focus_.stop(); }

    const std::vector<const language_container::LanguageInfo*>& filtered_list() const { return filtered_list_; }
    const std::vector<std::string>& lru_languages() const { return lru_languages_; }

private:
    void insert_heading(const QString& text);
    void insert_language_list(std::vector<const language_container::LanguageInfo*> languages);
    void insert_filler(int count);

    std::function<void(const std::string&, const std::pair<std::string, std::string>&)> callback_;
    std::vector<std::string> lru_languages_;
    const std::vector<language_container::LanguageInfo>& language_list_;
    QString search_text_;
    std::vector<const language_container::LanguageInfo*> filtered_list_;
    QLineEdit* ti_searchfield_;
    QWidget* list_space_;
    QGridLayout* grid_;
    int cells_ = 0;
    gui::FocusKeeper focus_;
};

} // namespace dialog_language_selection
