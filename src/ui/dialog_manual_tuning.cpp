/*
 * Runs the manual tuning dialog as one popup at a time, with the popup and the caller's callback
 * held in two file-level variables. Inside the dialog a moment is a slider position, counted in
 * minutes from the start of the range, and the last position doubles as the live edge. Slider and
 * live switch both end in set_live, which brings the switch and the date text into line. Play
 * checks the typed frequency, and both buttons then report through a free function that closes the
 * popup before it calls the caller.
 */
#include "ui/dialog_manual_tuning.h"

#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/json_writer.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <chrono>

namespace dialog_manual_tuning {

namespace {

using std::chrono::minutes;

constexpr int kLabelWidth = 120;
constexpr int kLiveBoxWidth = 150;
constexpr int kLiveLabelWidth = 50;
constexpr int kWidth = 680;
constexpr int kHeight = 240;
constexpr int kButtonRowHeight = 35;
constexpr double kFocusDelay = 0.05;
// the focus steps give up after this long (s): the window may never get it
constexpr double kFocusGiveUp = 2.0;
// Play and Cancel send the same command; a receiver tells them apart by whether the payload has a
// frequency.
const char* const kCommand = "manual_tuning_execute";

// Turns null by itself when the popup is deleted; report also clears it, so a non-null value means
// that nothing has been reported yet.
QPointer<gui::Popup> g_popup;
Callback g_dialog_callback;

// Dismisses the popup, then reports to the window.
void report(const std::string& command, const Payload& data)
{
    if (g_popup)
        g_popup->dismiss();
    g_popup = nullptr;
    // Both globals are emptied before the call, so a callback that opens the dialog again finds no
    // old popup and its new callback is not wiped afterwards.
    const Callback callback = std::move(g_dialog_callback);
    g_dialog_callback = nullptr;
    if (callback)
        callback(command, data);
}

// The moment cut to its minute.
Date to_minute(Date date) { return std::chrono::floor<minutes>(date); }

// Whole minutes from `from` to `to`, the fraction dropped (towards zero).
long long minutes_between(Date from, Date to)
{
    return std::chrono::duration_cast<minutes>(to - from).count();
}

QString qtext(const std::string& text) { return QString::fromStdString(text); }

// A row of the dialog: its share of the height is the row's whole height.
QHBoxLayout* add_row(QVBoxLayout* box)
{
    auto* row = new QWidget;
    box->addWidget(row, 1);
    return gui::hbox(row);
}

template <typename W>
W* filling(W* widget)
{
    // Buttons and line edits keep a fixed height by default; expanding both ways lets them fill
    // their row.
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return widget;
}

} // namespace

std::string number_text(Number value)
{
    if (const auto* whole = std::get_if<long long>(&value))
        return std::to_string(*whole);
    return json_writer::format_real(std::get<double>(value));
}

FrequencyCheck check_frequency(std::string_view text, double frequency_khz_min, double frequency_khz_max)
{
    // Both limits are inclusive. With 531 to 1602, "1370" gives 1370.0, while "1700" gives the
    // message "Frequency must be in range 531.0..1602.0", with decimals because the limits are
    // doubles.
    const auto f = helpers::to_real(text);
    if (!f)
        return {std::nullopt, "Enter a valid frequency in kHz (e.g. 1370 or 1549.31)"};
    // not-a-number passes the number test and fails here
    if (!(frequency_khz_min <= *f && *f <= frequency_khz_max))
        return {std::nullopt, "Frequency must be in range " + number_text(frequency_khz_min) + ".." +
                                  number_text(frequency_khz_max)};
    return {f, {}};
}

ManualTuningDialog::ManualTuningDialog(Callback callback, const Options& options)
    : callback_(std::move(callback)),
      frequency_khz_min_(options.frequency_khz_min),
      frequency_khz_max_(options.frequency_khz_max),
      select_input_(options.select_input),
      date_(to_minute(options.date)),
      date_begin_(to_minute(options.date_begin)),
      date_end_(to_minute(options.date_end)),
      live_available_(options.live_available),
      live_(options.live_available && options.live_active),
      frequency_(new QLineEdit),
      date_field_(new QLineEdit),
      date_slider_(new QSlider(Qt::Horizontal))
{
    // rows 2, 3 (with buttons), 5, 6 and 7 share what the spacers leave
    auto* box = gui::vbox(this, 5);
    gui::add_space(box, 5);

    auto* frequency_row = add_row(box);
    frequency_row->addWidget(gui::fixed_label("Frequency (kHz):", kLabelWidth, Qt::AlignLeft));
    frequency_->setObjectName("frequency");
    frequency_row->addWidget(filling(frequency_), 1);

    auto* frequency_buttons = new QWidget;
    frequency_buttons->setObjectName("frequency_buttons");
    auto* buttons_row = gui::hbox(frequency_buttons);
    box->addWidget(frequency_buttons, options.reference_frequencies_hz.empty() ? 0 : 1);
    // Without reference frequencies the row stays in the layout but takes neither height nor
    // stretch.
    if (options.reference_frequencies_hz.empty())
        frequency_buttons->setFixedHeight(0);
    gui::add_space(box, gui::dp(10));

    auto* date_row = add_row(box);
    date_row->addWidget(gui::fixed_label("Date:", kLabelWidth, Qt::AlignLeft));
    date_field_->setObjectName("date");
    date_field_->setReadOnly(true);
    date_row->addWidget(filling(date_field_), 1);
    auto* live_box = new QWidget;
    live_box->setObjectName("live_box");
    auto* live_row = gui::hbox(live_box);
    date_row->addWidget(live_box);

    auto* slider_row = add_row(box);
    gui::add_space(slider_row, gui::dp(kLabelWidth));
    date_slider_->setObjectName("date_slider");
    slider_row->addWidget(date_slider_, 1);

    auto* button_row = add_row(box);
    auto* cancel = filling(new QPushButton("Cancel"));
    auto* play = filling(new QPushButton("Play"));
    button_row->addWidget(cancel, 1);
    button_row->addWidget(play, 1);
    connect(cancel, &QPushButton::clicked, this, [this] { on_play(false); });
    connect(play, &QPushButton::clicked, this, [this] { on_play(true); });
    connect(frequency_, &QLineEdit::returnPressed, this, [this] { on_play(true); });

    if (options.frequency_khz)
        frequency_->setText(qtext(number_text(*options.frequency_khz)));
    // keys typed before the focus step reach the field too
    setFocusProxy(frequency_);

    // An end before the begin gives 0 steps, which keeps the limits of the clamp in
    // set_slider_date in order. From 12:00 to 13:00 there are 60 steps, that is 61 positions.
    steps_ = static_cast<int>(std::max(0LL, minutes_between(date_begin_, date_end_)));
    date_slider_->setRange(0, steps_);
    date_slider_->setSingleStep(1);
    date_slider_->setPageStep(1);
    // Range and position are set before valueChanged is connected. Otherwise a date on the last
    // step would run on_slider_date and switch to live even when live_active is false.
    set_slider_date(date_);
    connect(date_slider_, &QSlider::valueChanged, this, &ManualTuningDialog::on_slider_date);

    if (live_available_) {
        live_box->setFixedWidth(gui::dp(kLiveBoxWidth));
        live_row->addWidget(gui::fixed_label("Live:", kLiveLabelWidth, Qt::AlignRight));
        live_switch_ = filling(new gui::Switch);
        live_switch_->setObjectName("live_switch");
        live_switch_->setChecked(live_);
        live_row->addWidget(live_switch_, 1);
        connect(live_switch_, &QPushButton::toggled, this, &ManualTuningDialog::on_live_switch);
        // The slider is connected by now, so a move to the end also sets date_ to the last minute
        // through on_slider_date.
        if (live_)
            date_slider_->setValue(steps_);
    } else {
        live_box->setFixedWidth(0);
    }
    // Needed without a live capture too, as this writes the date text for the first time.
    set_live(live_);

    if (!options.reference_frequencies_hz.empty()) {
        std::vector<double> references = options.reference_frequencies_hz;
        std::sort(references.begin(), references.end());
        gui::add_space(buttons_row, gui::dp(kLabelWidth));
        for (const double r : references) {
            // The button for 1370000 Hz reads "1370.0 kHz" and puts "1370.0" into the field.
            const double khz = r / 1000;
            auto* button = filling(new QPushButton(qtext(number_text(khz) + " kHz")));
            buttons_row->addWidget(button, 1);
            connect(button, &QPushButton::clicked, this, [this, khz] { on_frequency(khz); });
        }
    }

    focus_input();
}

void ManualTuningDialog::focus_input()
{
    focus_since_ = Clock::instance().now();
    // The constructor calls this before show_dialog opens the popup, so the focus is requested
    // from a timer and not at once.
    focus_event_ = Clock::instance().schedule_once([this](double) { set_input_focus(); }, kFocusDelay, this);
}

void ManualTuningDialog::set_slider_date(Date date)
{
    // A moment outside the range lands on the nearest end, and date_ is read back from the slider
    // so that the two agree. With a range of 12:00 to 13:00, 13:30 gives k = 90, position 60 and
    // the date 13:00. Once the slider is connected, a changed position also runs on_slider_date
    // and with it the live flag.
    const long long k = minutes_between(date_begin_, date);
    date_slider_->setValue(static_cast<int>(std::clamp<long long>(k, 0, steps_)));
    date_ = date_begin_ + minutes(date_slider_->value());
}

void ManualTuningDialog::on_slider_date(int value)
{
    date_ = date_begin_ + minutes(value);
    // Reaching the last step asks for live and leaving it ends live; set_live refuses the request
    // when no live capture is available.
    set_live(value >= steps_);
}

void ManualTuningDialog::on_live_switch(bool value)
{
    // The toggle came from set_live itself, which is already updating the rest.
    if (syncing_)
        return;
    // A move to the end calls set_live through the slider's signal; the call below is for a slider
    // that already stood there and sends none. Switching off leaves the slider at the end, so the
    // last minute is then shown as a date.
    if (value)
        date_slider_->setValue(steps_);
    set_live(value);
}

void ManualTuningDialog::set_live(bool live)
{
    live_ = live && live_available_;
    if (live_switch_ && live_switch_->isChecked() != live_) {
        // setChecked emits toggled, and syncing_ makes on_live_switch ignore it while the switch
        // is being adjusted.
        gui::FlagScope syncing(syncing_);
        live_switch_->setChecked(live_);
    }
    date_field_->setText(live_ ? QString("Live") : qtext(helpers::date_to_string_m(date_)));
    date_field_->setEnabled(!live_);
}

void ManualTuningDialog::on_frequency(double frequency_khz) { frequency_->setText(qtext(number_text(frequency_khz))); }

void ManualTuningDialog::set_input_focus()
{
    frequency_->setFocus(Qt::OtherFocusReason);
    // Whether the focus arrived is checked one delay later, not right after asking for it.
    focus_event_ = Clock::instance().schedule_once([this](double) { set_input_focus_recheck(); }, kFocusDelay, this);
}

void ManualTuningDialog::set_input_focus_recheck()
{
    if (!frequency_->hasFocus()) {
        // Giving up schedules nothing more, so the chain of focus steps ends here.
        if (Clock::instance().now() - focus_since_ >= kFocusGiveUp)
            return;
        frequency_->setFocus(Qt::OtherFocusReason);
        focus_event_ = Clock::instance().schedule_once([this](double) { set_input_focus(); }, kFocusDelay, this);
        return;
    }
    // Reached only with the focus in place, and no further step is scheduled, so later typing is
    // not disturbed by a new selection.
    if (select_input_)
        frequency_->selectAll();
    else
        frequency_->setCursorPosition(static_cast<int>(frequency_->text().size()));
}

void ManualTuningDialog::on_play(bool ok)
{
    if (!ok) {
        // The pending focus step is dropped before the callback dismisses the popup this dialog
        // sits in.
        focus_event_.cancel();
        callback_(kCommand, Payload{});
        return;
    }
    const auto checked = check_frequency(frequency_->text().toStdString(), frequency_khz_min_, frequency_khz_max_);
    if (!checked.frequency_khz) {
        // Rejected text leaves the dialog open and reports nothing, so the user can correct it.
        query_dialog::dialog_ok("Illegal Input", checked.message);
        return;
    }
    focus_event_.cancel();
    callback_(kCommand, Payload{checked.frequency_khz, date_, live_});
}

void show_dialog(Callback dialog_callback, const Options& options, gui::PopupHost* host)
{
    // one dialog at a time: the open one takes the focus again
    if (gui::Popup* open = open_popup()) {
        if (auto* dialog = dynamic_cast<ManualTuningDialog*>(open->content()))
            dialog->focus_input();
        return;
    }
    // The popup still exists but is not open and has not reported: its callback gets the empty
    // payload before it is replaced.
    if (g_popup)
        report(kCommand, Payload{});
    g_dialog_callback = std::move(dialog_callback);
    const int height = kHeight + (options.reference_frequencies_hz.empty() ? 0 : kButtonRowHeight);
    // The content reports to the free function, which knows the popup and passes the result on to
    // dialog_callback.
    auto* content = new ManualTuningDialog(&report, options);
    auto* popup = gui::modal_popup("Manual Tuning", content, QSize(kWidth, height));
    g_popup = popup;
    popup->open(host);
}

gui::Popup* open_popup() { return g_popup && g_popup->is_open() ? g_popup.data() : nullptr; }

} // namespace dialog_manual_tuning
