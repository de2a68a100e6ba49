#include "player/panel_stand_ins.h"

#include "radio/demodulators.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace panel_stand_ins {

BandpassWidget::BandpassWidget(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    show_state();
}

void BandpassWidget::on_zoom(std::optional<int> zoom)
{
    if (zoom)
        zoom_ = *zoom;
    show_state();
}

void BandpassWidget::on_bandwidth(double bandwidth_hz)
{
    std::tie(center_hz_, width_hz_) = demodulators::button_passband(demodulator_, bandwidth_hz);
    passband_changed();
}

void BandpassWidget::set_demodulator(const std::string& demodulator, std::optional<int> tone_offset_hz)
{
    demodulator_ = demodulator;
    tone_offset_hz_ = tone_offset_hz;
    std::tie(center_hz_, width_hz_) = demodulators::get(demodulator).default_passband;
    passband_changed();
}

void BandpassWidget::passband_changed()
{
    show_state();
    if (callback_)
        callback_(center_hz_, width_hz_);
}

void BandpassWidget::fftdata(const std::vector<spectrum_display::BlockSpectrum>& frames)
{
    spectra_ += frames.size();
}

void BandpassWidget::show_state()
{
    setText(QString::fromStdString(fmt::format("{:g} .. {:g} Hz  x{}", center_hz_ - width_hz_ / 2,
                                               center_hz_ + width_hz_ / 2, zoom_)));
}

FrequencyInput::FrequencyInput(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void FrequencyInput::set_range(std::optional<double> minimum_khz, std::optional<double> maximum_khz, bool editable)
{
    minimum_khz_ = minimum_khz;
    maximum_khz_ = maximum_khz;
    editable_ = editable && minimum_khz && maximum_khz;
    show_state();
}

void FrequencyInput::set_decimals(int decimals)
{
    if (decimals == decimals_)
        return;
    decimals_ = decimals;
    show_state();
}

void FrequencyInput::set_frequency(double frequency_khz)
{
    frequency_khz_ = frequency_khz;
    show_state();
}

bool FrequencyInput::tune(double frequency_khz)
{
    if (!editable_)
        return false;
    const double scale = std::pow(10.0, decimals_);
    const double rounded = std::nearbyint(frequency_khz * scale) / scale;
    frequency_khz_ = std::clamp(rounded, *minimum_khz_, *maximum_khz_);
    show_state();
    if (on_change)
        on_change(*frequency_khz_, false);
    return true;
}

void FrequencyInput::show_state()
{
    setText(frequency_khz_ ? QString::fromStdString(fmt::format("{:.{}f}", *frequency_khz_, decimals_)) : QString());
}

int decimals_for_resolution(const std::string& resolution)
{
    if (resolution == "1.0")
        return 3;
    if (resolution == "0.001")
        return 6;
    return 4;
}

}  // namespace panel_stand_ins
