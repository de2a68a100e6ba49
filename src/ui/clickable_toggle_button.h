// A toggle button whose right click is an event of its own and leaves the
// toggle state alone; left and middle clicks toggle.
#pragma once

#include <QPushButton>

namespace clickable_toggle_button {

class ClickableToggleButton : public QPushButton {
    Q_OBJECT
public:
    explicit ClickableToggleButton(const QString& text = {}, QWidget* parent = nullptr);

signals:
    void on_right_click();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

} // namespace clickable_toggle_button
