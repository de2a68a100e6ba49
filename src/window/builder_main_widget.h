// The main window's layout rule: the menu bar with its eleven buttons, the
// main area (overview, first panel space, notes space, player column), the
// second panel space, the status line and the holder of the two floaters.
// Every widget carries its id as object name.
#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace clickable_button {
class ClickableButton;
}
namespace player_widget {
class PlayerWidget;
}

namespace builder_main_widget {

// The widgets the window works with, owned by the root widget.
struct MainWidgets {
    QWidget* root = nullptr;
    QWidget* menu_bar = nullptr;
    clickable_button::ClickableButton* button_live = nullptr;
    QPushButton* button_import = nullptr;
    QPushButton* button_load = nullptr;
    QPushButton* button_analysis = nullptr;
    QPushButton* button_carrier_views = nullptr;
    QPushButton* button_database = nullptr;
    QPushButton* button_logbook = nullptr;
    QPushButton* button_notebook = nullptr;
    QPushButton* button_more = nullptr;
    QPushButton* button_setup = nullptr;
    QPushButton* button_about = nullptr;
    QWidget* overview_widget = nullptr;  // the analysis view
    QWidget* database_widget_space1 = nullptr;
    QBoxLayout* database_space1_layout = nullptr;
    QWidget* notebook_widget_space = nullptr;
    player_widget::PlayerWidget* player_widget = nullptr;
    QWidget* database_widget_space2 = nullptr;
    QBoxLayout* database_space2_layout = nullptr;
    QLabel* label_status_frequency = nullptr;
    QLabel* label_status_date = nullptr;
    QLabel* label_status_time = nullptr;
    QLabel* label_status_fileinfo = nullptr;
    QLabel* label_status_info = nullptr;
    QWidget* diversity_map_floater = nullptr;
    QWidget* log_floater = nullptr;
};

// dp sizes of the rule.
inline constexpr int MENU_BAR_HEIGHT = 35;
inline constexpr int STATUS_LINE_HEIGHT = 14;
inline constexpr int GAP = 5;

// Builds the rule's widgets under a new root; `overview` becomes the child
// with id overview_widget.
MainWidgets build(QWidget* overview);

} // namespace builder_main_widget
