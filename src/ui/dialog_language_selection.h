// "Select Language": the languages of the ISO 639-2 table narrowed by a
// search text, the recently picked ones above the others; a pick with a click
// or, when one language is left, with Enter.
#pragma once

#include "ui/gui_popup.h"
#include "stations/language_container.h"
#include "ui/selection_grid.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace dialog_language_selection {

// command "select" with (English name, alpha3b); called while the popup is
// still open, just before it closes. Not called on Close or Escape.
using Callback = selection_grid::Callback;

// Opens the picker (default host when null). A language table that cannot be
// read is told in an "Error" box instead.
void show_dialog(Callback callback, gui::PopupHost* host = nullptr);

class DialogLanguageSelection : public selection_grid::SelectionGrid {
    Q_OBJECT
public:
    // Reads the recent list and the table (which may throw) and fills the grid.
    explicit DialogLanguageSelection(Callback callback, QWidget* parent = nullptr);

    void fill_list() override;

private:
    std::optional<selection_grid::Choice> single_match() const override;
    void insert_language_list(std::vector<const language_container::LanguageInfo*> languages);

    const std::vector<language_container::LanguageInfo>& language_list_;
    std::vector<const language_container::LanguageInfo*> filtered_list_;
};

} // namespace dialog_language_selection
