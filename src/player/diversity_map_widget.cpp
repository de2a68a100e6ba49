/*
 * Shows a floating popup in which measured carriers appear as buttons and as circles on a diagram
 * of phase against balance, and sends the setting picked there to the owner's callback. A pick
 * comes from a carrier button, a press on the diagram or the slider between two earlier picks.
 * carrier_selection ties these together: slots 0 and 1 are the ends of the slider, set by the left
 * and the other mouse buttons, and slot 2 is the current setting. The draw methods only fill lists
 * of instructions, which two stacked layers paint later. Diagram coordinates have y pointing up,
 * and do_layout must have measured the area before anything is drawn.
 */
#include "player/diversity_map_widget.h"

#include "analysis/diversity.h"
#include "base/constants.h"
#include "base/preferences.h"
#include "ui/clickable_button.h"
#include "ui/drag_label.h"
#include "ui/gui_widgets.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace diversity_map_widget {

namespace {

using diversity::detail::round_to;
using gui::dp;

constexpr int kSliderSteps = 100;  // 0..1 in steps of 0.01

QColor rgba(double r, double g, double b, double a = 1.0) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }

// Draws nothing itself but sets the colour for the instructions after it, so their order in a list
// matters.
Instruction color_of(const QColor& color) { return {Instruction::Kind::Color, color, {}, {}, 0, 1, {}}; }
Instruction line(std::vector<QPointF> points, double width = 1)
{
    return {Instruction::Kind::Line, {}, std::move(points), {}, 0, width, {}};
}
// The radius runs to the middle of the stroke, so half of the width lies outside it.
Instruction circle(QPointF centre, double radius, double width)
{
    return {Instruction::Kind::Circle, {}, {centre}, {}, radius, width, {}};
}

// QColor::name gives red, green and blue only, so any transparency of the colour is lost here.
QString background_style(const QColor& color) { return QString("background-color: %1;").arg(color.name()); }

QLabel* header_label(const QString& text, const std::optional<QColor>& background)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    // Without a colour the label lets its parent's background show, which the three captions of
    // the centre channel rely on.
    if (background)
        label->setStyleSheet(background_style(*background));
    return label;
}

// The popup's balance coordinate of the slider: "A" is -M, "B" is +M.
double slider_coordinate(const Value& balance, double m)
{
    // The two texts have to be handled first, as only the remaining balances can be read as
    // numbers.
    if (balance == "A")
        return -m;
    if (balance == "B")
        return m;
    // Numeric balances start at 1 on either side, so the empty stretch between -1 and 1 is closed
    // up: -1.5 becomes -0.5, 1.5 becomes 0.5, and both -1 and 1 become 0. A straight line between
    // two settings can then pass through the middle without a jump.
    const double b = balance.get<double>();
    return b < 0 ? b + 1 : b - 1;
}

// A layer of the diagram: draws its instructions with y upwards.
class Layer : public QWidget {
public:
    using Source = std::function<Instructions()>;
    // The source is called anew at each paint, so a changed list needs no more than an update() of
    // the layer.
    Layer(QWidget* parent, Source source) : QWidget(parent), source_(std::move(source))
    {
        // The layers cover the whole area, so presses must pass through them to reach the
        // DiagramArea below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double h = height();
        // Qt counts y downwards from the top: in an area 240 high, y = 12 from the bottom becomes
        // 228.
        const auto flip = [h](QPointF p) { return QPointF(p.x(), h - p.y()); };
        // In force until the first colour instruction.
        QColor color(Qt::white);
        for (const auto& i : source_()) {
            switch (i.kind) {
            case Instruction::Kind::Color:
                color = i.color;
                break;
            case Instruction::Kind::Rectangle:
                // The point is the lower left corner, whereas QRectF wants the upper left one, so
                // the height is taken off after flipping. A box 240 high at y = 0 in an area 240
                // high starts at 240 - 240 = 0.
                painter.fillRect(QRectF(flip(i.points[0]) - QPointF(0, i.size.height()), i.size), color);
                break;
            case Instruction::Kind::Line: {
                painter.setPen(QPen(color, i.width));
                std::vector<QPointF> points;
                for (const auto& p : i.points)
                    points.push_back(flip(p));
                painter.drawPolyline(points.data(), int(points.size()));
                break;
            }
            case Instruction::Kind::Circle:
                painter.setPen(QPen(color, i.width));
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(flip(i.points[0]), i.radius, i.radius);
                break;
            case Instruction::Kind::Text: {
                QFont font = painter.font();
                // The letter size follows the height of the box; Qt accepts only pixel sizes above
                // 0.
                font.setPixelSize(std::max(1, int(i.size.height())));
                painter.setFont(font);
                painter.setPen(color);
                painter.drawText(QRectF(flip(i.points[0]) - QPointF(0, i.size.height()), i.size), Qt::AlignCenter,
                                 i.text);
                break;
            }
            }
        }
    }

private:
    Source source_;
};

// The diagram area: both layers over its whole rectangle; presses go to the popup.
class DiagramArea : public QWidget {
public:
    DiagramArea(DiversityMapWidget& popup) : popup_(popup) {}

protected:
    // The layers are in no layout because they have to lie on top of each other, so they are
    // stretched by hand. The plot's measures depend on the area's size and are worked out again
    // afterwards.
    void resizeEvent(QResizeEvent*) override
    {
        for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setGeometry(rect());
        popup_.do_layout();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        const QPointF p = event->position();
        // Hands the press on with y counted from the bottom, the way the diagram's own coordinates
        // run.
        popup_.on_touch_down_diagram(QPointF(p.x(), height() - p.y()), clickable_button::button_name(event->button()));
        event->accept();
    }

private:
    DiversityMapWidget& popup_;
};

}  // namespace

QString carrier_button_text(const Value& entry)
{
    // The SNR is cut towards zero, not rounded: 6070.1234 kHz at 23.9 dB reads "6070.1234 (23)".
    return QString("%1 (%2)")
        .arg(entry.at("carrier_frequency_khz").get<double>(), 0, 'f', 4)
        .arg(static_cast<long long>(std::trunc(entry.at("snr_db").get<double>())));
}

// Some initialisers read other members, such as label_height reading border, so those must be
// declared earlier in the class. The channel colours are indexed by the position of a channel in
// the measurements, with the centre channel at 1, and the marker colours by the slot in
// carrier_selection.
DiversityMapWidget::DiversityMapWidget(QWidget* parent_widget_, Callback callback_)
    : QFrame(parent_widget_),
      parent_widget(parent_widget_),
      callback(std::move(callback_)),
      diversity_balance_max(diversity::balance_reach()),
      diversity_balance_max_limit(constants::diversity_balance_limit),
      diversity_balance_max_display(diversity_balance_max),
      border(dp(12)),
      label_height(border - 1),
      marker_size(dp(14)),
      marker_width(dp(3)),
      circle_border_width(1.1),
      channel_colors{rgba(0.15, 0.15, 1.0), rgba(0.0, 0.7, 0.0), rgba(0.55, 0.55, 1.0)},
      marker_colors{rgba(0.863, 0.667, 1.0), rgba(1.0, 0.827, 0.549), rgba(1, 1, 1)}
{
    setObjectName("diversity_map_widget");
    setFixedSize(dp(500), dp(500));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    title_label = new drag_label::DragLabel;
    title_label->setFixedHeight(dp(20));
    title_label->setStyleSheet(background_style(rgba(0.8, 0.6, 0.0)));
    // The drag reports the upper left corner with y downwards, while set_pos takes the lower left
    // corner with y upwards. In a parent 1000 high, a popup 500 high with its top at 100 gets y =
    // 1000 - 100 - 500 = 400.
    title_label->set_pos_handler([this](QPointF qt_pos) {
        const double h = parent_widget ? parent_widget->height() : 0;
        set_pos(qt_pos.x(), h - qt_pos.y() - height());
    });
    outer->addWidget(title_label);

    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(5, 5, 5, 5);
    inner->setSpacing(dp(3));
    outer->addLayout(inner);

    auto* header = new QHBoxLayout;
    header->setSpacing(dp(3));
    freq_button_label_ln = header_label("", channel_colors[0]);
    header->addWidget(freq_button_label_ln, 10);
    // One coloured box spans the two middle button columns, because the centre channel has both a
    // NULL and a MAX column. The shares 10, 20 and 10 of the header line up with four equal
    // columns below.
    auto* centre = new QWidget;
    centre->setStyleSheet(background_style(channel_colors[1]));
    auto* centre_row = new QHBoxLayout(centre);
    centre_row->setContentsMargins(0, 0, 0, 0);
    centre_row->setSpacing(0);
    freq_button_label_c = header_label("", std::nullopt);
    freq_button_label_optimization = header_label("MAX", std::nullopt);
    centre_row->addWidget(header_label("NULL", std::nullopt), 14);
    centre_row->addWidget(freq_button_label_c, 10);
    centre_row->addWidget(freq_button_label_optimization, 14);
    header->addWidget(centre, 20);
    freq_button_label_rn = header_label("", channel_colors[2]);
    header->addWidget(freq_button_label_rn, 10);
    auto* header_box = new QWidget;
    header_box->setFixedHeight(dp(22));
    header->setContentsMargins(0, 0, 0, 0);
    header_box->setLayout(header);
    inner->addWidget(header_box);
    inner->addSpacing(1);

    auto* button_row = new QWidget;
    button_row->setFixedHeight(dp(125));
    auto* columns = new QHBoxLayout(button_row);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(dp(1));
    // The boxes stay for the life of the popup and only their contents change. add_buttons relies
    // on each having a QVBoxLayout.
    for (auto& box : freq_button_boxes) {
        box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(dp(3));
        columns->addWidget(box, 1);
    }
    inner->addWidget(button_row);
    inner->addStretch(1);

    auto* area = new DiagramArea(*this);
    area->setObjectName("diversity_diagram_holder");
    area->setFixedHeight(dp(240));
    // Created before the overlay and therefore beneath it, since Qt stacks later siblings on top.
    diversity_diagram = new Layer(area, [this] { return diagram_background; });
    // Drops the owner tags and keeps the order, so later entries of diagram_overlay cover earlier
    // ones.
    diversity_diagram_overlay = new Layer(area, [this] {
        Instructions all;
        for (const auto& [owner, i] : diagram_overlay)
            all.push_back(i);
        return all;
    });
    inner->addWidget(area);
    inner->addStretch(1);

    auto* slider_row = new QHBoxLayout;
    slider_row->setContentsMargins(5, 5, 5, 5);
    slider_row->setSpacing(dp(3));
    // The swatches name the ends of the slider: its left end stands for slot 0 and its right end
    // for slot 1, in the colours of their markers.
    const auto swatch = [](const QColor& color) {
        auto* w = new QWidget;
        w->setFixedWidth(dp(24));
        w->setAttribute(Qt::WA_StyledBackground);
        w->setStyleSheet(background_style(color));
        return w;
    };
    slider_row->addWidget(swatch(marker_colors[0]));
    slider_div = new QSlider(Qt::Horizontal);
    slider_div->setRange(0, kSliderSteps);
    slider_row->addWidget(slider_div, 1);
    slider_row->addWidget(swatch(marker_colors[1]));
    auto* slider_box = new QWidget;
    slider_box->setFixedHeight(dp(32));
    slider_box->setLayout(slider_row);
    inner->addWidget(slider_box);

    auto* close = new QPushButton("Close");
    close->setFixedHeight(dp(30));
    connect(close, &QPushButton::clicked, this, [this] { on_close(); });
    button_close = close;
    inner->addWidget(close);

    // This also fires when code moves the slider, so set_slider_value can lead into on_slider_div;
    // the press handlers have to allow for that.
    connect(slider_div, &QSlider::valueChanged, this, [this](int) { on_slider_div(slider_value()); });
}

double DiversityMapWidget::slider_value() const { return double(slider_div->value()) / kSliderSteps; }
// Rounded because products such as 0.29 * 100 fall just below the whole number and would lose a
// step. The signal fires only if the position really changes.
void DiversityMapWidget::set_slider_value(double v) { slider_div->setValue(int(std::lround(v * kSliderSteps))); }

bool DiversityMapWidget::is_dragging() const { return title_label->dragging(); }

QPointF DiversityMapWidget::pos_up() const { return drag_label::floating_pos_up(parent_widget, this); }

void DiversityMapWidget::set_pos(double x, double y) { move(drag_label::floating_top_left(parent_widget, size(), x, y)); }

void DiversityMapWidget::on_close()
{
    // The position is saved before the owner is told, while the popup is still in place. It does
    // not hide itself; that is left to the owner of the callback.
    drag_label::store_floating_pos("diversity_map", pos_up());
    callback("close", nullptr);
}

void DiversityMapWidget::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // The stored position is applied on the first show only, so a popup shown again stays where it
    // was dragged to.
    if (!first_layout)
        return;
    first_layout = false;
    const QPointF stored = drag_label::stored_floating_pos("diversity_map");
    set_pos(stored.x(), stored.y());
}

void DiversityMapWidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    do_layout();
}

// The mask follows each move, as it is the popup's own rectangle within the holder. If the parent
// is parent_widget itself there is no holder, and a mask would cut that whole widget down to the
// popup.
void DiversityMapWidget::moveEvent(QMoveEvent* event)
{
    QFrame::moveEvent(event);
    // a holder over the whole window shows the popup only, and lets presses beside it through
    if (parentWidget() && parentWidget() != parent_widget)
        parentWidget()->setMask(QRegion(geometry()));
}

void DiversityMapWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(rect(), rgba(0.2, 0.15, 0.0));
    painter.setPen(QPen(rgba(0.8, 0.6, 0.0), 2));
    // The pen is 2 wide and centred on the line, so the rectangle is drawn 1 further in; otherwise
    // the outer half would be clipped.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    QFrame::paintEvent(event);
}

void DiversityMapWidget::mousePressEvent(QMouseEvent* event)
{
    // a press on the popup's own background ends here, not on what lies beneath
    event->accept();
}

// Measures come first because all three draw calls read them. Measurements go in before the
// markers, so the markers end up on top.
void DiversityMapWidget::do_layout()
{
    const QWidget* area = diversity_diagram->parentWidget();
    // The border is taken off on both sides: an area 240 high with a border of 12 leaves a plot
    // 216 high.
    diagram_width = area->width() - 2 * border;
    diagram_height = area->height() - 2 * border;
    diagram_center_x = area->width() / 2.0;
    diagram_center_y = area->height() / 2.0;
    draw_diversity_diagram_background();
    draw_measurements();
    draw_diversity_diagram_markers();
}

// ---- the diagram

QPointF DiversityMapWidget::get_marker_pos(const Value& balance, double phase, bool ph_inverse) const
{
    // Turns a setting into a point of the diagram. "A" and "B" count as one step beyond the
    // numeric range, which puts them on the left and right edges, and numbers further out are held
    // there too. With a range of 3 and a plot 466 wide, balance 2 lies trunc(466 * 1 / 6) = 77
    // right of the centre and "B" lies 233 right, while 1 and -1 both lie on the centre line.
    const double m = double(diversity_balance_max_display);
    double beta;
    if (balance == "A")
        beta = -(m + 1);
    else if (balance == "B")
        beta = m + 1;
    else
        beta = std::clamp(balance.get<double>(), -(m + 1), m + 1);
    const double w = diagram_width;
    const double x = beta > 0 ? diagram_center_x + std::trunc(w * (beta - 1) / (2 * m))
                               : diagram_center_x + std::trunc(w * (beta + 1) / (2 * m));
    // A measured phase is inverted to show the setting that nulls the carrier; settings picked by
    // the user are placed as they are.
    if (ph_inverse)
        phase = diversity::inverted_phase(phase);
    // The full height covers 360 degrees around the middle, so phase 90 in a plot 216 high lies 54
    // above the centre.
    return {x, diagram_center_y + phase / 360 * diagram_height};
}

void DiversityMapWidget::draw_diversity_diagram_background()
{
    const QWidget* area = diversity_diagram->parentWidget();
    const double b = border, w = diagram_width, h = diagram_height, cx = diagram_center_x, cy = diagram_center_y;
    const long long m = diversity_balance_max_display;
    Instructions& out = diagram_background;
    out.clear();
    out.push_back(color_of(rgba(0.35, 0.35, 0.35)));
    // Fills the whole area, border included, and must come first because the rest is painted over
    // it.
    out.push_back({Instruction::Kind::Rectangle, {}, {QPointF(0, 0)}, QSizeF(area->size()), 0, 1, {}});
    out.push_back(color_of(rgba(1, 1, 1)));
    out.push_back(line({{b, b}, {w + b, b}, {w + b, h + b}, {b, h + b}, {b, b}}));
    out.push_back(line({{cx, b}, {cx, h + b}}));
    out.push_back(line({{b, cy}, {w + b, cy}}));
    out.push_back(color_of(rgba(0.5, 0.5, 0.5)));
    // Grid lines for the phase on both sides of zero: at a height of 216 the line for 90 lies 54
    // from the centre.
    for (const int d : {45, 90, 135}) {
        const double o = std::trunc(h * d / 360);
        out.push_back(line({{b, cy + o}, {w + b, cy + o}}));
        out.push_back(line({{b, cy - o}, {w + b, cy - o}}));
    }
    // Grid lines for whole balances, where k stands for balance k + 1. With m = 3 and a width of
    // 466, k = 1 gives an offset of 77, the same as get_marker_pos gives for balance 2. With m = 1
    // there are none.
    for (long long k = 1; k < m; ++k) {
        const double o = std::trunc(w * double(k) / double(2 * m));
        out.push_back(line({{cx + o, b}, {cx + o, h + b}}));
        out.push_back(line({{cx - o, b}, {cx - o, h + b}}));
    }
    out.push_back(color_of(rgba(1, 1, 1)));
    QFont font = this->font();
    font.setPixelSize(std::max(1, int(label_height)));
    const QFontMetricsF metrics(font);
    // Measures the text once and places it at each corner given, which is the lower left point of
    // the text box.
    const auto text = [&](const QString& t, std::initializer_list<QPointF> corners) {
        const QSizeF size(metrics.horizontalAdvance(t), metrics.height());
        for (const auto& corner : corners)
            out.push_back({Instruction::Kind::Text, {}, {corner}, size, 0, 1, t});
        return size;
    };
    const double lw_top = metrics.horizontalAdvance("+180°");
    // The upper limit stands in the border above the plot, at its left, middle and right.
    text("+180°", {{b, h + b}, {b + (w - lw_top) / 2, h + b}, {b + w - lw_top, h + b}});
    const double lw_bottom = metrics.horizontalAdvance("-180°");
    text("-180°", {{b, 0}, {b + (w - lw_bottom) / 2, 0}, {b + w - lw_bottom, 0}});
    const double lh = metrics.height();
    const double lw_a = metrics.horizontalAdvance("A");
    // "A" is centred in the left border and "B" in the right one, matching the edges
    // get_marker_pos uses for them.
    text("A", {{(b - lw_a) / 2, h}, {(b - lw_a) / 2, h / 2 + lh / 2}, {(b - lw_a) / 2, b}});
    const double lw_b = metrics.horizontalAdvance("B");
    const double xb = w + b + (b - lw_b) / 2;
    text("B", {{xb, h}, {xb, h / 2 + lh / 2}, {xb, b}});
    diversity_diagram->update();
}

Instructions DiversityMapWidget::overlay_of(Owner owner) const
{
    Instructions out;
    for (const auto& [o, i] : diagram_overlay)
        if (o == owner)
            out.push_back(i);
    return out;
}

void DiversityMapWidget::remove_overlay(Owner owner)
{
    // The overlay holds two groups that are redrawn separately, so only the entries of one owner
    // go. New entries are appended, which puts the group drawn last on top.
    std::erase_if(diagram_overlay, [owner](const auto& entry) { return entry.first == owner; });
}

void DiversityMapWidget::draw_measurements()
{
    remove_overlay(Owner::Measurements);
    // The pointers refer into measurements, which must not change while they are in use.
    std::vector<const Value*> entries;
    for (const auto& [key, carriers] : measurements.items())
        entries.push_back(&carriers);
    const auto add = [this](Instruction i) { diagram_overlay.emplace_back(Owner::Measurements, std::move(i)); };
    // The centre channel, index 1, is drawn last so that its marks lie over those of its
    // neighbours.
    for (const std::size_t index : {0u, 2u, 1u}) {
        if (index >= entries.size() || !entries[index]->is_array())
            continue;
        for (const auto& record : *entries[index]) {
            // a carrier without a usable SNR gets the smallest mark
            const double snr = record.at("snr_db").get<double>();
            // The mark grows with the SNR: 25 dB gives 2.5 for both the radius and the stroke.
            const double w = std::isfinite(snr) && snr > 0 ? snr / 10 : 0;
            // Each carrier gets two marks, first the point that nulls it and then the one for its
            // maximum. A dark outer ring tells the null from the maximum, which has a white one.
            const QPointF null_pos = get_marker_pos(record.at("balance"), record.at("phase").get<double>(), true);
            add(color_of(channel_colors[index]));
            // Stroke and radius are equal, so the ring reaches from half to one and a half times
            // the radius, and the outer ring at twice the radius stays clear of it.
            add(circle(null_pos, w, w));
            add(color_of(rgba(0.1, 0.1, 0.1)));
            add(circle(null_pos, 2 * w, circle_border_width));
            const auto [phase, balance] = diversity::map_carrier_setting(record);
            const QPointF max_pos = get_marker_pos(balance, phase.get<double>(), false);
            add(color_of(channel_colors[index]));
            add(circle(max_pos, w, w));
            add(color_of(rgba(1, 1, 1)));
            add(circle(max_pos, 2 * w, circle_border_width));
        }
    }
    diversity_diagram_overlay->update();
}

void DiversityMapWidget::draw_diversity_diagram_markers()
{
    remove_overlay(Owner::Markers);
    // Slot 2 is drawn last, so the cross for the current setting covers the two slider ends when
    // they coincide. Empty slots are skipped.
    for (std::size_t i = 0; i < carrier_selection.size(); ++i) {
        if (!carrier_selection[i])
            continue;
        const QPointF p = get_marker_pos(carrier_selection[i]->balance, carrier_selection[i]->phase, false);
        diagram_overlay.emplace_back(Owner::Markers, color_of(marker_colors[i]));
        diagram_overlay.emplace_back(
            Owner::Markers, line({{p.x() - marker_size, p.y()}, {p.x() + marker_size, p.y()}}, marker_width));
        diagram_overlay.emplace_back(
            Owner::Markers, line({{p.x(), p.y() - marker_size}, {p.x(), p.y() + marker_size}}, marker_width));
    }
    diversity_diagram_overlay->update();
}

void DiversityMapWidget::send_setting(double phase, const Value& balance)
{
    // The frequency goes along with every setting, so the receiver of the callback can tell which
    // channel it is for.
    Value setting = Value::object();
    setting["norm_frequency_khz"] = norm_frequency_khz;
    setting["phase"] = phase;
    setting["balance"] = balance;
    callback("diversity", setting);
}

bool DiversityMapWidget::on_touch_down_diagram(QPointF pos, const std::string& mouse_button)
{
    const double m = double(diversity_balance_max_display);
    const double b = border;
    double p = (pos.y() - b / 2) * 360 / diagram_height - 180;
    // Stops at 179, as 180 would be the same angle as -180.
    p = std::min(179.0, std::max(-180.0, p));
    const double phase = round_to(p, 1);
    double d = (pos.x() - b / 2) * 2 * m / diagram_width - m;
    // After this the edges equal m or -m exactly, which the comparisons below depend on.
    d = std::min(m, std::max(-m, d));
    Value balance;
    if (d == -m)
        balance = "A";
    else if (d == m)
        balance = "B";
    else
        balance = round_to(d < 0 ? d - 1 : d + 1, 2);

    const Selection record{phase, balance, nullptr};
    carrier_selection[2] = record;
    const std::size_t index = mouse_button == "left" ? 0 : 1;
    // The slot passes from a carrier button to a free point, so the button that held it must come
    // up.
    if (carrier_selection[index] && carrier_selection[index]->button)
        carrier_selection[index]->button->set_state_down(false);
    carrier_selection[index] = record;
    // The slot is filled first because moving the slider can run on_slider_div, which reads both
    // ends. With the new point already in place it works out the setting at that end.
    set_slider_value(double(index));
    draw_diversity_diagram_markers();
    send_setting(phase, balance);
    return true;
}

void DiversityMapWidget::on_slider_div(double v)
{
    // There is nothing to blend until both ends have been picked.
    if (!carrier_selection[0] || !carrier_selection[1])
        return;
    const double m = double(diversity_balance_max_display);
    const double d0 = slider_coordinate(carrier_selection[0]->balance, m);
    const double d1 = slider_coordinate(carrier_selection[1]->balance, m);
    // Blends in the closed-up coordinate: balances -1.5 and 2.5 become -0.5 and 1.5, halfway lies
    // 0.5, and that is balance 1.5.
    const double d = d0 + v * (d1 - d0);
    const double balance = d < 0 ? d - 1 : d + 1;
    const double p0 = carrier_selection[0]->phase;
    double p1 = carrier_selection[1]->phase;
    // Goes the short way round the circle. From 170 to -170 the difference is 340, so the target
    // becomes 190; halfway gives 180, which the next step brings back to -180.
    if (std::abs(p1 - p0) > 180)
        p1 = p1 < 0 ? p1 + 360 : p1 - 360;
    double p = p0 + v * (p1 - p0);
    if (p >= 180)
        p -= 360;
    else if (p < -180)
        p += 360;
    const double phase = round_to(p, 1);
    const Value rounded = round_to(balance, 2);
    // Only the current setting moves; the ends stay, so the slider can be moved back and forth
    // between them.
    carrier_selection[2] = Selection{phase, rounded, nullptr};
    draw_diversity_diagram_markers();
    send_setting(phase, rounded);
}

void DiversityMapWidget::update_measurements(double norm_frequency_khz_, const Value& measurements_, int max_carriers_,
                                             std::string_view optimization)
{
    // An optimization without a title leaves the caption as it was.
    for (const auto& [key, title] : diversity::MAP_OPTIMIZATION_TITLES)
        if (key == optimization)
            freq_button_label_optimization->setText(QString::fromUtf8(title.data(), int(title.size())));
    diversity_balance_max = diversity::balance_reach();
    // Has to be known before the background is drawn, as the grid lines and the positions of the
    // marks depend on it.
    diversity_balance_max_display =
        diversity::map_balance_range(measurements_, diversity_balance_max, diversity_balance_max_limit);
    draw_diversity_diagram_background();
    // These slots may point to buttons that are deleted below. Slot 2 never refers to a button, so
    // the current setting can stay.
    carrier_selection[0].reset();
    carrier_selection[1].reset();
    norm_frequency_khz = norm_frequency_khz_;
    // Anything but an object becomes an empty one, so the loops below find no channels and the
    // headers read "ERROR".
    measurements = measurements_.is_object() ? measurements_ : Value::object();
    max_carriers = max_carriers_;
    title_label->setText(QString::fromStdString(" Diversity Map: " +
                                                diversity::detail::frequency_key(Value(norm_frequency_khz)) + " kHz"));
    for (std::size_t column = 0; column < freq_button_boxes.size(); ++column) {
        // The buttons and fillers go at once and leave their layout by being deleted; the list of
        // button pointers is emptied with them.
        for (auto* child : freq_button_boxes[column]->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            delete child;
        freq_button_lists[column].clear();
    }
    // The position in the object decides the column, not the frequency in the key. The pointers
    // refer to the member copy, not to the argument.
    std::vector<std::pair<std::string, const Value*>> entries;
    for (const auto& [key, carriers] : measurements.items())
        entries.emplace_back(key, &carriers);
    const auto key_text = [&](std::size_t i, const char* suffix) {
        return i < entries.size() ? QString::fromStdString(entries[i].first + suffix) : QString("ERROR");
    };
    freq_button_label_ln->setText(key_text(0, "kHz NULL"));
    freq_button_label_c->setText(key_text(1, "kHz"));
    freq_button_label_rn->setText(key_text(2, "kHz NULL"));
    if (entries.size() > 0)
        add_buttons(*entries[0].second, 0, "NULL");
    if (entries.size() > 1) {
        // The same carriers fill two columns, one to null them and one to receive them at their
        // maximum.
        add_buttons(*entries[1].second, 1, "NULL");
        add_buttons(*entries[1].second, 2, "MAX");
    }
    if (entries.size() > 2)
        add_buttons(*entries[2].second, 3, "NULL");
    draw_measurements();
}

void DiversityMapWidget::update_diversity_setting(double phase, const Value& balance)
{
    // Shows a setting that comes from outside. The callback is not called, so the change does not
    // echo back to the sender.
    carrier_selection[2] = Selection{phase, balance, nullptr};
    draw_diversity_diagram_markers();
}

// ---- the carrier buttons

void DiversityMapWidget::add_buttons(const Value& measurement, int button_box_index, const std::string& action)
{
    auto* column = static_cast<QVBoxLayout*>(freq_button_boxes[std::size_t(button_box_index)]->layout());
    int rows = 0;
    if (measurement.is_array()) {
        for (const auto& entry : measurement) {
            auto* button = new ClickableButton(carrier_button_text(entry));
            // Ignoring the preferred height lets the equal stretch factors alone decide, so all
            // rows come out the same height.
            button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
            // The entry is captured by value, so the button keeps its own copy when measurements
            // is replaced.
            connect(button, &QPushButton::pressed, this,
                    [this, button, entry, action] { on_press_fb(button, entry, action); });
            column->addWidget(button, 1);
            freq_button_lists[std::size_t(button_box_index)].push_back(button);
            ++rows;
        }
    }
    // Empty widgets fill the column up to max_carriers, so rows line up across columns: 2 carriers
    // with a maximum of 5 get 3 fillers. Longer lists get none.
    for (; rows < max_carriers; ++rows) {
        auto* filler = new QWidget;
        filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        column->addWidget(filler, 1);
    }
}

void DiversityMapWidget::on_press_fb(ClickableButton* button, const Value& entry, const std::string& action)
{
    // A button can hold one slot only, so pressing it with the other mouse button moves it from
    // one end of the slider to the other.
    for (std::size_t slot : {0u, 1u})
        if (carrier_selection[slot] && carrier_selection[slot]->button == button)
            carrier_selection[slot].reset();
    const std::size_t index = button->mouse_button == "left" ? 0 : 1;
    // index ^ 1 swaps 0 and 1, giving the slot this press does not set.
    const auto& other = carrier_selection[index ^ 1];
    // Two buttons at most stay down: the pressed one, coloured by its slot, and the one that holds
    // the other slot.
    for (const auto& list : freq_button_lists)
        for (auto* b : list) {
            if (b == button)
                b->set_color(index == 0 ? "color1" : "color2");
            else if (!(other && other->button == b))
                b->set_state_down(false);
        }
    // This can send a blended setting through on_slider_div if both slots are filled. The setting
    // of the pressed carrier is sent further down and so comes last.
    set_slider_value(double(index));

    Value setting = Value::object();
    setting["norm_frequency_khz"] = norm_frequency_khz;
    Value phase;
    Value balance;
    if (action == "NULL") {
        // The measured phase is inverted to cancel the carrier, the same conversion that places
        // its null mark in the diagram.
        phase = round_to(diversity::inverted_phase(entry.at("phase").get<double>()), 2);
        balance = entry.at("balance");
    } else {
        std::tie(phase, balance) = diversity::map_carrier_setting(entry);
    }
    setting["balance"] = balance;
    setting["phase"] = phase;
    // The distance of the carrier from the channel frequency, from kHz to Hz: 6070.125 against
    // 6070 gives 125. It is sent for a maximum only, so a receiver must expect it to be absent.
    if (action == "MAX")
        setting["carrier_offset_hz"] = (entry.at("carrier_frequency_khz").get<double>() - norm_frequency_khz) * 1000;
    callback("diversity", setting);
    // Remembers the button with the setting, so later presses can tell which one holds this slot.
    carrier_selection[index] = Selection{phase.get<double>(), balance, button};
    draw_diversity_diagram_markers();
}

}  // namespace diversity_map_widget
