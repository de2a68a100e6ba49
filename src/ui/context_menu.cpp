#include "ui/context_menu.h"

#include "base/constants.h"
#include "ui/gui_widgets.h"

#include <QPushButton>

namespace context_menu {

Texts entry_texts(bool hidden, bool mark_endtime)
{
    return {
        {constants::ContextAction::PLAY_PAUSE, "Play / Pause"},
        {constants::ContextAction::CARRIER_VIEW, "High Resolution Carrier View"},
        {constants::ContextAction::MARK_TIME, mark_endtime ? "Mark end time" : "Mark start time"},
        {constants::ContextAction::TOGGLE_BOOKMARK, "Toggle Bookmark"},
        {constants::ContextAction::SHOW_HIDE, hidden ? "Show channel" : "Hide channel"},
        {constants::ContextAction::ADD_NOTE, "Add Note"},
        {constants::ContextAction::CHANGE_TIME_RANGE, "Change time range"},
        {constants::ContextAction::DELETE_CARRIER_VIEW, "Delete Carrier View"},
        {constants::ContextAction::ELIMINATE_COCHANNEL, "Eliminate CoChannel"},
        {constants::ContextAction::DISMISS, "Dismiss"},
    };
}

int ContextMenu::menu_height(size_t offered_actions)
{
    return 70 + _button_height * static_cast<int>(offered_actions + 2);
}

ContextMenu::ContextMenu(std::function<void(std::string_view)> callback_func,
                         const std::vector<std::string_view>& actions, const Texts& texts, QWidget* parent)
    : QWidget(parent), callback_func_(std::move(callback_func))
{
    std::vector<std::string_view> entries{constants::ContextAction::PLAY_PAUSE};
    entries.insert(entries.end(), actions.begin(), actions.end());
    entries.push_back(constants::ContextAction::DISMISS);
    std::vector<QString> labels;
    for (std::string_view action : entries)
        labels.push_back(QString::fromStdString(texts.at(action)));

    setFixedHeight(gui::dp(menu_height(actions.size())));
    auto* box = gui::vbox(this);
    for (size_t i = 0; i < entries.size(); ++i) {
        auto* button = gui::add_fixed_height(box, new QPushButton(labels[i]), gui::dp(_button_height));
        connect(button, &QPushButton::clicked, this, [this, action = entries[i]] { callback_func_(action); });
    }
    box->addStretch(1);
}

} // namespace context_menu
