/*
 * Builds a page that reads the settings of the next live session back as text, in two columns of
 * label and value rows, with a status line and the session button beneath. The section builders
 * take their values from the dialog's settings and from the device module, which may be absent,
 * and turn them into text with the free functions at the top. Rows pass through add_value_row into
 * add_to_column, which fills the column opened last and adds up its height. Once both columns are
 * filled, that tally fixes the height of the widget holding them. Nothing here writes a setting;
 * the buttons hand over to the dialog.
 */
#include "livedialog/dialog_live_overview.h"

#include "analysis/analysis_options.h"
#include "base/import_constants.h"
#include "devices/sdr_calibration.h"
#include "devices/sdr_devices.h"
#include "devices/sdr_recording.h"
#include "livedialog/dialog_live_input.h"
#include "livedialog/dialog_live_settings.h"
#include "os/osapi_fontname.h"
#include "recordings/radio_iq_writer.h"
#include "stations/qth_container.h"
#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <charconv>

namespace dialog_live_overview {

using dialog_live_common::make_label;
using dialog_live_common::options_of;
using dialog_live_common::HEADING_HEIGHT;
using dialog_live_common::SECTION_GAP;
using dialog_live_common::same_value;
using dialog_panel_base::ColorBoxLayout;
using dialog_panel_base::ColorLabel;
using dialog_panel_settings::add_with_hint;
using gui::dp;
namespace IM = import_constants;

namespace {

std::string value_text(const Value& value)
{
    return dialog_live_common::field_text(value);
}

std::string trimmed(const Value& value)
{
    return sdr_device_module::strip(value_text(value));
}

Options method_options()
{
    Options out;
    for (const auto& [method, label] : sdr_calibration::METHODS)
        out.emplace_back(method, label);
    return out;
}

bool as_flag(const Value& value)
{
    return sdr_device_module::truth(value);
}

// Takes a stored number as it is, and text when the whole of it parses. "2.4" gives 2.4, while
// "2.4x" gives nothing because parsing stops before the x and end falls short of the text's end.
// The callers rely on the empty result to show a typo as it was typed instead of a shortened
// number.
std::optional<double> as_number(const Value& value)
{
    if (value.is_number())
        return value.get<double>();
    if (!value.is_string())
        return std::nullopt;
    const std::string s = sdr_device_module::strip(value.get<std::string>());
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

}  // namespace

// Returns the label of the first option equal to the value. An empty string is a valid fallback
// and differs from none: build_frequency passes one so that it can tell "not among the options"
// from a found label.
std::string title(const Options& options, const Value& value, const std::optional<std::string>& fallback)
{
    for (const auto& [v, t] : options)
        if (same_value(v, value))
            return t;
    return fallback ? *fallback : value_text(value);
}

// Formats a number with the pattern, or takes the stripped text when it is not a number, and then
// appends the unit. 2.4 with "MHz" gives "2.4 MHz". The emptiness test comes before the unit is
// added, since otherwise a missing value would show as a bare unit.
std::string number_text(const Value& value, const std::string& unit, const std::string& pattern)
{
    std::string text;
    if (const auto v = as_number(value)) {
        // The pattern is known only at run time and can come from the device module, as the slider
        // patterns do. fmt reports one it cannot use by throwing, and the plain format then keeps
        // the page readable.
        try {
            text = fmt::format(fmt::runtime(pattern), *v);
        } catch (const fmt::format_error&) {
            text = fmt::format("{:g}", *v);
        }
    } else {
        text = trimmed(value);
    }
    if (text.empty())
        return MISSING;
    // With an empty unit the joined text ends in a space, which the strip removes.
    return sdr_device_module::strip(text + " " + unit);
}

// Reads the parameters that result from the stored options of this analysis type. The type is
// looked up first, so an unknown one shows as not set and parameters_for is not asked about it.
std::string analysis_options_text(const std::string& analysis_type)
{
    if (!IM::DefaultParameters().contains(analysis_type))
        return MISSING;
    const auto parameters = IM::parameters_for(analysis_type, analysis_options::get_options(analysis_type));
    const Value interval = parameters.value("time_interval_ms", Value(nullptr));
    const auto ms = as_number(interval);
    // The interval is stored in milliseconds and shown in seconds, so 2500 becomes "2.5 s". An
    // interval that is not a number is passed on undivided, and number_text shows it as text or as
    // not set.
    return number_text(ms ? Value(*ms / 1000) : interval, "s") + " per line, " +
           value_text(parameters.value("measurements_per_minute", Value(nullptr))) + " samples/min";
}

QPushButton* make_session_button(dialog_live_settings::LiveSettingsDialog* dialog)
{
    // The state is read once, when the button is made, and decides both the caption and the
    // action. The two therefore agree for the life of the button, but a session that starts or
    // ends later does not change it: the page has to be built again.
    const bool halt = dialog->live_active;
    auto* button = new QPushButton(halt ? "Halt Live Listening Session" : "Start Live Listening Session");
    QFont font = button->font();
    font.setBold(true);
    font.setPixelSize(dp(20));
    button->setFont(font);
    button->setFixedHeight(dp(START_BUTTON_HEIGHT));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, halt] {
        if (halt)
            dialog->on_stop();
        else
            dialog->on_start();
    });
    return button;
}

PanelLiveOverview::PanelLiveOverview(dialog_live_settings::LiveSettingsDialog* dialog)
    : LivePanel(dialog, dp(PANEL_SPACING))
{
}

// The dialog's switched flag counts only while a session is running, so one left over from a
// finished session has no effect here.
bool PanelLiveOverview::switched_this_session() const
{
    return dialog()->live_active && dialog()->recording_switched;
}

// The switch is offered while a running session of a recording device has normal recording turned
// off in its settings and has not been switched yet. With no module the device is taken to record,
// as build_recording does too.
bool PanelLiveOverview::switch_offered() const
{
    const bool records = !module || module->RECORDS;
    return dialog()->live_active && records && !as_flag(get_setting("recording_enabled", false)) &&
           !switched_this_session();
}

// The order matters. The holder's layout must exist before new_column adds to it, a column must be
// open before a section is built, and the height can be fitted only after both columns are filled.
// The stretch then takes the spare height, which keeps the status line and the buttons at the
// bottom.
void PanelLiveOverview::build()
{
    auto* holder = new QWidget;
    columns_ = gui::hbox(holder, dp(10));
    box()->addWidget(holder);
    new_column();
    build_device();
    build_frequency();
    build_input();
    new_column();
    build_calibration();
    build_recording();
    build_qth();
    fit_columns_height();
    box()->addStretch(1);
    add_status();
    add_buttons();
}

// Opens a column and makes it the target of the rows that follow. Its closing stretch keeps the
// rows at the top when the other column is taller, and the equal stretch factor gives both the
// same share of the width.
void PanelLiveOverview::new_column()
{
    column_ = new QVBoxLayout;
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(dp(dialog_panel_settings::ROW_SPACING));
    column_->addStretch(1);
    columns_->addLayout(column_, 1);
    heights_.push_back(0);
}

void PanelLiveOverview::add_to_column(QWidget* widget, int height)
{
    widget->setFixedHeight(dp(height));
    // The last item of the column is its stretch, so inserting one place before the end keeps rows
    // in the order they were added and the stretch behind them.
    column_->insertWidget(column_->count() - 1, widget);
    // The tally is kept in unscaled units, and fit_columns_height applies dp once to the sum. The
    // spacing is counted with the row, so a row of 24 adds 24 plus ROW_SPACING.
    heights_.back() += height + dialog_panel_settings::ROW_SPACING;
}

void PanelLiveOverview::add_section(const std::string& text)
{
    // A fresh column already holds its stretch, so a count of 1 means no rows yet. The first
    // section starts at the top without a gap, and later ones are set apart.
    if (column_->count() > 1)
        add_to_column(new QWidget, SECTION_GAP);
    add_to_column(new ColorLabel(QString::fromStdString(text)), HEADING_HEIGHT);
}

// The value's label gets the row's label text as its object name, which makes it possible to look
// the value up by that text. If a row is both missing and highlighted, the missing colour wins.
void PanelLiveOverview::add_value_row(const std::string& label_text, const std::string& value, bool missing,
                                      bool local_font, bool shorten, bool highlight)
{
    auto* row = new ColorBoxLayout(Qt::Horizontal);
    row->box()->setContentsMargins(dp(5), 0, dp(5), 0);
    add_with_hint(row->box(), make_label(label_text), 0.45);
    QLabel* shown = shorten ? new gui::ElidedLabel(QString::fromStdString(value)) : make_label(value);
    shown->setObjectName(QString::fromStdString(label_text));
    QFont font = shown->font();
    font.setBold(true);
    shown->setFont(font);
    if (local_font)
        dialog_live_common::set_font_file(shown, osapi_fontname::get_local_text_font());
    if (missing || highlight) {
        QPalette palette = shown->palette();
        palette.setColor(QPalette::WindowText, missing ? MISSING_COLOR : READY_COLOR);
        shown->setPalette(palette);
    }
    add_with_hint(row->box(), shown, 0.55);
    add_to_column(row, VALUE_ROW_HEIGHT);
}

// Gives the widget around the columns the height of the taller one. The shorter column fills the
// difference with its stretch.
void PanelLiveOverview::fit_columns_height()
{
    int tallest = 0;
    for (int h : heights_)
        tallest = std::max(tallest, h);
    columns_->parentWidget()->setFixedHeight(dp(tallest));
}

void PanelLiveOverview::build_device()
{
    add_section("SDR Device");
    const std::string key = dialog()->device_key;
    // The model is shown beside the device where the module lists models. A stored model that is
    // not in the list appears as its own text, because title gets no fallback here.
    if (module && !module->MODELS.empty()) {
        Options models;
        for (const auto& m : module->MODELS)
            models.emplace_back(m.key, m.title);
        add_value_row("Device / Model", sdr_devices::display_name(key) + " / " +
                                            title(models, get_setting(sdr_devices::MODEL_SETTING)));
    } else {
        add_value_row("Device", sdr_devices::display_name(key));
    }
    if (module && module->SOURCE_PATH_SETTING) {
        const std::string path = trimmed(get_setting(*module->SOURCE_PATH_SETTING));
        add_value_row("Monitoring", path.empty() ? MISSING : path, path.empty(), true, true);
    }
}

void PanelLiveOverview::build_frequency()
{
    add_section("Frequency");
    // A source that brings its own tuning is described from its summary, not from the stored
    // frequency and bandwidth. An error in the summary is shown as a missing recording.
    if (module && module->TUNED_BY_SOURCE) {
        const auto summary = module->source_summary(get_settings());
        if (summary.error) {
            add_value_row("Center / Bandwidth", "- no recording found -", true);
        } else {
            // Looking labels up through a map makes the order of the summary rows irrelevant. A
            // label the summary lacks yields an empty text rather than a failure.
            std::map<std::string, std::string> rows(summary.rows.begin(), summary.rows.end());
            add_value_row("Center / Bandwidth", rows["Center Frequency"] + " / " + rows["Bandwidth"]);
            add_value_row("Recording", rows["Recording"], false, true, true);
        }
    } else {
        Options bandwidths;
        if (module)
            for (const auto& b : module->BANDWIDTHS)
                bandwidths.emplace_back(b.mhz, b.title);
        const Value bw = get_setting("bandwidth_mhz");
        // A bandwidth among the module's options shows its title. For others, title returns the
        // empty fallback and the number itself is shown, so 2.4 reads "2.4 MHz".
        std::string bw_text = title(bandwidths, bw, std::string());
        if (bw_text.empty())
            bw_text = number_text(bw, "MHz", "{:.1f}");
        add_value_row("Center / Bandwidth", number_text(get_setting("center_frequency_mhz"), "MHz") + " / " + bw_text);
    }
    if (module && !module->ANALYSIS_TYPES.empty()) {
        Options analyses;
        for (const auto& a : module->ANALYSIS_TYPES)
            analyses.emplace_back(a.key, a.title);
        std::string selected = value_text(get_setting("analysis_type", ""));
        // With no analysis type stored, the first one the module lists is shown. The list is known
        // not to be empty at this point.
        if (selected.empty())
            selected = module->ANALYSIS_TYPES.front().key;
        add_value_row("Live Analysis", title(analyses, selected));
        add_value_row("Analysis Options", analysis_options_text(selected));
    }
}

void PanelLiveOverview::build_input()
{
    // A module with nothing to show leaves the section out together with its heading. With no
    // module the heading is still added and stands without rows.
    if (module && !dialog_live_input::has_rows(module.get()))
        return;
    add_section("Input");
    if (!module)
        return;
    const auto& f = *module;
    if (!f.INPUT_CHANNELS.empty())
        add_value_row(f.INPUT_CHANNELS_TITLE, value_text(get_setting("input_channels", "")));
    if (!f.DATA_WIDTHS.empty())
        add_value_row("Data Width", value_text(get_setting("data_width", "")));
    for (const auto& s : f.SLIDERS)
        add_value_row(s.title, number_text(get_setting(s.key, s.minimum), "", s.pattern));
    auto switches = [&] {
        for (const auto& s : f.SWITCHES)
            add_value_row(s.title, as_flag(get_setting(s.key, false)) ? "On" : "Off");
    };
    auto choices = [&] {
        for (const auto& c : f.CHOICES)
            add_value_row(c.title, value_text(get_setting(c.key, c.options.empty() ? Value("") : Value(c.options.front()))));
    };
    // Groups without a title come first, switches before choices, and titled groups follow in the
    // reverse order, choices before switches. The conditions exclude each other, so each of the
    // two lists is drawn exactly once. With a title on the switches alone, the choices come first.
    if (!f.SWITCHES_TITLE)
        switches();
    if (!f.CHOICES_TITLE)
        choices();
    if (f.CHOICES_TITLE)
        choices();
    if (f.SWITCHES_TITLE)
        switches();
    for (const auto& a : f.ATTENUATORS)
        add_value_row(a.title, number_text(get_setting(a.key, 0), "dB", "{:.0f}"));
    if (!f.AUTO_ATTENUATION.empty()) {
        add_value_row("Automatic Attenuation", value_text(get_setting("auto_attenuation", "")));
        // Whether the attenuation time applies depends on the bandwidth: the row appears only if
        // the module gives a time range for the one stored.
        if (f.auto_attenuation_time_range_ms(sdr_device_module::number(get_setting("bandwidth_mhz"), 0.0)))
            add_value_row("AutoATT Attenuation Time", number_text(get_setting("auto_attenuation_time_ms"), "ms", "{:.1f}"));
        if (f.AUTO_ATTENUATION_CORRECTION_MIN)
            add_value_row("AutoATT Correction Factor",
                          number_text(get_setting("auto_attenuation_correction_db"), "dB", "{:.1f}"));
    }
}

void PanelLiveOverview::build_calibration()
{
    add_section("SDR Calibration");
    const Value method = get_setting("calibration_method", sdr_calibration::DEFAULTS().value("calibration_method", Value("OFF")));
    add_value_row("Method", title(method_options(), method));
    const std::string preset = trimmed(get_setting("calibration_preset_name"));
    if (!preset.empty())
        add_value_row("Preset", preset, false, true, true);
    // The rows follow the method. KNOWN_1 shows one reference and the clock deviation, KNOWN_1_ABS
    // the reference alone, KNOWN_2 two references, and MANUAL the two deviations. Other methods
    // add none of these rows.
    const bool ref1 = method == IM::CalibrationMethod::KNOWN_1 || method == IM::CalibrationMethod::KNOWN_1_ABS ||
                      method == IM::CalibrationMethod::KNOWN_2;
    if (ref1)
        add_value_row("Reference 1", number_text(get_setting("calibration_reference1_hz"), "Hz"));
    if (method == IM::CalibrationMethod::KNOWN_2)
        add_value_row("Reference 2", number_text(get_setting("calibration_reference2_hz"), "Hz"));
    if (method == IM::CalibrationMethod::KNOWN_1)
        add_value_row("Clock Deviation", number_text(get_setting("calibration_sdr_clock_deviation"), "", "{:.9g}"));
    if (method == IM::CalibrationMethod::MANUAL) {
        add_value_row("Deviation Abs", number_text(get_setting("calibration_manual_deviation_absolute"), "Hz", "{:.4f}"));
        add_value_row("Deviation Lin", number_text(get_setting("calibration_manual_deviation_linear"), "Hz/MHz", "{:.4f}"));
    }
}

// Picks the destination whose limits apply. Normal recording, stored or switched to during this
// session, comes before the RAM buffer, and the buffer folder is what remains. A device that does
// not record gets a single row and no limits.
void PanelLiveOverview::build_recording()
{
    if (module && !module->RECORDS) {
        add_section("Recording");
        add_value_row("Recorded by", "external program");
        return;
    }
    const bool recording = as_flag(get_setting("recording_enabled", false));
    const bool in_ram = as_flag(get_setting("buffer_in_ram", false));
    const bool switched = switched_this_session();
    add_section("Recording Mode");
    const Value flags = {{"recording_enabled", recording}, {"buffer_in_ram", in_ram}};
    add_value_row("Record to", title(options_of(sdr_recording::MODES), sdr_recording::mode(flags)));
    // The row above shows the mode from the stored settings. After a switch the running session
    // differs from it, so this highlighted row tells where the data goes now.
    if (switched)
        add_value_row("This Session", "Switched to Normal Storage", false, false, false, true);
    if (recording || switched)
        add_destination("recording_folder", "recording_limit_gb", "recording_file_minutes", true);
    else if (in_ram)
        add_destination(std::nullopt, "ram_buffer_limit_gb", std::nullopt);
    else
        add_destination("buffer_folder", "buffer_limit_gb", "buffer_file_minutes");
}

// An absent folder_key stands for the RAM buffer, which has a fixed working folder and a size
// instead of a data limit. The limited flag marks normal recording, where the limit can be off and
// an action for reaching it is set.
void PanelLiveOverview::add_destination(const std::optional<std::string>& folder_key, const std::string& limit_key,
                                        const std::optional<std::string>& minutes_key, bool limited)
{
    if (!folder_key) {
        add_value_row("Working Folder", sdr_recording::ram_buffer_folder(), false, true, true);
    } else {
        const std::string folder = trimmed(get_setting(*folder_key, ""));
        add_value_row("Destination Path", folder.empty() ? MISSING : folder, folder.empty(), true, true);
    }
    const double rate = sdr_devices::bytes_per_second(dialog()->device_key, dialog()->settings);
    const Value limit = get_setting(limit_key);
    if (limited && get_setting(sdr_recording::LIMIT_MODE_KEY) == Value(radio_iq_writer::LIMIT_FREE_SPACE)) {
        add_value_row("Data Limit", "Unlimited");
    } else {
        std::string text = number_text(limit, "GB");
        // The size is also given as a duration at the data rate of the present settings. It is
        // left out when limit_minutes has no answer.
        if (const auto minutes = sdr_recording::limit_minutes(limit, rate))
            text += " = " + sdr_recording::minutes_text(*minutes);
        add_value_row(folder_key ? "Data Limit" : "RAM Size", text);
    }
    // Without a key for the minutes there is no stored file length, so the text is derived from
    // the buffer size and the data rate.
    if (!minutes_key)
        add_value_row("File Length", sdr_recording::ram_file_text(limit, rate));
    else
        add_value_row("File Length", number_text(get_setting(*minutes_key), "min"));
    if (limited)
        add_value_row("When Limit Reached", title(options_of(radio_iq_writer::FULL_ACTIONS),
                                                  get_setting(sdr_recording::FULL_ACTION_KEY)));
}

void PanelLiveOverview::build_qth()
{
    add_section("RX QTH");
    const auto* entry = qth_container::get_live_qth_entry();
    add_value_row("RX QTH", entry ? entry->name : MISSING, !entry, true, true);
}

void PanelLiveOverview::add_status()
{
    std::string text;
    bool complaint = false;
    if (dialog()->live_active) {
        text = "A live listening session is running. Halt it to change any of these settings.";
    } else {
        // The settings are checked first, and the missing RX QTH is reported only if they pass, so
        // the line shows one complaint at a time. While a session runs nothing is checked.
        auto error = sdr_devices::validate_settings(dialog()->device_key, dialog()->settings);
        if (!error && !qth_container::get_live_qth_entry())
            error = "No RX QTH is set. A session cannot be started without one.";
        complaint = error.has_value();
        text = error ? *error : sdr_devices::ready_text(dialog()->device_key);
    }
    auto* status = make_label(text);
    status->setObjectName("status");
    QPalette palette = status->palette();
    palette.setColor(QPalette::WindowText, complaint ? MISSING_COLOR : READY_COLOR);
    status->setPalette(palette);
    gui::add_fixed_height(box(), status, dp(STATUS_HEIGHT));
}

void PanelLiveOverview::add_buttons()
{
    QPushButton* session = make_session_button(dialog());
    session->setObjectName("session");
    // Without the switch, the session button goes straight into the page. Otherwise it shares a
    // row with the switch button, both with the same font, height and stretch, so the two are
    // equal in weight.
    if (!switch_offered()) {
        box()->addWidget(session);
        return;
    }
    auto* row = new QWidget;
    row->setFixedHeight(dp(START_BUTTON_HEIGHT));
    auto* layout = gui::hbox(row, dp(10));
    layout->addWidget(session, 1);
    auto* switch_button = new QPushButton(SWITCH_BUTTON_TEXT);
    switch_button->setObjectName("switch");
    switch_button->setFont(session->font());
    switch_button->setFixedHeight(dp(START_BUTTON_HEIGHT));
    auto* d = dialog();
    connect(switch_button, &QPushButton::clicked, d, [d] { d->on_switch_recording(); });
    layout->addWidget(switch_button, 1);
    box()->addWidget(row);
}

}  // namespace dialog_live_overview
