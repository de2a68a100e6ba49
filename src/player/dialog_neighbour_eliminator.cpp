/*
 * Edits the three settings of one side's neighbour suppression in a popup and passes on the record
 * of both sides after each change. A null offset or bandwidth means automatic: the slider then
 * shows the value in use, and moving it stores a number, which ends the automatic mode. Edits go
 * through apply, which sanitises, redraws all rows and then calls back. That redraw moves sliders
 * and toggles itself, so updating_ keeps on_value and on_automatic from taking it for input.
 */
#include "player/dialog_neighbour_eliminator.h"

#include "ui/gui_widgets.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <cmath>

namespace dialog_neighbour_eliminator {

namespace ne = neighbour_eliminator;

const std::map<std::string, std::string> TITLES = {{"left", "Neighbour Channel Eliminator - NCE-L"},
                                                    {"right", "Neighbour Channel Eliminator - NCE-R"}};
const std::map<std::string, std::string> NEIGHBOURS = {{"left", "the neighbour below"},
                                                        {"right", "the neighbour above"}};

const char* const DialogNeighbourEliminator::HINT =
    "Frequency: where the neighbour's carrier is. Raster: the 9 or 10 kHz channel raster (Setup > Player). "
    "Set it for a neighbour off the raster, such as a 9 kHz station in a 10 kHz channel; its carrier is found "
    "within about \u00b1100 Hz.\n"
    "Bandwidth: how far from the neighbour's carrier its sidebands are taken out. Wider takes out more of a wide "
    "or splattering neighbour, but where the band reaches into the station you listen to, that station's sideband "
    "drops by up to 6 dB. Auto: 1 kHz past the carrier of the station you listen to.\n"
    "Depth: how far the neighbour is taken down at most - only its part in phase with its carrier can be taken "
    "out. Full takes out all of that; less also takes less of the station you listen to, and is gentler when the "
    "neighbour fades and its carrier is lost.";

namespace {

gui::Popup* g_popup = nullptr;
DialogNeighbourEliminator* g_content = nullptr;
// Side of the popup last shown. close leaves it unchanged, so it means something only while
// g_content is set.
std::string g_side;

const char* const kMinus = "\u2212";

}  // namespace

gui::Popup* popup() { return g_popup; }

// The test against 0 also catches negative zero: -0.0004 rounds to -0.0, which would otherwise
// print as "-0".
std::string _number(double value)
{
    const double rounded = std::nearbyint(value * 1000) / 1000;
    return fmt::format("{:g}", rounded == 0 ? 0.0 : rounded);
}

// An offset of -9 at 972 kHz gives "963 kHz (−9.0)"; with no frequency, or 0, only the offset is
// shown. The sign is added by hand because the magnitude is formatted from the absolute value.
std::string format_value(const std::string& key, double value, std::optional<double> frequency_khz)
{
    if (key == "offset_khz") {
        const std::string sign = value > 0 ? "+" : kMinus;
        const std::string magnitude = fmt::format("{:.1f}", std::abs(value));
        if (frequency_khz && *frequency_khz != 0)
            return _number(*frequency_khz + value) + " kHz (" + sign + magnitude + ")";
        return sign + magnitude + " kHz";
    }
    if (key == "bandwidth_khz")
        return fmt::format("{:.1f} kHz", value);
    // Any key other than the two above is taken as a depth.
    if (value >= ne::DEPTH_FULL_DB)
        return "full";
    return fmt::format("{:.0f} dB", value);
}

void close()
{
    if (g_popup)
        g_popup->dismiss();
    g_popup = nullptr;
    g_content = nullptr;
}

// side has to be "left" or "right", and raster_offsets_khz needs an entry for it: the at() lookups
// throw std::out_of_range otherwise.
void show_dialog(const std::string& side, double frequency_khz, const Record& settings,
                 const RasterOffsets& raster_offsets_khz, ApplyCallback apply_callback, gui::PopupHost* host)
{
    // Dismisses a popup of either side, so left and right are not open together.
    close();
    g_content = new DialogNeighbourEliminator(side, frequency_khz, settings, raster_offsets_khz,
                                              std::move(apply_callback), &close);
    g_side = side;
    g_popup = gui::modal_popup(QString::fromStdString(TITLES.at(side)), g_content, QSize(640, 430));
    g_popup->set_auto_dismiss(false);
    g_popup->open(host);
}

void settings_changed(double frequency_khz, const Record& settings, const RasterOffsets& raster_offsets_khz)
{
    if (g_content)
        g_content->settings_changed(frequency_khz, settings, raster_offsets_khz);
}

// With no side given, an open popup of either side counts.
bool is_open(const std::optional<std::string>& side)
{
    return g_content && (!side || *side == g_side);
}

DialogNeighbourEliminator::DialogNeighbourEliminator(std::string side_, double frequency_khz_,
                                                     const Record& settings_, const RasterOffsets& raster_offsets_khz_,
                                                     ApplyCallback apply_callback_,
                                                     std::function<void()> close_callback_)
    : side(std::move(side_)), frequency_khz(frequency_khz_), raster_offsets_khz(raster_offsets_khz_),
      settings(ne::sanitize(settings_)), apply_callback(std::move(apply_callback_)),
      close_callback(std::move(close_callback_))
{
    auto* content = new QVBoxLayout(this);
    content->setContentsMargins(gui::dp(10), gui::dp(10), gui::dp(10), gui::dp(10));
    content->setSpacing(gui::dp(4));

    label_channel = new QLabel;
    label_channel->setFixedHeight(gui::dp(25));
    label_channel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_channel->setWordWrap(true);
    content->addWidget(label_channel);

    const std::map<std::string, std::pair<const char*, const char*>> captions = {
        {"offset_khz", {"Frequency:", "Raster"}}, {"bandwidth_khz", {"Bandwidth:", "Auto"}}, {"depth_db", {"Depth:", ""}}};
    for (const char* key : KEYS) {
        const auto& limit = ne::LIMITS().at(key);
        double minimum = limit.minimum, maximum = limit.maximum;
        // Offsets are signed and the limits are written for the side above, so the left side
        // mirrors them: limits of 5 to 15 would become -15 to -5. Swapping the ends keeps minimum
        // the smaller one, so the slider still runs from low to high frequency.
        if (std::string(key) == "offset_khz" && side == "left") {
            minimum = -limit.maximum;
            maximum = -limit.minimum;
        }
        QBoxLayout* line = nullptr;
        auto* row = gui::dark_row(line);
        line->setSpacing(gui::dp(5));
        line->addWidget(gui::fixed_label(captions.at(key).first, 100, Qt::AlignLeft));
        // The row keeps the mirrored minimum, so that slider_value and show_settings convert from
        // the same origin.
        SliderRow r{new QSlider(Qt::Horizontal), gui::fixed_label("", 120, Qt::AlignRight), nullptr, minimum,
                    limit.step};
        r.slider->setRange(0, int(std::lround((maximum - minimum) / limit.step)));
        r.slider->setSingleStep(1);
        r.slider->setPageStep(1);
        line->addWidget(r.slider, 1);
        line->addWidget(r.value);
        // An empty caption means no toggle; the gap of the same width keeps the sliders roughly in
        // line.
        if (*captions.at(key).second) {
            r.toggle = new QPushButton(captions.at(key).second);
            r.toggle->setCheckable(true);
            r.toggle->setFixedWidth(gui::dp(70));
            line->addWidget(r.toggle);
        } else {
            line->addSpacing(gui::dp(70));
        }
        content->addWidget(row);
        rows.emplace(key, r);
    }

    auto* hint = new QLabel(HINT);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = hint->font();
    font.setPixelSize(gui::dp(13));
    hint->setFont(font);
    hint->setStyleSheet("color: rgba(191, 191, 191, 255)");
    content->addWidget(hint, 1);

    const auto [button_default, button_close] = gui::default_close_buttons(content);

    // Filled before the signals are connected, so that opening the popup does not run the
    // callback.
    show_settings();
    for (const char* key : KEYS) {
        const std::string k = key;
        connect(rows.at(k).slider, &QSlider::valueChanged, this, [this, k] { on_value(k, slider_value(k)); });
        if (rows.at(k).toggle)
            connect(rows.at(k).toggle, &QPushButton::toggled, this, [this, k](bool on) { on_automatic(k, on); });
    }
    connect(button_default, &QPushButton::clicked, this, &DialogNeighbourEliminator::on_default);
    connect(button_close, &QPushButton::clicked, this, &DialogNeighbourEliminator::on_close);
}

// In a mirrored row with minimum -15 and step 0.5, position 12 would be -9.
double DialogNeighbourEliminator::slider_value(const std::string& key) const
{
    const SliderRow& r = rows.at(key);
    return r.minimum + r.slider->value() * r.step;
}

void DialogNeighbourEliminator::show_settings()
{
    gui::FlagScope updating(updating_);
    label_channel->setText(QString::fromStdString("Settings for " + _number(frequency_khz) + " kHz, " +
                                                  NEIGHBOURS.at(side)));
    const Record& own = settings[side];
    // Gives the numbers in use, so that a slider has a position even when its key is null.
    const auto [offset, bandwidth, depth] = ne::effective(own, raster_offsets_khz.at(side));
    const std::map<std::string, double> in_use = {{"offset_khz", offset}, {"bandwidth_khz", bandwidth},
                                                  {"depth_db", depth}};
    for (const char* key : KEYS) {
        const SliderRow& r = rows.at(key);
        const double v = in_use.at(key);
        r.slider->setValue(int(std::lround((v - r.minimum) / r.step)));
        r.value->setText(QString::fromStdString(format_value(key, v, frequency_khz)));
    }
    // A key in AUTOMATIC must have a toggle caption in the constructor, as the pointer is used
    // here without a test.
    for (const char* key : AUTOMATIC)
        rows.at(key).toggle->setChecked(own[key].is_null());
}

void DialogNeighbourEliminator::settings_changed(double frequency_khz_, const Record& settings_,
                                                 const RasterOffsets& raster_offsets_khz_)
{
    // The side stays that of the open popup, and nothing is applied.
    frequency_khz = frequency_khz_;
    raster_offsets_khz = raster_offsets_khz_;
    settings = ne::sanitize(settings_);
    show_settings();
}

void DialogNeighbourEliminator::on_value(const std::string& key, double value)
{
    if (updating_)
        return;
    // The number replaces a null, so the redraw in apply releases the row's toggle.
    settings[side][key] = value;
    apply();
}

void DialogNeighbourEliminator::on_automatic(const std::string& key, bool state)
{
    if (updating_)
        return;
    // Switching off takes over the slider's position, which is the automatic value rounded to a
    // step, so the manual setting starts where the automatic one stood.
    if (state)
        settings[side][key] = nullptr;
    else
        settings[side][key] = slider_value(key);
    apply();
}

void DialogNeighbourEliminator::on_default()
{
    // The other side's settings stay as they are.
    settings[side] = ne::DEFAULTS();
    apply();
}

void DialogNeighbourEliminator::apply()
{
    // Sanitised first, so that the rows show what is handed on. All rows are redrawn because an
    // automatic value in one may follow a change in another.
    settings = ne::sanitize(settings);
    show_settings();
    if (apply_callback)
        apply_callback(ne::sanitize(settings));
}

void DialogNeighbourEliminator::on_close()
{
    if (close_callback)
        close_callback();
}

}  // namespace dialog_neighbour_eliminator
