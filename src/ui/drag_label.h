// A label that moves its parent (a floating panel) while it is dragged.
#pragma once

#include <QLabel>
#include <QPointF>

#include <functional>
#include <string_view>

namespace drag_label {

// Positions of a panel floating over a window, in window pixels from the
// window's bottom left with y upwards, as the preferences keep them.
// The top left (Qt's) of a panel of `size` at (x, y), kept at least 15
// pixels from the right and 30 from the top edge of `window`, at 0 in a
// window smaller than the panel; fractions are cut off.
QPoint floating_top_left(const QWidget* window, QSize size, double x, double y);
// Where the panel stands.
QPointF floating_pos_up(const QWidget* window, const QWidget* panel);
// The pair kept under (module, "window_pos"); (0, 0) unless it is two
// finite numbers.
QPointF stored_floating_pos(std::string_view module);
void store_floating_pos(std::string_view module, QPointF pos);

class DragLabel : public QLabel {
    Q_OBJECT
public:
    explicit DragLabel(const QString& text = {}, QWidget* parent = nullptr);

    // Receives the parent's new position; the default moves the parent.
    // A panel that keeps itself inside its window clamps here.
    void set_pos_handler(std::function<void(QPointF)> set_pos) { set_pos_ = std::move(set_pos); }
    bool dragging() const { return dragging_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void start(QPointF global_position);

    bool dragging_ = false;
    QPointF cursor_pos_start_;
    QPointF widget_pos_start_;
    std::function<void(QPointF)> set_pos_;
};

} // namespace drag_label
