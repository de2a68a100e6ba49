// A label on a background colour, its text 5 dp in from the sides, aligned
// left and centred vertically, wrapped at the label's width.
#pragma once

#include <QColor>
#include <QLabel>

#include <optional>

namespace color_label {

// Grey 0.42, opaque.
QColor default_color();

class ColorLabel : public QLabel {
    Q_OBJECT
public:
    // bg_color: none for the default grey. Alignment and margins set later
    // replace the label's own.
    explicit ColorLabel(const QString& text = {}, std::optional<QColor> bg_color = {}, QWidget* parent = nullptr);
    QColor bg_color() const { return bg_color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor bg_color_;
};

} // namespace color_label
