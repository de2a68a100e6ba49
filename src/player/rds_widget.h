// The RDS strip of the player column: PI and programme service name on one
// bold line, the RadioText under it, and at the right a bar of the share of
// RDS blocks decoded without error, which follows its value smoothly and
// shifts from red through yellow to green. Takes the carrier strip's place
// while FM plays in the FM or OIRT band.
#pragma once

#include "runtime/clock.h"

#include <QColor>
#include <QWidget>

#include <string>

class QLabel;

namespace gui {
class MarkupLabel;
}

namespace rds_widget {

inline const QColor COLOR_BAD = QColor::fromRgbF(0.8, 0.2, 0.2, 1);
inline const QColor COLOR_MEDIUM = QColor::fromRgbF(0.9, 0.8, 0.2, 1);
inline const QColor COLOR_GOOD = QColor::fromRgbF(0.2, 0.8, 0.2, 1);
inline constexpr double RISE_TIME = 0.1;        // s, while the shown value climbs
inline constexpr double DECAY_TIME = 1.0;       // s, while it falls
inline constexpr double UPDATE_INTERVAL = 0.05; // s, the smoothing tick

// The bar colour at a shown value (0..100).
QColor color_at(double percent);

class DecodingSuccessBar : public QWidget {
    Q_OBJECT
public:
    explicit DecodingSuccessBar(QWidget* parent = nullptr);

    double percent() const { return percent_; }
    double display_percent() const { return display_percent_; }
    QColor bar_color() const { return bar_color_; }
    // The target; a change starts the smoothing.
    void set_percent(double percent);
    bool smoothing() const { return tick_.is_pending(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void on_percent();
    bool _smooth_display(double dt);
    void set_display_percent(double value);

    double percent_ = 0;
    double display_percent_ = 0;
    QColor bar_color_ = COLOR_BAD;
    ClockEvent tick_;
};

class RdsWidget : public QWidget {
    Q_OBJECT
public:
    explicit RdsWidget(QWidget* parent = nullptr);

    // The PI and PS line, the RadioText as it is, and the success share clamped to 0..100.
    void set_data(const std::string& pi, const std::string& ps, const std::string& text, double decode_success_percent);

    gui::MarkupLabel* lbl_program_info;
    QLabel* lbl_radio_text;
    DecodingSuccessBar* decoding_success;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace rds_widget
