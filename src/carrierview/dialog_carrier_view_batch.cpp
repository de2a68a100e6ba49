/*
 * Shows a dialog for typing channels and choosing settings for a batch, and answers through a
 * callback with GENERATE and a BatchRequest, or with CANCEL and no data. show_dialog builds the
 * BatchConfig widget first and then the popup around it, sized from the widget. The widget starts
 * from preferences remembered for the same set of analyses. Editing the channel text or switching
 * the analysis parses the text again for the feedback line, and on_generate parses it once more,
 * because only the text and the analysis name are kept. Settings are saved on generating, not on
 * cancelling.
 */
#include "carrierview/dialog_carrier_view_batch.h"

#include "base/constants.h"
#include "base/preferences.h"
#include "carrierview/cv_tools.h"
#include "ui/dialog_panel_settings.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace dialog_carrier_view_batch {

using carrier_view_settings_view::column_height;
using carrier_view_settings_widget::LABEL_WIDTH;
using carrier_view_settings_widget::POPUP_CHROME;

namespace {

// Grids named in this constant are kept out of the choice. The constructor and show_dialog both
// rely on this test, so that the dialog opens only when the constructor will find at least one
// analysis.
bool is_strongest_carrier_grid(const std::string& name)
{
    return std::any_of(constants::STRONGEST_CARRIER_GRIDS.begin(), constants::STRONGEST_CARRIER_GRIDS.end(),
                       [&](const auto& pair) { return pair.first == name; });
}

// A missing key and a value that is not text both give nothing; that includes the nulls
// _store_settings writes for an absent begin or end.
std::optional<std::string> stored_text(const Json& stored, const char* key)
{
    const auto it = stored.find(key);
    return it != stored.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}

}  // namespace

std::string analysis_label(const std::string& analysis_name)
{
    static const std::pair<const char*, const char*> labels[] = {{"analysis_9k", "9 kHz Channels"},
                                                                 {"analysis_10k", "10 kHz Channels"},
                                                                 {"analysis_5k", "5 kHz Channels"},
                                                                 {"analysis_1k", "1 kHz Channels"},
                                                                 {"analysis_fm", "FM Channels"}};
    for (const auto& [grid, label] : labels)
        if (analysis_name == grid)
            return label;
    // A name without a label of its own is shown as it is.
    return analysis_name;
}

BatchConfig::BatchConfig(const data_container::DataContainer& data_container, const std::string& active_analysis_name,
                         const std::optional<TimeRangeRecord>& time_marks, Callback callback_func, QWidget* parent)
    : QWidget(parent), _data_container(data_container), _callback_func(std::move(callback_func))
{
    dialog_panel_settings::load_builder();
    const auto& style = dialog_panel_settings::settings_style();
    auto* box = gui::vbox(this);
    gui::add_space(box, gui::dp(_TOP_GAP));
    auto* channel_widget = new QWidget;
    // Kept as a member because the analysis switch is inserted into this column later and its
    // height is measured for the popup.
    _channel_space = gui::vbox(channel_widget, style.row_spacing);
    _channel_space->addWidget(dialog_panel_settings::SetupHeading("Channel Selection"));
    auto* field_row = dialog_panel_settings::SetupRow();
    auto* label = dialog_panel_settings::SetupLabel("Channels (kHz):");
    label->setFixedWidth(gui::dp(LABEL_WIDTH));
    field_row->box()->addWidget(label);
    _edit_channels = new QLineEdit;
    _edit_channels->setPlaceholderText("frequencies and ranges, e.g. 531, 549-603, 1440");
    _edit_channels->installEventFilter(this);
    field_row->box()->addWidget(_edit_channels, 1);
    _channel_space->addWidget(field_row);
    auto* feedback_row = dialog_panel_settings::SetupRow();
    _label_channels = new gui::ElidedLabel;
    feedback_row->box()->addWidget(_label_channels, 1);
    _channel_space->addWidget(feedback_row);
    _channel_space->addWidget(dialog_panel_settings::SetupGap());
    box->addWidget(channel_widget);
    // Reserves the place between the channel block and the buttons; the settings widget can only
    // be made further down, once the remembered values are read.
    auto* settings_space = gui::vbox(nullptr);
    box->addLayout(settings_space);
    // Takes up spare height, which keeps the buttons at the bottom.
    box->addStretch(1);
    auto* buttons = gui::hbox(nullptr);
    auto* cancel = new QPushButton("Cancel");
    auto* generate = new QPushButton("Generate in Background");
    for (auto* button : {cancel, generate}) {
        button->setFixedHeight(gui::dp(_BUTTON_HEIGHT));
        buttons->addWidget(button, 1);
    }
    box->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { on_cancel(); });
    connect(generate, &QPushButton::clicked, this, [this] { on_generate(); });

    for (const auto& name : data_container.analysis_list)
        if (!is_strongest_carrier_grid(name))
            _analysis_list.push_back(name);
    const std::string active = constants::base_analysis(active_analysis_name);
    // Made from the filtered list, so the filter has to run first. _store_settings saves under the
    // same key, which keeps separate memories for different sets of analyses.
    _method_key = cv_batch::method_key(_analysis_list);
    const Json remembered = preferences::get_pref("gui", "carrier_view_batch_parameters");
    // A preference of another shape counts as an empty object, so the lookups below find nothing
    // and the defaults apply.
    const Json stored = remembered.is_object() && remembered.contains(_method_key) && remembered[_method_key].is_object()
                            ? remembered[_method_key]
                            : Json::object();
    const auto in_list = [&](const std::string& name) {
        return std::find(_analysis_list.begin(), _analysis_list.end(), name) != _analysis_list.end();
    };
    // The remembered analysis wins over the active one, and the first in the list is the last
    // resort. A remembered name that this recording does not offer is ignored.
    const auto remembered_name = stored_text(stored, "analysis_name");
    if (remembered_name && in_list(*remembered_name))
        _analysis_name = *remembered_name;
    else if (in_list(active))
        _analysis_name = active;
    else if (!_analysis_list.empty())
        _analysis_name = _analysis_list.front();
    // Has to follow the choice above, since the button of the chosen analysis is checked while the
    // row is built.
    if (_analysis_list.size() > 1)
        _add_analysis_switch();

    Json parameters = preferences::get_pref("gui", "carrier_view_parameters");
    if (!parameters.is_object())
        parameters = Json::object();
    // The general carrier view parameters are the base, and values remembered from an earlier
    // batch replace them key by key.
    for (const char* key : _PARAMETER_KEYS)
        if (stored.contains(key))
            parameters[key] = stored[key];
    _settings = new carrier_view_settings_view::CarrierViewSettingsWidget(data_container, parameters,
                                                                         _initial_time_range(stored, time_marks));
    settings_space->addWidget(_settings);

    connect(_edit_channels, &QLineEdit::textChanged, this, [this] { _on_channels_changed(); });
    _edit_channels->setText(QString::fromStdString(stored_text(stored, "channels").value_or("")));
    // Called directly because setting an empty text on an empty field emits no textChanged, and
    // the feedback line would stay blank.
    _on_channels_changed();
    // Fixed only now, when the optional analysis switch is already part of the column.
    channel_widget->setFixedHeight(column_height(_channel_space));
}

TimeRangeRecord BatchConfig::_initial_time_range(const Json& stored,
                                                 const std::optional<TimeRangeRecord>& time_marks) const
{
    // Given time marks win over remembered times. Without them, the remembered times are resolved
    // against the span of files still present, or the recording's own dates are used when there is
    // no such span.
    if (time_marks)
        return *time_marks;
    const auto span = cv_tools::get_available_time_span(_data_container);
    if (!span)
        return {_data_container.date_begin, _data_container.date_end};
    return cv_batch::resolve_time_range(*span, stored_text(stored, "time_begin"), stored_text(stored, "time_end"));
}

void BatchConfig::_add_analysis_switch()
{
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    auto* row = dialog_panel_settings::SetupRow();
    for (const auto& name : _analysis_list) {
        auto* button = new QPushButton(QString::fromStdString(analysis_label(name)));
        button->setCheckable(true);
        button->setChecked(name == _analysis_name);
        group->addButton(button);
        row->box()->addWidget(button, 1);
        // The name is captured by value, as the button outlives this loop. Qt emits clicked for
        // user clicks and not for setChecked, so the checking above does not call _on_analysis.
        connect(button, &QPushButton::clicked, this, [this, name] { _on_analysis(name); });
        _analysis_buttons.push_back(button);
    }
    // The channel heading and field are already in the column, so indexes 0 to 2 put the switch
    // above them.
    _channel_space->insertWidget(0, dialog_panel_settings::SetupHeading("Analysis"));
    _channel_space->insertWidget(1, row);
    _channel_space->insertWidget(2, dialog_panel_settings::SetupGap());
}

void BatchConfig::_on_analysis(const std::string& analysis_name)
{
    _analysis_name = analysis_name;
    // The typed text stays, but it is judged against the new analysis's channels and may turn
    // valid or invalid.
    _on_channels_changed();
}

cv_batch::ChannelSelection BatchConfig::_parse_channels() const
{
    // Stands in when the grid or its frequency list is absent. Being static, it can be bound by
    // reference like the real lists, without copying them.
    static const std::vector<double> none;
    const auto* grid = _data_container.grid(_analysis_name);
    const auto& raster = grid && grid->frequency_list_khz ? *grid->frequency_list_khz : none;
    const auto& hidden = grid ? grid->hidden_channels_khz : none;
    return cv_batch::parse_channel_list(_edit_channels->text().toStdString(), raster, hidden);
}

void BatchConfig::_on_channels_changed()
{
    QString color;
    QString plain;
    // An empty field gets a neutral grey note here, before parsing, instead of a red error.
    if (_edit_channels->text().trimmed().isEmpty()) {
        color = "a0a0a0";
        plain = "No channels entered.";
        _feedback = "[color=a0a0a0]No channels entered.[/color]";
    } else if (const auto selection = _parse_channels(); !selection.valid()) {
        color = "ff7070";
        plain = QString::fromStdString(*selection.error);
        // The error goes into a markup string and has to be escaped there; the label gets the
        // plain text.
        _feedback = "[color=ff7070]" + gui::markup_escaped(*selection.error) + "[/color]";
    } else {
        const auto n = selection.frequencies_khz.size();
        // Builds a line such as "3 channels (1 hidden left out): 531, 540, 549", with the hidden
        // part only when something was skipped.
        std::string text = std::to_string(n) + " channel" + (n == 1 ? "" : "s");
        if (selection.hidden_skipped > 0)
            text += " (" + std::to_string(selection.hidden_skipped) + " hidden left out)";
        text += ": ";
        for (std::size_t i = 0; i < n; ++i)
            text += (i ? ", " : "") + cv_tools::number_text(selection.frequencies_khz[i]);
        plain = QString::fromStdString(text);
        _feedback = gui::markup_escaped(text);
    }
    _label_channels->setText(plain);
    // An empty style sheet clears the grey or red left by an earlier state.
    _label_channels->setStyleSheet(color.isEmpty() ? QString() : "color: #" + color + ";");
}

int BatchConfig::get_needed_height() const
{
    // Adds up the fixed parts of the constructor's layout, without the stretch. A block added
    // there has to be counted here too, since show_dialog takes the popup's height from this sum.
    return gui::dp(_TOP_GAP) + column_height(_channel_space) + column_height(_settings->column()) +
           gui::dp(_BUTTON_HEIGHT);
}

void BatchConfig::on_generate()
{
    const auto selection = _parse_channels();
    if (!selection.valid()) {
        query_dialog::dialog_ok("Channel Selection", *selection.error);
        return;
    }
    const auto time_range = _settings->get_time_range();
    // Without a time range nothing is saved or sent, and the dialog stays open.
    if (!time_range)
        return;
    const Json parameters = _settings->get_parameters();
    // Saved before the callback, because the one made by show_dialog dismisses the popup that
    // holds this widget.
    _store_settings(parameters, *time_range);
    _callback_func("GENERATE", BatchRequest{_analysis_name, selection.frequencies_khz, parameters, *time_range});
}

void BatchConfig::on_cancel() { _callback_func("CANCEL", std::nullopt); }

void BatchConfig::_store_settings(const Json& parameters, const TimeRangeRecord& time_range)
{
    Json entry = Json::object();
    // These are the keys the constructor reads back over the general parameters.
    for (const char* key : _PARAMETER_KEYS)
        entry[key] = parameters.at(key);
    entry["analysis_name"] = _analysis_name;
    entry["channels"] = _edit_channels->text().toStdString();
    const auto [begin, end] = cv_batch::stored_time_range(time_range, *_settings->model().span());
    entry["time_begin"] = begin ? Json(*begin) : Json();
    entry["time_end"] = end ? Json(*end) : Json();
    // The whole map is read, one entry replaced and the map written back, so the entries of other
    // analysis sets survive.
    Json remembered = preferences::get_pref("gui", "carrier_view_batch_parameters");
    if (!remembered.is_object())
        remembered = Json::object();
    remembered[_method_key] = std::move(entry);
    preferences::set_pref("gui", "carrier_view_batch_parameters", remembered);
}

bool BatchConfig::eventFilter(QObject* watched, QEvent* event)
{
    // Tab moves on instead of being typed.
    if (watched == _edit_channels && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        focusNextChild();
        // Returning true ends the event here, so the field never receives the Tab.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void show_dialog(const data_container::DataContainer& data_container, const std::string& active_analysis_name,
                 const std::optional<TimeRangeRecord>& time_marks, Callback callback_func)
{
    const bool has_grid = std::any_of(data_container.analysis_list.begin(), data_container.analysis_list.end(),
                                      [](const std::string& name) { return !is_strongest_carrier_grid(name); });
    if (!has_grid) {
        query_dialog::dialog_ok("Carrier View Batch Generation", "This analysis has no channels to choose from.");
        // The caller gets its answer even though no dialog was shown.
        callback_func("CANCEL", std::nullopt);
        return;
    }
    // The callback has to exist before the content, and the content before the popup, so the
    // callback reaches the popup through this shared holder, filled in last. The QPointer turns
    // null if the popup is deleted, hence the test before dismiss.
    auto popup = std::make_shared<QPointer<gui::Popup>>();
    auto callback = [popup, callback_func = std::move(callback_func)](const std::string& command,
                                                                     const std::optional<BatchRequest>& data) {
        if (*popup)
            (*popup)->dismiss();
        // Runs after the popup is dismissed, so a dialog opened by the caller does not appear on
        // top of this one.
        callback_func(command, data);
    };
    auto* content = new BatchConfig(data_container, active_analysis_name, time_marks, callback);
    *popup = gui::modal_popup("Carrier view batch generation", content,
                              QSize(POPUP_WIDTH, content->get_needed_height() + POPUP_CHROME));
    (*popup)->open();
}

}  // namespace dialog_carrier_view_batch
