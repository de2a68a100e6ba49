// The "Manual Tuning" popup: a frequency typed in kHz (or taken from a
// reference frequency button) and a minute of the analysis chosen on a date
// slider, or the live edge of a running live capture; Play reports them to
// the window, Cancel and Escape report nothing chosen.
#pragma once

#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "runtime/clock.h"
#include "ui/gui_popup.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace dialog_manual_tuning {

using Date = helpers::DateTime;
// An integer frequency (a typed digit) or a real one, kHz.
using Number = helpers::FrequencyKhz;

// What "manual_tuning_execute" carries: after Play the frequency, the
// moment of the slider's step (also when live) and the live flag; after
// Cancel or a close request no frequency, no moment and live false.
struct Payload {
    std::optional<double> frequency_khz;
    std::optional<Date> date;
    bool live = false;
};

using Callback = std::function<void(const std::string& command, const Payload& data)>;

// A number as the dialog writes it: an integer's digits, a real's shortest
// round-trip text with at least one decimal ("1370.0", "1549.31").
std::string number_text(Number value);

// The frequency field's text checked for Play: the frequency in kHz, or the
// message of the "Illegal Input" box. min and max (kHz) belong to the range.
struct FrequencyCheck {
    std::optional<double> frequency_khz;
    std::string message;
};
FrequencyCheck check_frequency(std::string_view text, double frequency_khz_min, double frequency_khz_max);

struct Options {
    std::optional<Number> frequency_khz;
    double frequency_khz_min = 0;
    double frequency_khz_max = 0;
    Date date;
    Date date_begin;
    Date date_end;
    std::vector<double> reference_frequencies_hz;
    // true: the field's text is selected once it has the focus; false: the
    // cursor stands after its last character
    bool select_input = true;
    // a live capture runs: the live switch is offered
    bool live_available = false;
    // the player plays live now (ignored without a live capture)
    bool live_active = false;
};

// The popup's content.
class ManualTuningDialog : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    ManualTuningDialog(Callback callback, const Options& options);

    // ok: Play (also Enter in the frequency field) or Cancel.
    void on_play(bool ok);
    void ostrela_close_request() override { on_play(false); }
    // A reference frequency button: its frequency goes into the field.
    void on_frequency(double frequency_khz);
    void on_slider_date(int value);
    void on_live_switch(bool value);
    void set_live(bool live);
    // The slider's step of that moment, limited to the analysis.
    void set_slider_date(Date date);
    // Starts the focus steps: the frequency field takes the focus (its text
    // selected, or the cursor at its end), tried again every 50 ms for 2 s.
    void focus_input();
    void set_input_focus();
    void set_input_focus_recheck();

    Date date() const { return date_; }
    bool live() const { return live_; }
    // The last step: minutes from the first to the last moment.
    int steps() const { return steps_; }

private:
    Callback callback_;
    double frequency_khz_min_;
    double frequency_khz_max_;
    bool select_input_;
    Date date_;
    Date date_begin_;
    Date date_end_;
    bool live_available_;
    bool live_ = false;
    bool syncing_ = false;
    int steps_ = 0;
    QLineEdit* frequency_;
    QLineEdit* date_field_;
    QPushButton* live_switch_ = nullptr;
    QSlider* date_slider_;
    ClockEvent focus_event_;
    double focus_since_ = 0;  // Clock::now() when the focus steps began
};

// Opens the popup (680 x 240 dp, 275 dp with reference frequencies; a press
// outside does not close it) and returns at once. dialog_callback gets
// "manual_tuning_execute" once, after the popup has closed. While a dialog
// is open it takes the focus again instead, and these arguments are dropped.
void show_dialog(Callback dialog_callback, const Options& options, gui::PopupHost* host = nullptr);

// The open dialog's popup, else none.
gui::Popup* open_popup();

} // namespace dialog_manual_tuning
