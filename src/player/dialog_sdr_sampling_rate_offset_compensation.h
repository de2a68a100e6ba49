// The player's "SDR Sampling Rate Offset Compensation" popup: the four ways
// playback compensates the receiver's clock offset, the pair in force, the
// manual pair typed and set, and the stored calibration frozen into it. The
// popup keeps no compensation: each choice goes to the main window's command
// callback, whose answer it shows. Also the built-in estimate run off the GUI
// thread behind a progress popup.
#pragma once

#include "analysis/data_container.h"
#include "analysis/sdr_clock_calibration.h"
#include "ui/gui_popup.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QLineEdit;
class QPushButton;

namespace dialog_sdr_sampling_rate_offset_compensation {

// (absolute Hz, linear Hz/MHz); an element is none while unknown.
using Pair = std::array<std::optional<double>, 2>;
// (command, data, values) -> the pair in force. Close sends no command and no data.
using CommandCallback = std::function<Pair(const std::optional<std::string>& command,
                                           const std::optional<std::string>& data,
                                           const std::optional<std::array<double, 2>>& values)>;

inline constexpr const char* EXECUTE = "sdr_clock_compensation_execute";

struct ModeButton {
    std::string mode;  // OFF, FILE, BUILTIN, MANUAL
    std::string text;
    bool disabled = false;
};

// The four mode buttons for the method stored in the analysis (none: no
// calibration) and whether the built-in estimate can work on it.
std::array<ModeButton, 4> mode_buttons(const std::optional<std::string>& file_compensation, bool passive_possible);

// The typed pair (absolute, linear), each above -500 and at most 500; throws
// std::invalid_argument with the popup's complaint.
std::pair<double, double> manual_values(const std::string& abs_text, const std::string& lin_text);

class DialogSdrClockCompensation : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    DialogSdrClockCompensation(std::function<void()> close_callback, CommandCallback command_callback,
                               bool passive_possible, const std::optional<std::string>& file_compensation,
                               const std::string& sdr_clock_drift_compensation, QWidget* parent = nullptr);

    void on_button(int index);
    // Shows the pair with four decimals; a none element empties its box.
    void set_parameters(const Pair& parameters);
    void on_set();
    void on_freeze();
    void on_close();
    void ostrela_close_request() override { on_close(); }

    std::array<QPushButton*, 4> buttons{};
    std::array<std::string, 4> commands;
    QLineEdit* edit_offset_abs;
    QLineEdit* edit_offset_lin;
    QPushButton* button_set;
    QPushButton* button_freeze;

private:
    std::function<void()> close_callback_;
    CommandCallback command_callback_;
};

// Opens the popup (default host when null) and answers its content, so that
// the window can show a pair that arrives later (the built-in estimate).
QPointer<DialogSdrClockCompensation> show_dialog(CommandCallback command_callback, bool passive_possible,
                                                 const std::optional<std::string>& file_compensation,
                                                 const std::string& sdr_clock_drift_compensation,
                                                 gui::PopupHost* host = nullptr);

// Runs the built-in estimate of the analysis on a thread of its own behind a
// progress popup; on the GUI thread it then closes the popup, shows a failure
// in a message box (title, message) and hands the result to done, unless
// receiver (when given) is gone by then.
void calibrate_builtin_in_background(std::shared_ptr<const data_container::DataContainer> dc,
                                     std::function<void(const sdr_clock_calibration::Result&)> done,
                                     const QObject* receiver = nullptr, gui::PopupHost* host = nullptr);

}  // namespace dialog_sdr_sampling_rate_offset_compensation
