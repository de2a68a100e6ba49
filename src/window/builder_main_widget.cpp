/*
 * Builds the main window's widget tree in one pass, from top to bottom. The order of the addWidget
 * calls is the order on screen, so moving a block moves its widget. Small helpers make the painted
 * boxes, menu buttons, status labels and panel spaces; build places them and notes in the returned
 * struct the ones the window needs later. The panel and notes spaces start with no height or
 * width, so they take no room until other code sizes them.
 */
#include "window/builder_main_widget.h"

#include "player/player_widget.h"
#include "ui/clickable_button.h"
#include "ui/gui_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace builder_main_widget {

using gui::dp;

namespace {

// A plain child widget paints no background of its own; the auto fill makes it use the palette's
// Window colour, so both settings are needed.
QWidget* painted_box(QWidget* parent, const char* id, const QColor& color)
{
    auto* box = new QWidget(parent);
    box->setObjectName(id);
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, color);
    box->setPalette(palette);
    return box;
}

// The bar must already have its layout, since the button is added to it here. A null id leaves the
// button without an object name.
QPushButton* menu_button(QWidget* bar, const char* id, const QString& text, bool enabled, bool toggle = false)
{
    auto* button = new QPushButton(text, bar);
    if (id)
        button->setObjectName(id);
    button->setEnabled(enabled);
    button->setCheckable(toggle);
    bar->layout()->addWidget(button);
    return button;
}

// A width above 0 fixes the label at that many dp with no stretch; 0 makes it take whatever the
// fixed labels leave over.
QLabel* status_label(QWidget* line, QLabel* label, const char* id, int width_dp)
{
    label->setObjectName(id);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // the text never widens its label
    label->setSizePolicy(width_dp > 0 ? QSizePolicy::Fixed : QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    if (width_dp > 0)
        label->setFixedWidth(dp(width_dp));
    // The cast is needed because the stretch argument belongs to QBoxLayout and not to QLayout; it
    // holds only while the line is laid out by a QHBoxLayout. Adding the label also gives it the
    // line as its parent.
    static_cast<QHBoxLayout*>(line->layout())->addWidget(label, width_dp > 0 ? 0 : 1);
    return label;
}

// Gives a panel space its row layout and folds it to height 0. The fixed height wins over the size
// of what is put in, so whoever adds a panel must also set a height.
QBoxLayout* panel_space_layout(QWidget* space)
{
    auto* layout = new QHBoxLayout(space);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(dp(5));
    space->setFixedHeight(0);
    return layout;
}

} // namespace

MainWidgets build(QWidget* overview)
{
    MainWidgets w;
    // The root gets no parent here, so the caller has to place it or delete it; the rest of the
    // tree goes with it.
    w.root = new QWidget;
    auto* column = new QVBoxLayout(w.root);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(5);

    w.menu_bar = new QWidget(w.root);
    w.menu_bar->setObjectName("menu_bar");
    w.menu_bar->setFixedHeight(dp(MENU_BAR_HEIGHT));
    // Must exist before the first menu_button call, which adds to the bar's layout.
    auto* bar = new QHBoxLayout(w.menu_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    w.button_live = new clickable_button::ClickableButton("Live", w.menu_bar);
    w.button_live->setObjectName("button_live");
    bar->addWidget(w.button_live);
    w.button_import = menu_button(w.menu_bar, "button_import", "Import", true);
    w.button_load = menu_button(w.menu_bar, "button_load", "Load", true);
    // Starts disabled, as does the next button; other code has to enable them.
    w.button_analysis = menu_button(w.menu_bar, "button_analysis", "Analysis", false);
    w.button_carrier_views = menu_button(w.menu_bar, "button_carrier_views", "Carrier Views", false);
    w.button_database = menu_button(w.menu_bar, "button_database", "Database", true, true);
    w.button_logbook = menu_button(w.menu_bar, "button_logbook", "Logbook", true, true);
    w.button_notebook = menu_button(w.menu_bar, "button_notebook", "Notes", true, true);
    w.button_more = menu_button(w.menu_bar, "button_more", "More", true);
    w.button_setup = menu_button(w.menu_bar, "button_setup", "Setup", true);
    w.button_about = menu_button(w.menu_bar, "button_about", "About", true);
    // Equal stretch together with the Ignored policy makes the buttons equally wide whatever their
    // texts. The loop has to come after the last button is added, and it expects widgets only: a
    // spacer in the bar would give a null widget here.
    for (int i = 0; i < bar->count(); ++i) {
        bar->setStretch(i, 1);
        bar->itemAt(i)->widget()->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    }
    column->addWidget(w.menu_bar);

    auto* main_box = new QWidget(w.root);
    main_box->setObjectName("main_box");
    auto* main_row = new QHBoxLayout(main_box);
    main_row->setContentsMargins(0, 0, 0, 0);
    main_row->setSpacing(0);
    auto* main_view = painted_box(main_box, "main_view", QColor(60, 60, 60));
    auto* main_view_column = new QVBoxLayout(main_view);
    main_view_column->setContentsMargins(0, 0, 0, 0);
    main_view_column->setSpacing(0);
    // The overview comes from the caller and must not be null; from here on it belongs to
    // main_view.
    w.overview_widget = overview;
    overview->setObjectName("overview_widget");
    overview->setParent(main_view);
    main_view_column->addWidget(overview, 1);
    // Lies inside main_view, so a panel here is only as wide as the overview and leaves the notes
    // and the player beside it at full height.
    w.database_widget_space1 = painted_box(main_view, "database_widget_space1", Qt::black);
    w.database_space1_layout = panel_space_layout(w.database_widget_space1);
    main_view_column->addWidget(w.database_widget_space1);
    main_row->addWidget(main_view, 1);
    // Stays when the notes space is folded to width 0, and then separates the overview from the
    // player.
    auto* gap = new QWidget(main_box);
    gap->setFixedWidth(dp(GAP));
    main_row->addWidget(gap);
    w.notebook_widget_space = new QWidget(main_box);
    w.notebook_widget_space->setObjectName("notebook_widget_space");
    new QHBoxLayout(w.notebook_widget_space);
    w.notebook_widget_space->layout()->setContentsMargins(0, 0, 0, 0);
    w.notebook_widget_space->setFixedWidth(0);
    main_row->addWidget(w.notebook_widget_space);
    // the player panel fixes its own width
    w.player_widget = new player_widget::PlayerWidget(main_box);
    main_row->addWidget(w.player_widget);
    column->addWidget(main_box, 1);

    // A child of the root's column, so unlike the first space it runs under the notes and the
    // player too.
    w.database_widget_space2 = painted_box(w.root, "database_widget_space2", Qt::black);
    w.database_space2_layout = panel_space_layout(w.database_widget_space2);
    column->addWidget(w.database_widget_space2);

    auto* status_line = painted_box(w.root, "status_line", Qt::black);
    status_line->setFixedHeight(dp(STATUS_LINE_HEIGHT));
    auto* status_row = new QHBoxLayout(status_line);
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->setSpacing(0);
    w.label_status_frequency = status_label(status_line, gui::plain_label("Ready."), "label_status_frequency", 100);
    w.label_status_date = status_label(status_line, gui::plain_label(), "label_status_date", 104);
    w.label_status_time = status_label(status_line, gui::plain_label(), "label_status_time", 120);
    w.label_status_fileinfo = status_label(status_line, gui::plain_label(), "label_status_fileinfo", 0);
    // a notice longer than the line is shortened, the whole of it on hover
    w.label_status_info = status_label(status_line, new gui::ElidedLabel, "label_status_info", 345);
    column->addWidget(status_line);

    // floaters sit over the window, outside the column's layout
    w.diversity_map_floater = new QWidget(w.root);
    w.diversity_map_floater->setObjectName("diversity_map_floater");
    w.diversity_map_floater->setGeometry(0, 0, 500, 500);
    // Hidden explicitly, since a child is otherwise shown together with its parent.
    w.diversity_map_floater->hide();
    w.log_floater = new QWidget(w.root);
    w.log_floater->setObjectName("log_floater");
    w.log_floater->setGeometry(0, 0, 720, 380);
    w.log_floater->hide();
    return w;
}

} // namespace builder_main_widget
