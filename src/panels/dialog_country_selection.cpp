/*
 * Builds a searchable grid of countries and opens it through one shared popup object. show_dialog
 * makes the content first and then hands it to that popup with the caller's callback; picks return
 * through the free callback_func to the same object. fill_list rebuilds the grid from
 * search_text_, lru_ and country_list: it narrows to filtered_list, deals the matches into groups
 * and lets insert_country_list add the buttons. single_match reads the filtered_list that the last
 * fill_list left.
 */
#include "panels/dialog_country_selection.h"

#include "ui/query_dialog.h"

#include <algorithm>

namespace dialog_country_selection {

namespace cc = country_container;

namespace {

selection_grid::PickerPopup& picker()
{
    static selection_grid::PickerPopup popup;
    return popup;
}

} // namespace

const std::vector<std::string>& GROUPS()
{
    static const std::vector<std::string> groups{"Africa", "America", "Asia", "Europe", "Oceania", "Pacific Ocean"};
    return groups;
}

void callback_func(const std::string& command, const selection_grid::Choice& data)
{
    picker().callback_func(command, data);
}

void show_dialog(Callback callback, gui::PopupHost* host)
{
    // Built before the picker is touched, because the constructor reads the country list and may
    // throw; in that case no popup opens.
    DialogCountrySelection* content = nullptr;
    try {
        content = new DialogCountrySelection(&callback_func);
    } catch (const std::exception& error) {
        query_dialog::dialog_ok("Error", std::string("The country list cannot be read:\n") + error.what());
        return;
    }
    picker().open(content, QStringLiteral("Select Country"), std::move(callback), host);
}

DialogCountrySelection::DialogCountrySelection(Callback callback, QWidget* parent)
    : SelectionGrid(std::move(callback), "lru_countries", parent), country_list(cc::get_list())
{
    fill_list();
    start_focus();
}

std::optional<selection_grid::Choice> DialogCountrySelection::single_match() const
{
    if (filtered_list.size() != 1)
        return std::nullopt;
    return selection_grid::Choice{filtered_list.front()->designation, filtered_list.front()->symbol};
}

void DialogCountrySelection::fill_list()
{
    const std::string wanted = search_text_.toStdString();
    filtered_list.clear();
    for (const cc::CountryInfo& info : country_list)
        if (wanted.empty() || info.search_text.find(wanted) != std::string::npos)
            filtered_list.push_back(&info);
    // Compares addresses, not contents: a recent country shows only if get_entry returns a pointer
    // to an element of country_list itself.
    const auto shown = [this](const cc::CountryInfo* info) {
        return std::find(filtered_list.begin(), filtered_list.end(), info) != filtered_list.end();
    };

    std::vector<std::pair<std::string, std::vector<const cc::CountryInfo*>>> groups;
    if (!lru_.empty()) {
        groups.emplace_back(RECENT_GROUP, std::vector<const cc::CountryInfo*>{});
        for (const std::string& symbol : lru_)
            if (const cc::CountryInfo* info = cc::get_entry(symbol); info && shown(info))
                groups.back().second.push_back(info);
    }
    // Index of "Africa": 1 with a recent group in front, 0 without, so "Asia" (2 in GROUPS) lands
    // at groups[3] or groups[2].
    const std::size_t first_continent = groups.size();
    for (const auto& name : GROUPS())
        groups.emplace_back(name, std::vector<const cc::CountryInfo*>{});
    groups.emplace_back("Other", std::vector<const cc::CountryInfo*>{});
    for (const cc::CountryInfo* info : filtered_list) {
        // Starts at "Other", the last group. The search stops at the first name found, so a
        // location naming both Asia and Europe goes under "Asia".
        std::size_t group = groups.size() - 1;
        for (std::size_t g = 0; g < GROUPS().size(); ++g)
            if (info->location.find(GROUPS()[g]) != std::string::npos) {
                group = first_continent + g;
                break;
            }
        groups[group].second.push_back(info);
    }

    clear_grid();
    for (auto& [name, countries] : groups) {
        if (countries.empty())
            continue;
        insert_heading(QString::fromStdString(name));
        insert_country_list(std::move(countries));
    }
}

// Sorts its own copy. The recent group passes through here as well, so it appears by designation
// and not in lru_ order.
void DialogCountrySelection::insert_country_list(std::vector<const cc::CountryInfo*> countries)
{
    // by designation, character code by character code (UTF-8 bytes sort so)
    std::stable_sort(countries.begin(), countries.end(),
                     [](const auto* a, const auto* b) { return a->designation < b->designation; });
    std::vector<std::pair<QString, std::function<void()>>> buttons;
    for (const cc::CountryInfo* info : countries)
        buttons.emplace_back(QString::fromStdString(info->designation + " (" + info->symbol + ")"),
                             [this, designation = info->designation, symbol = info->symbol] {
                                 on_select(designation, symbol);
                             });
    insert_buttons(buttons);
}

} // namespace dialog_country_selection
