// The popup "Contrast - Overview Analysis": the three dB values the overview
// picture's colour tables are made from, checked and stored per analysis
// through the overview interface. The colours are a Setup matter.
#pragma once

#include "overview/analysis_interface.h"
#include "ui/gui_popup.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace dialog_contrast_settings {

// Opens the popup over interface's analysis; success_callback runs after a
// changed contrast was stored.
void show_dialog(analysis_interface::InterfaceBase& interface, std::function<void()> success_callback,
                 gui::PopupHost* host = nullptr);

// A whole number of dB from 0 up, or none (signs, fractions, blanks inside,
// too many digits).
std::optional<int> parse_db(const QString& text);

// The three fields checked as Apply checks them: the contrast, or the
// message of the "Illegal input" box for the first that cannot be used.
struct ContrastCheck {
    std::optional<info_data::Contrast> contrast;
    std::string message;
};
ContrastCheck check_contrast(const QString& min_text, const QString& hil_text, const QString& max_text);

class DialogContrastSettings : public QWidget, public gui::CloseRequestHandler {
    Q_OBJECT
public:
    DialogContrastSettings(analysis_interface::InterfaceBase& interface, std::function<void()> close_callback,
                           std::function<void()> success_callback);

    void contrast_update();
    void on_contrast_default();
    bool _parse_edit_inputs();
    void on_close(bool save);
    void ostrela_close_request() override { close_callback(); }

    QLineEdit* edit_contrast_min;
    QLineEdit* edit_contrast_hil;
    QLineEdit* edit_contrast_max;
    QPushButton* button_reset;
    QPushButton* button_cancel;
    QPushButton* button_apply;
    info_data::Contrast contrast;

private:
    void _errormessage(const std::string& message);

    analysis_interface::InterfaceBase& analysis_interface;
    std::function<void()> close_callback;
    std::function<void()> success_callback;
};

} // namespace dialog_contrast_settings
