// The "Carrier View" page of Setup: the colours of the carrier view colour
// scheme, stored at every change and announced to the window with the
// setup event "carrier_view_colors_changed". Contrast and threshold belong
// to the contrast popup and are never written here.
#pragma once

#include "ui/dialog_panel_settings.h"

#include "base/json_value.h"

#include <QVariant>

#include <array>
#include <string>
#include <vector>

class QCheckBox;
class QPushButton;

namespace color_button_widget {
class ColorButtonWidget;
}

namespace dialog_setup_carrier_view {

void load_builder();
dialog_panel_base::DialogPanelChild* instantiate(dialog_panel_base::PanelDialog* parent);

namespace detail {

class DialogSetupCarrierView : public dialog_panel_settings::DialogSettingsPanel {
    Q_OBJECT
public:
    explicit DialogSetupCarrierView(dialog_panel_base::PanelDialog* parent);

    struct {
        color_button_widget::ColorButtonWidget* btn_signal0;
        color_button_widget::ColorButtonWidget* btn_highlight0;
        color_button_widget::ColorButtonWidget* btn_signal1;
        color_button_widget::ColorButtonWidget* btn_highlight1;
        color_button_widget::ColorButtonWidget* btn_signal2;
        color_button_widget::ColorButtonWidget* btn_highlight2;
        QPushButton* btn_default0;
        QPushButton* btn_default1;
        QPushButton* btn_default2;
        QCheckBox* switch_color_coding;
    } ids;

    json_value::Json color_scheme;

    void color_update();
    void on_color_coding(bool active);
    void on_color(const std::string& key);
    void on_color_select(const QVariant& key, const std::array<double, 3>& color);
    void on_color_default(const std::string& channel_suffix);
    void store_color_scheme();
    // The keys the page owns, in the order they are stored.
    static std::vector<std::string> _edited_keys();

private:
    std::array<double, 3> _color(const std::string& key) const;
};

}  // namespace detail
}  // namespace dialog_setup_carrier_view
