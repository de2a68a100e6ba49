#include "carrierview/dialog_carrier_view_generation.h"

#include "base/helpers_numbers.h"
#include "base/helpers_text.h"
#include "base/preferences.h"
#include "base/user_text.h"
#include "carrierview/cv_tools.h"
#include "ui/dialog_panel_settings.h"
#include "ui/query_dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace dialog_carrier_view_generation {

using carrier_view_settings_view::column_height;
using carrier_view_settings_widget::LABEL_WIDTH;
using carrier_view_settings_widget::POPUP_CHROME;

namespace {

QString number_text(const Json& number) { return QString::fromStdString(cv_tools::number_text(number)); }

}  // namespace

// --- frequency block ------------------------------------------------------------

FrequencyInput::FrequencyInput(const Json& frequency_khz, std::function<void(std::optional<Json>)> on_change,
                               QWidget* parent)
    : QWidget(parent)
{
    const auto& style = dialog_panel_settings::settings_style();
    _column = gui::vbox(this, style.row_spacing);
    _column->addWidget(dialog_panel_settings::SetupHeading("Frequency"));
    auto* row = dialog_panel_settings::SetupRow();
    auto* label = dialog_panel_settings::SetupLabel("Frequency:");
    label->setFixedWidth(gui::dp(LABEL_WIDTH));
    row->box()->addWidget(label);
    _edit = new QLineEdit;
    _edit->setObjectName("edit_frequency");
    _edit->setFixedWidth(gui::dp(100));
    _edit->setAlignment(Qt::AlignCenter);
    row->box()->addWidget(_edit);
    auto* unit = new QLabel("kHz");
    unit->setFixedWidth(gui::dp(40));
    row->box()->addWidget(unit);
    row->box()->addStretch(1);
    _column->addWidget(row);
    _column->addWidget(dialog_panel_settings::SetupGap());
    setFixedHeight(column_height(_column));

    _edit->setText(number_text(cv_tools::round_frequency_khz(frequency_khz)));
    _on_change = std::move(on_change);
    connect(_edit, &QLineEdit::textChanged, this, [this] { _on_change(get_frequency_khz()); });
    _edit->installEventFilter(this);
}

std::optional<Json> FrequencyInput::get_frequency_khz() const
{
    std::string text(helpers::trim(_edit->text().toStdString()));
    std::replace(text.begin(), text.end(), ',', '.');
    const auto value = helpers::to_real(text);
    // An infinite value has no place on the grid: it is no frequency either.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return cv_tools::round_frequency_khz(*value);
}

bool FrequencyInput::eventFilter(QObject* watched, QEvent* event)
{
    // Tab moves on instead of being typed.
    if (watched == _edit && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        focusNextChild();
        return true;
    }
    if (watched == _edit && event->type() == QEvent::FocusOut)
        if (const auto frequency = get_frequency_khz())
            _edit->setText(number_text(*frequency));
    return QWidget::eventFilter(watched, event);
}

// --- content ------------------------------------------------------------------

GeneratorConfig::GeneratorConfig(const std::string& active_analysis_name, const Json& norm_frequency_khz,
                                 const data_container::DataContainer& data_container,
                                 const Json& carrierview_datastorage, const std::optional<TimeRangeRecord>& time_range,
                                 bool background_only, Callback callback_func, const Options& options)
    : _carrierview_datastorage(carrierview_datastorage),
      _callback_func(std::move(callback_func)),
      _data_container(data_container),
      _active_analysis_name(active_analysis_name),
      _extends(options.extends)
{
    dialog_panel_settings::load_builder();
    auto* box = gui::vbox(this);
    gui::add_space(box, gui::dp(_TOP_GAP));
    auto* frequency_space = new QVBoxLayout;
    auto* settings_space = new QVBoxLayout;
    _existing_space = new QVBoxLayout;
    for (auto* space : {frequency_space, settings_space})
        box->addLayout(space);
    box->addStretch(1);
    box->addLayout(_existing_space);
    auto* buttons = gui::hbox(nullptr);
    auto* button_cancel = new QPushButton("Cancel");
    _button_background = new QPushButton("Generate (background)");
    _button_foreground = new QPushButton("Generate");
    for (auto* button : {button_cancel, _button_background, _button_foreground}) {
        button->setFixedHeight(gui::dp(_BUTTON_HEIGHT));
        buttons->addWidget(button, 1);
    }
    box->addLayout(buttons);
    connect(button_cancel, &QPushButton::clicked, this, [this] { _on_cancel(); });
    connect(_button_background, &QPushButton::clicked, this, [this] { on_generate(true); });
    connect(_button_foreground, &QPushButton::clicked, this, [this] { on_generate(false); });

    std::optional<Json> fixed_view;
    Json frequency = norm_frequency_khz;
    bool frequency_editable = options.frequency_editable;
    if (_extends) {
        fixed_view = _carrierview_datastorage.at(*_extends);
        frequency = fixed_view->at("norm_frequency_khz");
        frequency_editable = false;
    }
    if (frequency_editable) {
        frequency = cv_tools::preset_frequency_khz(frequency, cv_tools::frequency_band_khz(data_container));
        _frequency_input = new FrequencyInput(frequency, [this](std::optional<Json> f) { _on_frequency(std::move(f)); });
        frequency_space->addWidget(_frequency_input);
    }
    _norm_frequency_khz = frequency;
    _background_only = background_only;

    _settings = new carrier_view_settings_view::CarrierViewSettingsWidget(
        data_container, preferences::get_pref("gui", "carrier_view_parameters"), time_range.value_or(TimeRangeRecord{}),
        options.live_available, fixed_view);
    _settings->model().set_on_live([this](bool) { _update_generate_buttons(); });
    if (_frequency_input)
        _settings->model().set_on_bandwidth([this](const Json&) { _update_existing_data_list(); });
    _update_generate_buttons();
    settings_space->addWidget(_settings);

    // the dialog's own while no stored view places it
    _button_existing = new gui::ElidedButton("Open Existing View", Qt::ElideRight, this);
    _button_existing->setFixedHeight(gui::dp(_BUTTON_HEIGHT));
    _button_existing->hide();
    connect(_button_existing, &QPushButton::clicked, this, [this] { on_open_existing(); });
    _update_existing_data_list();
}

void GeneratorConfig::_update_generate_buttons()
{
    const bool live = _settings->model().live();
    _button_background->setEnabled(!live);
    _button_foreground->setEnabled(live || !_background_only);
}

void GeneratorConfig::_on_frequency(std::optional<Json> frequency_khz)
{
    _norm_frequency_khz = std::move(frequency_khz);
    _update_existing_data_list();
}

std::vector<GeneratorConfig::Existing> GeneratorConfig::_get_existing_data_list() const
{
    std::vector<Existing> list;
    if (!_norm_frequency_khz || _extends)
        return list;
    const bool free_frequency = _frequency_input != nullptr;
    const double width = free_frequency ? _settings->model().bandwidth_hz().get<double>() : 0.0;
    for (const auto& key : cv_tools::views_near(_carrierview_datastorage, _norm_frequency_khz->get<double>(), width))
        list.push_back({key, cv_tools::get_friendly_description(_carrierview_datastorage.at(key), free_frequency)});
    return list;
}

void GeneratorConfig::_update_existing_data_list()
{
    _existing_data_list = _get_existing_data_list();
    if (_existing_data_list.empty()) {
        if (_existing_placed) {
            _existing_space->removeWidget(_button_existing);
            _button_existing->hide();
            _existing_placed = false;
        }
    } else {
        _button_existing->set_full_text(_existing_data_list.size() == 1
                                      ? QString::fromStdString("Open Existing View (" + _existing_data_list[0].desc + ")")
                                      : QString("Open Existing View"));
        if (!_existing_placed) {
            _existing_space->addWidget(_button_existing);
            _button_existing->show();
            _existing_placed = true;
        }
    }
    const int height = _get_needed_height();
    if (height != _needed_height) {
        _needed_height = height;
        if (_on_needed_height)
            _on_needed_height(_needed_height);
    }
}

int GeneratorConfig::_get_needed_height() const
{
    int height = gui::dp(_TOP_GAP) + column_height(_settings->column()) + gui::dp(_BUTTON_HEIGHT);
    if (_frequency_input)
        height += column_height(_frequency_input->column());
    if (_existing_placed)
        height += gui::dp(_BUTTON_HEIGHT);
    return height;
}

std::optional<Json> GeneratorConfig::_get_frequency_khz()
{
    if (!_frequency_input)
        return _norm_frequency_khz;
    const auto frequency = _frequency_input->get_frequency_khz();
    if (!frequency) {
        query_dialog::dialog_ok("Illegal Input", "Illegal value " +
                                                     user_text::quoted(_frequency_input->edit_frequency()->text().toStdString()) +
                                                     " in Frequency.");
        return std::nullopt;
    }
    const auto [lowest, highest] = cv_tools::frequency_band_khz(_data_container);
    const double f = frequency->get<double>();
    if (f < lowest.get<double>() || f > highest.get<double>()) {
        query_dialog::dialog_ok("Illegal Input", "Frequency out of range (" + cv_tools::number_text(lowest) + " - " +
                                                     cv_tools::number_text(highest) + " kHz).");
        return std::nullopt;
    }
    return frequency;
}

void GeneratorConfig::on_generate(bool background)
{
    const auto frequency = _get_frequency_khz();
    if (!frequency)
        return;
    const auto time_range = _settings->get_time_range();
    if (!time_range)
        return;
    const Json parameters = _settings->get_parameters();
    if (_extends) {
        _extend(*frequency, parameters, *time_range, background);
        return;
    }
    preferences::set_pref("gui", "carrier_view_parameters", parameters);
    if (_settings->model().live()) {
        _callback_func("GENERATE_LIVE", _active_analysis_name, std::nullopt,
                       Request{*frequency, parameters, *time_range, false});
        return;
    }
    const std::string key = cv_tools::datakey_of(*frequency, parameters, {*time_range->begin, *time_range->end});
    if (_carrierview_datastorage.contains(key)) {
        _open_existing(key);
        return;
    }
    _callback_func("GENERATE", _active_analysis_name, std::nullopt, Request{*frequency, parameters, *time_range, background});
}

void GeneratorConfig::_extend(const Json& frequency_khz, const Json& parameters, const TimeRangeRecord& time_range,
                              bool background)
{
    const std::string key = cv_tools::datakey_of(frequency_khz, parameters, {*time_range.begin, *time_range.end});
    if (key == *_extends) {
        query_dialog::dialog_ok("Change Time Range", "The time range is the one the carrier view has.");
        return;
    }
    if (_carrierview_datastorage.contains(key)) {
        _open_existing(key);
        return;
    }
    _callback_func("EXTEND", _active_analysis_name, _extends, Request{frequency_khz, parameters, time_range, background});
}

void GeneratorConfig::on_open_existing()
{
    if (_existing_data_list.empty())
        return;
    if (_existing_data_list.size() == 1) {
        _open_existing(_existing_data_list[0].key);
        return;
    }
    auto* content = new QWidget;
    auto* box = gui::vbox(content);
    for (const auto& existing : _existing_data_list) {
        auto* button = gui::add_fixed_height(box, new gui::ElidedButton(QString::fromStdString(existing.desc), Qt::ElideRight), gui::dp(35));
        connect(button, &QPushButton::clicked, this, [this, key = existing.key] { _on_select_existing(key); });
    }
    gui::add_space(box, gui::dp(35));
    auto* cancel = gui::add_fixed_height(box, new QPushButton("Cancel"), gui::dp(35));
    connect(cancel, &QPushButton::clicked, this, [this] { _on_select_existing(std::nullopt); });
    const int n = static_cast<int>(_existing_data_list.size());
    _popup = gui::modal_popup("Select view", content, QSize(600, (n + 1) * 35 + 100));
    _popup->open(gui::PopupHost::of(this));
}

void GeneratorConfig::_on_select_existing(const std::optional<std::string>& key)
{
    if (_popup)
        _popup->dismiss();
    _popup = nullptr;
    if (key)
        _open_existing(*key);
}

void GeneratorConfig::_open_existing(const std::string& key)
{
    _callback_func("EXISTING", _active_analysis_name, key, std::nullopt);
}

void GeneratorConfig::_on_cancel() { _callback_func("CANCEL", _active_analysis_name, std::nullopt, std::nullopt); }

void GeneratorConfig::ostrela_close_request()
{
    if (_popup) {
        _popup->dismiss();
        _popup = nullptr;
        return;
    }
    _on_cancel();
}

// --- opening --------------------------------------------------------------------

void show_dialog(const std::string& active_analysis_name, const Json& norm_frequency_khz,
                 const data_container::DataContainer& data_container, const Json& carrierview_datastorage,
                 const std::optional<TimeRangeRecord>& time_range, bool background_only, Callback callback_func,
                 const Options& options)
{
    auto popup = std::make_shared<QPointer<gui::Popup>>();
    auto callback = [popup, callback_func = std::move(callback_func)](
                        const std::string& command, const std::string& analysis_name,
                        const std::optional<std::string>& key, const std::optional<Request>& data) {
        if (*popup)
            (*popup)->dismiss();
        callback_func(command, analysis_name, key, data);
    };
    auto* content = new GeneratorConfig(active_analysis_name, norm_frequency_khz, data_container,
                                        carrierview_datastorage, time_range, background_only, callback, options);
    QString title;
    if (options.extends)
        title = "Change time range of the carrier view for " +
                number_text(carrierview_datastorage.at(*options.extends).at("norm_frequency_khz")) + " kHz";
    else if (options.frequency_editable)
        title = "Carrier view configuration";
    else
        title = "Carrier view configuration for " + number_text(norm_frequency_khz) + " kHz";
    *popup = gui::modal_popup(title, content, QSize(POPUP_WIDTH, content->needed_height() + POPUP_CHROME));
    content->set_on_needed_height([popup](int height) {
        if (*popup)
            (*popup)->set_popup_size(QSize(POPUP_WIDTH, height + POPUP_CHROME));
    });
    (*popup)->open();
}

}  // namespace dialog_carrier_view_generation
