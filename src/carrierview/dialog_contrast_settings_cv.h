// The popup "Contrast - High-Resolution Carrier View": contrast and threshold
// of the carrier view colour scheme, stored on Apply. The colours are a
// Setup matter.
#pragma once

#include "ui/gui_popup.h"

#include "base/json_value.h"

#include <QWidget>

#include <array>
#include <functional>

class QLineEdit;
class QPushButton;

namespace gui {
class ValueSlider;
}

namespace dialog_contrast_settings_cv {

using Json = json_value::Json;

// The stored colour scheme with contrast and threshold as whole numbers
// 0..100: a stored value of another kind reads as the default, one out of
// range as the nearest end.
Json read_scheme();

// Writes these keys' values (contrast, threshold) into the stored scheme,
// read afresh so that what Setup changed meanwhile stays, and stores it;
// answers the scheme stored.
Json store_values(const Json& values);

// success_callback gets the scheme stored by Apply; it runs only when a
// value changed.
void show_dialog(std::function<void(const Json& scheme)> success_callback, gui::PopupHost* host = nullptr);

class DialogContrastSettingsCV : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    static constexpr std::array<const char*, 2> _keys{"contrast", "threshold"};

    DialogContrastSettingsCV(std::function<void()> close_callback,
                             std::function<void(const Json& scheme)> success_callback);

    void set_state();
    void on_slider_changed(gui::ValueSlider* instance, double value);
    void on_default(const char* key);
    void on_close(bool save);
    void ostrela_close_request() override { _close_callback(); }

    Json color_scheme_original;
    Json color_scheme;
    gui::ValueSlider* slider_contrast;
    gui::ValueSlider* slider_threshold;
    QLineEdit* ti_contrast;
    QLineEdit* ti_threshold;
    QPushButton* button_cancel;
    QPushButton* button_apply;

private:
    std::function<void()> _close_callback;
    std::function<void(const Json&)> _success_callback;
};

}  // namespace dialog_contrast_settings_cv
