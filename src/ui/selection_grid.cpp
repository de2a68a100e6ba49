/*
 * Lets the user pick a symbol from a searchable grid of buttons and remembers recent picks in the
 * preferences. Typed text goes through on_text() into search_text_ and on to fill_list(); a pick
 * goes through on_select(), which saves it, sends "select" to the callback and then closes. The
 * insert methods share cells_, the place of the next cell, and keep each block to whole rows.
 * PickerPopup shows a grid in a modal popup, takes "close" as the order to dismiss it and hands
 * other commands on.
 */
#include "ui/selection_grid.h"

#include "base/helpers_text.h"
#include "base/preferences.h"
#include "ui/gui_widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

namespace selection_grid {

namespace {

// Headings, buttons and fillers share one height, so the rows of the grid come out even.
constexpr int kCellHeightPx = 30;

QLineEdit* make_search_field()
{
    auto* field = new QLineEdit;
    field->setObjectName("ti_searchfield");
    return field;
}

} // namespace

// With a size of 3 and a, b, c in the list, picking c gives c, a, b, while a new d goes in front
// and pushes c out: d, a, b.
void update_recent(std::vector<std::string>& recent, const std::string& symbol, std::size_t size)
{
    const auto it = std::find(recent.begin(), recent.end(), symbol);
    if (it != recent.end()) {
        std::rotate(recent.begin(), it, it + 1);  // to the front, nothing dropped
    } else {
        recent.insert(recent.begin(), symbol);
        if (recent.size() > size)
            recent.resize(size);
    }
}

// The field is made in the initializer list because focus_ is built on it. Saved entries that are
// not strings are skipped.
SelectionGrid::SelectionGrid(Callback callback, std::string lru_key, QWidget* parent)
    : QWidget(parent), callback_(std::move(callback)), lru_key_(std::move(lru_key)),
      ti_searchfield_(make_search_field()), focus_(ti_searchfield_)
{
    for (const auto& symbol : preferences::get_pref("log", lru_key_))
        if (symbol.is_string())
            lru_.push_back(symbol.get<std::string>());

    // A child widget paints its palette's window colour only with this on.
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(60, 60, 60));
    setPalette(grey);
    auto* root = gui::vbox(this, 5);
    root->setContentsMargins(5, 5, 5, 5);

    auto* search_row = gui::hbox(nullptr);
    auto* search_label = new QLabel(QStringLiteral("Search:"));
    search_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    search_row->addWidget(search_label, 1);
    ti_searchfield_->setFixedHeight(gui::dp(30));
    search_row->addWidget(ti_searchfield_, 2);
    search_row->addStretch(1);
    root->addLayout(search_row);
    gui::add_space(root, gui::dp(20));

    auto* scroll = new QScrollArea;
    scroll->setObjectName("scrlv");
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list_space = new QWidget;
    list_space->setObjectName("list_space");
    grid_ = new QGridLayout(list_space);
    grid_->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    grid_->setSpacing(3);
    // Keeps a few rows together at the top instead of spread over the whole height.
    grid_->setAlignment(Qt::AlignTop);
    scroll->setWidget(list_space);
    root->addWidget(scroll, 1);
    gui::add_space(root, gui::dp(20));

    auto* close_row = gui::hbox(nullptr);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setFixedHeight(gui::dp(30));
    connect(close, &QPushButton::clicked, this, [this] { on_close(); });
    close_row->addStretch(1);
    close_row->addWidget(close, 5);
    close_row->addStretch(1);
    root->addLayout(close_row);

    connect(ti_searchfield_, &QLineEdit::textChanged, this, [this](const QString& text) { on_text(text); });
    connect(ti_searchfield_, &QLineEdit::returnPressed, this, [this] { on_text_validate(); });
}

void SelectionGrid::on_text(const QString& text)
{
    search_text_ = QString::fromStdString(helpers::unicode_lower(text.toStdString()));
    fill_list();
}

// Return picks only when single_match() gives a pair; otherwise nothing is sent and the grid stays
// open.
void SelectionGrid::on_text_validate()
{
    if (const auto only = single_match())
        on_select(only->first, only->second);
    else
        focus_.schedule_step(0.2);
}

// The pick is saved before the callback hears of it, and "close" comes last, after "select" has
// been dealt with.
void SelectionGrid::on_select(const std::string& designation, const std::string& symbol)
{
    update_lru(symbol);
    callback_("select", {designation, symbol});
    on_close();
}

void SelectionGrid::on_close()
{
    focus_.stop();
    callback_("close", {});
}

void SelectionGrid::update_lru(const std::string& symbol)
{
    update_recent(lru_, symbol, lru_size);
    preferences::set_pref("log", lru_key_, preferences::Value(lru_));
}

void SelectionGrid::start_focus()
{
    ti_searchfield_->setFocus(Qt::OtherFocusReason);
    focus_.schedule_step(0.05);
}

// cells_ goes back to 0 together with the layout, or the next cells would be placed below the rows
// just removed.
void SelectionGrid::clear_grid()
{
    gui::clear_layout(grid_);
    cells_ = 0;
}

// Takes a whole row, one label and cols - 1 fillers, so what follows starts at column 0 again.
void SelectionGrid::insert_heading(const QString& text)
{
    auto* label = gui::plain_label(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFixedHeight(kCellHeightPx);
    grid_->addWidget(label, cells_ / cols, cells_ % cols);
    ++cells_;
    insert_filler(cols - 1);
}

void SelectionGrid::insert_buttons(const std::vector<std::pair<QString, std::function<void()>>>& buttons)
{
    for (const auto& [text, press] : buttons) {
        auto* button = new QPushButton(text);
        button->setFixedHeight(kCellHeightPx);
        connect(button, &QPushButton::clicked, this, press);
        grid_->addWidget(button, cells_ / cols, cells_ % cols);
        ++cells_;
    }
    // With 4 columns, 6 buttons leave 2 over and get 2 fillers. A remainder of 0 needs the check,
    // as cols - 0 would add an empty row.
    const int rest = static_cast<int>(buttons.size()) % cols;
    if (rest > 0)
        insert_filler(cols - rest);
}

void SelectionGrid::insert_filler(int count)
{
    for (int i = 0; i < count; ++i) {
        auto* filler = new QWidget;
        filler->setObjectName("filler");
        filler->setFixedHeight(kCellHeightPx);
        grid_->addWidget(filler, cells_ / cols, cells_ % cols);
        ++cells_;
    }
}

void PickerPopup::open(SelectionGrid* content, const QString& title, Callback callback, gui::PopupHost* host)
{
    callback_ = std::move(callback);
    auto* popup = gui::modal_popup(title, content, QSize(880, 580));
    // Stops the focus steps on dismissal too, when the content's on_close() may not have run.
    popup->set_on_dismiss([content] {
        content->stop_focus();
        return false;
    });
    popup_ = popup;
    popup->open(host);
}

void PickerPopup::callback_func(const std::string& command, const Choice& data)
{
    if (command == "close") {
        if (popup_)
            popup_->dismiss();
        return;
    }
    // Called through a copy, so a callback that calls open() again and replaces callback_ does not
    // destroy the function it is running in.
    auto callback = callback_;
    if (callback)
        callback(command, data);
}

} // namespace selection_grid
