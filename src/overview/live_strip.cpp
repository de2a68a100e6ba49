#include "overview/live_strip.h"

#include "os/osapi_fontname.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QColor rgba(double r, double g, double b) { return QColor::fromRgbF(r, g, b, 1.0); }

}  // namespace

LiveStrip* LiveStrip::create() { return new LiveStrip(); }

namespace {

// The strip as the overview widget has it: a widget of its own, never shown,
// placed in the view's coordinates and drawn where the widget asks (with
// the widget's painter: QWidget::render would lose the widget's offset in
// its window).
class StripOnOverview : public overview_widget::LiveStrip {
public:
    void set_live(bool is_live) override { strip_.set_live(is_live); }
    void set_view_width(double width) override { strip_.set_view_width(width); }
    void paint(QPainter& painter, const QRectF& place, const QRectF& view) const override
    {
        // the strip's text stands in the middle of its part in view
        const QRect geometry = QRectF(place.topLeft() - view.topLeft(), place.size()).toAlignedRect();
        if (strip_.geometry() != geometry)
            strip_.place(geometry);
        painter.save();
        painter.translate(place.topLeft());
        strip_.draw(painter);
        painter.restore();
    }

private:
    mutable ::LiveStrip strip_;
};

}  // namespace

std::unique_ptr<overview_widget::LiveStrip> LiveStrip::on_overview() { return std::make_unique<StripOnOverview>(); }

LiveStrip::LiveStrip(QWidget* parent) : QWidget(parent)
{
    // no layout ever sizes it: the owner does
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    connect(this, &LiveStrip::live_changed, this, [this] { _redraw(); });
    _redraw();
}

void LiveStrip::set_live(bool is_live)
{
    if (is_live == live_)
        return;
    live_ = is_live;
    emit live_changed(live_);
}

void LiveStrip::set_view_width(double width)
{
    if (view_width_ == width)
        return;
    view_width_ = width;
    _redraw();
}

QString LiveStrip::text() const { return live_ ? QStringLiteral("LIVE") : QStringLiteral("Click here to listen live"); }

std::optional<double> LiveStrip::text_position() const
{
    double left = x();
    double right = x() + width();
    if (view_width_) {
        left = std::max(left, 0.0);
        right = std::min(right, *view_width_);
    }
    if (right <= left)
        return std::nullopt;
    return (left + right) / 2.0;
}

const QImage& LiveStrip::_text_texture()
{
    const auto found = text_textures_.find(live_);
    if (found != text_textures_.end())
        return found->second;
    // the bundled label font: the strip looks the same on every machine
    QFont font(osapi_fontname::font_family(QString::fromStdString(osapi_fontname::get_text_font_name())));
    font.setPixelSize(FONT_SIZE_SP);
    const QFontMetrics metrics(font);
    const QString label = text();
    QImage image(std::max(1, metrics.horizontalAdvance(label)), std::max(1, metrics.height()),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(live_ ? rgba(0.85, 1.0, 0.87) : rgba(0.7, 0.7, 0.7));
    painter.drawText(image.rect(), Qt::AlignCenter, label);
    painter.end();
    return text_textures_.emplace(live_, std::move(image)).first->second;
}

void LiveStrip::_redraw()
{
    Layers layers;
    layers.fill = live_ ? rgba(0.16, 0.34, 0.2) : rgba(0.14, 0.14, 0.14);
    layers.rect = QRect(0, 0, width(), height());
    layers.line_color = live_ ? rgba(0.35, 0.75, 0.4) : rgba(0.4, 0.4, 0.4);
    layers.line = QLine(0, 0, width(), 0);  // the top edge
    const QImage& texture = _text_texture();
    if (const auto centre = text_position()) {
        // halves round to the even pixel; the strip's own coordinates from the parent's
        const double left = std::nearbyint(*centre - texture.width() / 2.0) - x();
        const double top = std::nearbyint(height() / 2.0 - texture.height() / 2.0);
        layers.text_origin = QPoint(static_cast<int>(left), static_cast<int>(top));
    }
    layers_ = layers;
    update();
}

void LiveStrip::place(const QRect& geometry)
{
    setGeometry(geometry);
    // a hidden widget is told of its new geometry only once shown
    _redraw();
}

void LiveStrip::draw(QPainter& painter) const
{
    painter.fillRect(layers_.rect, layers_.fill);
    painter.setPen(QPen(layers_.line_color, 1));
    painter.drawLine(layers_.line);
    if (layers_.text_origin)
        painter.drawImage(*layers_.text_origin, text_textures_.at(live_));
}

void LiveStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    draw(painter);
}

void LiveStrip::moveEvent(QMoveEvent*) { _redraw(); }

void LiveStrip::resizeEvent(QResizeEvent*) { _redraw(); }
