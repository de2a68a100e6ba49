/*
 * Builds the grid of the language picker and puts it into one shared popup. The grid is
 * constructed before the popup is touched, so a language table that fails to load ends in an error
 * box and the picker stays shut. A pick goes from the grid through a free function to that popup,
 * which was handed the caller's callback on opening. Filling the grid first narrows the table by
 * the search text, and both sections are drawn from what is left.
 */
#include "ui/dialog_language_selection.h"

#include "ui/query_dialog.h"

#include <algorithm>
#include <system_error>

namespace dialog_language_selection {

namespace lc = language_container;

namespace {

selection_grid::PickerPopup& picker()
{
    static selection_grid::PickerPopup popup;
    return popup;
}

void callback_func(const std::string& command, const selection_grid::Choice& data)
{
    picker().callback_func(command, data);
}

} // namespace

void show_dialog(Callback callback, gui::PopupHost* host)
{
    DialogLanguageSelection* content = nullptr;
    try {
        content = new DialogLanguageSelection(&callback_func);
    } catch (const lc::LanguageTableError& error) {
        query_dialog::dialog_ok("Error", std::string("The language list cannot be used:\n") + error.what());
        return;
    } catch (const std::system_error& error) {
        query_dialog::dialog_ok("Error", std::string("The language list cannot be read:\n") + error.what());
        return;
    }
    picker().open(content, QStringLiteral("Select Language"), std::move(callback), host);
}

DialogLanguageSelection::DialogLanguageSelection(Callback callback, QWidget* parent)
    : SelectionGrid(std::move(callback), "lru_languages", parent), language_list_(lc::get_list())
{
    // A virtual call in the base constructor would not reach this override, so the first fill
    // waits until language_list_ is bound.
    fill_list();
    start_focus();
}

std::optional<selection_grid::Choice> DialogLanguageSelection::single_match() const
{
    // Counts the filtered table and not the buttons, so a language shown under both headings is
    // still one match.
    if (filtered_list_.size() != 1)
        return std::nullopt;
    return selection_grid::Choice{filtered_list_.front()->name, filtered_list_.front()->alpha3b};
}

void DialogLanguageSelection::fill_list()
{
    filtered_list_.clear();
    for (const lc::LanguageInfo& info : language_list_)
        if (search_text_.isEmpty() || info.search_text.contains(search_text_))
            filtered_list_.push_back(&info);

    clear_grid();

    // Recent languages pass the same filter. They are matched by address, so get_entry has to
    // point into the list that get_list returns.
    std::vector<const lc::LanguageInfo*> recent;
    for (const std::string& code : lru_)
        if (const lc::LanguageInfo* info = lc::get_entry(code))
            if (std::find(filtered_list_.begin(), filtered_list_.end(), info) != filtered_list_.end())
                recent.push_back(info);
    if (!recent.empty()) {
        insert_heading(QStringLiteral("Least Recent"));
        insert_language_list(recent);
    }
    insert_heading(QStringLiteral("All Languages"));
    insert_language_list(filtered_list_);
}

// Takes a copy, so sorting leaves filtered_list_ in table order; recent languages lose the order
// of lru_ here.
void DialogLanguageSelection::insert_language_list(std::vector<const lc::LanguageInfo*> languages)
{
    // by name, code point by code point (UTF-8 bytes sort so); equal names keep their order
    std::stable_sort(languages.begin(), languages.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    std::vector<std::pair<QString, std::function<void()>>> buttons;
    for (const lc::LanguageInfo* info : languages)
        buttons.emplace_back(QString::fromStdString(info->name + " (" + info->alpha3b + ")"),
                             [this, name = info->name, code = info->alpha3b] { on_select(name, code); });
    insert_buttons(buttons);
}

} // namespace dialog_language_selection
