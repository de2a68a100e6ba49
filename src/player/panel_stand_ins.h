// Plain stand-ins for two widgets of the player panel that are not there
// yet: the bandpass display and the row of kHz digits. Each shows what it is
// given and reports nothing on its own.
#pragma once

#include "player/player_controller.h"
#include "radio/spectrum_display.h"

#include <QLabel>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace panel_stand_ins {

// The bandpass display: keeps the passband a bandwidth button or the
// demodulator's default sets, hands it to the radio and shows it with the
// zoom.
class BandpassWidget : public QLabel, public player_controller::PlayerBandpass {
    Q_OBJECT
public:
    explicit BandpassWidget(QWidget* parent = nullptr);

    // The radio's passband: told of every change of the passband.
    void set_callback(std::function<void(double, double)> callback) override { callback_ = std::move(callback); }
    void set_callback_bandstop(std::function<void(const std::vector<std::pair<double, double>>&)>) override {}
    void set_callback_status_bar(std::function<void(const std::string&)>) override {}
    void set_player_parameters(std::shared_ptr<player_controller::PlayerParameters::Entry>) override {}

    double get_bandpass_center_hz() const override { return center_hz_; }
    double get_bandpass_width_hz() const override { return width_hz_; }
    int zoom() const { return zoom_; }
    std::size_t spectra() const { return spectra_; }
    // 1, 2 or 4; none keeps the zoom.
    void on_zoom(std::optional<int> zoom);
    void on_bandwidth(double bandwidth_hz);
    void set_demodulator(const std::string& demodulator, std::optional<int> tone_offset_hz);
    void set_tone_offset(std::optional<int> tone_offset_hz) { tone_offset_hz_ = tone_offset_hz; }
    std::optional<int> tone_offset_hz() const { return tone_offset_hz_; }
    // Spectra are not drawn; the count shows they arrive.
    void fftdata(const std::vector<spectrum_display::BlockSpectrum>& frames);

private:
    void passband_changed();
    void show_state();
    std::function<void(double, double)> callback_;
    std::string demodulator_ = "AM";
    std::optional<int> tone_offset_hz_;
    double center_hz_ = 0, width_hz_ = 0;
    int zoom_ = 1;
    std::size_t spectra_ = 0;
};

// The row of kHz digits: shows the frequency with its decimals; tune()
// rounds, clamps into the band and calls on_change where it is editable.
class FrequencyInput : public QLabel {
    Q_OBJECT
public:
    explicit FrequencyInput(QWidget* parent = nullptr);

    std::function<void(double frequency_khz, bool by_wheel)> on_change;

    void set_range(std::optional<double> minimum_khz, std::optional<double> maximum_khz, bool editable);
    void set_decimals(int decimals);
    void set_frequency(double frequency_khz);
    bool tune(double frequency_khz);

    int decimals() const { return decimals_; }
    bool editable() const { return editable_; }
    std::optional<double> frequency_khz() const { return frequency_khz_; }

private:
    void show_state();
    std::optional<double> minimum_khz_, maximum_khz_, frequency_khz_;
    bool editable_ = false;
    int decimals_ = 4;
};

// Decimals of a kHz for the player's resolution: 3 for "1.0", 4 for "0.1",
// 6 for "0.001", 4 for any other text.
int decimals_for_resolution(const std::string& resolution);

}  // namespace panel_stand_ins
