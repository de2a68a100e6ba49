/*
 * Turns a list of names into toggle items for the multi-selection popup and the toggles back into
 * a list of names when the popup closes. Both directions treat an empty list as "no filter": it
 * comes in as all items down, and goes out when all items are down. show_dialog takes the names
 * from a snapshot of the logbook, show_names wires the popup to them.
 */
#include "panels/dialog_log_qth_selection.h"

#include "logbook/log_export.h"

#include <algorithm>
#include <memory>

namespace dialog_log_qth_selection {

std::vector<std::string> selection_of(const std::vector<multi::MultiItem>& items)
{
    std::vector<std::string> selected;
    for (const auto& item : items)
        if (item.selected)
            selected.push_back(item.name);
    // With A and B both down the result is empty, not {A, B}; with only A down it is {A}. None
    // down gives the same empty list.
    if (selected.size() == items.size())
        selected.clear();
    return selected;
}

// A name in current_selection that is missing from names gets no item, so it drops out of the
// filter when the popup closes.
std::vector<multi::MultiItem> items_of(const std::vector<std::string>& names,
                                       const std::vector<std::string>& current_selection)
{
    std::vector<multi::MultiItem> items;
    for (const auto& name : names)
        items.push_back({name,
                         current_selection.empty() || std::find(current_selection.begin(), current_selection.end(),
                                                                name) != current_selection.end(),
                         {}});
    return items;
}

void show_names(const QString& title, const std::vector<std::string>& names, SelectCallback select_callback,
                const std::vector<std::string>& current_selection, gui::PopupHost* host)
{
    // Shared by the two functions below, which run after this one has returned; get_items hands
    // out a reference, so toggles land in the vector that on_close reads.
    auto items = std::make_shared<std::vector<multi::MultiItem>>(items_of(names, current_selection));
    auto provider = std::make_shared<multi::MultiselectDataProvider>();
    provider->get_title = [title] { return title; };
    provider->get_items = [items]() -> std::vector<multi::MultiItem>& { return *items; };
    provider->on_close = [items, select_callback = std::move(select_callback)] { select_callback(selection_of(*items)); };
    provider->get_ostrela_help = [] { return std::string("log_export.html"); };
    multi::show_dialog(std::move(provider), host);
}

void show_dialog(SelectCallback select_callback, std::vector<std::string> current_selection, gui::PopupHost* host)
{
    // every QTH name in use, once, in order of first use
    show_names(QStringLiteral("Select QTHs"), log_export::logbook_qths(*logbook_container::get_logbook_container().snapshot()), std::move(select_callback),
               current_selection, host);
}

} // namespace dialog_log_qth_selection
