// Draws the program's icon: a night of a broadcast band as the overview
// shows it (carriers as columns over a noise floor, brightest after dusk)
// under the spectrum of its last line, on a rounded dark square.
// Usage: ostrela-icon OUT.png [SIZE]   (SIZE in pixels, default 256)
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kColumns = 16;
constexpr int kRows = 12;

// Level of a cell, 0..1: a few carriers at fixed columns that fade in down
// the rows (the night comes), over a noise floor from a fixed sequence.
double level(int column, int row, std::uint32_t& seed)
{
    static constexpr std::array<double, kColumns> carrier = {0,   0.9, 0, 0.5, 0, 0,   1.0, 0,
                                                             0.3, 0,   0, 0.8, 0, 0.4, 0,   0.6};
    seed = seed * 1664525u + 1013904223u;
    const double noise = 0.12 + 0.14 * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
    const double night = 0.35 + 0.65 * static_cast<double>(row) / (kRows - 1);
    return std::min(1.0, noise + carrier[static_cast<std::size_t>(column)] * night);
}

// The overview's kind of colour scale: dark blue, blue, cyan, yellow, red.
QColor colour(double v)
{
    static const std::array<QColor, 5> stops = {QColor(10, 20, 60), QColor(20, 70, 190), QColor(30, 200, 220),
                                                QColor(250, 230, 60), QColor(240, 60, 30)};
    const double x = std::clamp(v, 0.0, 1.0) * (stops.size() - 1);
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(x), stops.size() - 2);
    const double f = x - static_cast<double>(i);
    const auto mix = [f](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
    return QColor(mix(stops[i].red(), stops[i + 1].red()), mix(stops[i].green(), stops[i + 1].green()),
                  mix(stops[i].blue(), stops[i + 1].blue()));
}

QImage draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 256.0;

    QPainterPath frame;
    frame.addRoundedRect(QRectF(8 * s, 8 * s, 240 * s, 240 * s), 44 * s, 44 * s);
    QLinearGradient background(0, 8 * s, 0, 248 * s);
    background.setColorAt(0, QColor(22, 44, 84));
    background.setColorAt(1, QColor(8, 16, 36));
    p.fillPath(frame, background);
    p.setClipPath(frame);

    // the overview: one cell per channel and line
    const QRectF field(36 * s, 104 * s, 184 * s, 116 * s);
    const double w = field.width() / kColumns;
    const double h = field.height() / kRows;
    std::uint32_t seed = 2024;
    std::array<double, kColumns> last{};
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            const double v = level(column, row, seed);
            last[static_cast<std::size_t>(column)] = v;
            p.fillRect(QRectF(field.left() + column * w, field.top() + row * h, w + 0.5, h + 0.5), colour(v));
        }

    // the spectrum of the last line above it
    QPainterPath trace;
    const double base = 92 * s;
    const double height = 56 * s;
    trace.moveTo(field.left(), base - last[0] * height);
    for (int column = 0; column < kColumns; ++column) {
        const double x = field.left() + (column + 0.5) * w;
        trace.lineTo(x, base - last[static_cast<std::size_t>(column)] * height);
    }
    trace.lineTo(field.right(), base - last[kColumns - 1] * height);
    p.setPen(QPen(QColor(255, 244, 200), 5 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(trace);

    p.setClipping(false);
    p.setPen(QPen(QColor(120, 160, 220), 3 * s));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("usage: ostrela-icon OUT.png [SIZE]\n", stderr);
        return 2;
    }
    const int size = argc == 3 ? std::atoi(argv[2]) : 256;
    if (size < 16 || size > 4096) {
        std::fputs("ostrela-icon: SIZE must lie in 16..4096\n", stderr);
        return 2;
    }
    const std::string out = argv[1];
    if (!draw(size).save(QString::fromStdString(out), "PNG")) {
        std::fprintf(stderr, "ostrela-icon: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
