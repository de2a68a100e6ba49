// The neighbour channel eliminator popup of one side ("left": NCE-L, the
// neighbour below; "right": NCE-R, the neighbour above) of the channel that
// plays. Every change hands the settings of both sides to the apply callback
// of whoever opened it (the player panel, which keeps them with the channel
// and sets the radio's eliminators).
//
// The panel's entry points: show_dialog(...) on a right click on NCE-L or
// NCE-R; settings_changed(...) whenever another channel starts playing;
// close() when the demodulator has no neighbour channel eliminator.
#pragma once

#include "radio/neighbour_eliminator.h"
#include "ui/gui_popup.h"

#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QSlider;

namespace dialog_neighbour_eliminator {

using Record = neighbour_eliminator::Record;
using ApplyCallback = std::function<void(const Record& settings)>;
// Side -> signed offset in kHz of that side's neighbour on the channel raster.
using RasterOffsets = std::map<std::string, double>;

extern const std::map<std::string, std::string> TITLES;
extern const std::map<std::string, std::string> NEIGHBOURS;

void show_dialog(const std::string& side, double frequency_khz, const Record& settings,
                 const RasterOffsets& raster_offsets_khz, ApplyCallback apply_callback,
                 gui::PopupHost* host = nullptr);
void settings_changed(double frequency_khz, const Record& settings, const RasterOffsets& raster_offsets_khz);
void close();
bool is_open(const std::optional<std::string>& side = std::nullopt);
// "963 kHz (−9.0)", "−9.0 kHz", "6.5 kHz", "39 dB", "full".
std::string format_value(const std::string& key, double value, std::optional<double> frequency_khz = std::nullopt);
// At most six significant digits of the value rounded to 3 decimals, no trailing zeros.
std::string _number(double value);
gui::Popup* popup();

struct SliderRow {
    QSlider* slider;  // integer positions of the key's step
    QLabel* value;
    QPushButton* toggle;  // none in the depth row
    double minimum, step;
};

class DialogNeighbourEliminator : public QWidget, public gui::CloseRequestHandler, public gui::HelpPageProvider {
    Q_OBJECT
public:
    static constexpr std::array<const char*, 3> KEYS{"offset_khz", "bandwidth_khz", "depth_db"};
    static constexpr std::array<const char*, 2> AUTOMATIC{"offset_khz", "bandwidth_khz"};
    static const char* const HINT;

    DialogNeighbourEliminator(std::string side, double frequency_khz, const Record& settings,
                              const RasterOffsets& raster_offsets_khz, ApplyCallback apply_callback,
                              std::function<void()> close_callback);

    void show_settings();
    void settings_changed(double frequency_khz, const Record& settings, const RasterOffsets& raster_offsets_khz);
    void on_value(const std::string& key, double value);
    void on_automatic(const std::string& key, bool state);
    void on_default();
    void apply();
    void on_close();
    std::string get_ostrela_help() override { return "neighbour_eliminator.html"; }
    void ostrela_close_request() override { on_close(); }

    const std::string side;
    double frequency_khz;
    RasterOffsets raster_offsets_khz;
    Record settings;
    ApplyCallback apply_callback;
    std::function<void()> close_callback;
    QLabel* label_channel;
    std::map<std::string, SliderRow> rows;

private:
    double slider_value(const std::string& key) const;
    bool updating_ = false;
};

}  // namespace dialog_neighbour_eliminator
