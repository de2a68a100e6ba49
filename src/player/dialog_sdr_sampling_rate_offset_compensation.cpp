/*
 * Lets the user choose how a sampling rate offset is compensated, and runs the built-in
 * calibration in the background. Each choice goes through on_button to the command callback, and
 * the pair of offsets it returns fills the two boxes. In manual mode on_set checks the typed pair
 * and sends it; on_freeze carries the pair shown in file mode over into manual mode. Closing sends
 * one last command with no content. The row order of mode_buttons is shared by the buttons, the
 * commands and the fixed index in on_freeze.
 */
#include "player/dialog_sdr_sampling_rate_offset_compensation.h"

#include "base/constants.h"
#include "base/helpers_numbers.h"
#include "base/import_constants.h"
#include "runtime/clock.h"
#include "ui/gui_widgets.h"
#include "ui/progress_popup.h"
#include "ui/query_dialog.h"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <stdexcept>
#include <thread>

namespace dialog_sdr_sampling_rate_offset_compensation {

namespace {

using Mode = constants::SdrSamplingRateOffsetCompensationMode;
using CM = import_constants::CalibrationMethod;

// Built on the first call, so it does not depend on the order in which the constants of other
// source files are set up.
const std::map<std::string, std::string>& file_compensation_titles()
{
    static const std::map<std::string, std::string> titles = {
        {CM::KNOWN_1, "One known frequency"},   {CM::KNOWN_1_ABS, "One known frequency, absolute"},
        {CM::KNOWN_2, "Two known frequencies"}, {CM::PASSIVE, "Passive"},
        {CM::PASSIVE_10K, "Passive-10k"},       {CM::MANUAL, "Manual"},
        {"CSV", "Pelkora generated"}};
    return titles;
}

// Bound for both offsets, with only the upper end included: 500 is accepted, -500 is refused and
// -499.9 is accepted.
constexpr double LIMIT = 500;

}  // namespace

// The order is fixed: rows 1 and 2 are adjusted by index here, and on_freeze selects row 3.
// Without a stored compensation, or with OFF, row 1 stays visible but disabled. With KNOWN_1 it is
// enabled and reads "Use Import Compensation: (One known frequency)".
std::array<ModeButton, 4> mode_buttons(const std::optional<std::string>& file_compensation, bool passive_possible)
{
    std::array<ModeButton, 4> rows = {{{std::string(Mode::OFF), "No Compensation", false},
                                       {std::string(Mode::FILE), "Use stored Compensation: (not available)", false},
                                       {std::string(Mode::BUILTIN), "Ostrela built-in passive compensation", false},
                                       {std::string(Mode::MANUAL), "Manual compensation", false}}};
    if (file_compensation && *file_compensation != CM::OFF) {
        // Compensation done by the hardware is only displayed: the row gets its text but cannot be
        // clicked.
        if (*file_compensation == CM::SDR_HW) {
            rows[1].text = "Compensation by SDR hardware";
            rows[1].disabled = true;
        } else {
            const auto it = file_compensation_titles().find(*file_compensation);
            rows[1].text =
                "Use Import Compensation: (" + (it == file_compensation_titles().end() ? "???" : it->second) + ")";
        }
    } else {
        rows[1].disabled = true;
    }
    if (!passive_possible) {
        rows[2].text = "Ostrela built-in passive compensation (MW only)";
        rows[2].disabled = true;
    }
    return rows;
}

// Both texts are parsed before either range is checked, and the first failure is thrown. on_set
// and on_freeze show the exception's text to the user as it stands, so it must stay readable.
std::pair<double, double> manual_values(const std::string& abs_text, const std::string& lin_text)
{
    const auto absolute = helpers::to_real(abs_text);
    if (!absolute)
        throw std::invalid_argument("Absolute offset is not a floating point number");
    const auto linear = helpers::to_real(lin_text);
    if (!linear)
        throw std::invalid_argument("Linear offset is not a floating point number");
    // NaN compares false and is refused as out of range
    if (!(*absolute > -LIMIT && *absolute <= LIMIT))
        throw std::invalid_argument("Absolute offset is out of range");
    if (!(*linear > -LIMIT && *linear <= LIMIT))
        throw std::invalid_argument("Linear offset is out of range");
    return {*absolute, *linear};
}

DialogSdrClockCompensation::DialogSdrClockCompensation(std::function<void()> close_callback,
                                                       CommandCallback command_callback, bool passive_possible,
                                                       const std::optional<std::string>& file_compensation,
                                                       const std::string& sdr_clock_drift_compensation,
                                                       QWidget* parent)
    : QWidget(parent), close_callback_(std::move(close_callback)), command_callback_(std::move(command_callback))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    // Must stay in the row order of mode_buttons, as the loop below pairs them by index.
    const char* ids[] = {"button_compensation_off", "button_compensation_file", "button_compensation_builtin",
                         "button_compensation_manual"};
    const auto rows = mode_buttons(file_compensation, passive_possible);
    for (int i = 0; i < 4; ++i) {
        auto* b = new QPushButton(QString::fromStdString(rows[i].text));
        b->setObjectName(ids[i]);
        b->setCheckable(true);
        b->setFixedHeight(gui::dp(35));
        b->setDisabled(rows[i].disabled);
        // i is captured by value, because the loop variable is gone by the time a button is
        // clicked.
        connect(b, &QPushButton::clicked, this, [this, i] { on_button(i); });
        layout->addWidget(b);
        buttons[i] = b;
        commands[i] = rows[i].mode;
    }
    layout->addSpacing(gui::dp(10));

    auto* row_widget = new QWidget;
    row_widget->setAutoFillBackground(true);
    QPalette palette = row_widget->palette();
    palette.setColor(QPalette::Window, QColor(60, 60, 60));
    row_widget->setPalette(palette);
    row_widget->setFixedHeight(gui::dp(45));
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    row->setSpacing(gui::dp(10));
    auto* abs_label = new QLabel("Deviation Offset abs (Hz):");
    abs_label->setFixedWidth(gui::dp(180));
    abs_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(abs_label);
    // The boxes start read-only and the two buttons below start disabled; on_button opens what the
    // chosen mode allows.
    auto box = [&](const char* id) {
        auto* e = new QLineEdit;
        e->setObjectName(id);
        e->setFixedWidth(gui::dp(85));
        e->setReadOnly(true);
        return e;
    };
    edit_offset_abs = box("edit_offset_abs");
    row->addWidget(edit_offset_abs);
    auto* lin_label = new QLabel("Offset lin (Hz/MHz):");
    lin_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(lin_label, 1);
    edit_offset_lin = box("edit_offset_lin");
    row->addWidget(edit_offset_lin);
    auto button = [&](const char* id, const char* text, void (DialogSdrClockCompensation::*slot)()) {
        auto* b = new QPushButton(text);
        b->setObjectName(id);
        b->setFixedWidth(gui::dp(50));
        b->setEnabled(false);
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
        return b;
    };
    button_set = button("button_set", "Set", &DialogSdrClockCompensation::on_set);
    button_freeze = button("button_freeze", "Freeze", &DialogSdrClockCompensation::on_freeze);
    layout->addWidget(row_widget);
    layout->addStretch(1);
    auto* close = new QPushButton("Close");
    close->setObjectName("button_close");
    close->setFixedHeight(gui::dp(35));
    connect(close, &QPushButton::clicked, this, &DialogSdrClockCompensation::on_close);
    layout->addWidget(close);

    // Selecting the current mode calls the command callback from within this constructor, so the
    // callback must be ready by then. If no row matches, no button is checked and the boxes stay
    // empty.
    for (int i = 0; i < 4; ++i)
        if (commands[i] == sdr_clock_drift_compensation)
            on_button(i);
}

void DialogSdrClockCompensation::on_button(int index)
{
    // All four are set, because a click on a checkable button toggles it: a second click on the
    // active mode would otherwise uncheck it. setChecked does not emit clicked, so this does not
    // call itself again.
    for (int i = 0; i < 4; ++i)
        buttons[i]->setChecked(i == index);
    // No values are passed, only the mode; the boxes then show whatever pair the callback answers
    // with.
    set_parameters(command_callback_(std::string(EXECUTE), commands[index], std::nullopt));
    const bool manual = commands[index] == Mode::MANUAL;
    button_set->setEnabled(manual);
    edit_offset_abs->setReadOnly(!manual);
    edit_offset_lin->setReadOnly(!manual);
    // Freezing starts from the stored compensation, so it is offered in file mode only.
    button_freeze->setEnabled(commands[index] == Mode::FILE);
}

void DialogSdrClockCompensation::set_parameters(const Pair& parameters)
{
    QLineEdit* boxes[] = {edit_offset_abs, edit_offset_lin};
    // A missing value empties its box. Others are rounded to four decimals, 1.23456 to "1.2346",
    // and since on_set and on_freeze read the boxes back, the rounded number is what they send.
    for (int i = 0; i < 2; ++i)
        boxes[i]->setText(parameters[i] ? QString::fromStdString(fmt::format("{:.4f}", *parameters[i])) : QString());
}

void DialogSdrClockCompensation::on_set()
{
    std::pair<double, double> values;
    try {
        // A refused pair is reported and goes no further: the callback is not called and the typed
        // texts stay for correction.
        values = manual_values(edit_offset_abs->text().toStdString(), edit_offset_lin->text().toStdString());
    } catch (const std::invalid_argument& e) {
        query_dialog::dialog_ok("Invalid Input", e.what());
        return;
    }
    // The boxes are filled again from the answer, so they show the pair the callback returned and
    // not the text as typed.
    set_parameters(command_callback_(std::string(EXECUTE), std::string(Mode::MANUAL),
                                     std::array<double, 2>{values.first, values.second}));
}

void DialogSdrClockCompensation::on_freeze()
{
    // Kept before the mode changes, because on_button fills the boxes with the callback's answer
    // for manual mode.
    const QString abs_text = edit_offset_abs->text();
    const QString lin_text = edit_offset_lin->text();
    // a pair that cannot be set stays in FILE: MANUAL would show texts it does not apply
    try {
        manual_values(abs_text.toStdString(), lin_text.toStdString());
    } catch (const std::invalid_argument& e) {
        query_dialog::dialog_ok("Invalid Input", e.what());
        return;
    }
    // Index 3 is the manual row. This also makes the boxes editable and disables Freeze.
    on_button(3);
    // Puts the frozen texts back over that answer, so that on_set reads and sends them.
    edit_offset_abs->setText(abs_text);
    edit_offset_lin->setText(lin_text);
    on_set();
}

void DialogSdrClockCompensation::on_close()
{
    // Three empty arguments tell the callback that the dialog is closing. The close callback comes
    // last, as it dismisses the popup that holds this widget.
    command_callback_(std::nullopt, std::nullopt, std::nullopt);
    close_callback_();
}

QPointer<DialogSdrClockCompensation> show_dialog(CommandCallback command_callback, bool passive_possible,
                                                 const std::optional<std::string>& file_compensation,
                                                 const std::string& sdr_clock_drift_compensation,
                                                 gui::PopupHost* host)
{
    // The content needs a way to close the popup, but the popup is made from the content. The
    // shared holder is empty at first and filled once the popup exists; its QPointer turns null if
    // the popup is deleted.
    auto popup = std::make_shared<QPointer<gui::Popup>>();
    auto* content = new DialogSdrClockCompensation(
        [popup] {
            if (*popup)
                (*popup)->dismiss();
        },
        std::move(command_callback), passive_possible, file_compensation, sdr_clock_drift_compensation);
    *popup = gui::modal_popup("SDR Sampling Rate Offset Compensation", content, QSize(680, 315));
    (*popup)->open(host);
    // Returned as a QPointer, so the caller's copy turns null once the dialog is deleted.
    return content;
}

void calibrate_builtin_in_background(std::shared_ptr<const data_container::DataContainer> dc,
                                     std::function<void(const sdr_clock_calibration::Result&)> done,
                                     const QObject* receiver, gui::PopupHost* host)
{
    auto progress = std::make_shared<progress_popup::ProgressPopup>("Estimating the sampling rate offset...",
                                                                    QSize(400, 120), std::function<void()>{},
                                                                    QString(), host);
    Clock& clock = Clock::instance();
    QPointer<const QObject> alive(receiver);
    // Kept separately, because a null pointer alone cannot tell "no receiver was given" from "the
    // receiver has been deleted".
    const bool with_receiver = receiver != nullptr;
    // The thread shares ownership of the data, so the caller may let go of it during the
    // calculation. The lambda is mutable because it moves its captures on into the posted call.
    std::thread([dc = std::move(dc), done = std::move(done), progress, alive, with_receiver, &clock]() mutable {
        sdr_clock_calibration::Result result = sdr_clock_calibration::calibrate_builtin(*dc);
        // the popup goes with the posted call: it is let go on the GUI thread only
        clock.post([result = std::move(result), done = std::move(done), progress = std::move(progress), alive,
                    with_receiver] {
            // Dismissed before the receiver is checked, so the progress popup also goes away when
            // nobody wants the result any more.
            progress->dismiss();
            if (with_receiver && !alive)
                return;
            // A failure is shown and still handed to `done`, which therefore has to look at
            // result.success itself.
            if (!result.success)
                query_dialog::dialog_ok(result.title, result.message);
            done(result);
        });
    }).detach();
}

}  // namespace dialog_sdr_sampling_rate_offset_compensation
