// A label that moves its parent (a floating panel) while it is dragged.
#pragma once

#include <QLabel>
#include <QPointF>

#include <functional>

namespace drag_label {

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
