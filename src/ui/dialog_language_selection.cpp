#include "ui/dialog_language_selection.h"

#include "base/preferences.h"
#include "ui/query_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <system_error>

namespace dialog_language_selection {

namespace lc = language_container;

namespace {

QPointer<gui::Popup> g_popup;
Callback g_callback;

constexpr int kCellHeightPx = 30;

void callback_func(const std::string& command, const std::pair<std::string, std::string>& data)
{
    if (command == "close") {
        if (g_popup)
            g_popup->dismiss();
        return;
    }
    auto callback = g_callback;
    if (callback)
        callback(command, data);
}

std::vector<std::string> read_lru()
{
    std::vector<std::string> codes;
    for (const auto& code : preferences::get_pref("log", "lru_languages"))
        if (code.is_string())
            codes.push_back(code.get<std::string>());
    return codes;
}

QLineEdit* make_search_field()
{
    auto* field = new QLineEdit;
    field->setObjectName("ti_searchfield");
    return field;
}

} // namespace

void show_dialog(Callback callback, gui::PopupHost* host)
{
    g_callback = std::move(callback);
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
    auto* popup = gui::modal_popup(QStringLiteral("Select Language"), content, QSize(880, 580));
    popup->set_on_dismiss([content] {
        content->stop_focus();
        return false;
    });
    g_popup = popup;
    popup->open(host);
}

DialogLanguageSelection::DialogLanguageSelection(
    std::function<void(const std::string&, const std::pair<std::string, std::string>&)> callback, QWidget* parent)
    : QWidget(parent),
      callback_(std::move(callback)),
      lru_languages_(read_lru()),
      language_list_(lc::get_list()),
      ti_searchfield_(make_search_field()),
      focus_(ti_searchfield_)
{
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
    list_space_ = new QWidget;
    list_space_->setObjectName("list_space");
    grid_ = new QGridLayout(list_space_);
    grid_->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    grid_->setSpacing(3);
    grid_->setAlignment(Qt::AlignTop);
    scroll->setWidget(list_space_);
    root->addWidget(scroll, 1);
    gui::add_space(root, gui::dp(20));

    auto* close_row = gui::hbox(nullptr);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setFixedHeight(gui::dp(30));
    connect(close, &QPushButton::clicked, this, &DialogLanguageSelection::on_close);
    close_row->addStretch(1);
    close_row->addWidget(close, 5);
    close_row->addStretch(1);
    root->addLayout(close_row);

    connect(ti_searchfield_, &QLineEdit::textChanged, this, &DialogLanguageSelection::on_text);
    connect(ti_searchfield_, &QLineEdit::returnPressed, this, &DialogLanguageSelection::on_text_validate);
    fill_list();
    ti_searchfield_->setFocus(Qt::OtherFocusReason);
    focus_.schedule_step(0.05);
}

void DialogLanguageSelection::on_text(const QString& text)
{
    search_text_ = text.toLower();
    fill_list();
}

void DialogLanguageSelection::on_text_validate()
{
    if (filtered_list_.size() == 1)
        on_select(filtered_list_.front()->name, filtered_list_.front()->alpha3b);
    else
        focus_.schedule_step(0.2);
}

void DialogLanguageSelection::on_select(const std::string& designation, const std::string& symbol)
{
    update_lru(symbol);
    callback_("select", {designation, symbol});
    on_close();
}

void DialogLanguageSelection::on_close()
{
    focus_.stop();
    callback_("close", {});
}

void DialogLanguageSelection::update_lru(const std::string& symbol)
{
    const auto it = std::find(lru_languages_.begin(), lru_languages_.end(), symbol);
    if (it != lru_languages_.end()) {
        std::rotate(lru_languages_.begin(), it, it + 1);  // to the front, nothing dropped
    } else {
        lru_languages_.insert(lru_languages_.begin(), symbol);
        if (lru_languages_.size() > lru_size)
            lru_languages_.resize(lru_size);
    }
    preferences::set_pref("log", "lru_languages", preferences::Value(lru_languages_));
}

void DialogLanguageSelection::fill_list()
{
    filtered_list_.clear();
    for (const lc::LanguageInfo& info : language_list_)
        if (search_text_.isEmpty() || info.search_text.contains(search_text_))
            filtered_list_.push_back(&info);

    gui::clear_layout(grid_);
    cells_ = 0;

    std::vector<const lc::LanguageInfo*> recent;
    for (const std::string& code : lru_languages_)
        if (const lc::LanguageInfo* info = lc::get_entry(code))
            if (std::find(filtered_list_.begin(), filtered_list_.end(), info) != filtered_list_.end())
                recent.push_back(info);
    if (!recent.empty()) {
        insert_heading(QStringLiteral("Least Recent"));
        insert_filler(cols - 1);
        insert_language_list(recent);
    }
    insert_heading(QStringLiteral("All Languages"));
    insert_filler(cols - 1);
    insert_language_list(filtered_list_);
}

void DialogLanguageSelection::insert_heading(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setFixedHeight(kCellHeightPx);
    grid_->addWidget(label, cells_ / cols, cells_ % cols);
    ++cells_;
}

void DialogLanguageSelection::insert_language_list(std::vector<const lc::LanguageInfo*> languages)
{
    // by name, code point by code point (UTF-8 bytes sort so); equal names keep their order
    std::stable_sort(languages.begin(), languages.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
    for (const lc::LanguageInfo* info : languages) {
        auto* button = new QPushButton(QString::fromStdString(info->name + " (" + info->alpha3b + ")"));
        button->setFixedHeight(kCellHeightPx);
        connect(button, &QPushButton::clicked, this,
                [this, name = info->name, code = info->alpha3b] { on_select(name, code); });
        grid_->addWidget(button, cells_ / cols, cells_ % cols);
        ++cells_;
    }
    const int rest = static_cast<int>(languages.size()) % cols;
    if (rest > 0)
        insert_filler(cols - rest);
}

void DialogLanguageSelection::insert_filler(int count)
{
    for (int i = 0; i < count; ++i) {
        auto* filler = new QWidget;
        filler->setObjectName("filler");
        filler->setFixedHeight(kCellHeightPx);
        grid_->addWidget(filler, cells_ / cols, cells_ % cols);
        ++cells_;
    }
}

} // namespace dialog_language_selection
