/*
 * Lets the user pick how a live session corrects its receiver's clock, and keeps five value fields
 * in step with that choice. The stored settings are the shared state: show_method() refills the
 * fields from them, while store_entries() carries typed text the other way. Text typed for one
 * method therefore has to be stored before the page is redrawn for another. A stored preset name
 * greys out the method buttons and the fields until it is cleared.
 */
#include "livedialog/dialog_live_calibration.h"

#include "base/import_constants.h"
#include "devices/sdr_calibration.h"
#include "livedialog/dialog_live_settings.h"
#include "os/osapi_fontname.h"
#include "ui/dialog_calibration_presets.h"
#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <cmath>

namespace dialog_live_calibration {

using dialog_live_common::HEADING_HEIGHT;
using dialog_live_common::make_label;
using dialog_live_common::Options;
using dialog_panel_settings::add_with_hint;
using CM = import_constants::CalibrationMethod;

namespace {

// The order is shared: captions and notes in build(), in_use in show_method() and the fields
// vector use the same index, so a key added or moved here has to move in all of them.
const char* const FIELD_KEYS[] = {"calibration_reference1_hz", "calibration_reference2_hz",
                                  "calibration_sdr_clock_deviation", "calibration_manual_deviation_absolute",
                                  "calibration_manual_deviation_linear"};

}  // namespace

const std::map<std::string, std::string>& METHOD_NOTES()
{
    // Built on the first call and shared afterwards. Each text has exactly one line break, because
    // method_note has a fixed height of two heading rows.
    static const std::map<std::string, std::string> notes{
        {CM::OFF, "Frequencies are read off the recording as they are. Use this when the\n"
                  "receiver has no measurable clock error, or when none is wanted."},
        {CM::KNOWN_1, "One carrier of known frequency, with the clock error entered as a factor.\n"
                      "The most accurate method, and the one that needs the most to be known."},
        {CM::KNOWN_1_ABS, "One carrier of known frequency, for a receiver whose sampling rate is exact\n"
                          "but whose centre frequency is not - the whole error is the same everywhere."},
        {CM::KNOWN_2, "Two carriers of known frequency, one near each end of the received band.\n"
                      "The clock error follows from the pair, so nothing has to be known about it."},
        {CM::PASSIVE, "A line fitted through the medium wave 9 kHz raster of ITU regions 1 and 3.\n"
                      "Needs no reference of its own, and needs enough of medium wave received."},
        {CM::PASSIVE_10K, "The same, fitted through the 10 kHz raster of ITU region 2 - the Americas.\n"
                          "Pick the raster the stations you receive are actually spaced on."},
        {CM::SDR_HW, "The receiver disciplines its own clock, so nothing is measured and\n"
                     "nothing is corrected. Frequencies are taken as exact."},
        {CM::MANUAL, "A known deviation, entered as an absolute offset and a linear one. Nothing\n"
                     "is measured; the same correction applies for the whole session."},
    };
    return notes;
}

// Going through field_text() and typed_value() treats a number stored as text like a real one:
// both 7100000 and "7.1e6" come out as "7100000". Text that is no number is returned stripped, so
// a faulty entry stays visible to the user.
std::string format_value(const Value& value)
{
    if (value.is_null())
        return "";
    const Value number = dialog_live_common::typed_value(dialog_live_common::field_text(value));
    if (!number.is_number())
        return sdr_device_module::strip(dialog_live_common::field_text(value));
    const double v = number.get<double>();
    // Whole values avoid the plain "{}" form, which turns to an exponent for large numbers. The
    // test against 0 replaces negative zero, which would otherwise print as "-0".
    if (v == std::trunc(v))
        return fmt::format("{:.0f}", v == 0 ? 0.0 : v);
    return fmt::format("{}", v);
}

PanelLiveCalibration::PanelLiveCalibration(dialog_live_settings::LiveSettingsDialog* dialog)
    : LivePanel(dialog)
{
}

void PanelLiveCalibration::build()
{
    add_heading("SDR Calibration");
    Options methods;
    for (const auto& [method, title] : sdr_calibration::METHODS)
        methods.emplace_back(method, title);
    const Value method =
        get_setting("calibration_method", sdr_calibration::DEFAULTS().value("calibration_method", Value(CM::OFF)));
    // The callback runs after the new button is down but before show_method() changes which fields
    // are enabled. store_entries() therefore still saves the fields of the method being left.
    method_group = add_toggle_grid("Method:", methods, method, 3, [this](const Value&) {
        store_entries();
        show_method();
    });
    method_note = add_note("");
    method_note->setFixedHeight(gui::dp(2 * HEADING_HEIGHT));
    const char* captions[] = {"Reference 1 (Hz):", "Reference 2 (Hz):", "Clock Deviation:", "Deviation Abs (Hz):",
                              "Deviation Lin (Hz/MHz):"};
    // A null entry marks the clock deviation row, whose hint is fixed. The other labels start
    // empty and are kept in the members, so that show_method() can fill them by method.
    QLabel** notes[] = {&note_reference1, &note_reference2, nullptr, &note_manual_absolute, &note_manual_linear};
    for (int i = 0; i < 5; ++i) {
        QBoxLayout* row = add_row(captions[i]);
        fields.push_back(add_text_input(row, format_value(get_setting(FIELD_KEYS[i], "")), 0.3));
        auto* label = make_label(notes[i] ? "" : "  the receiver's clock as a factor, " +
                                                     fmt::format("{:g}", sdr_calibration::CLOCK_DEVIATION_MIN) + " - " +
                                                     fmt::format("{:g}", sdr_calibration::CLOCK_DEVIATION_MAX));
        if (notes[i])
            *notes[i] = label;
        add_with_hint(row, label, 0.7);
    }
    add_heading("Preset");
    QBoxLayout* row = add_row("Preset:");
    ti_preset = add_text_input(row, "", 0.3, osapi_fontname::get_local_text_font());
    ti_preset->setReadOnly(true);
    add_button(row, "Select...", [this] {
        dialog_calibration_presets::show_dialog([this](const std::string& name) { on_preset_loaded(name); });
    });
    add_button(row, "Clear", [this] { on_preset_clear(); });
    auto* note = add_note("A preset holds a method and its references together, and is shared\n"
                          "with the import dialog. While one is selected the values above are\n"
                          "the preset's and cannot be edited here.");
    note->setFixedHeight(gui::dp(3 * HEADING_HEIGHT));
    // Has to come last, since it uses every field, the note labels, the method note and the preset
    // field created above.
    show_method();
}

// A null setting becomes empty text and blanks are stripped, so null, "" and "  " all count as no
// preset.
std::optional<std::string> PanelLiveCalibration::preset_name() const
{
    const std::string name = sdr_device_module::strip(dialog_live_common::field_text(get_setting("calibration_preset_name")));
    return name.empty() ? std::nullopt : std::optional<std::string>(name);
}

// Overwrites whatever the fields hold with the stored values. A field the method does not use is
// blanked on screen only; its setting stays and shows again once a method that reads it is chosen.
void PanelLiveCalibration::show_method()
{
    const std::string method = dialog_live_common::field_text(method_group->selected());
    const auto preset = preset_name();
    const bool reference1 = method == CM::KNOWN_1 || method == CM::KNOWN_1_ABS || method == CM::KNOWN_2;
    const bool manual = method == CM::MANUAL;
    // One flag per field key. KNOWN_1, for example, gives true, false, true, false, false:
    // reference 1 and the clock deviation can be edited, the rest are emptied.
    const bool in_use[] = {reference1, method == CM::KNOWN_2, method == CM::KNOWN_1, manual, manual};
    for (int i = 0; i < 5; ++i) {
        fields[i]->setEnabled(in_use[i] && !preset);
        fields[i]->setText(in_use[i] ? QString::fromStdString(format_value(get_setting(FIELD_KEYS[i], ""))) : QString());
    }
    const std::string limit = std::to_string(sdr_calibration::MANUAL_DEVIATION_LIMIT);
    note_reference1->setText(reference1 ? "  a carrier of known frequency, inside the received band" : "");
    note_reference2->setText(in_use[1] ? "  a second one, as far from the first as the band allows" : "");
    note_manual_absolute->setText(manual ? QString::fromStdString("  added at every frequency, -" + limit + " - " + limit)
                                         : QString());
    note_manual_linear->setText(manual ? QString::fromStdString("  added per MHz of frequency, -" + limit + " - " + limit)
                                       : QString());
    // A method without an entry in the map gets an empty note.
    const auto note = METHOD_NOTES().find(method);
    method_note->setText(note == METHOD_NOTES().end() ? "" : QString::fromStdString(note->second));
    ti_preset->setText(QString::fromStdString(preset.value_or(PRESET_UNSET)));
    method_group->set_disabled(preset.has_value());
}

// Disabled fields are skipped because they may be blank merely for being unused, and saving them
// would replace a stored value with empty text. An enabled field the user has emptied is stored as
// empty text.
void PanelLiveCalibration::store_entries()
{
    for (int i = 0; i < 5; ++i)
        if (fields[i]->isEnabled())
            set_setting(FIELD_KEYS[i], dialog_live_common::typed_value(fields[i]->text().toStdString()));
}

void PanelLiveCalibration::on_preset_loaded(const std::string& name)
{
    // Has to run while the fields are still enabled, as the preset name set next leads to their
    // being locked. The preset's own values are then written over what was saved.
    store_entries();
    set_setting("calibration_preset_name", name);
    if (const auto preset = dialog_calibration_presets::get_data(name)) {
        // The two manual deviations are not among these keys, so they keep their stored values.
        for (const char* key : {"calibration_method", "calibration_reference1_hz", "calibration_reference2_hz",
                                "calibration_sdr_clock_deviation"})
            set_setting(key, (*preset)[key]);
        // select() moves the button without calling on_change, so the old field texts are not
        // stored over the values just copied from the preset.
        method_group->select((*preset)["calibration_method"]);
    }
    show_method();
}

// Loading copied the preset's method and references into the settings, so they stay as ordinary
// values that can be edited again.
void PanelLiveCalibration::on_preset_clear()
{
    set_setting("calibration_preset_name", nullptr);
    show_method();
}

void PanelLiveCalibration::panel_closing()
{
    store_entries();
    // Pressing a method button changes only the page, so this is where a method chosen by hand
    // reaches the settings.
    set_setting("calibration_method", method_group->selected());
}

}  // namespace dialog_live_calibration
