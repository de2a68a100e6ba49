// "Select Country": the ITU countries grouped by continent, the recently
// chosen ones on top, narrowed while the user types; a pick with a click
// or, when one country is left, with Enter.
#pragma once

#include "stations/country_container.h"
#include "ui/gui_popup.h"
#include "ui/selection_grid.h"

#include <QString>

#include <string>
#include <vector>

namespace dialog_country_selection {

// command "select" with (designation, symbol), once, when a country is
// chosen; not called on Close or Escape.
using Callback = selection_grid::Callback;

inline constexpr const char* RECENT_GROUP = "Least Recent";
// The continent groups in order; a country goes into the first whose name
// its location field contains, else into "Other".
const std::vector<std::string>& GROUPS();

// Opens the picker (default host when null). A country list that cannot be
// read is told in an "Error" box instead.
void show_dialog(Callback callback, gui::PopupHost* host = nullptr);
// "close" dismisses the popup; every other command goes to the opener.
void callback_func(const std::string& command, const selection_grid::Choice& data = {});

class DialogCountrySelection : public selection_grid::SelectionGrid {
    Q_OBJECT
public:
    // Reads the recent list (preference log/lru_countries) and the country
    // list (which may throw) and fills the grid.
    explicit DialogCountrySelection(Callback callback, QWidget* parent = nullptr);

    void fill_list() override;

    const std::vector<country_container::CountryInfo>& country_list;
    std::vector<const country_container::CountryInfo*> filtered_list;

private:
    std::optional<selection_grid::Choice> single_match() const override;
    void insert_country_list(std::vector<const country_container::CountryInfo*> countries);
};

} // namespace dialog_country_selection
