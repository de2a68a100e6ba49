#include "ui/clickable_button.h"

#include "base/osapi_directories.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWheelEvent>

namespace clickable_button {

namespace {
std::map<std::string, std::string>& table()
{
    static std::map<std::string, std::string> colors;
    return colors;
}

constexpr std::string_view kAtlasScheme = "atlas://";

bool is_default(const std::string& reference) { return reference.starts_with("default/"); }

QPixmap atlas_image(const std::string& reference)
{
    const QString file = QString::fromStdString(reference.substr(kAtlasScheme.size()) + ".png");
    QPixmap pixmap;
    if (!QPixmapCache::find(file, &pixmap) && pixmap.load(file))
        QPixmapCache::insert(file, pixmap);
    return pixmap;
}
} // namespace

std::string get_button_shim(const std::string& atlas_name)
{
    return std::string(kAtlasScheme) + osapi_directories::get_resources_path().string() + "/" + atlas_name
           + "/button_pressed";
}

const std::map<std::string, std::string>& color_table() { return table(); }

std::string button_name(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return "left";
    case Qt::RightButton:
        return "right";
    case Qt::MiddleButton:
        return "middle";
    default:
        return "";
    }
}

std::string wheel_name(const QPoint& angle_delta)
{
    if (angle_delta.y() != 0)
        return angle_delta.y() > 0 ? "scrollup" : "scrolldown";
    return angle_delta.x() > 0 ? "scrollleft" : "scrollright";
}

QMouseEvent as_left_button(const QMouseEvent& event)
{
    Qt::MouseButtons buttons = event.buttons();
    if (buttons & (Qt::RightButton | Qt::MiddleButton))
        buttons = (buttons & ~(Qt::RightButton | Qt::MiddleButton)) | Qt::LeftButton;
    const Qt::MouseButton button = event.button() == Qt::NoButton ? Qt::NoButton : Qt::LeftButton;
    return QMouseEvent(event.type(), event.position(), event.scenePosition(), event.globalPosition(), button, buttons,
                       event.modifiers(), event.pointingDevice());
}

ClickableButton::ClickableButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void ClickableButton::set_color(const std::optional<std::string>& color)
{
    if (!color) {
        normal_ = kDefaultNormal;
        pressed_ = kDefaultDown;
    } else {
        auto it = table().find(*color);
        if (it == table().end())
            it = table().emplace(*color, get_button_shim(*color)).first;
        normal_ = it->second;
        pressed_ = it->second;
    }
    update();
}

void ClickableButton::set_state_down(bool down, bool show_enabled_down)
{
    if (down && show_enabled_down) {
        normal_ = disabled_pressed_ = disabled_ = kDefaultDown;
    } else {
        normal_ = down ? kDefaultDown : kDefaultNormal;
        disabled_pressed_ = kDefaultDisabledDown;
        disabled_ = kDefaultDisabledNormal;
    }
    update();
}

bool ClickableButton::is_state_down() const { return normal_ == kDefaultDown; }

const std::string& ClickableButton::current_background() const
{
    if (isEnabled())
        return isDown() ? pressed_ : normal_;
    return isDown() ? disabled_pressed_ : disabled_;
}

void ClickableButton::mousePressEvent(QMouseEvent* event)
{
    mouse_button = button_name(event->button());
    forward_as_left(event, [this](QMouseEvent* e) { QPushButton::mousePressEvent(e); });
}

void ClickableButton::mouseReleaseEvent(QMouseEvent* event)
{
    forward_as_left(event, [this](QMouseEvent* e) { QPushButton::mouseReleaseEvent(e); });
}

void ClickableButton::mouseMoveEvent(QMouseEvent* event)
{
    forward_as_left(event, [this](QMouseEvent* e) { QPushButton::mouseMoveEvent(e); });
}

void ClickableButton::wheelEvent(QWheelEvent* event)
{
    mouse_button = wheel_name(event->angleDelta());
    QPushButton::wheelEvent(event);
}

void ClickableButton::paintEvent(QPaintEvent*)
{
    const std::string& look = current_background();
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (is_default(look)) {
        option.state &= ~(QStyle::State_Sunken | QStyle::State_On | QStyle::State_Enabled);
        option.state |= (look == kDefaultDown || look == kDefaultDisabledDown) ? QStyle::State_Sunken
                                                                               : QStyle::State_Raised;
        if (look == kDefaultNormal || look == kDefaultDown)
            option.state |= QStyle::State_Enabled;
        painter.drawControl(QStyle::CE_PushButton, option);
        return;
    }
    const QPixmap image = atlas_image(look);
    if (image.isNull())
        painter.fillRect(rect(), palette().highlight());
    else
        painter.drawPixmap(rect(), image);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

} // namespace clickable_button
