/*
 * Puts a settings model on screen and keeps the two in step in a loop: a widget's signal calls a
 * setter of the model, the model reports the change, and _refresh copies the model's state back
 * into the widgets. _refreshing is up during that copy, so the signals it sets off change nothing
 * in the model. The widgets are created once in _build, which has to run before the first _refresh
 * because _refresh uses the pointers kept in _ids. An event filter tidies a time field when it
 * loses focus, and get_time_range turns a refusal by the model into a message box.
 */
#include "carrierview/carrier_view_settings_view.h"

#include "ui/dialog_panel_settings.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

namespace carrier_view_settings_view {

using carrier_view_settings_widget::LABEL_WIDTH;
using Resolution = CarrierViewSettings::Resolution;
using TimeRow = CarrierViewSettings::TimeRow;

// Works from the widgets' size limits, so it needs no finished layout. A widget with a maximum
// height counts with that maximum, one without with its minimum height, and a spacer with its size
// hint. Three rows fixed at 30 with a spacing of 4 and no margins give 90 + 2 * 4 = 98.
int column_height(const QBoxLayout* column)
{
    int height = 0;
    int children = 0;
    for (int i = 0; i < column->count(); ++i) {
        QLayoutItem* item = column->itemAt(i);
        if (const QWidget* widget = item->widget())
            height += widget->maximumHeight() < QWIDGETSIZE_MAX ? widget->maximumHeight() : widget->minimumHeight();
        else if (item->spacerItem())
            height += item->sizeHint().height();
        // An item that is neither widget nor spacer, such as a nested layout, adds no height above
        // but still counts for the spacing.
        ++children;
    }
    const QMargins margins = column->contentsMargins();
    return height + column->spacing() * std::max(0, children - 1) + margins.top() + margins.bottom();
}

namespace {

QSlider* step_slider(int positions)
{
    auto* slider = new QSlider(Qt::Horizontal);
    // Seven positions give the values 0 to 6. A count of zero gives the single value 0 instead of
    // a negative maximum.
    slider->setRange(0, std::max(0, positions - 1));
    slider->setSingleStep(1);
    slider->setPageStep(1);
    return slider;
}

QLabel* value_label()
{
    auto* label = new QLabel;
    // The fixed width keeps the slider beside it from changing length when the text does.
    label->setFixedWidth(gui::dp(70));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLineEdit* time_edit()
{
    auto* edit = new QLineEdit;
    edit->setFixedWidth(gui::dp(60));
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

// A settings row that starts with its label in the label column.
dialog_panel_base::ColorBoxLayout* labelled_row(const QString& label)
{
    auto* row = dialog_panel_settings::SetupRow();
    auto* text = dialog_panel_settings::SetupLabel(label);
    text->setFixedWidth(gui::dp(LABEL_WIDTH));
    row->box()->addWidget(text);
    return row;
}

}  // namespace

CarrierViewSettingsWidget::CarrierViewSettingsWidget(const data_container::DataContainer& data_container,
                                                     const json_value::Json& parameters,
                                                     const TimeRangeRecord& time_range, bool live_available,
                                                     const std::optional<json_value::Json>& fixed_view,
                                                     QWidget* parent)
    : CarrierViewSettingsWidget(CarrierViewSettings(data_container, parameters, time_range, live_available, fixed_view),
                                parent)
{
}

// The callback is hooked up only after _build, since _refresh uses the widgets that _build
// creates. Changes the model made while it was being constructed were not reported, so the last
// call shows the initial state.
CarrierViewSettingsWidget::CarrierViewSettingsWidget(CarrierViewSettings model, QWidget* parent)
    : QWidget(parent), _model(std::move(model))
{
    dialog_panel_settings::load_builder();
    _build();
    _model.set_on_change([this] { _refresh(); });
    _refresh();
}

void CarrierViewSettingsWidget::_build()
{
    const auto& style = dialog_panel_settings::settings_style();
    _column = gui::vbox(this, style.row_spacing);

    auto* heading_row = new QWidget;
    heading_row->setFixedHeight(style.heading_height);
    auto* heading_box = gui::hbox(heading_row);
    heading_box->addWidget(dialog_panel_settings::SetupHeading("Time Range"));
    // Starts empty; _refresh fills in the model's time span text.
    auto* span_heading = dialog_panel_settings::SetupHeading("");
    span_heading->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    heading_box->addWidget(span_heading);
    _ids.label_time_span = span_heading;
    _column->addWidget(heading_row);

    // The slider and edit parameters are references to the pointers in _ids, so creating a row
    // also records its widgets there.
    const auto time_row = [&](const QString& label, TimeRow row, QSlider*& slider, QLineEdit*& edit) {
        auto* widget = labelled_row(label);
        // The range is set once, here, and _refresh only moves the handle. The offset adds the
        // second place that an End row with a single time needs.
        slider = step_slider(static_cast<int>(_model.time_list(row).size()) + _slider_offset(row));
        edit = time_edit();
        widget->box()->addWidget(slider, 1);
        widget->box()->addWidget(edit);
        return widget;
    };
    auto* start_row = time_row("Start:", TimeRow::START, _ids.slider_start_time, _ids.edit_start_time);
    _ids.row_start_time = start_row;
    _column->addWidget(start_row);
    auto* end_row = time_row("End:", TimeRow::END, _ids.slider_end_time, _ids.edit_end_time);
    _ids.row_end_time = end_row;
    // Without live mode on offer button_live stays null, which _refresh checks before using it.
    if (_model.live_offered()) {
        _ids.button_live = new QPushButton("Live");
        _ids.button_live->setCheckable(true);
        _ids.button_live->setFixedWidth(gui::dp(60));
        end_row->box()->addWidget(_ids.button_live);
        // Needs no _refreshing guard: when _refresh sets the button, set_live gets the value the
        // model already has and returns at once.
        connect(_ids.button_live, &QPushButton::toggled, this, [this](bool on) { _model.set_live(on); });
    }
    _column->addWidget(end_row);

    // The guards protect typed text. A typed 10:07 that is no step of the list puts the slider on
    // the step before it; without the guard, moving the slider there would call set_time_position
    // and replace the typing with that step.
    const auto wire_time = [this](QSlider* slider, QLineEdit* edit, TimeRow row) {
        connect(slider, &QSlider::valueChanged, this, [this, row](int value) {
            if (!_refreshing)
                _model.set_time_position(row, value - _slider_offset(row));
        });
        connect(edit, &QLineEdit::textChanged, this, [this, row](const QString& text) {
            if (!_refreshing)
                _model.set_time_text(row, text.toStdString());
        });
        edit->installEventFilter(this);
    };
    // Disabled rows get neither signals nor the event filter, and _refresh leaves their sliders
    // and fields alone.
    if (_model.time_rows_enabled()) {
        wire_time(_ids.slider_start_time, _ids.edit_start_time, TimeRow::START);
        wire_time(_ids.slider_end_time, _ids.edit_end_time, TimeRow::END);
    } else {
        start_row->setEnabled(false);
        end_row->setEnabled(false);
    }

    _column->addWidget(dialog_panel_settings::SetupGap());
    _column->addWidget(dialog_panel_settings::SetupHeading("IQ Channels"));
    auto* channel_row = dialog_panel_settings::SetupRow();
    const std::pair<QPushButton**, const char*> channel_buttons[] = {
        {&_ids.btn_dualchannel_ab, "Channel 1 + 2"}, {&_ids.btn_dualchannel_a, "Channel 1"}, {&_ids.btn_dualchannel_b, "Channel 2"}};
    // Button i gets mode i, so this list and DUAL_CHANNEL_MODES must keep the same order, and the
    // modes must match the strings _refresh compares with.
    for (std::size_t i = 0; i < 3; ++i) {
        auto* button = new QPushButton(channel_buttons[i].second);
        button->setCheckable(true);
        *channel_buttons[i].first = button;
        channel_row->box()->addWidget(button, 1);
        // The click handler runs long after this loop, so it captures its own copy of the string.
        const std::string mode(CarrierViewSettings::DUAL_CHANNEL_MODES[i]);
        // The model decides what is pressed; a press on the pressed one keeps it.
        connect(button, &QPushButton::clicked, this, [this, mode] { _model.on_dualchannel(mode); _refresh(); });
    }
    _column->addWidget(channel_row);

    auto* diversity_row = labelled_row("Diversity data:");
    _ids.row_diversity = diversity_row;
    _ids.switch_diversity = new gui::Switch;
    _ids.switch_diversity->setFixedWidth(gui::dp(80));
    _ids.label_diversity_size = new QLabel;
    _ids.label_diversity_size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    diversity_row->box()->addWidget(_ids.switch_diversity);
    diversity_row->box()->addWidget(_ids.label_diversity_size, 1);
    // The guard keeps a mere display of the model's state from being written back as a choice of
    // the user.
    connect(_ids.switch_diversity, &QPushButton::toggled, this, [this](bool on) {
        if (!_refreshing)
            _model.set_diversity_switch(on);
    });
    _column->addWidget(diversity_row);

    _column->addWidget(dialog_panel_settings::SetupGap());
    _column->addWidget(dialog_panel_settings::SetupHeading("Resolution"));
    const std::tuple<const char*, Resolution, QSlider**, QLabel**> resolutions[] = {
        {"Frequency:", Resolution::FREQUENCY, &_ids.slider_frequency_resolution, &_ids.label_frequency_resolution},
        {"Time:", Resolution::TIME, &_ids.slider_time_resolution, &_ids.label_time_resolution},
        {"Spectrum width:", Resolution::BANDWIDTH, &_ids.slider_spectrum_bandwidth, &_ids.label_spectrum_bandwidth}};
    for (const auto& [label, which, slider, value] : resolutions) {
        auto* row = labelled_row(label);
        *slider = step_slider(CarrierViewSettings::resolution_count(which));
        *value = value_label();
        row->box()->addWidget(*slider, 1);
        row->box()->addWidget(*value);
        // Capturing a structured binding directly is allowed only since C++20; a plain variable
        // works in earlier standards too.
        const Resolution w = which;
        connect(*slider, &QSlider::valueChanged, this, [this, w](int position) {
            if (!_refreshing)
                _model.set_resolution_position(w, position);
        });
        _column->addWidget(row);
    }
    // Has to come after the last row is added, as rows added later are not in the sum.
    setFixedHeight(column_height(_column));
}

// With one End time the slider has the values 0 and 1, and the model's position 0 is shown as 1.
// Moving the handle to 0 asks the model for position -1, which it clamps to 0, and the refresh
// that follows puts the handle back on 1.
int CarrierViewSettingsWidget::_slider_offset(TimeRow row) const
{
    // an End row of one time reads the recording's end: its handle stands at
    // the right of a two-place slider, the left place taking it back there
    return row == TimeRow::END && _model.time_list(row).size() == 1 ? 1 : 0;
}

// Setting a widget here can emit a signal whose handler reaches the model, and the model's
// callback leads back to this method. The flag ends such a round at once.
void CarrierViewSettingsWidget::_refresh()
{
    if (_refreshing)
        return;
    gui::FlagScope scope(_refreshing);
    _ids.label_time_span->setText(QString::fromStdString(_model.time_span_text()));
    const std::tuple<QSlider*, QLineEdit*, TimeRow> time_rows[] = {
        {_ids.slider_start_time, _ids.edit_start_time, TimeRow::START},
        {_ids.slider_end_time, _ids.edit_end_time, TimeRow::END}};
    for (const auto& [slider, edit, row] : time_rows) {
        if (!_model.time_rows_enabled())
            continue;
        // Adds the offset that the slider's handler takes off again.
        slider->setValue(_model.time_position(row) + _slider_offset(row));
        const QString text = QString::fromStdString(_model.time_text(row));
        // setText moves the cursor to the end, so it is skipped while the field already shows the
        // model's text, as it does during typing.
        if (edit->text() != text)
            edit->setText(text);
    }
    if (_model.time_rows_enabled()) {
        _ids.slider_end_time->setEnabled(_model.end_row_enabled());
        _ids.edit_end_time->setEnabled(_model.end_row_enabled());
    }
    if (_ids.button_live)
        _ids.button_live->setChecked(_model.live());

    // Empty unless there are two IQ channels. An empty optional equals none of the three modes, so
    // no button is then shown pressed.
    const auto pressed = _model.pressed_channel_mode();
    const std::pair<QPushButton*, const char*> channel_buttons[] = {
        {_ids.btn_dualchannel_ab, "ab"}, {_ids.btn_dualchannel_a, "a"}, {_ids.btn_dualchannel_b, "b"}};
    for (const auto& [button, mode] : channel_buttons) {
        button->setEnabled(_model.channel_buttons_enabled());
        button->setChecked(pressed == mode);
    }
    _ids.row_diversity->setEnabled(_model.diversity_row_enabled());
    _ids.switch_diversity->setChecked(_model.diversity_switch());
    _ids.label_diversity_size->setText(QString::fromStdString(_model.diversity_size_text()));

    const std::tuple<Resolution, QSlider*, QLabel*> resolutions[] = {
        {Resolution::FREQUENCY, _ids.slider_frequency_resolution, _ids.label_frequency_resolution},
        {Resolution::TIME, _ids.slider_time_resolution, _ids.label_time_resolution},
        {Resolution::BANDWIDTH, _ids.slider_spectrum_bandwidth, _ids.label_spectrum_bandwidth}};
    for (const auto& [which, slider, label] : resolutions) {
        slider->setValue(_model.resolution_position(which));
        slider->setEnabled(_model.resolutions_enabled());
        label->setText(QString::fromStdString(_model.resolution_label(which)));
    }
}

// Watches the two time fields only. Focus changes are passed on after the model has tidied the
// text, so the field still handles them itself.
bool CarrierViewSettingsWidget::eventFilter(QObject* watched, QEvent* event)
{
    const bool start = watched == _ids.edit_start_time;
    if (start || watched == _ids.edit_end_time) {
        if (event->type() == QEvent::FocusOut)
            _model.leave_time_field(start ? TimeRow::START : TimeRow::END);
        // Tab moves on instead of being typed.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
            // Moving the focus sends the field a FocusOut, so leaving by Tab tidies the text too.
            // Returning true keeps the key from the field.
            focusNextChild();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

std::optional<TimeRangeRecord> CarrierViewSettingsWidget::get_time_range()
{
    // The model fills exactly one of the two, so the result is empty just when a message was
    // shown.
    auto [range, refusal] = _model.get_time_range();
    if (refusal)
        query_dialog::dialog_ok(refusal->title, refusal->text);
    return range;
}

}  // namespace carrier_view_settings_view
