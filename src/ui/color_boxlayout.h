// A box layout widget with a background colour behind its children.
#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QWidget>

#include <optional>

namespace color_boxlayout {

// Opaque 60/255 grey.
QColor default_color();

class ColorBoxLayout : public QWidget {
    Q_OBJECT
public:
    // bg_color: none for the default grey.
    explicit ColorBoxLayout(Qt::Orientation orientation = Qt::Horizontal, std::optional<QColor> bg_color = {},
                            QWidget* parent = nullptr);
    QColor color() const { return color_; }
    QBoxLayout* box() const { return box_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    QBoxLayout* box_;
};

} // namespace color_boxlayout
