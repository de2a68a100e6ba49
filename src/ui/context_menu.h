// The menu of a right click on the overview: Play / Pause, the actions the
// view offers, Dismiss. Entries are named by their ContextAction value.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace context_menu {

using Texts = std::map<std::string_view, std::string>;

// The text of every entry; two of them name what the entry would do now.
Texts entry_texts(bool hidden = false, bool mark_endtime = false);

class ContextMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int _button_height = 30;

    // texts must hold Play / Pause, Dismiss and every offered action
    // (std::out_of_range otherwise). A press calls callback_func with the
    // entry's action; the menu closes nothing itself.
    ContextMenu(std::function<void(std::string_view action)> callback_func, const std::vector<std::string_view>& actions,
                const Texts& texts, QWidget* parent = nullptr);

    // 70 dp plus 30 dp per entry.
    static int menu_height(size_t offered_actions);

private:
    std::function<void(std::string_view)> callback_func_;
};

} // namespace context_menu
