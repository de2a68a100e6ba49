// Colour pickers: red, green and blue sliders, or one grey slider. "Select"
// hands the caller's key and the colour (components 0..1, 4 decimals) to its
// callback after the popup has closed; "Cancel" and Escape tell nothing.
#pragma once

#include "ui/gui_popup.h"

#include <QColor>
#include <QVariant>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QLineEdit;
class QSlider;

namespace dialog_color_picker {

enum class ColorMode { BW = 0, COLOR = 1 };

using Rgb = std::array<double, 3>;
using Callback = std::function<void(const QVariant& key, const Rgb& color)>;

// Python-style round to 4 decimals (ties to even).
double round4(double value);

// color: red, green, blue (0..1); further elements are not read.
void show_dialog(ColorMode color_mode, const std::vector<double>& color, Callback callback, const QVariant& key,
                 gui::PopupHost* host = nullptr);

// The RGB picker, or with ColorMode::BW the grey picker.
class ColorPickerDialog : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    // report(true, colour) for Select, report(false, {}) for Cancel.
    ColorPickerDialog(ColorMode mode, const Rgb& color, std::function<void(bool ok, const Rgb& color)> report);

    // (red, green, blue, alpha); alpha is always 1.
    const std::array<double, 4>& color() const { return color_; }
    void on_slider(int channel, double value);
    void on_ok();
    void on_abort();
    void ostrela_close_request() override { on_abort(); }

private:
    void update_text();

    ColorMode mode_;
    std::array<double, 4> color_{0, 0, 0, 1};
    std::function<void(bool, const Rgb&)> report_;
    QWidget* color_display_;
    std::vector<QSlider*> sliders_;
    std::vector<QLineEdit*> fields_;
};

} // namespace dialog_color_picker
