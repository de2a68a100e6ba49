// The translucent panel over a carrier view on screen: title, one line of
// information, channel buttons where the view offers more than one IQ
// channel selection, X-Ray Mode, AutoOpt and Close. It decides nothing and
// reports every press through its callback.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

namespace carrier_info_box {

// (command or selection, state): a selection ("ab", "a", "b", "combined")
// alone, ("xray", on), ("auto_nc", on) or ("close") alone.
using Callback = std::function<void(const std::string& command, std::optional<bool> on)>;

// Button text of each selection, in the order the selections are offered.
extern const std::vector<std::pair<std::string, const char*>> CHANNEL_TEXTS;

class CarrierInfoBox : public QWidget {
    Q_OBJECT
public:
    // Throws std::invalid_argument for a selection without a button text.
    CarrierInfoBox(const std::string& iq_channel_selection,
                   const std::optional<std::vector<std::string>>& iq_channel_selections, Callback callback,
                   std::optional<bool> xray_state, std::optional<bool> auto_nc_state = std::nullopt,
                   QWidget* parent = nullptr);

    // Bold, at 22 dp; markup in `text` takes effect.
    void set_info_text(const std::string& text);
    void set_title(const std::string& title);
    // The markup of the info line as set.
    const std::string& info_markup() const { return _info_markup; }
    static std::string info_markup(const std::string& text, double device_pixel_ratio);

    const std::vector<std::pair<std::string, QPushButton*>>& channel_buttons() const { return _channel_buttons; }
    QLabel* carrier_view_title() const { return _title; }
    QLabel* carrier_view_infotext() const { return _info; }
    QPushButton* xray_mode_button() const { return _xray; }
    QPushButton* auto_nc_button() const { return _auto_nc; }
    QPushButton* close_button() const { return _close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _update_ch_buttons(const std::string& selection);

    std::vector<std::pair<std::string, QPushButton*>> _channel_buttons;
    Callback _callback;
    QLabel* _title;
    QLabel* _info;
    QPushButton* _xray;
    QPushButton* _auto_nc = nullptr;
    QPushButton* _close;
    std::string _info_markup;
};

}  // namespace carrier_info_box
