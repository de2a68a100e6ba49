/*
 * Shows the station data, radiotext and decoding success as centred label text; the success is
 * clamped first, so the label and the getter give the same number.
 */
#include "player/panel_stand_ins.h"

#include <fmt/format.h>

#include <algorithm>

namespace panel_stand_ins {

RdsWidget::RdsWidget(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void RdsWidget::set_data(const std::string& pi, const std::string& ps, const std::string& text,
                         double decode_success_percent)
{
    success_ = std::clamp(decode_success_percent, 0.0, 100.0);
    setText(QString::fromStdString(fmt::format("{}   {}\n{}\n{:.0f} %", pi, ps, text, success_)));
}

}  // namespace panel_stand_ins
