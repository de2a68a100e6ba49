// A plain stand-in for the player panel's RDS display, which is not there
// yet: it shows what it is given and reports nothing on its own.
#pragma once

#include <QLabel>

#include <string>

namespace panel_stand_ins {

// The RDS display: programme line, radiotext and decoding success as text.
class RdsWidget : public QLabel {
    Q_OBJECT
public:
    explicit RdsWidget(QWidget* parent = nullptr);
    // The success is clamped to 0..100.
    void set_data(const std::string& pi, const std::string& ps, const std::string& text, double decode_success_percent);
    double decode_success_percent() const { return success_; }

private:
    double success_ = 0;
};

}  // namespace panel_stand_ins
