// The main window's keyboard: the key map, the guards around it and the
// moves of the player it makes.
#include "base/time_navigation.h"
#include "live/live_data_container.h"
#include "overview/analysis_interface.h"
#include "panels/log_widget.h"
#include "panels/notebook_widget.h"
#include "player/player_controller.h"
#include "radio/demodulators.h"
#include "runtime/clock.h"
#include "ui/gui_popup.h"
#include "ui/status_bar.h"
#include "window/ostrelaWindow.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <array>
#include <map>

namespace ostrelaWindow {

namespace {

// With Ctrl: the diversity buttons.
const std::map<std::string, std::string, std::less<>> DIVERSITY_KEYS = {
    {"m", "max"}, {"o", "nc"}, {"p", "map"}, {"i", "invert"}, {"b", "ab"}, {"r", "reset"},
};

// A held date key steps at most this often.
constexpr double kRepeatDelaySeconds = 0.25;

bool has(const std::vector<std::string>& modifiers, std::string_view name)
{
    return std::find(modifiers.begin(), modifiers.end(), name) != modifiers.end();
}

// A field that takes what is typed.
bool typing(const QWidget* focus)
{
    // A read-only field does not count as typing, so the shortcuts go on working while one has the
    // focus.
    if (const auto* line = qobject_cast<const QLineEdit*>(focus))
        return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(focus))
        return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    // A spin box counts whether or not it is read-only. With no focus widget the casts all give
    // null, and the answer is false.
    return qobject_cast<const QAbstractSpinBox*>(focus) != nullptr;
}

// Hands the key presses meant for the window to its key map. Text fields
// keep their typing; a key the map knows is taken from the widget with the
// focus, so a focused button does not act on it too.
class KeyboardFilter final : public QObject {
public:
    // The window is the QObject parent and deletes the filter with its other children, so nothing
    // else has to.
    explicit KeyboardFilter(OstrelaWindow& window) : QObject(&window), w(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        // a press travels up the parents: only its first receiver counts
        QWidget* focus = QApplication::focusWidget();
        // The filter is installed on the whole application, so presses for other windows pass
        // through here too and are let go. Without a focus widget the window itself must be the
        // receiver.
        if (watched != (focus ? static_cast<QObject*>(focus) : &w) || (focus && focus->window() != &w))
            return false;
        if (typing(focus))
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return presses the focused button (Space is the key map's play/pause),
        // in a popup as well
        if (auto* button = qobject_cast<QAbstractButton*>(focus);
            button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // A held key clicks once, as its repeats are ignored. The press is consumed even if
            // the button is disabled, so Return never gets past a focused button.
            if (button->isEnabled() && !key->isAutoRepeat())
                button->click();
            return true;
        }
        const auto keycode = OstrelaWindow::keycode_of(*key);
        // These presses go on to the widget untouched: keys that keycode_of() has no name for,
        // Escape, and anything pressed while a popup, the log or the notebook editor has the
        // keyboard.
        if (keycode.second.empty() || keycode.second == "escape" || w.keyboard_owned_elsewhere())
            return false;
        // The key map learns of Ctrl and Shift and of no other modifier.
        std::vector<std::string> modifiers;
        if (key->modifiers().testFlag(Qt::ControlModifier))
            modifiers.emplace_back("ctrl");
        if (key->modifiers().testFlag(Qt::ShiftModifier))
            modifiers.emplace_back("shift");
        w.on_keyboard_down(keycode, modifiers);
        // A named key counts as handled here even if on_keyboard_down() found no use for it.
        return true;
    }

private:
    OstrelaWindow& w;
};

} // namespace

void OstrelaWindow::bind_keyboard()
{
    // One filter is made and reused. Qt keeps a single entry for a filter installed twice, so
    // binding again does not make a press act twice.
    if (!keyboard_filter_)
        keyboard_filter_ = new KeyboardFilter(*this);
    qApp->installEventFilter(keyboard_filter_);
}

// Pairs the Qt key with the name the key map compares. A key without a name gets an empty string,
// which the filter passes on.
OstrelaWindow::Keycode OstrelaWindow::keycode_of(const QKeyEvent& event)
{
    const int key = event.key();
    static const std::map<int, const char*> named = {
        {Qt::Key_Up, "up"},         {Qt::Key_Down, "down"},         {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},   {Qt::Key_PageUp, "pageup"},     {Qt::Key_PageDown, "pagedown"},
        {Qt::Key_Home, "home"},     {Qt::Key_End, "end"},           {Qt::Key_Space, "spacebar"},
        {Qt::Key_Escape, "escape"}, {Qt::Key_Plus, "+"},
    };
    if (const auto it = named.find(key); it != named.end())
        return {key, it->second};
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Keypad and top row share the same Qt key and differ in the modifier alone: Key_7 gives
        // "7", and "numpad7" with KeypadModifier.
        const std::string digit(1, static_cast<char>('0' + (key - Qt::Key_0)));
        return {key, event.modifiers().testFlag(Qt::KeypadModifier) ? "numpad" + digit : digit};
    }
    // Letters come out in lower case with or without Shift, so code that cares about Shift has to
    // read the modifiers.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return {key, std::string(1, static_cast<char>('a' + (key - Qt::Key_A)))};
    return {key, ""};
}

// Returns true when the key may act now, and only then notes key and time. A refused repeat leaves
// the time alone, otherwise a held key would keep postponing itself: after a step at 0 s, repeats
// at 0.1 and 0.2 s are refused and one at 0.3 s passes. A different key passes at once.
bool OstrelaWindow::keyboard_delayed_repetition(const Keycode& keycode)
{
    const double now = Clock::instance().now();
    if (keycode == last_key_keycode && now - last_key_time < kRepeatDelaySeconds)
        return false;
    last_key_keycode = keycode;
    last_key_time = now;
    return true;
}

bool OstrelaWindow::keyboard_owned_elsewhere() const
{
    // It is enough that the log widget exists; the notebook takes the keyboard only while it is
    // being edited.
    if (popup_host_->frontmost() || _log_widget)
        return true;
    return notebook_widget && notebook_widget->is_edit_mode();
}

// Falls back to the beginning of the analysis when the player has no date, and is empty when that
// is unknown too.
std::optional<OstrelaWindow::Date> OstrelaWindow::player_date_or_begin() const
{
    if (const auto date = coordinates_player.date())
        return date;
    return dc ? dc->date_begin : std::nullopt;
}

// The first match wins, so the order of the tests is part of the key map. Ctrl combinations are
// looked at before plain letters: Ctrl+N reaches the notebook, while N alone steps to the next
// frequency. Keys handled before the position test also work when the player has no position.
void OstrelaWindow::on_keyboard_down(const Keycode& keycode, const std::vector<std::string>& modifiers)
{
    const std::string& key = keycode.second;
    // Escape belongs to the popup in front (the popup host)
    if (key == "escape" || keyboard_owned_elsewhere())
        return;
    const bool ctrl = has(modifiers, "ctrl");
    const bool shift = has(modifiers, "shift");
    if (key == "+") {
        ask_log_frequency();
        return;
    }
    // Ctrl or not; no later test takes a digit
    if ((key >= "0" && key <= "9") || (key >= "numpad0" && key <= "numpad9")) {
        // The range test compares text: "numpad3" lies between "numpad0" and "numpad9", and no
        // other name made by keycode_of() falls into either range.
        on_digit_key(key);
        return;
    }
    if (ctrl) {
        if (key == "n") {
            on_show_hide_notebook_widget();
            return;
        }
        if (key == "a") {
            show_notebook_widget(true);
            return;
        }
        if (key == "l") {
            on_show_logbook_widget();
            return;
        }
        if (key == "d") {
            on_show_database_widget();
            return;
        }
        if (key == "t") {
            on_toggle_log_tags();
            return;
        }
        if (key == "left" || key == "right") {
            if (overview_->pan_page(key == "right")) {
                // The picture has moved under a resting cursor, so its position is reported again.
                // That position counts y from the bottom: at a height of 300, a y of 40 becomes
                // 260.
                const QPoint pos = overview_->mapFromGlobal(QCursor::pos());
                on_mouse_pos({static_cast<double>(pos.x()), static_cast<double>(overview_->height() - pos.y())});
            }
            // Returns even if nothing was panned, so that Ctrl with an arrow does not go on to
            // change the channel.
            return;
        }
    }
    // Without a position the remaining keys do nothing, play/pause and mute included. The date
    // read below relies on this test.
    if (!coordinates_player.is_valid())
        return;
    const auto current_freq = player->player_frequency_khz();
    const Date position_date = *coordinates_player.date();
    Date new_date = position_date;
    if (ctrl) {
        // Has to come before the plain letters, as B and others have a second meaning without
        // Ctrl. Shift matters for "max" alone, which it turns into "null". A Ctrl letter missing
        // from the map goes on to the tests below.
        if (const auto it = DIVERSITY_KEYS.find(key); it != DIVERSITY_KEYS.end()) {
            player->diversity_shortcut(it->second == "max" && shift ? "null" : it->second);
            return;
        }
    }
    if (key == "up" || key == "down" || key == "pageup" || key == "pagedown") {
        if (!keyboard_delayed_repetition(keycode))
            return;
        if (key == "up")
            new_date = time_navigation::step_backward(new_date, modifiers);
        else if (key == "down")
            new_date = time_navigation::step_forward(new_date, modifiers);
        else if (key == "pageup")
            new_date = time_navigation::previous_half_hour(new_date);
        else
            new_date = time_navigation::next_half_hour(new_date);
        // A step that leaves the date where it was would only apply the same position again.
        if (!current_freq || new_date == position_date)
            return;
        apply_keyboard_position(*current_freq, new_date, true);
        return;
    }
    if (key == "left" || key == "right") {
        step_channel(key);
        return;
    }
    if (key == "b" || key == "n") {
        step_channel(key == "b" ? "back" : "next");
        return;
    }
    // Ctrl is excluded so that an unused Ctrl combination does not switch the demodulator. A
    // letter in KEYS is taken here and never reaches the tests below.
    if (!ctrl && key.size() == 1) {
        if (const auto it = demodulators::KEYS.find(key[0]); it != demodulators::KEYS.end()) {
            player->set_demodulator(it->second);
            return;
        }
    }
    if (key == "spacebar")
        player->toggle_play_pause();
    else if (key == "end")
        on_return_to_live_key();
    else if (key == "home")
        on_go_to_start_key();
    else if (key == "q")
        player->toggle_mute();
    else if (key == "h")
        overview_->hide_player_marker();
    else if (key == "t" && !ctrl) {
        // T alone switches the test off and Shift+T switches it on, so pressing it again does not
        // toggle.
        player->set_test(shift);
        status_bar->set_info_text(shift ? "Test enabled" : "Test disabled");
    } else if (key == "x")
        player->toggle_cochannel_eliminator();
}

// Left and right follow the channel raster and add the result to the frequency history; back and
// next move within that history. Returns true only if a different frequency was applied. The
// raster is required for the history steps too.
bool OstrelaWindow::step_channel(const std::string& step)
{
    const auto* interface = analysis_interface();
    if (!coordinates_player.is_valid() || !interface || !interface->channel_raster())
        return false;
    const auto current_freq = player->player_frequency_khz();
    std::optional<double> new_freq;
    if (step == "left" || step == "right") {
        new_freq = interface->get_next_frequency(current_freq, step == "right");
        if (!new_freq)
            return false;
        frequency_hist.set(*new_freq);
    } else {
        new_freq = step == "back" ? frequency_hist.previous() : frequency_hist.next();
    }
    if (!new_freq || new_freq == current_freq)
        return false;
    apply_keyboard_position(*new_freq, *coordinates_player.date(), false, true);
    return true;
}

void OstrelaWindow::apply_keyboard_position(double new_freq, Date new_date, bool manual_mode, bool frequency_step,
                                            bool settle)
{
    update_side_panels(new_freq, new_date, settle);
    const bool placeholder = live_data_container::is_live_container(dc.get());
    // A channel step keeps live playback live, while a date step leaves it for the recorded
    // moment. If tune_live() refuses, the code goes on to recorded playback, except with the empty
    // live analysis.
    const bool live = (frequency_step && player->playback_is_live) || placeholder;
    if (live && player->tune_live(new_freq)) {
        coordinates_player.set(new_freq, coordinates_player.date());
        return;
    }
    // the empty live analysis has no moment to play
    if (placeholder) {
        coordinates_player.set(new_freq, coordinates_player.date());
        return;
    }
    // A playing player restarts at the new position; a stopped one is moved and stays stopped.
    if (player->is_playing())
        player->restart_player_in_session(new_freq, new_date, manual_mode, true);
    else
        move_player_to(new_freq, new_date, manual_mode);
}

// Tries three ways in order: retune the running playback, move from the present position, and,
// without a position, tune live. If none applies, nothing changes. A wheel turn is passed on to
// the side panels as settle.
void OstrelaWindow::tune_frequency(double frequency_khz, bool by_wheel)
{
    if (player->retune_playback(frequency_khz)) {
        update_side_panels(frequency_khz, std::nullopt, by_wheel);
        return;
    }
    if (coordinates_player.is_valid()) {
        apply_keyboard_position(frequency_khz, *coordinates_player.date(), false, true, by_wheel);
        return;
    }
    if (player->playback_is_live && player->tune_live(frequency_khz)) {
        coordinates_player.set(frequency_khz, coordinates_player.date());
        update_side_panels(frequency_khz, std::nullopt, by_wheel);
    }
}

void OstrelaWindow::move_player_to(double frequency_khz, Date date, bool manual_mode)
{
    // Clamped first, so that player, coordinates and marker all get the same date.
    date = clamp_date(date);
    player->forget_live_pause();
    player->set_date(date, manual_mode);
    player->send_player_parameters(frequency_khz, date);
    coordinates_player.set(frequency_khz, date);
    update_player_marker();
}

// With an analysis from 10:00 to 12:00, 12:30 becomes 12:00 and 9:00 becomes 10:00. If either end
// is unknown the date is returned unchanged.
OstrelaWindow::Date OstrelaWindow::clamp_date(Date date) const
{
    if (!dc || !dc->date_begin || !dc->date_end)
        return date;
    return std::min(*dc->date_end, std::max(date, *dc->date_begin));
}

} // namespace ostrelaWindow
