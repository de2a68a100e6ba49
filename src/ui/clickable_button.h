// A push button that presses on every mouse button and remembers which one,
// with a held-down look that leaves its own state alone and a coloured look
// from an image in the resources folder.
#pragma once

#include <QMouseEvent>
#include <QPushButton>

#include <map>
#include <optional>
#include <string>

namespace clickable_button {

// The references of the button's own four looks.
inline const std::string kDefaultNormal = "default/normal";
inline const std::string kDefaultDown = "default/down";
inline const std::string kDefaultDisabledNormal = "default/disabled_normal";
inline const std::string kDefaultDisabledDown = "default/disabled_down";

// Image reference of a colour name: "atlas://<resources>/<name>/button_pressed",
// drawn from <resources>/<name>/button_pressed.png.
std::string get_button_shim(const std::string& atlas_name);
// Colour name to image reference, shared by every button of the process.
const std::map<std::string, std::string>& color_table();

// The name of a mouse button ("left", "right", "middle") or of a wheel notch
// ("scrollup", "scrolldown", "scrollleft", "scrollright").
std::string button_name(Qt::MouseButton button);
std::string wheel_name(const QPoint& angle_delta);
// The same event as a left-button event (Qt's buttons only act on the left).
QMouseEvent as_left_button(const QMouseEvent& event);
// Hands base_handler the event as a left-button event.
template <typename Handler>
void forward_as_left(QMouseEvent* event, Handler&& base_handler)
{
    QMouseEvent left = as_left_button(*event);
    base_handler(&left);
    event->setAccepted(left.isAccepted());
}

class ClickableButton : public QPushButton {
    Q_OBJECT
public:
    explicit ClickableButton(const QString& text = {}, QWidget* parent = nullptr);

    // Name of the last press or wheel notch that reached the button; "" at
    // first. Callers may write it before calling a press handler themselves.
    std::string mouse_button;

    // A colour name, or none for the button's own look.
    void set_color(const std::optional<std::string>& color = std::nullopt);
    void set_state_down(bool down, bool show_enabled_down = false);
    bool is_state_down() const;

    const std::string& background_normal() const { return normal_; }
    const std::string& background_down() const { return pressed_; }
    const std::string& background_disabled_normal() const { return disabled_; }
    const std::string& background_disabled_down() const { return disabled_pressed_; }
    // The reference drawn now.
    const std::string& current_background() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::string normal_ = kDefaultNormal;
    std::string pressed_ = kDefaultDown;
    std::string disabled_ = kDefaultDisabledNormal;
    std::string disabled_pressed_ = kDefaultDisabledDown;
};

} // namespace clickable_button
