#include "carrierview/dialog_carrier_view_selection.h"

#include "carrierview/cv_tools.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace dialog_carrier_view_selection {

namespace {

// A popup's content that passes Escape on to its dialog.
class SelectionContent : public QWidget, public gui::CloseRequestHandler {
public:
    explicit SelectionContent(std::function<void()> on_close) : _on_close(std::move(on_close)) {}
    void ostrela_close_request() override { _on_close(); }

private:
    std::function<void()> _on_close;
};

QPushButton* line_button(QBoxLayout* box, const QString& text, std::function<void()> action)
{
    auto* button = gui::add_fixed_height(box, new QPushButton(text), gui::dp(_BUTTON_HEIGHT));
    QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    return button;
}

QString number_text(const Json& number) { return QString::fromStdString(cv_tools::number_text(number)); }

}  // namespace

int _buttons_per_row(const std::vector<QString>& texts)
{
    const QFontMetrics metrics(QApplication::font("QPushButton"));
    int widest = 0;
    for (const auto& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    const int button_width = std::max(gui::dp(_MIN_BUTTON_WIDTH_DP), widest + gui::dp(_BUTTON_TEXT_MARGIN_DP));
    return std::max(1, gui::dp(_CONTENT_WIDTH_DP) / button_width);
}

int _add_button_grid(QBoxLayout* box, const std::vector<std::pair<QString, std::function<void()>>>& buttons)
{
    std::vector<QString> texts;
    for (const auto& button : buttons)
        texts.push_back(button.first);
    const std::size_t per_row = static_cast<std::size_t>(_buttons_per_row(texts));
    int rows = 0;
    for (std::size_t from = 0; from < buttons.size(); from += per_row) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (std::size_t i = 0; i < per_row; ++i) {
            QWidget* child;
            if (from + i < buttons.size()) {
                auto* button = new QPushButton(buttons[from + i].first);
                QObject::connect(button, &QPushButton::clicked, button, buttons[from + i].second);
                child = button;
            } else {
                child = new QWidget;
            }
            child->setFixedHeight(gui::dp(_BUTTON_HEIGHT));
            row->addWidget(child, 1);
        }
        box->addLayout(row, 1);
        ++rows;
    }
    return rows;
}

CarrierViewSelection::CarrierViewSelection(const Json* carrierview_datastorage, std::vector<PendingTask> tasks,
                                           bool carrierview_open, bool is_reopen, Callback callback)
    : _carrierview_datastorage(carrierview_datastorage),
      _tasks(std::move(tasks)),
      _carrierview_open(carrierview_open),
      _is_reopen(is_reopen),
      _callback(std::move(callback))
{
}

gui::Popup* CarrierViewSelection::_open_popup(const QString& title, QWidget* content, int width, int height)
{
    _carrierview_select_popup = gui::modal_popup(title, content, QSize(width, height));
    _carrierview_select_popup->open();
    return _carrierview_select_popup;
}

void CarrierViewSelection::show()
{
    const bool have_views = _carrierview_datastorage && !_carrierview_datastorage->empty();
    const bool have_pending = !_tasks.empty();
    if (!have_views && !have_pending) {
        if (_is_reopen)
            return;
        query_dialog::dialog_choice2(
            "No carrier views found",
            "Right-click on a frequency to generate a carrier view, or generate the carrier views of several "
            "channels in one go.",
            {"Close", {}}, {"Batch Generation...", [callback = _callback] { callback("BATCH", Json()); }});
        return;
    }
    std::vector<Json> frequencies;
    if (have_views)
        for (const auto& [key, entry] : _carrierview_datastorage->items()) {
            const Json& f = entry.at("norm_frequency_khz");
            if (std::none_of(frequencies.begin(), frequencies.end(),
                             [&](const Json& g) { return g.get<double>() == f.get<double>(); }))
                frequencies.push_back(f);
        }
    std::sort(frequencies.begin(), frequencies.end(),
              [](const Json& a, const Json& b) { return a.get<double>() < b.get<double>(); });

    auto keep = shared_from_this();
    auto* content = new SelectionContent([keep] { keep->ostrela_close_request(); });
    auto* box = gui::vbox(content);
    int rows = 0;
    if (have_views) {
        std::vector<std::pair<QString, std::function<void()>>> buttons;
        for (const Json& f : frequencies)
            buttons.emplace_back(number_text(f), [keep, f] { keep->_on_carrier_views_open(f); });
        rows += _add_button_grid(box, buttons);
    }
    if (have_pending) {
        auto* label = gui::add_fixed_height(box, new QLabel("Generation pending (click to remove)"), gui::dp(35));
        label->setFixedWidth(gui::dp(_CONTENT_WIDTH_DP));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        rows += 1;
        rows += _add_button_grid(box, _pending_buttons());
    }
    gui::add_space(box, gui::dp(35));
    if (_carrierview_open)
        line_button(box, "Close carrier view and go back to analysis", [keep] { keep->_on_carrier_views_close(); });
    line_button(box, "Batch Generation...", [keep] { keep->_on_batch_generation(); });
    line_button(box, "Close", [keep] { keep->_on_carrier_views_open(std::nullopt); });
    const int height = 80 + 35 * (rows + 3) + (_carrierview_open ? 35 : 0);
    _open_popup("Select existing carrier view", content, _POPUP_WIDTH_DP, height);
}

std::vector<std::pair<QString, std::function<void()>>> CarrierViewSelection::_pending_buttons()
{
    const auto texts = [&](bool long_form) {
        std::vector<QString> list;
        for (std::size_t i = 0; i < _tasks.size(); ++i)
            list.push_back(QString::fromStdString(_tasks[i].description) +
                           (long_form ? (i == 0 ? " (in progress)" : " (in queue)") : (i == 0 ? " *" : "")));
        return list;
    };
    auto list = texts(true);
    const auto per_row = static_cast<std::size_t>(_buttons_per_row(list));
    const std::size_t rows_needed = (_tasks.size() + per_row - 1) / per_row;
    if (rows_needed > static_cast<std::size_t>(_MAX_PENDING_ROWS))
        list = texts(false);
    std::vector<std::pair<QString, std::function<void()>>> buttons;
    auto keep = shared_from_this();
    for (std::size_t i = 0; i < list.size(); ++i)
        buttons.emplace_back(list[i], [keep, i] { keep->_on_carrier_views_removetask(i); });
    return buttons;
}

bool CarrierViewSelection::_close()
{
    if (!_carrierview_select_popup)
        return false;
    QPointer<gui::Popup> popup = _carrierview_select_popup;
    _carrierview_select_popup = nullptr;
    popup->dismiss();
    return true;
}

void CarrierViewSelection::_on_carrier_views_open(const std::optional<Json>& frequency)
{
    if (!_close() || !frequency)
        return;
    std::vector<std::string> view_list;
    if (_carrierview_datastorage)
        for (const auto& [key, entry] : _carrierview_datastorage->items())
            if (entry.at("norm_frequency_khz").get<double>() == frequency->get<double>())
                view_list.push_back(key);
    if (view_list.empty())
        return;
    if (view_list.size() == 1) {
        _carrier_view_open(view_list.front());
        return;
    }
    auto keep = shared_from_this();
    auto* content = new SelectionContent([keep] { keep->ostrela_close_request(); });
    auto* box = gui::vbox(content);
    for (const auto& key : view_list)
        line_button(box, QString::fromStdString(cv_tools::get_friendly_description(_carrierview_datastorage->at(key))),
                    [keep, key] { keep->_on_carrier_views_open2(key); });
    gui::add_space(box, gui::dp(35));
    line_button(box, "Cancel", [keep] { keep->_on_carrier_views_open(std::nullopt); });
    const int n = static_cast<int>(view_list.size());
    _open_popup("Select existing carrier view for " + number_text(*frequency) + " kHz", content, 600,
                (n + 2) * 35 + 80);
}

void CarrierViewSelection::_on_carrier_views_open2(const std::optional<std::string>& key)
{
    if (!_close())
        return;
    if (key)
        _carrier_view_open(*key);
}

void CarrierViewSelection::_carrier_view_open(const std::string& datakey) { _callback("OPEN", datakey); }

void CarrierViewSelection::_on_carrier_views_removetask(std::size_t list_index)
{
    if (!_carrierview_select_popup || list_index >= _tasks.size())
        return;
    auto keep = shared_from_this();
    query_dialog::dialog_choice2("Remove pending generation?",
                                 "Stop carrier view generation for " + _tasks[list_index].description + " kHz?",
                                 {"Continue Generation", {}},
                                 {"Stop Generation", [keep, list_index] { keep->_on_carrier_views_removetask_doit(list_index); }});
}

void CarrierViewSelection::_on_carrier_views_removetask_doit(std::size_t list_index)
{
    if (!_close())
        return;
    _callback("REMOVETASK", _tasks[list_index].id);
}

void CarrierViewSelection::_on_carrier_views_close()
{
    if (_close())
        _callback("SHOWANALYSIS", Json());
}

void CarrierViewSelection::_on_batch_generation()
{
    if (_close())
        _callback("BATCH", Json());
}

void CarrierViewSelection::ostrela_close_request() { _close(); }

void show_dialog(const Json* carrierview_datastorage, std::vector<PendingTask> tasks, bool carrierview_open,
                 bool is_reopen, Callback callback)
{
    std::make_shared<CarrierViewSelection>(carrierview_datastorage, std::move(tasks), carrierview_open, is_reopen,
                                           std::move(callback))
        ->show();
}

}  // namespace dialog_carrier_view_selection
