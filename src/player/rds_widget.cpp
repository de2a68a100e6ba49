/*
 * Shows received RDS data: a line with two short texts, the longer radio text under it, and at the
 * right a bar for the decoding rate. set_data writes the texts at once but gives the bar just a
 * target; a clock tick then moves the displayed percentage towards it, repainting on the way, and
 * ends when it arrives. The bar's colour follows the displayed value, not the target.
 */
#include "player/rds_widget.h"

#include "os/osapi_fontname.h"
#include "ui/gui_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace rds_widget {

namespace {

QString fixed_font()
{
    static const QString family =
        osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_fixed_font_name()));
    return family;
}

double blend(double from, double to, double fraction)
{
    return from + (to - from) * fraction;
}

}  // namespace

// Two ramps that meet at 50: p = 25 gives the midpoint of COLOR_BAD and COLOR_MEDIUM, 75 that of
// COLOR_MEDIUM and COLOR_GOOD, and 50 itself falls to the second ramp with fraction 0. Expects 0
// to 100, which set_data's clamp provides for the target.
QColor color_at(double p)
{
    const QColor& from = p < 50 ? COLOR_BAD : COLOR_MEDIUM;
    const QColor& to = p < 50 ? COLOR_MEDIUM : COLOR_GOOD;
    const double fraction = p < 50 ? p / 50 : (p - 50) / 50;
    return QColor::fromRgbF(blend(from.redF(), to.redF(), fraction), blend(from.greenF(), to.greenF(), fraction),
                            blend(from.blueF(), to.blueF(), fraction), 1.0);
}

DecodingSuccessBar::DecodingSuccessBar(QWidget* parent) : QWidget(parent) {}

void DecodingSuccessBar::set_percent(double percent)
{
    if (percent == percent_)
        return;
    percent_ = percent;
    on_percent();
}

void DecodingSuccessBar::on_percent()
{
    // Ends a tick that may still be moving the bar towards the previous target, so that one tick
    // at most drives it.
    tick_.cancel();
    tick_ = Clock::instance().schedule_interval(
        [this](double dt) {
            if (!_smooth_display(dt))
                tick_.cancel();
        },
        UPDATE_INTERVAL, this);
}

bool DecodingSuccessBar::_smooth_display(double dt)
{
    const double difference = percent_ - display_percent_;
    // The approach below gets closer without arriving, so the last 0.1 is jumped; otherwise the
    // tick would go on repainting.
    if (std::abs(difference) < 0.1) {
        set_display_percent(percent_);
        return false;
    }
    const double time_constant = difference > 0 ? RISE_TIME : DECAY_TIME;
    // Covers a share of the gap that depends on the elapsed time and not on the tick rate: after
    // one time constant about 63 percent, so from 0 towards 100 the bar stands at 63. The share
    // stays below 1, so the bar does not overshoot.
    set_display_percent(display_percent_ + difference * (1 - std::exp(-dt / time_constant)));
    return true;
}

void DecodingSuccessBar::set_display_percent(double value)
{
    if (value == display_percent_)
        return;
    display_percent_ = value;
    bar_color_ = color_at(value);
    update();
}

void DecodingSuccessBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double inset = gui::dp(1);
    const double h = (height() - 2 * inset) * display_percent_ / 100;
    // the fill stands on the bottom edge
    p.fillRect(QRectF(inset, height() - inset - h, width() - 2 * inset, h), bar_color_);
}

RdsWidget::RdsWidget(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(gui::dp(5), gui::dp(5), gui::dp(5), gui::dp(5));
    row->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(gui::dp(6));
    lbl_program_info = new gui::MarkupLabel;
    lbl_program_info->setObjectName("lbl_program_info");
    lbl_program_info->setFixedHeight(gui::dp(30));
    lbl_program_info->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_program_info->setFont(QFont(fixed_font()));
    lbl_radio_text = new QLabel;
    lbl_radio_text->setObjectName("lbl_radio_text");
    lbl_radio_text->setTextFormat(Qt::PlainText);
    lbl_radio_text->setWordWrap(true);
    lbl_radio_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont text_font(fixed_font());
    text_font.setPixelSize(gui::dp(14));
    lbl_radio_text->setFont(text_font);
    for (QLabel* l : {static_cast<QLabel*>(lbl_program_info), lbl_radio_text})
        l->setStyleSheet("color: white");
    texts->addWidget(lbl_program_info);
    texts->addWidget(lbl_radio_text, 1);
    decoding_success = new DecodingSuccessBar;
    decoding_success->setObjectName("decoding_success");
    row->addLayout(texts, 1000);
    row->addWidget(decoding_success, 75);
}

void RdsWidget::set_data(const std::string& pi, const std::string& ps, const std::string& text,
                         double decode_success_percent)
{
    // Square brackets in the received texts could be read as markup, hence the escaping; the radio
    // text goes to a plain text label and needs none.
    lbl_program_info->set_markup("[b][size=28dp]" + gui::markup_escaped(pi) + "   " + gui::markup_escaped(ps) + "[/size][/b]");
    lbl_radio_text->setText(QString::fromStdString(text));
    decoding_success->set_percent(std::clamp(decode_success_percent, 0.0, 100.0));
}

void RdsWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(40, 40, 40));
}

}  // namespace rds_widget
