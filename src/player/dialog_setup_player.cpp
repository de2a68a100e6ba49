/*
 * Builds the settings page for the player and keeps its widgets in step with the values stored
 * under "player". The constructor makes the widgets, sets slider ranges and lookup tables, fills
 * everything from the store and connects the signals last. After that a change runs in a loop: a
 * handler writes the preference, raises an event where the running player has to follow, and as a
 * rule calls the matching update method, which reads the store back into the widgets. The store is
 * thus the one source of truth, and widgets written from it must not start the handlers again.
 */
#include "player/dialog_setup_player.h"

#include "base/preferences.h"
#include "base/user_text.h"
#include "player/player_controller.h"
#include "player/sound_device_button.h"
#include "player/sound_device_popup.h"
#include "radio/demodulators.h"
#include "radio/radio_constants.h"
#include "radio/sound_device_enumerator.h"
#include "radio/sound_device_listing.h"
#include "spectrum/spectrum_geometry.h"
#include "os/osapi_fontname.h"
#include "ui/gui_popup.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace dialog_setup_player {

using namespace dialog_panel_settings;

void load_builder()
{
    // The page's own layout is built in code from the shared rules.
    dialog_panel_settings::load_builder();
}

dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent)
{
    // Runs before the constructor, which builds its rows and headings with the shared helpers.
    load_builder();
    return new detail::DialogSetupPlayer(parent);
}

namespace detail {

namespace {

// Writing and reading go through the same two constants, so a row cannot store under one key and
// show another.
const char* const NEIGHBOUR_9K = "neighbour_channel_9k";
const char* const NEIGHBOUR_10K = "neighbour_channel_10k";

// The raw value, of whatever type was stored; callers check the type before they convert it.
json_value::Json stored(const char* key) { return preferences::get_pref("player", key); }

// An unset or non-text value reads as empty text, which matches none of the choice buttons, so a
// row then shows no choice.
std::string stored_text(const char* key)
{
    const auto v = stored(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Numbers are rounded to the nearest whole one, so a stored 2.6 reads as 3; anything that is not a
// number gives the fallback.
int stored_int(const char* key, int fallback)
{
    const auto v = stored(key);
    return v.is_number() ? static_cast<int>(std::lround(v.get<double>())) : fallback;
}

// The buttons belong to no exclusive group. A click on a checked button unchecks it in Qt, and it
// is the update method run after each click that sets every button of the row from the store,
// which checks it again.
QPushButton* choice_button(const QString& caption)
{
    auto* b = new QPushButton(caption);
    b->setCheckable(true);
    return b;
}

// A horizontal slider 30 dp high with its right-aligned value label.
QWidget* slider_line(QSlider*& slider, QLabel*& label, double slider_hint, double label_hint)
{
    // Made without a parent; the layout the line is added to later gives it one.
    auto* line = new QWidget;
    line->setFixedHeight(gui::dp(30));
    auto* box = new QHBoxLayout(line);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(gui::dp(5));
    // Both pointers are references to the caller's own, so the new widgets land directly in ids
    // and can be given a range and signals later.
    slider = new QSlider(Qt::Horizontal);
    label = new QLabel;
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    add_with_hint(box, slider, slider_hint);
    add_with_hint(box, label, label_hint);
    return line;
}

// A row: the label with its share, then buttons of one share each.
dialog_panel_base::ColorBoxLayout* buttons_row(const QString& label, double label_hint,
                                               std::initializer_list<QPushButton*> buttons, double button_hint)
{
    // The hints are relative widths: three buttons at 0.333 * 0.5 take about as much room together
    // as two at 0.25.
    auto* row = SetupRow();
    add_with_hint(row->box(), SetupLabel(label), label_hint);
    for (auto* b : buttons)
        add_with_hint(row->box(), b, button_hint);
    return row;
}

QFont local_text_font()
{
    return QFont(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_local_text_font())));
}

// The stored API: none when unset (the default device's entry).
std::optional<std::string> stored_api()
{
    // An absent API stays distinct from an empty one, because the result is compared with a
    // device's own optional API and two absent values count as equal.
    const auto v = stored("sound_device_api");
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

// Sets the slider without its valueChanged signal. Otherwise snapping the balance slider from 37
// to 35 would enter its handler a second time, which would store and announce the balance again.
// Labels do not follow by themselves, so callers set them as well.
void set_slider(QSlider* slider, int value)
{
    const QSignalBlocker quiet(slider);
    slider->setValue(value);
}

} // namespace

DialogSetupPlayer::DialogSetupPlayer(dialog_panel_base::PanelDialog* parent)
    : DialogSettingsPanel(parent)
{
    QBoxLayout* page = box();
    page->addWidget(SetupHeading("Player Settings"));
    ids.button_res_10 = choice_button("1 Hz");
    ids.button_res_01 = choice_button("0.1 Hz");
    ids.button_res_0001 = choice_button("0.001 Hz");
    page->addWidget(buttons_row("Shown frequency resolution:", label_size_hint_x,
                                {ids.button_res_10, ids.button_res_01, ids.button_res_0001}, 0.333 * 0.5));
    // The captions of the neighbour channel buttons are also the stored values: the handler saves
    // the button's text and the update compares with it. Rewording a caption would orphan the
    // values already stored.
    ids.button_nc9_9k = choice_button("9 kHz");
    ids.button_nc9_10k = choice_button("10 kHz");
    page->addWidget(buttons_row("Neighbour Channel in 9k Analysis:", label_size_hint_x,
                                {ids.button_nc9_9k, ids.button_nc9_10k}, 0.25));
    ids.button_nc10_9k = choice_button("9 kHz");
    ids.button_nc10_10k = choice_button("10 kHz");
    page->addWidget(buttons_row("Neighbour Channel in 10k Analysis:", label_size_hint_x,
                                {ids.button_nc10_9k, ids.button_nc10_10k}, 0.25));
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("Tuning by clicking in the Spectrum Analysis"));
    auto* steps_row = SetupRow();
    add_with_hint(steps_row->box(), SetupLabel("Finest tuning step:"), label_size_hint_x);
    // Whole thousands are shown in kHz: a step of 1000 would read "1 kHz" and one of 500 "500 Hz".
    // The step itself is kept beside the button, so the caption is never parsed back.
    for (const int step : spectrum_geometry::FINEST_TUNING_STEPS_HZ) {
        auto* b = choice_button(step % 1000 == 0 ? QString("%1 kHz").arg(step / 1000) : QString("%1 Hz").arg(step));
        add_with_hint(steps_row->box(), b, 0.1);
        tuning_step_buttons.emplace_back(step, b);
    }
    page->addWidget(steps_row);
    auto* spacing_row = SetupRow();
    spacing_row->box()->setSpacing(gui::dp(5));
    add_with_hint(spacing_row->box(), SetupLabel("Steps at least this far apart on screen:"), 0.6);
    add_with_hint(spacing_row->box(),
                  slider_line(ids.slider_tuning_step_spacing, ids.label_tuning_step_spacing, 1.0, 0.15), 1.15);
    page->addWidget(spacing_row);
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("Utility modes: the tone the selected frequency is heard at (300..3000 Hz)"));
    auto* offsets_row = SetupRow();
    offsets_row->box()->setSpacing(gui::dp(5));
    // Each field is reached through a pointer to its place in ids, so one loop body creates both
    // inputs. The validator lets through digits and also an empty field; the allowed range is
    // checked when the value is committed.
    for (auto [caption, field] : {std::pair{"FSK offset:", &ids.ti_fsk_offset}, std::pair{"CW offset:", &ids.ti_cw_offset}}) {
        *field = new QLineEdit;
        (*field)->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), *field));
        add_with_hint(offsets_row->box(), SetupLabel(caption), 0.2);
        add_with_hint(offsets_row->box(), *field, 0.1);
        add_with_hint(offsets_row->box(), new QWidget, 0.2);
    }
    page->addWidget(offsets_row);
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("FM pre-emphasis for the broadcast band"));
    using player_controller::FM_PREEMPHASIS_CHOICES;
    // A string_view need not end in a zero byte, so its length is passed along with the pointer.
    const auto choice = [](std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); };
    // These captions come from the shared choices because the handler stores the caption itself as
    // the value.
    ids.button_fm_pe_50 = choice_button(choice(FM_PREEMPHASIS_CHOICES[0]));
    ids.button_fm_pe_75 = choice_button(choice(FM_PREEMPHASIS_CHOICES[1]));
    page->addWidget(
        buttons_row("FM pre-emphasis:", label_size_hint_x, {ids.button_fm_pe_50, ids.button_fm_pe_75}, 0.25));
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("Sound Output"));
    auto* device_row = SetupRow();
    add_with_hint(device_row->box(), SetupLabel("Sound device:"), label_size_hint_x);
    ids.button_sounddevice = new QPushButton;
    ids.button_sounddevice->setFont(local_text_font());
    add_with_hint(device_row->box(), ids.button_sounddevice, 1.0);
    page->addWidget(device_row);
    auto* balance_row = SetupRow();
    add_with_hint(balance_row->box(), SetupLabel("Balance:"), label_size_hint_x);
    add_with_hint(balance_row->box(), slider_line(ids.slider_balance, ids.label_balance, 0.9, 0.1), 1.0);
    page->addWidget(balance_row);
    page->addWidget(SetupGap());

    page->addWidget(SetupHeading("Troubleshooting"));
    auto* keep_open_row = SetupRow();
    add_with_hint(keep_open_row->box(), SetupLabel("Keep sound device open (default OFF):"), 1.0);
    ids.switch_sound_device_keep_open = new QCheckBox;
    add_with_hint(keep_open_row->box(), ids.switch_sound_device_keep_open, 0.2);
    page->addWidget(keep_open_row);
    auto* cushion_row = SetupRow();
    cushion_row->box()->setSpacing(gui::dp(5));
    add_with_hint(cushion_row->box(), SetupLabel("Playback read-ahead:"), label_size_hint_x);
    add_with_hint(cushion_row->box(), slider_line(ids.slider_prefetch_cushion, ids.label_prefetch_cushion, 1.0, 0.15),
                  1.15);
    page->addWidget(cushion_row);
    page->addStretch(1);

    // The ranges have to be set before the first update, since a QSlider cuts a value to the range
    // it has at that moment and starts out with 0 to 99.
    ids.slider_prefetch_cushion->setRange(radio_constants::PREFETCH_CUSHION_SECONDS_MIN,
                                          radio_constants::PREFETCH_CUSHION_SECONDS_MAX);
    ids.slider_tuning_step_spacing->setRange(spectrum_geometry::TUNING_STEP_SPACING_DP_MIN,
                                             spectrum_geometry::TUNING_STEP_SPACING_DP_MAX);
    // The slider works in hundredths of the balance, so -100..100 stands for -1.00..1.00. Keyboard
    // and page steps move by 5, the same grid the handler rounds to.
    ids.slider_balance->setRange(-100, 100);
    ids.slider_balance->setSingleStep(5);
    ids.slider_balance->setPageStep(5);
    // The first part is the exact text in the store, which differs from the caption here: "1.0"
    // belongs to the button that reads "1 Hz".
    fres_buttons = {{"1.0", ids.button_res_10}, {"0.1", ids.button_res_01}, {"0.001", ids.button_res_0001}};
    fm_pe_buttons = {{std::string(player_controller::FM_PREEMPHASIS_CHOICES[0]), ids.button_fm_pe_50},
                     {std::string(player_controller::FM_PREEMPHASIS_CHOICES[1]), ids.button_fm_pe_75}};
    tone_offset_inputs = {{"fsk_offset_hz", ids.ti_fsk_offset}, {"cw_offset_hz", ids.ti_cw_offset}};

    // Fills the page from the store. This needs the ranges and tables set above, and it comes
    // before the signals are connected.
    balance_update();
    sounddevice_update();
    frequency_resolution_update();
    neighbour_channel_update();
    fm_pre_emphasis_update();
    prefetch_cushion_update();
    tone_offsets_update();
    tuning_step_update();

    // Watchers only now, so building the page stores nothing.
    for (const auto& [_, b] : fres_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_frequency_resolution(b); });
    // Both rows share one handler; the key bound here tells it which preference the row belongs
    // to.
    for (auto* b : {ids.button_nc9_9k, ids.button_nc9_10k})
        connect(b, &QPushButton::clicked, this, [this, b] { on_neighbour_channel(NEIGHBOUR_9K, b); });
    for (auto* b : {ids.button_nc10_9k, ids.button_nc10_10k})
        connect(b, &QPushButton::clicked, this, [this, b] { on_neighbour_channel(NEIGHBOUR_10K, b); });
    for (const auto& [step, b] : tuning_step_buttons)
        connect(b, &QPushButton::clicked, this, [this, step = step] { on_finest_tuning_step(step); });
    for (const auto& [_, b] : fm_pe_buttons)
        connect(b, &QPushButton::clicked, this, [this, b = b] { on_fm_preemphasis(b); });
    // An offset is committed on Return and also when the field loses focus, which the event filter
    // catches, so a value typed before clicking elsewhere is kept.
    for (const auto& [_, field] : tone_offset_inputs) {
        connect(field, &QLineEdit::returnPressed, this, [this] { on_tone_offset_commit(); });
        field->installEventFilter(this);
    }
    connect(ids.button_sounddevice, &QPushButton::clicked, this, &DialogSetupPlayer::on_button_sounddevice);
    connect(ids.slider_balance, &QSlider::valueChanged, this, &DialogSetupPlayer::on_slider_balance_update);
    // The toggled signal also fires when code changes the switch, which is why sounddevice_update
    // blocks it.
    connect(ids.switch_sound_device_keep_open, &QCheckBox::toggled, this,
            &DialogSetupPlayer::on_sound_device_keep_open);
    connect(ids.slider_prefetch_cushion, &QSlider::valueChanged, this,
            &DialogSetupPlayer::on_slider_prefetch_cushion);
    connect(ids.slider_tuning_step_spacing, &QSlider::valueChanged, this,
            &DialogSetupPlayer::on_slider_tuning_step_spacing);
}

// Commits both offsets when either field loses focus. The event is then passed on to the base
// class, whose answer is returned, so the field still gets to handle its own focus change.
bool DialogSetupPlayer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut &&
        std::any_of(tone_offset_inputs.begin(), tone_offset_inputs.end(),
                    [&](const auto& input) { return input.second == watched; }))
        on_tone_offset_commit();
    return DialogSettingsPanel::eventFilter(watched, event);
}

// Closing may come before a field has lost focus, so pending valid offsets are stored here.
// Invalid ones are dropped without a message box, which would otherwise open while the page goes
// away.
void DialogSetupPlayer::panel_closing() { on_tone_offset_commit(false); }

void DialogSetupPlayer::on_frequency_resolution(QPushButton* instance)
{
    // Stands if the button is not in the table, so a known value is stored in any case.
    std::string value = "1.0";
    for (const auto& [key, b] : fres_buttons)
        if (b == instance)
            value = key;
    // Stored before the event, so that a listener reading the preference already finds the new
    // value.
    preferences::set_pref("player", "frequency_resolution", value);
    event_callback("on_frequency_resolution_changed");
    frequency_resolution_update();
}

void DialogSetupPlayer::frequency_resolution_update()
{
    // The comparison is by exact text: "0.1" checks its button, while "0.10" or a number instead
    // of text checks none.
    const std::string value = stored_text("frequency_resolution");
    for (const auto& [key, b] : fres_buttons)
        b->setChecked(key == value);
}

void DialogSetupPlayer::on_neighbour_channel(const char* key, QPushButton* instance)
{
    // Saves the caption, such as "9 kHz", under the key of the row. No event is raised for this
    // setting.
    preferences::set_pref("player", key, instance->text().toStdString());
    neighbour_channel_update();
}

void DialogSetupPlayer::neighbour_channel_update()
{
    // Pairs each key with the two buttons of its row; a value that matches neither caption leaves
    // both unchecked.
    for (const auto& [key, row] : {std::pair{NEIGHBOUR_9K, std::pair{ids.button_nc9_9k, ids.button_nc9_10k}},
                                   std::pair{NEIGHBOUR_10K, std::pair{ids.button_nc10_9k, ids.button_nc10_10k}}}) {
        const QString value = QString::fromStdString(stored_text(key));
        row.first->setChecked(row.first->text() == value);
        row.second->setChecked(row.second->text() == value);
    }
}

void DialogSetupPlayer::on_finest_tuning_step(int step_hz)
{
    // Stored as a number of Hz, with no event to the player; the update then moves the check mark.
    preferences::set_pref("player", "finest_tuning_step_hz", step_hz);
    tuning_step_update();
}

void DialogSetupPlayer::on_slider_tuning_step_spacing(int value)
{
    preferences::set_pref("player", "tuning_step_spacing_dp", value);
    tuning_step_update();
}

void DialogSetupPlayer::tuning_step_update()
{
    const auto step = stored("finest_tuning_step_hz");
    // Compared as numbers, so 100 and 100.0 select the same button. An unset or non-numeric step
    // leaves all of them unchecked.
    for (const auto& [step_hz, b] : tuning_step_buttons)
        b->setChecked(step.is_number() && step.get<double>() == step_hz);
    // An unset spacing counts as 0 and is then brought into the allowed range. The limit applies
    // to what is shown; the stored value is not rewritten here.
    const int spacing = std::min(std::max(stored_int("tuning_step_spacing_dp", 0),
                                          spectrum_geometry::TUNING_STEP_SPACING_DP_MIN),
                                 spectrum_geometry::TUNING_STEP_SPACING_DP_MAX);
    set_slider(ids.slider_tuning_step_spacing, spacing);
    ids.label_tuning_step_spacing->setText(QString("%1 dp").arg(spacing));
}

void DialogSetupPlayer::on_tone_offset_commit(bool report)
{
    bool changed = false;
    bool invalid = false;
    for (const auto& [key, field] : tone_offset_inputs) {
        bool ok = false;
        // The conversion fails for an empty field and for a number too large for an int, so both
        // are treated like a value out of range.
        const int value = field->text().trimmed().toInt(&ok, 10);
        if (!ok || value < demodulators::TONE_OFFSET_MIN_HZ || value > demodulators::TONE_OFFSET_MAX_HZ) {
            invalid = true;
            // The other field is still examined, so one bad offset does not keep a good one from
            // being stored.
            continue;
        }
        // Equal values are skipped, so merely leaving a field raises no event.
        if (stored(key.c_str()) != value) {
            preferences::set_pref("player", key, value);
            changed = true;
        }
    }
    // The fields go back to the stored values before the event and before the message box. If the
    // box takes the focus from a field, the commit this causes reads the stored numbers instead of
    // the rejected text.
    tone_offsets_update();
    if (changed)
        event_callback("on_tone_offsets_changed");
    if (invalid && report)
        query_dialog::dialog_ok("Error", "Invalid offset. It is the tone the selected frequency is heard at, " +
                                             std::to_string(demodulators::TONE_OFFSET_MIN_HZ) + " to " +
                                             std::to_string(demodulators::TONE_OFFSET_MAX_HZ) + " Hz.");
}

void DialogSetupPlayer::tone_offsets_update()
{
    for (const auto& [key, field] : tone_offset_inputs) {
        const auto value = stored(key.c_str());
        // Text is taken as it is because dump would put quotes around it; a number such as 1000
        // becomes "1000".
        field->setText(QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump()));
    }
}

void DialogSetupPlayer::on_fm_preemphasis(QPushButton* instance)
{
    // The caption equals the key in fm_pe_buttons, as both are made from the same choices, so the
    // update finds the button again.
    preferences::set_pref("player", "fm_pre-emphasis", instance->text().toStdString());
    fm_pre_emphasis_update();
    event_callback("on_fm_pre_emphasis_changed");
}

void DialogSetupPlayer::fm_pre_emphasis_update()
{
    const std::string value = stored_text("fm_pre-emphasis");
    for (const auto& [key, b] : fm_pe_buttons)
        b->setChecked(key == value);
}

void DialogSetupPlayer::on_sound_device_keep_open(bool active)
{
    // No update is needed, since the switch already shows the new state. The player is told
    // through the same event as for a change of device.
    preferences::set_pref("player", "sound_device_keep_open", active);
    event_callback("on_sound_device_changed");
}

void DialogSetupPlayer::on_button_sounddevice()
{
    // Needed only until the device list exists; after that the popup opens without stopping the
    // player.
    if (!sound_device_enumerator::is_initialized())
        event_callback("halt_player");  // the player lets go of the sound device first
    sound_device_button::ask_then(ids.button_sounddevice, [this] { open_sounddevice_popup(); });
}

void DialogSetupPlayer::open_sounddevice_popup()
{
    const auto& devices = sound_device_enumerator::get_compatible_device_list();
    if (devices.empty()) {
        query_dialog::dialog_ok("Sound Device", "No compatible sound device found.");
        return;
    }
    // The stored text is converted to the form used in the device list, the reverse of stored_name
    // in on_sound_device_chosen.
    const std::string name = sound_device_listing::name_of_stored(stored_text("sound_device"));
    const auto api = stored_api();
    // Name and API must both match, because the name alone does not tell apart entries that share
    // it under different APIs.
    const auto stored_entry = std::find_if(devices.begin(), devices.end(), [&](const auto& device) {
        return device.name == name && device.api == api;
    });
    // Preselects the stored device by its position, so a match on the third entry gives 2; without
    // a match the first entry is preselected. The popup is held by a QPointer, which becomes null
    // once it is destroyed.
    popup = sound_device_popup::open(
        devices, stored_entry == devices.end() ? 0 : static_cast<std::size_t>(stored_entry - devices.begin()),
        local_text_font(), this, [this](std::size_t index) { on_sound_device_chosen(index); });
}

void DialogSetupPlayer::on_sound_device_chosen(std::size_t index)
{
    const auto& devices = sound_device_enumerator::get_compatible_device_list();
    // The list is fetched again here, so the index is checked against it. One past the end stores
    // nothing, and only the caption is refreshed.
    if (index < devices.size()) {
        const auto& chosen = devices[index];
        preferences::set_pref("player", "sound_device", sound_device_listing::stored_name(chosen.name));
        // An absent API is stored as null, which stored_api turns back into an absent value. Name
        // and API are both written before the event, so a listener does not see a new name with an
        // old API.
        preferences::set_pref("player", "sound_device_api",
                              chosen.api ? preferences::Value(*chosen.api) : preferences::Value(nullptr));
        event_callback("on_sound_device_changed");
    }
    sounddevice_update();
}

void DialogSetupPlayer::sounddevice_update()
{
    {
        // Without the blocker, showing the stored state would run on_sound_device_keep_open, which
        // stores it again and announces a device change.
        const QSignalBlocker quiet(ids.switch_sound_device_keep_open);
        ids.switch_sound_device_keep_open->setChecked(stored("sound_device_keep_open") == true);
    }
    const std::string name = sound_device_listing::name_of_stored(stored_text("sound_device"));
    // No stored name means the default device, whose name is shown instead. Qt takes a single
    // ampersand in a button's text as a shortcut mark, so ampersands in device names have to be
    // made literal.
    ids.button_sounddevice->setText(gui::literal_ampersands(QString::fromStdString(
        name.empty() ? sound_device_enumerator::get_default_name() : sounddevice_display_name(name, stored_api()))));
}

std::string DialogSetupPlayer::sounddevice_display_name(const std::string& name, const std::optional<std::string>& api)
{
    if (!sound_device_enumerator::is_initialized())
        return user_text::in_line(name);
    // A device that has the right name but another API does not count as found.
    for (const auto& device : sound_device_enumerator::get_compatible_device_list())
        if (device.name == name && device.api == api)
            return device.display_name;
    return user_text::in_line(name) + " (not available)";
}

void DialogSetupPlayer::on_slider_balance_update(int value)
{
    // The slider moves in steps of 5 (0.05 of balance).
    preferences::set_pref("player", "balance", std::lround(value / 5.0) * 5 / 100.0);
    event_callback("on_balance_changed");
    // Puts the handle on the rounded value, so a drag to 37 ends at 35.
    balance_update();
}

void DialogSetupPlayer::balance_update()
{
    const auto v = stored("balance");
    const double balance = v.is_number() ? v.get<double>() : 0.0;
    // Rounded, not cut off, because decimal fractions are inexact: 0.29 * 100 comes out just below
    // 29.
    set_slider(ids.slider_balance, static_cast<int>(std::lround(balance * 100)));
    // Five characters leave room for a minus sign, so " 0.35" and "-0.35" have the same length.
    ids.label_balance->setText(QString::asprintf("%5.2f", balance));
}

void DialogSetupPlayer::on_slider_prefetch_cushion(int value)
{
    // The slider's range already limits this value, so it is stored unchecked; the update limits
    // what it reads, as the store may hold something else.
    preferences::set_pref("player", "prefetch_cushion_seconds", value);
    event_callback("on_prefetch_cushion_changed");
    prefetch_cushion_update();
}

void DialogSetupPlayer::prefetch_cushion_update()
{
    // An unset or non-numeric value counts as 0 and is then brought into the range, for the
    // display alone.
    const int seconds = std::max(std::min(stored_int("prefetch_cushion_seconds", 0),
                                          radio_constants::PREFETCH_CUSHION_SECONDS_MAX),
                                 radio_constants::PREFETCH_CUSHION_SECONDS_MIN);
    set_slider(ids.slider_prefetch_cushion, seconds);
    ids.label_prefetch_cushion->setText(QString("%1 s").arg(seconds));
}

} // namespace detail

} // namespace dialog_setup_player
